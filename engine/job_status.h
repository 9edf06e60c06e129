// What every job operation answers, and what each front end makes of it: the
// words the user is given, the field the user corrects, the command line's
// exit code.
#pragma once

namespace karvel {

enum class JobStatus : int {
  Ok = 0,              // done; for Probe: the header matches the passphrase
  OpenFailed = 1,      // the target could not be opened, or no temporary file made beside it
  NoTargetPath = 2,    // targetPath is empty
  NoPassphrase = 3,    // passphrase is empty
  HeaderMismatch = 4,  // the header's record or, lacking one, its signature refuses the passphrase
  ReadFailed = 5,      // reading the target failed
  WriteFailed = 6,     // writing, flushing or closing the temporary file failed (a full disk)
  ReplaceFailed = 7,   // no temporary file beside another output, or the result not moved over it
  OutputIsFolder = 8,  // outputPath names an existing directory
  OutputReadOnly = 9,  // outputPath names a read-only file
  OutputFolderMissing = 10,  // outputPath lies in a folder that does not exist
  PassphraseTooLong = 12,    // the passphrase has more than kMaxPassphraseLength bytes
  PathTooLong = 13,          // a path is longer than its field or than the system takes
  Cancelled = 14,            // the transform was cancelled before its result was put in place
  PassphraseUnusable = 15,   // the passphrase has a character the system's code page cannot hold
  TargetChanged = 16,        // another program changed the target while it was transformed
  TargetHasOtherNames = 17,  // an in-place transform of a file that has more than one name
  OutputNotAFile = 18,       // outputPath names a device, a pipe or a socket
  Damaged = 19,         // the record is broken or the content differs from it; or the header is cut
  LinkUnresolved = 20,  // the file that the target's or the output's links lead to cannot be named
  AlreadyEncoded = 21,  // Encode refused: the target's header already matches the passphrase
  OutputChanged = 22,   // a file came to the output, or the one there changed, while working
  OutputExists = 23,    // outputPath names another existing file, which the job may not replace
};

// The job's field a status is about: where the user corrects it.
enum class JobField { Target, Passphrase, Output };

// The command line's exit code for a file that ended with a status, its value.
enum class ExitClass : int { Done = 0, FileFailed = 1, Usage = 2, InvalidKey = 3, Damaged = 4 };

// The terse message that tells the user what a status means; "" for none.
const char* StatusText(JobStatus status);

// The field a refusal with status is about; Target for a status that is none of the others'.
JobField StatusField(JobStatus status);

// The exit code class of a file that ended with status.
ExitClass StatusExit(JobStatus status);

// What a front end says after a status's text where more is known, in the same words in each.
enum class Note {
  EncodedElsewhere,  // HeaderMismatch on a header whose record checks: another passphrase
  NeverEncodedHere,  // HeaderMismatch on a header without a record: the two cannot be told apart
  Unchecked,         // an older file, without a record, decoded: nothing could check the result
  RestoreOriginal,   // its original was kept: how to get the content back from it
  HeaderRepaired,    // decoded, though its header was damaged: the record vouched for the rest
};

// The note's text, lower case and without a full stop, as the statuses' own.
const char* NoteText(Note note);

}  // namespace karvel
