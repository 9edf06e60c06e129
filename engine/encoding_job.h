// One encode or decode request and the operations that carry it out; the
// engine's chief header, which brings the file format (engine/format/format.h) along.
//
// Every result is written to a new temporary file beside the output, flushed,
// given the protection of the file it replaces (the target's, where that one's
// would let someone read who cannot read the target), and only then moved over
// the output in one step, while the output is still the file seen there, or
// onto a name that was free and still is: a file that appears at the output
// meanwhile is never replaced. On any failure the target and an existing
// output are left exactly as they were and the temporary file is removed. The
// exceptions are a file that had stepped aside for the result (an older file's
// original decoded in place, an output kept as replacedFile says) and could not
// go back to its name: it is then where the job's outcome says.
// Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format/format.h"
#include "engine/job_progress.h"
#include "engine/job_status.h"
#include "engine/system/file_services.h"
#include "engine/system/path_limits.h"

namespace karvel {

// Where a file that stepped aside for the result went: an older file's original (one without the
// record, which checks neither the whole passphrase nor the content) decoded in place, whose
// result may be garbage, or an existing output other than the target that the result replaced.
enum class OriginalPlace {
  None,    // nothing was moved aside, or it is back at its name
  Trash,   // in the user's trash (the Recycle Bin) under the name it stepped aside to
  Beside,  // beside the result under that name, which nothing removes
};

// What becomes of an existing file other than the target that a result replaces; the front end
// chooses.
enum class ReplacedFile {
  Kept,     // steps aside, then goes to the trash once the result is in place, or stays beside
  Removed,  // replaced in one step, as asked for by a user who named it to be replaced
  Refused,  // not replaced: the job is refused with OutputExists before anything is written
};

// What a job operation or a stream transform found and did beyond its status; each sets it
// afresh, whatever it returns. A field a call has nothing to say of is left as Clear leaves it.
struct JobOutcome {
  JobOutcome() { Clear(); }
  void Clear();  // no system error, nothing found, nothing read, nothing moved aside

  // Why the system failed the call behind the status returned (FileServices::LastError, for
  // ErrorText), or 0 when no failed call is behind it.
  int systemError;
  // Probing or decoding: the header carries a record that checks, so this version encoded it,
  // under whatever passphrase the record holds.
  bool recordFound;
  // Probing or decoding: the header was damaged, its record corrected or its signature standing
  // for another passphrase, yet the record confirms the passphrase; after a decode that
  // succeeded, the content checks whole.
  bool headerRepaired;
  uint64_t contentLength;   // transforms: the plain content's bytes, as far as they were read
  uint64_t recordedLength;  // decoding: the record's content length, once the content is checked
  OriginalPlace originalPlace;        // Decode: where an older file's original went
  char originalPath[kPathFieldSize];  // for Trash and Beside: the name it stepped aside to
  OriginalPlace replacedPlace;        // Encode and Decode: where a file the result replaced went
  char replacedPath[kPathFieldSize];  // for Trash and Beside: the name it stepped aside to
};

class EncodingJob {
 public:
  EncodingJob();   // signature set, the other fields empty
  ~EncodingJob();  // wipes the passphrase

  EncodingJob(const EncodingJob&) = delete;
  EncodingJob& operator=(const EncodingJob&) = delete;

  // Each copies text into its field, or refuses it whole (field left empty) when too long.
  JobStatus SetTargetPath(const char* text);
  JobStatus SetPassphrase(const char* text);
  JobStatus SetOutputPath(const char* text);

  // Ok when the passphrase opens the target's header (HeaderMismatch when not), also for a
  // damaged or cut file, which Decode says is damaged; reads the target, changes no file.
  JobStatus Probe(FileServices& files = SystemFileServices());
  // Why the output (the target when outputPath is empty), or the file a link there leads to, cannot
  // be written, before anything is asked of the user: OutputIsFolder, OutputReadOnly,
  // OutputFolderMissing, OutputNotAFile, LinkUnresolved; or Ok.
  JobStatus OutputStatus(FileServices& files = SystemFileServices()) const;
  // Writes the header and the scrambled target to the output (the target itself when outputPath is
  // empty); says in outcome where a file it replaced went. AlreadyEncoded, with nothing written,
  // for a target that Probe finds matching the passphrase.
  JobStatus Encode(FileServices& files = SystemFileServices(), JobProgress* progress = nullptr);
  // Checks the header, then writes the unscrambled content after it to the output; says in
  // outcome where an older file's original went, and where a file it replaced went.
  JobStatus Decode(FileServices& files = SystemFileServices(), JobProgress* progress = nullptr);

  char signature[kSignatureFieldSize];
  char passphrase[kPassphraseFieldSize];
  char targetPath[kPathFieldSize];
  char outputPath[kPathFieldSize];
  ReplacedFile replacedFile;  // read by Encode and Decode; Kept unless the front end says
  JobOutcome outcome;         // set by Probe, Encode and Decode
};

}  // namespace karvel
