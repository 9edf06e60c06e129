/*
 * Makes the result file beside the output and puts it in place. CreateFor tries an unnamed file
 * first and falls back to a free ".tmp" name; Publish names an unnamed file before moving it, and
 * the destructor closes the handle and removes any name still ours.
 */
#include "engine/temporary_file.h"

#include "engine/system/paths.h"

namespace karvel {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (handle_ != kNoFile) files_.Close(handle_);
  if (named_) files_.Remove(path_);
}

JobStatus TemporaryFile::CreateFor(const SystemPath& output, bool inPlace) {
  output_ = output;
  if (files_.CreateUnnamed(output, &handle_) == CreateResult::Created) return JobStatus::Ok;
  CreateResult created =
      AtFreeName(files_, output, kTemporarySuffix, &path_,
                 [this](const SystemPath& path) { return files_.CreateNew(path, &handle_); });
  // Only a created name counts as ours, so a file found already there is never removed.
  named_ = created == CreateResult::Created;
  switch (created) {
    case CreateResult::Created:
      return JobStatus::Ok;
    case CreateResult::NameTooLong:
      return JobStatus::PathTooLong;
    case CreateResult::NameTaken:
    case CreateResult::Failed:
      break;
  }
  return inPlace ? JobStatus::OpenFailed : JobStatus::ReplaceFailed;
}

bool TemporaryFile::Flush() { return files_.Flush(handle_); }

bool TemporaryFile::Publish(MoveOnto onto, const MoveCheck& check, FileHandle held) {
  if (!named_) {
    named_ = AtFreeName(files_, output_, kTemporarySuffix, &path_, [this](const SystemPath& path) {
               return files_.Name(handle_, path);
             }) == CreateResult::Created;
    if (!named_) {
      // Closed here too, so held is closed whichever way Publish returns.
      if (held != kNoFile) files_.Close(held);
      return false;
    }
  }
  if (!files_.Move(handle_, path_, output_, onto, check, held)) return false;
  // The name now belongs to the output, so the destructor must leave it.
  named_ = false;
  return true;
}

}  // namespace karvel
