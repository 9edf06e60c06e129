#include "engine/encoding_job.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "engine/format/format.h"
#include "engine/format/header_record.h"
#include "engine/format/scrambler.h"
#include "engine/format/wipe.h"
#include "engine/system/file_services.h"
#include "engine/system/paths.h"
#include "engine/temporary_file.h"
#include "engine/transfer.h"

namespace karvel {

namespace {

constexpr char kOriginalSuffix[] = ".encoded";   // an older file's original, kept beside its result
constexpr char kReplacedSuffix[] = ".replaced";  // an output the result replaced, kept beside it

JobStatus CopyField(char* field, size_t fieldSize, size_t maxLength, const char* text,
                    JobStatus tooLong) {
  size_t length = BoundedLength(text, maxLength + 1);
  if (length > maxLength) {
    Wipe(field, fieldSize);
    return tooLong;
  }
  std::memcpy(field, text, length);
  field[length] = '\0';
  return JobStatus::Ok;
}

// The fields may have been filled directly, so none is trusted to hold a terminator; passphrase
// was made from the job's.
JobStatus CheckFields(const EncodingJob& job, const Passphrase& passphrase) {
  const JobStatus passphraseStatus = PassphraseStatus(passphrase);
  if (passphraseStatus == JobStatus::NoPassphrase) return passphraseStatus;
  if (job.targetPath[0] == '\0') return JobStatus::NoTargetPath;
  if (passphraseStatus != JobStatus::Ok) return passphraseStatus;
  if (BoundedLength(job.targetPath, kPathFieldSize) > kMaxPathLength ||
      BoundedLength(job.outputPath, kPathFieldSize) > kMaxPathLength) {
    return JobStatus::PathTooLong;
  }
  return JobStatus::Ok;
}

// A job's target and output (the target when none is given) in the system's form, made once for
// every call of a transform.
struct JobPaths {
  SystemPath target;
  SystemPath output;
  PathForm outputForm = PathForm::Ok;  // one that cannot be prepared is refused as output
};

// Ok, or PathTooLong when either is too long for the system; a target the system cannot name
// cannot be opened.
JobStatus PreparePaths(EncodingJob& job, FileServices& files, JobPaths* paths) {
  PathForm targetForm = files.Prepare(job.targetPath, &paths->target);
  int targetError = files.LastError();
  if (job.outputPath[0] == '\0') {
    paths->output = paths->target;
    paths->outputForm = targetForm;
  } else {
    paths->outputForm = files.Prepare(job.outputPath, &paths->output);
  }
  if (targetForm == PathForm::TooLong || paths->outputForm == PathForm::TooLong) {
    return JobStatus::PathTooLong;
  }
  if (targetForm == PathForm::Ok) return JobStatus::Ok;
  job.outcome.systemError = targetError;
  return JobStatus::OpenFailed;
}

// The same file holding what it held; a rename changes its change time, not this.
bool SameContent(const FileIdentity& before, const FileIdentity& now) {
  return SameFile(before, now) && before.size == now.size && before.lastWrite == now.lastWrite;
}

bool Unchanged(const FileIdentity& before, const FileIdentity& now) {
  return SameContent(before, now) && before.lastChange == now.lastChange;
}

class InputFile {
 public:
  explicit InputFile(FileServices& files) : files_(files) {}
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const SystemPath& path) {
    handle_ = files_.OpenForReading(path);
    return handle_ != kNoFile;
  }
  bool OpenForProtection(const SystemPath& path) {
    handle_ = files_.OpenForProtection(path);
    return handle_ != kNoFile;
  }
  FileHandle Handle() const { return handle_; }
  // Nothing was written through it, so a failed close loses nothing.
  void Close() {
    if (handle_ != kNoFile) files_.Close(handle_);
    handle_ = kNoFile;
  }
  // For a call that closes it.
  FileHandle Release() {
    FileHandle handle = handle_;
    handle_ = kNoFile;
    return handle;
  }

 private:
  FileServices& files_;
  FileHandle handle_ = kNoFile;
};

// A damaged file matches: decoding it says what is wrong with it.
JobStatus ProbeStatus(Verdict verdict) {
  const JobStatus decoded = DecodeStatus(verdict);
  return decoded == JobStatus::Damaged ? JobStatus::Ok : decoded;
}

// status, which a call of files caused by failing; the reason the system gave goes with it.
JobStatus Failed(EncodingJob& job, FileServices& files, JobStatus status) {
  job.outcome.systemError = files.LastError();
  return status;
}

// Judged on what a link at the end of output leads to, which is also what the result replaces, as
// a copy or a redirection would write it: the link stays. *final names that file.
JobStatus CheckOutput(FileServices& files, PathForm form, const SystemPath& output,
                      SystemPath* final) {
  // No file of the system's is named by it.
  if (form != PathForm::Ok) return JobStatus::OutputFolderMissing;
  switch (files.Inspect(output)) {
    case PathKind::Directory:
      return JobStatus::OutputIsFolder;
    case PathKind::ReadOnlyFile:
      return JobStatus::OutputReadOnly;
    case PathKind::FolderMissing:
      return JobStatus::OutputFolderMissing;
    case PathKind::NotAFile:
      return JobStatus::OutputNotAFile;
    case PathKind::Absent:
    case PathKind::File:
      break;
  }
  // A link that leads nowhere would have the result take the place of the link itself.
  return files.ResolveLinks(output, final) ? JobStatus::Ok : JobStatus::LinkUnresolved;
}

// Which side of the stream holds the plain content, the side the content's hash takes.
enum class PlainSide { Read, Written };

// One Encode or Decode, as steps that each leave what the next one needs and return Ok to go on.
class Transformation {
 public:
  Transformation(EncodingJob& job, FileServices& files, JobProgress* progress)
      : job_(job),
        files_(files),
        progress_(progress),
        passphrase_(job.passphrase),
        target_(files),
        replaced_(files),
        result_(files) {}

  JobStatus Encode() {
    JobStatus status = CheckRequest();
    if (status == JobStatus::Ok) status = OpenTarget();
    if (status == JobStatus::Ok) status = RefuseEncoded();
    if (status == JobStatus::Ok) status = ResolveOutput();
    if (status == JobStatus::Ok) status = DrawRandom();
    if (status == JobStatus::Ok) status = CreateTemporary();
    if (status == JobStatus::Ok) status = Stream(kHeaderSize, kRecordVersion, PlainSide::Read);
    if (status == JobStatus::Ok) status = Seal();
    if (status == JobStatus::Ok) status = Settle();
    if (status == JobStatus::Ok) status = Publish();
    return status;
  }

  JobStatus Decode() {
    JobStatus status = CheckRequest();
    if (status == JobStatus::Ok) status = OpenTarget();
    if (status == JobStatus::Ok) status = ReadAndCheckHeader();
    if (status == JobStatus::Ok) status = ResolveOutput();
    if (status == JobStatus::Ok) status = CreateTemporary();
    if (status == JobStatus::Ok) status = Stream(0, record_.version, PlainSide::Written);
    if (status == JobStatus::Ok) status = CheckContent();
    if (status == JobStatus::Ok) status = Settle();
    if (status == JobStatus::Ok) status = KeepsOriginal() ? PublishKeepingOriginal() : Publish();
    return status;
  }

 private:
  JobStatus CheckRequest() {
    job_.outcome.Clear();
    JobStatus status = CheckFields(job_, passphrase_);
    if (status == JobStatus::Ok) status = PreparePaths(job_, files_, &paths_);
    // The output is the target when none is given, also for a target that cannot be opened.
    if ((status == JobStatus::Ok || status == JobStatus::OpenFailed) &&
        job_.outputPath[0] == '\0') {
      std::memcpy(job_.outputPath, job_.targetPath, std::strlen(job_.targetPath) + 1);
    }
    return status;
  }

  JobStatus OpenTarget() {
    if (!target_.Open(paths_.target)) return Failed(JobStatus::OpenFailed);
    if (!files_.Identify(target_.Handle(), &read_)) return Failed(JobStatus::ReadFailed);
    if (progress_ != nullptr) progress_->bytesTotal.store(read_.size, std::memory_order_relaxed);
    // On the heap, so that a worker thread's default stack holds the whole transform.
    work_.reset(new (std::nothrow) WorkBuffer);
    // Nothing read or written yet: too little memory to start.
    return work_ ? JobStatus::Ok : JobStatus::ReadFailed;
  }

  // The verdict on the target's header, which may fall short only at the end of the file.
  JobStatus ReadTargetVerdict(HeaderVerdict* verdict, size_t* headerRead) {
    if (!ReadVerdict(files_, target_.Handle(), job_.signature, passphrase_, headerRead, verdict)) {
      return Failed(JobStatus::ReadFailed);
    }
    return *headerRead == kHeaderSize || *headerRead == read_.size ? JobStatus::Ok
                                                                   : ReadEndedEarly();
  }

  // Called without Probe, as any program linking the engine may, Encode would put a second
  // header before the first: it refuses what Probe finds encoded under the passphrase.
  JobStatus RefuseEncoded() {
    HeaderVerdict header{};
    size_t headerRead = 0;
    JobStatus status = ReadTargetVerdict(&header, &headerRead);
    if (status != JobStatus::Ok) return status;
    if (ProbeStatus(header.verdict) == JobStatus::Ok) return JobStatus::AlreadyEncoded;
    return files_.Seek(target_.Handle(), 0) ? JobStatus::Ok : Failed(JobStatus::ReadFailed);
  }

  JobStatus ReadAndCheckHeader() {
    HeaderVerdict header{};
    size_t headerRead = 0;
    JobStatus status = ReadTargetVerdict(&header, &headerRead);
    record_ = header.record;
    job_.outcome.recordFound = record_.version != 0;
    if (status != JobStatus::Ok) return status;
    job_.outcome.headerRepaired = header.repaired;
    status = DecodeStatus(header.verdict);
    if (status != JobStatus::Ok) return status;
    bytesRead_ = headerRead;
    CountDone(progress_, headerRead);
    return JobStatus::Ok;
  }

  // Checked before anything exists to replace it: a move would replace a read-only file silently.
  // Another file at the output is held from now on, so that what the result takes from it is
  // read from the file seen here, and the move can tell whether that file is still the one there.
  // Whether it is another file is told by the file a link leads to, never by the names.
  JobStatus ResolveOutput() {
    JobStatus status = CheckOutput(files_, paths_.outputForm, paths_.output, &output_);
    if (status != JobStatus::Ok) return status;
    FileIdentity named;
    outputExists_ = files_.IdentifyPath(output_, &named);
    inPlace_ = outputExists_ && SameFile(read_, named);
    // Replacing one name of a file would leave its old content under the others.
    if (inPlace_ && read_.links > 1) return JobStatus::TargetHasOtherNames;
    // In place, the file itself is replaced, not a link that leads to it.
    if (inPlace_ && !files_.FinalPath(target_.Handle(), paths_.target, &output_)) {
      return JobStatus::LinkUnresolved;
    }
    if (!outputExists_ || inPlace_) return JobStatus::Ok;
    if (job_.replacedFile == ReplacedFile::Refused) return JobStatus::OutputExists;
    if (!replaced_.OpenForProtection(output_) || !files_.Identify(replaced_.Handle(), &seen_)) {
      return Failed(JobStatus::ReplaceFailed);
    }
    return SameFile(named, seen_) ? JobStatus::Ok : JobStatus::OutputChanged;
  }

  JobStatus DrawRandom() {
    return files_.FillRandom(random_.bytes, sizeof random_.bytes) ? JobStatus::Ok
                                                                  : Failed(JobStatus::WriteFailed);
  }

  JobStatus CreateTemporary() {
    JobStatus status = result_.CreateFor(output_, inPlace_);
    if (status == JobStatus::Ok || status == JobStatus::PathTooLong) return status;
    return Failed(status);
  }

  // Copies the rest of the target to the result until a read comes up short, scrambling on the
  // way and hashing the plain side. The result's content lies carry bytes further into its file
  // than the target's (the room for a header written last, when encoding), so the last carry
  // bytes of a full chunk wait at the front of the buffer for the next write: every write of the
  // result then starts on a chunk boundary of its file, and so, when encoding, does every read of
  // the target. A cancel request is honoured between chunks.
  JobStatus Stream(size_t carry, uint8_t hashVersion, PlainSide plain) {
    hash_.emplace(hashVersion, passphrase_);
    Scrambler scrambler(passphrase_, kBodySeed);
    unsigned char* content = work_->bytes + kHeaderSize;
    unsigned char* front = content - carry;
    std::memset(front, 0, carry);
    uint64_t written = 0;
    bool full = false;
    do {
      if (CancelRequested(progress_)) return JobStatus::Cancelled;
      size_t chunk = 0;
      if (!files_.Read(target_.Handle(), content, kChunkSize, &chunk)) {
        return Failed(JobStatus::ReadFailed);
      }
      bytesRead_ += chunk;
      job_.outcome.contentLength += chunk;
      // Appended to while read: what was read is no longer the file that was opened.
      if (bytesRead_ > read_.size) return JobStatus::TargetChanged;
      CountDone(progress_, chunk);
      if (plain == PlainSide::Read) hash_->Update(content, chunk);
      scrambler.Apply(content, chunk);
      if (plain == PlainSide::Written) hash_->Update(content, chunk);
      full = chunk == kChunkSize;
      const size_t ready = carry + chunk;
      const size_t now = full ? kChunkSize : ready;
      if (!WriteAll(files_, result_.Handle(), front, now)) return Failed(JobStatus::WriteFailed);
      StartWriteBackOfStretches(files_, result_.Handle(), written, written + now);
      written += now;
      std::memmove(front, front + now, ready - now);
    } while (full);
    return bytesRead_ == read_.size ? JobStatus::Ok : ReadEndedEarly();
  }

  // The file's end came before its opened size: cut meanwhile, a change like any other, unless
  // the file still has that size and the system simply gave less.
  JobStatus ReadEndedEarly() {
    FileIdentity now;
    if (!files_.Identify(target_.Handle(), &now)) return Failed(JobStatus::ReadFailed);
    return now.size != read_.size ? JobStatus::TargetChanged : JobStatus::ReadFailed;
  }

  // The header goes in last, once the content's length and hash are known for its record.
  JobStatus Seal() {
    HeaderBuffer header;
    MakeHeader(header.bytes, job_.signature, passphrase_, random_.bytes, bytesRead_, *hash_);
    return files_.WriteAt(result_.Handle(), 0, header.bytes, kHeaderSize)
               ? JobStatus::Ok
               : Failed(JobStatus::WriteFailed);
  }

  JobStatus CheckContent() {
    if (record_.version == 0) return JobStatus::Ok;
    job_.outcome.recordedLength = record_.copy[0].contentLength;
    return ContentFits(record_, bytesRead_ - kHeaderSize, *hash_) ? JobStatus::Ok
                                                                  : JobStatus::Damaged;
  }

  // The target stays open, shared for reading (and deletion) only, until the result is safely on
  // disk, and where the system allows, through the move. The result then takes over what
  // protected the file it replaces, read from the files held, never from their names again; a
  // new output, the target's. Only now, so that a temporary file with a name stays its owner's
  // alone until its last moments.
  JobStatus Settle() {
    if (!result_.Flush()) return Failed(JobStatus::WriteFailed);
    if (!StillValid()) return changed_ ? JobStatus::TargetChanged : JobStatus::Cancelled;
    // Another user's file at the output, one that others may read, would hand them the content:
    // its protection is taken only where it lets no one read who could not read the target.
    const bool fromReplaced =
        replaced_.Handle() != kNoFile && files_.ReadersWithin(replaced_.Handle(), target_.Handle());
    if (!files_.CopyProtection(fromReplaced ? replaced_.Handle() : target_.Handle(),
                               result_.Handle(), inPlace_ || fromReplaced)) {
      return Failed(JobStatus::WriteFailed);
    }
    if (!files_.CopyAttributes(target_.Handle(), result_.Handle())) {
      return Failed(JobStatus::WriteFailed);
    }
    if (replaced_.Handle() == kNoFile) return JobStatus::Ok;
    // What was weighed and copied must be what the file held when seen.
    FileIdentity now;
    if (!files_.Identify(replaced_.Handle(), &now)) return Failed(JobStatus::ReplaceFailed);
    // Windows replaces no file that is still open.
    replaced_.Close();
    return Unchanged(seen_, now) ? JobStatus::Ok : JobStatus::OutputChanged;
  }

  // Another program, or another window on the same file, may have changed the target meanwhile:
  // checked again right before each attempt of the move. After the move the output has changed,
  // so this is also the last chance to stop.
  bool StillValid() { return MayMove(TargetUnchanged(), true); }

  // Right before each attempt of a move: what the result was made from is as it was, what stands
  // at the output (or nothing) is what the move expects there, and no cancel was asked for.
  bool MayMove(bool targetUnchanged, bool outputAsExpected) {
    changed_ = !targetUnchanged;
    outputChanged_ = !outputAsExpected;
    return !changed_ && !outputChanged_ && !CancelRequested(progress_);
  }

  bool TargetUnchanged() {
    FileIdentity now;
    return files_.IdentifyPath(paths_.target, &now) && Unchanged(read_, now);
  }

  // Whether path names the file seen as before, holding what it held; a rename changes its change
  // time, not this.
  bool HoldsAsSeen(const SystemPath& path, const FileIdentity& before) {
    FileIdentity now;
    return files_.IdentifyPath(path, &now) && SameContent(before, now);
  }

  // A name free when checked is never taken from a file that another program saves there
  // meanwhile; a file seen at the output is replaced only while it is still the one seen, in the
  // state seen, and in one step only when the front end says so.
  JobStatus Publish() {
    if (inPlace_) return PutInPlace(MoveOnto::File, [this] { return StillValid(); });
    if (!outputExists_) {
      return PutInPlace(MoveOnto::FreeName,
                        [this] { return MayMove(TargetUnchanged(), !files_.Exists(output_)); });
    }
    if (job_.replacedFile == ReplacedFile::Removed) {
      return PutInPlace(MoveOnto::File, [this] {
        const bool targetUnchanged = TargetUnchanged();
        FileIdentity now;
        return MayMove(targetUnchanged,
                       files_.IdentifyPath(output_, &now) && Unchanged(seen_, now));
      });
    }
    return PublishSteppingAside(
        kReplacedSuffix,
        [this](const SystemPath& aside) {
          const bool targetUnchanged = TargetUnchanged();
          return MayMove(targetUnchanged, HoldsAsSeen(aside, seen_) && !files_.Exists(output_));
        },
        target_.Release(), &job_.outcome.replacedPlace, job_.outcome.replacedPath);
  }

  JobStatus PutInPlace(MoveOnto onto, const MoveCheck& check) {
    if (result_.Publish(onto, check, target_.Release())) return JobStatus::Ok;
    return MoveRefused(onto);
  }

  // Why a move did not happen: its check, or the system, which finds a name taken after the check
  // said it was free.
  JobStatus MoveRefused(MoveOnto onto) {
    if (changed_) return JobStatus::TargetChanged;
    if (outputChanged_) return JobStatus::OutputChanged;
    if (CancelRequested(progress_)) return JobStatus::Cancelled;
    JobStatus status = Failed(JobStatus::ReplaceFailed);
    return onto == MoveOnto::FreeName && files_.Exists(output_) ? JobStatus::OutputChanged : status;
  }

  // Without a record, a passphrase that slipped at a character the signature never sees decodes
  // to garbage unnoticed: in place, that would destroy the only copy.
  bool KeepsOriginal() const {
    return inPlace_ && record_.version == 0 &&
           SignatureMissesContentCharacters(passphrase_.Length());
  }

  // The original, closed, must still hold what was read when the result takes its name.
  JobStatus PublishKeepingOriginal() {
    target_.Close();
    return PublishSteppingAside(
        kOriginalSuffix,
        [this](const SystemPath& aside) {
          const bool originalUnchanged = HoldsAsSeen(aside, read_);
          return MayMove(originalUnchanged, !files_.Exists(output_));
        },
        kNoFile, &job_.outcome.originalPlace, job_.outcome.originalPath);
  }

  // The file at the output, closed, steps aside under a free name ending in suffix until the
  // result has taken its name, goes back to it when the result cannot, and then goes to the trash;
  // where the trash does not take it, it stays beside the result. At every moment it has a name in
  // its folder, and nothing it steps aside for is ever replaced; *place and path say where it is.
  // mayMove is the check of the move, given the name the file stepped aside to.
  JobStatus PublishSteppingAside(const char* suffix,
                                 const std::function<bool(const SystemPath&)>& mayMove,
                                 FileHandle held, OriginalPlace* place, char* path) {
    SystemPath aside;
    CreateResult moved = AtFreeName(files_, output_, suffix, &aside, [&](const SystemPath& name) {
      return files_.Rename(output_, name);
    });
    if (moved != CreateResult::Created) {
      if (held != kNoFile) files_.Close(held);
      // Closed, an original may have been removed or replaced meanwhile (Windows removes a file
      // whose removal waited for our handle only now).
      if (!StillValid() && changed_) return JobStatus::TargetChanged;
      return moved == CreateResult::NameTooLong ? JobStatus::PathTooLong
                                                : Failed(JobStatus::ReplaceFailed);
    }
    *place = OriginalPlace::Beside;
    // The user's own form, within kMaxPathLength.
    std::memcpy(path, aside.text.c_str(), aside.text.size() + 1);
    if (!result_.Publish(
            MoveOnto::FreeName, [&] { return mayMove(aside); }, held)) {
      const JobStatus status = MoveRefused(MoveOnto::FreeName);
      if (files_.Rename(aside, output_) == CreateResult::Created) {
        *place = OriginalPlace::None;
        path[0] = '\0';
      }
      return status;
    }
    if (files_.MoveToTrash(aside)) *place = OriginalPlace::Trash;
    return JobStatus::Ok;
  }

  JobStatus Failed(JobStatus status) { return karvel::Failed(job_, files_, status); }

  EncodingJob& job_;
  FileServices& files_;
  JobProgress* progress_;
  const Passphrase passphrase_;  // the job's, made once for the call
  JobPaths paths_;
  InputFile target_;
  FileIdentity read_{};  // the target as it was opened
  std::unique_ptr<WorkBuffer> work_;
  uint64_t bytesRead_ = 0;  // of the target, its header included
  HeaderRecord record_{};   // the copies of the target's record that check
  SystemPath output_;       // the file the result replaces or becomes
  bool outputExists_ = false;
  InputFile replaced_;          // a file other than the target at the output, held until Settle
  FileIdentity seen_{};         // that file as it was seen
  bool outputChanged_ = false;  // set by the last check of a move
  bool inPlace_ = false;        // the output is the target itself
  HeaderRandom random_;
  TemporaryFile result_;
  std::optional<ContentHash> hash_;
  bool changed_ = false;  // set by the last check of a move
};

}  // namespace

// The paths' fields are only ever read up to their terminators.
void JobOutcome::Clear() {
  systemError = 0;
  recordFound = false;
  headerRepaired = false;
  contentLength = 0;
  recordedLength = 0;
  originalPlace = OriginalPlace::None;
  originalPath[0] = '\0';
  replacedPlace = OriginalPlace::None;
  replacedPath[0] = '\0';
}

EncodingJob::EncodingJob() {
  std::memset(signature, 0, sizeof signature);
  std::memcpy(signature, kSignatureText, sizeof kSignatureText);
  passphrase[0] = '\0';
  targetPath[0] = '\0';
  outputPath[0] = '\0';
  replacedFile = ReplacedFile::Kept;
}

EncodingJob::~EncodingJob() { Wipe(passphrase, sizeof passphrase); }

JobStatus EncodingJob::SetTargetPath(const char* text) {
  return CopyField(targetPath, sizeof targetPath, kMaxPathLength, text, JobStatus::PathTooLong);
}

JobStatus EncodingJob::SetPassphrase(const char* text) {
  return CopyField(passphrase, sizeof passphrase, kMaxPassphraseLength, text,
                   JobStatus::PassphraseTooLong);
}

JobStatus EncodingJob::SetOutputPath(const char* text) {
  return CopyField(outputPath, sizeof outputPath, kMaxPathLength, text, JobStatus::PathTooLong);
}

JobStatus EncodingJob::Probe(FileServices& files) {
  outcome.Clear();
  const Passphrase key(passphrase);
  JobStatus status = CheckFields(*this, key);
  JobPaths paths;
  if (status == JobStatus::Ok) status = PreparePaths(*this, files, &paths);
  if (status != JobStatus::Ok) return status;
  InputFile target(files);
  if (!target.Open(paths.target)) return Failed(*this, files, JobStatus::OpenFailed);
  HeaderVerdict header;
  size_t headerRead = 0;
  if (!ReadVerdict(files, target.Handle(), signature, key, &headerRead, &header)) {
    return Failed(*this, files, JobStatus::ReadFailed);
  }
  outcome.recordFound = header.record.version != 0;
  outcome.headerRepaired = header.repaired;
  return ProbeStatus(header.verdict);
}

JobStatus EncodingJob::OutputStatus(FileServices& files) const {
  SystemPath output;
  PathForm form = files.Prepare(outputPath[0] != '\0' ? outputPath : targetPath, &output);
  SystemPath final;
  return CheckOutput(files, form, output, &final);
}

JobStatus EncodingJob::Encode(FileServices& files, JobProgress* progress) {
  return Transformation(*this, files, progress).Encode();
}

JobStatus EncodingJob::Decode(FileServices& files, JobProgress* progress) {
  return Transformation(*this, files, progress).Decode();
}

}  // namespace karvel
