// Encode and decode between handles a front end has already opened, such as
// standard input and output, which have no place to write a result back to:
// the bytes written are those EncodingJob writes to a file (the header's
// random bytes aside). Nothing is named, replaced or left behind, so the
// outcome they fill says nothing of places.
#pragma once

#include "engine/encoding_job.h"
#include "engine/job_status.h"
#include "engine/system/file_services.h"

namespace karvel {

// Writes the encoded form of what input holds from where it stands to output. The header, which
// depends on the whole content, comes first: a disk file is read twice where it is, and must hold
// the same both times (TargetChanged); anything else is read once, into output with the header's
// room kept and filled last where output can go back to where it started, or else, scrambled,
// into a file from CreateScratch first.
JobStatus EncodeStream(FileServices& files, FileHandle input, FileHandle output,
                       const char* passphrase, JobProgress* progress, JobOutcome* outcome);

// Checks input's header before anything is written, then writes the unscrambled content to
// output (nowhere for kNoFile) and checks it against the record at its end: Damaged when it
// differs, though it has been written. Without output, the content of a file without a record,
// which nothing can check, is not read.
JobStatus DecodeStream(FileServices& files, FileHandle input, FileHandle output,
                       const char* passphrase, JobProgress* progress, JobOutcome* outcome);

}  // namespace karvel
