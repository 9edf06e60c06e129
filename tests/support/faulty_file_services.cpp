/*
 * Sits between the engine and the system's file services and counts each faultable call by kind.
 * At a planned occurrence it fails that call, cuts it short, or runs a test's action before it.
 * Strike records the injected error, and Passed clears that record when a real call fails, so
 * LastError reports whichever failure came last. Calls with no Call kind are never faulted.
 */
#include "tests/support/faulty_file_services.h"

#include <utility>

#include "engine/encoding_job.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace karvel {

#ifdef _WIN32
// The system's own codes, so LastError gives a code the system itself could report.
constexpr int kDenied = ERROR_ACCESS_DENIED;
constexpr int kDiskFull = ERROR_DISK_FULL;
constexpr int kDeviceError = ERROR_GEN_FAILURE;
constexpr int kGone = ERROR_FILE_NOT_FOUND;
constexpr int kNameTooLong = ERROR_FILENAME_EXCED_RANGE;
#else
constexpr int kDenied = EACCES;
constexpr int kDiskFull = ENOSPC;
constexpr int kDeviceError = EIO;
constexpr int kGone = ENOENT;
constexpr int kNameTooLong = ENAMETOOLONG;
#endif

// Short and Interject fail nothing, so they give 0, and NameTooLong gives one code for every call.
// Otherwise the call decides, and every call listed before the break gets access denied. For
// example, a Fail on Call::Flush gives the full-disk code, and one on Call::IdentifyPath the
// not-found code.
int InjectedError(Call call, Fault fault) {
  if (fault == Fault::Short || fault == Fault::Interject) return 0;
  if (fault == Fault::NameTooLong) return kNameTooLong;
  switch (call) {
    case Call::Write:
    case Call::WriteAt:
    case Call::Flush:
    case Call::CopyAttributes:
      return kDiskFull;
    case Call::Read:
    case Call::Identify:
    case Call::Close:
    case Call::FillRandom:
      return kDeviceError;
    case Call::FinalPath:
    case Call::ResolveLinks:
    case Call::IdentifyPath:
      return kGone;
    case Call::OpenForReading:
    case Call::OpenForProtection:
    case Call::MoveCheck:
    case Call::CreateUnnamed:
    case Call::Name:
    case Call::CreateNew:
    case Call::CopyProtection:
    case Call::Rename:
    case Call::Move:
    case Call::MoveToTrash:
      break;
  }
  return kDenied;
}

FaultyFileServices::FaultyFileServices(std::vector<FaultPlan> plans)
    : system_(SystemFileServices()), plans_(std::move(plans)) {}

const FaultPlan* FaultyFileServices::Strike(Call call) {
  // The map starts each count at 0, so occurrence 3 strikes the third call of that kind. The count
  // advances even when no plan matches.
  int occurrence = ++calls_[call];
  for (const FaultPlan& plan : plans_) {
    if (plan.call == call && plan.occurrence == occurrence) {
      ++struck_;
      // Plans are checked in order: interjections for this occurrence run and the search goes on,
      // but the first other plan ends it. A second non-interjecting plan for the same occurrence
      // therefore never strikes, and AllStruck stays false.
      if (plan.fault != Fault::Interject) {
        injected_ = InjectedError(call, plan.fault);
        injectedLast_ = true;
        return &plan;
      }
      plan.action();
    }
  }
  return nullptr;
}

bool FaultyFileServices::AllStruck() const { return struck_ == plans_.size(); }

bool FaultyFileServices::Passed(bool succeeded) {
  // A success leaves the flag alone, so after an injected fault LastError keeps giving the
  // injected code until some real call fails.
  if (!succeeded) injectedLast_ = false;
  return succeeded;
}

CreateResult FaultyFileServices::Passed(CreateResult result) {
  Passed(result == CreateResult::Created);
  return result;
}

int FaultyFileServices::LastError() { return injectedLast_ ? injected_ : system_.LastError(); }

PathForm FaultyFileServices::Prepare(const char* text, SystemPath* path) {
  PathForm form = system_.Prepare(text, path);
  Passed(form == PathForm::Ok);
  return form;
}

bool FaultyFileServices::Beside(const SystemPath& path, const char* tail, bool replaceName,
                                SystemPath* name) {
  // This passes straight through without Passed, so its failure leaves LastError as it was.
  return system_.Beside(path, tail, replaceName, name);
}

FileHandle FaultyFileServices::OpenForReading(const SystemPath& path) {
  // The system is never asked, so no handle exists, and LastError gives the injected code.
  if (Strike(Call::OpenForReading)) return kNoFile;
  FileHandle file = system_.OpenForReading(path);
  Passed(file != kNoFile);
  return file;
}

FileHandle FaultyFileServices::OpenForProtection(const SystemPath& path) {
  if (Strike(Call::OpenForProtection)) return kNoFile;
  FileHandle file = system_.OpenForProtection(path);
  Passed(file != kNoFile);
  return file;
}

bool FaultyFileServices::FinalPath(FileHandle file, const SystemPath& path, SystemPath* final) {
  // When a fault strikes, the system's call is skipped and final is left untouched.
  return !Strike(Call::FinalPath) && Passed(system_.FinalPath(file, path, final));
}

bool FaultyFileServices::ResolveLinks(const SystemPath& path, SystemPath* final) {
  return !Strike(Call::ResolveLinks) && Passed(system_.ResolveLinks(path, final));
}

CreateResult FaultyFileServices::CreateUnnamed(const SystemPath& beside, FileHandle* file) {
  if (Strike(Call::CreateUnnamed)) {
    *file = kNoFile;
    return CreateResult::Failed;
  }
  return Passed(system_.CreateUnnamed(beside, file));
}

CreateResult FaultyFileServices::Name(FileHandle file, const SystemPath& path) {
  if (const FaultPlan* plan = Strike(Call::Name)) {
    // Fail and Short both become a plain failure; only NameTooLong has a result of its own.
    return plan->fault == Fault::NameTooLong ? CreateResult::NameTooLong : CreateResult::Failed;
  }
  return Passed(system_.Name(file, path));
}

CreateResult FaultyFileServices::CreateNew(const SystemPath& path, FileHandle* file) {
  if (const FaultPlan* plan = Strike(Call::CreateNew)) {
    *file = kNoFile;
    return plan->fault == Fault::NameTooLong ? CreateResult::NameTooLong : CreateResult::Failed;
  }
  return Passed(system_.CreateNew(path, file));
}

bool FaultyFileServices::Read(FileHandle file, void* buffer, size_t size, size_t* bytesRead) {
  const FaultPlan* plan = Strike(Call::Read);
  if (plan == nullptr) return Passed(system_.Read(file, buffer, size, bytesRead));
  // A struck read still reads, but only half. With size 4096, up to 2048 bytes land and bytesRead
  // says so. Short reports that as success, while Fail and NameTooLong report failure. A size of 1
  // reads nothing. The real result never goes through Passed, so LastError keeps the injected
  // code.
  bool read = system_.Read(file, buffer, size / 2, bytesRead);
  return read && plan->fault == Fault::Short;
}

bool FaultyFileServices::Write(FileHandle file, const void* buffer, size_t size,
                               size_t* bytesWritten) {
  const FaultPlan* plan = Strike(Call::Write);
  if (plan == nullptr) return Passed(system_.Write(file, buffer, size, bytesWritten));
  // The same halving applies as in Read, so with Fail some bytes may already be written when the
  // failure is reported.
  bool written = system_.Write(file, buffer, size / 2, bytesWritten);
  return written && plan->fault == Fault::Short;
}

bool FaultyFileServices::WriteAt(FileHandle file, uint64_t offset, const void* buffer,
                                 size_t size) {
  return !Strike(Call::WriteAt) && Passed(system_.WriteAt(file, offset, buffer, size));
}

bool FaultyFileServices::Identify(FileHandle file, FileIdentity* identity) {
  return !Strike(Call::Identify) && Passed(system_.Identify(file, identity));
}

bool FaultyFileServices::IdentifyPath(const SystemPath& path, FileIdentity* identity) {
  return !Strike(Call::IdentifyPath) && Passed(system_.IdentifyPath(path, identity));
}

void FaultyFileServices::StartWriteBack(FileHandle file, uint64_t offset, uint64_t size) {
  system_.StartWriteBack(file, offset, size);
}

bool FaultyFileServices::Flush(FileHandle file) {
  // The real flush runs before Strike, so the data is flushed even when a failure is reported.
  bool flushed = Passed(system_.Flush(file));
  return !Strike(Call::Flush) && flushed;
}

bool FaultyFileServices::Close(FileHandle file) {
  // The handle is really closed before the fault is reported, so a caller that sees this failure
  // holds a closed handle all the same.
  bool closed = Passed(system_.Close(file));
  return !Strike(Call::Close) && closed;
}

bool FaultyFileServices::CopyProtection(FileHandle from, FileHandle to, bool replacing) {
  return !Strike(Call::CopyProtection) && Passed(system_.CopyProtection(from, to, replacing));
}

bool FaultyFileServices::ReadersWithin(FileHandle file, FileHandle bound) {
  // This is never faulted, like Remove, but a real failure still resets the record of an injected
  // error.
  return Passed(system_.ReadersWithin(file, bound));
}

bool FaultyFileServices::CopyAttributes(FileHandle from, FileHandle to) {
  return !Strike(Call::CopyAttributes) && Passed(system_.CopyAttributes(from, to));
}

CreateResult FaultyFileServices::Rename(const SystemPath& from, const SystemPath& to) {
  if (const FaultPlan* plan = Strike(Call::Rename)) {
    return plan->fault == Fault::NameTooLong ? CreateResult::NameTooLong : CreateResult::Failed;
  }
  return Passed(system_.Rename(from, to));
}

bool FaultyFileServices::Remove(const SystemPath& path) { return Passed(system_.Remove(path)); }

// A fault planned for the check makes it stop the move, as a change it found would.
bool FaultyFileServices::Move(FileHandle file, const SystemPath& from, const SystemPath& to,
                              MoveOnto onto, const MoveCheck& check, FileHandle held) {
  if (Strike(Call::Move)) {
    // A struck move never reaches the system, so check never runs, and held is closed here.
    if (held != kNoFile) system_.Close(held);
    return false;
  }
  // The MoveCheck count advances only when the real check allows the move, since && stops at a
  // refusal. A fault then makes the wrapped check refuse, and an interjection runs after the check
  // has passed. The lambda captures by reference and is used only within this call.
  const MoveCheck struck = [&] { return check() && !Strike(Call::MoveCheck); };
  return Passed(system_.Move(file, from, to, onto, struck, held));
}

PathKind FaultyFileServices::Inspect(const SystemPath& path) { return system_.Inspect(path); }

bool FaultyFileServices::Exists(const SystemPath& path) { return system_.Exists(path); }

bool FaultyFileServices::MoveToTrash(const SystemPath& path) {
  return !Strike(Call::MoveToTrash) && Passed(system_.MoveToTrash(path));
}

FileHandle FaultyFileServices::CreateScratch() {
  FileHandle file = system_.CreateScratch();
  Passed(file != kNoFile);
  return file;
}

FileHandle FaultyFileServices::StandardInput() { return system_.StandardInput(); }

FileHandle FaultyFileServices::StandardOutput() { return system_.StandardOutput(); }

bool FaultyFileServices::Tell(FileHandle file, uint64_t* offset) {
  return Passed(system_.Tell(file, offset));
}

bool FaultyFileServices::WritesWhereTold(FileHandle file) {
  return Passed(system_.WritesWhereTold(file));
}

bool FaultyFileServices::Size(FileHandle file, uint64_t* size) {
  return Passed(system_.Size(file, size));
}

bool FaultyFileServices::Seek(FileHandle file, uint64_t offset) {
  return Passed(system_.Seek(file, offset));
}

bool FaultyFileServices::FillRandom(void* buffer, size_t size) {
  return !Strike(Call::FillRandom) && Passed(system_.FillRandom(buffer, size));
}

}  // namespace karvel
