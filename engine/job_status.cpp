/*
 * Answers, for each job status, the words shown to the user, the field the user corrects and the
 * command line's exit class, all from one table. The three public lookups share FactsOf, so they
 * always agree for a given status. A status missing from the table gets kUnknown: empty text, the
 * Target field and FileFailed. NoteText gives each note its fixed sentence from a switch.
 */
#include "engine/job_status.h"

namespace karvel {

namespace {

// One row of the table: a status and the three answers every front end gives for it.
struct StatusFacts {
  JobStatus status;
  const char* text;
  JobField field;
  ExitClass exit;
};

using Field = JobField;
using Exit = ExitClass;
// Rows are searched front to back and the first match wins, so a status listed twice would only
// ever answer with its first row. For example, StatusExit(HeaderMismatch) stops at that status's
// row and returns InvalidKey, exit code 3.
constexpr StatusFacts kStatuses[] = {
    {JobStatus::Ok, "done", Field::Target, Exit::Done},
    {JobStatus::OpenFailed, "file open failed", Field::Target, Exit::FileFailed},
    {JobStatus::NoTargetPath, "input file name to encode", Field::Target, Exit::Usage},
    {JobStatus::NoPassphrase, "input encoding key", Field::Passphrase, Exit::FileFailed},
    {JobStatus::HeaderMismatch, "invalid key", Field::Passphrase, Exit::InvalidKey},
    {JobStatus::ReadFailed, "file read failed", Field::Target, Exit::FileFailed},
    {JobStatus::WriteFailed, "file write failed", Field::Output, Exit::FileFailed},
    {JobStatus::ReplaceFailed, "output replace failed", Field::Output, Exit::FileFailed},
    {JobStatus::OutputIsFolder, "output is a folder", Field::Output, Exit::FileFailed},
    {JobStatus::OutputReadOnly, "output is read-only", Field::Output, Exit::FileFailed},
    {JobStatus::OutputFolderMissing, "output folder not found", Field::Output, Exit::FileFailed},
    {JobStatus::PassphraseTooLong, "encoding key too long", Field::Passphrase, Exit::FileFailed},
    {JobStatus::PathTooLong, "file name too long", Field::Target, Exit::FileFailed},
    {JobStatus::Cancelled, "cancelled", Field::Target, Exit::FileFailed},
    {JobStatus::PassphraseUnusable, "encoding key has a character this system cannot use",
     Field::Passphrase, Exit::FileFailed},
    {JobStatus::TargetChanged, "file changed while working", Field::Target, Exit::FileFailed},
    {JobStatus::TargetHasOtherNames, "file has more than one name", Field::Target,
     Exit::FileFailed},
    {JobStatus::OutputNotAFile, "output is not a file", Field::Output, Exit::FileFailed},
    {JobStatus::Damaged, "file is damaged", Field::Target, Exit::Damaged},
    {JobStatus::LinkUnresolved, "file link cannot be followed", Field::Target, Exit::FileFailed},
    {JobStatus::AlreadyEncoded, "alreadly encoded by the passphrase", Field::Passphrase,
     Exit::FileFailed},
    {JobStatus::OutputChanged, "output changed while working", Field::Output, Exit::FileFailed},
    {JobStatus::OutputExists, "output exists", Field::Output, Exit::FileFailed},
};

// What no status has: no words, the target's field, the file's failure.
constexpr StatusFacts kUnknown = {JobStatus::Ok, "", Field::Target, Exit::FileFailed};

// A linear scan over the table, which is enough for a few dozen rows and keeps each status's
// answers together in one place.
const StatusFacts& FactsOf(JobStatus status) {
  for (const StatusFacts& facts : kStatuses) {
    if (facts.status == status) return facts;
  }
  // Reached for a value that names no enumerator, such as static_cast<JobStatus>(11), since no
  // status has the value 11.
  return kUnknown;
}

}  // namespace

const char* StatusText(JobStatus status) { return FactsOf(status).text; }

JobField StatusField(JobStatus status) { return FactsOf(status).field; }

ExitClass StatusExit(JobStatus status) { return FactsOf(status).exit; }

const char* NoteText(Note note) {
  switch (note) {
    case Note::EncodedElsewhere:
      return "the file was encoded under another passphrase";
    case Note::NeverEncodedHere:
      return "not encoded under this passphrase, or never encoded";
    case Note::Unchecked:
      return "an older file without a record: the result cannot be checked";
    case Note::RestoreOriginal:
      return "if the result is wrong, restore the original and decode it again";
    case Note::HeaderRepaired:
      return "the header was damaged; the content checks whole";
  }
  // Reached only for a value outside the enum, because every enumerator returns inside the switch.
  return "";
}

}  // namespace karvel
