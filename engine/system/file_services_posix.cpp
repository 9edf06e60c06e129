#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#ifdef KARVEL_HAVE_LIBACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif
#ifdef KARVEL_HAVE_EXTENDED_ACL
#include <sys/acl.h>
#endif
#ifdef KARVEL_HAVE_SYNC_FILE_RANGE
#include <aio.h>
#endif
#ifdef KARVEL_HAVE_LINUX_XATTR
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

#include "engine/system/file_services.h"
#include "engine/system/paths.h"
#include "engine/system/trash.h"

namespace karvel {

namespace {

// The folder that holds path: "." for a bare name.
std::string ParentFolder(const char* path) {
  size_t folder = FolderLength(path);
  if (folder == 0) return ".";
  return std::string(path, folder == 1 ? 1 : folder - 1);
}

bool IsFolder(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The path of the file path leads to, as the system names it; false when nothing is there.
bool RealPath(const char* path, SystemPath* real) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return false;
  real->units = resolved;
  real->text = resolved;
  free(resolved);
  return true;
}

bool IsLink(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

int Descriptor(FileHandle file) { return static_cast<int>(file); }

#ifdef KARVEL_HAVE_F_SETPIPE_SZ
constexpr int kInputPipeSize = 1 << 20;
#endif

// The cause of the last failure a call on this thread reported.
thread_local int lastError = 0;

// Keeps errno as the cause of the failure the caller reports; false, for it to return.
bool Failed() {
  lastError = errno;
  return false;
}

uint64_t Nanoseconds(const timespec& time) {
  return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

bool Identity(const struct stat& status, FileIdentity* identity) {
  identity->volume = static_cast<uint64_t>(status.st_dev);
  identity->index = static_cast<uint64_t>(status.st_ino);
  identity->size = static_cast<uint64_t>(status.st_size);
#ifdef KARVEL_HAVE_ST_MTIMESPEC
  identity->lastWrite = Nanoseconds(status.st_mtimespec);
  identity->lastChange = Nanoseconds(status.st_ctimespec);
#else
  identity->lastWrite = Nanoseconds(status.st_mtim);
  identity->lastChange = Nanoseconds(status.st_ctim);
#endif
  identity->links = static_cast<uint32_t>(status.st_nlink);
  return true;
}

CreateResult Created(int result) {
  if (result == 0) return CreateResult::Created;
  Failed();
  if (errno == EEXIST) return CreateResult::NameTaken;
  return errno == ENAMETOOLONG ? CreateResult::NameTooLong : CreateResult::Failed;
}

#if defined(KARVEL_HAVE_LIBACL)
// The access list of the open file fd; one opened as a path alone is reached through its entry in
// /proc, which leads to the file itself, never to a name.
acl_t AccessListOf(int fd) {
  acl_t list = acl_get_fd(fd);
  if (list != nullptr || errno != EBADF) return list;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return acl_get_file(link, ACL_TYPE_ACCESS);
}

// True when the open file's rights are its mode's alone: no access list, or one without entries
// beyond the mode.
bool ModeTellsAll(int fd) {
  acl_t list = AccessListOf(fd);
  if (list == nullptr) return errno == ENOTSUP;
  bool minimal = acl_equiv_mode(list, nullptr) == 0;
  acl_free(list);
  return minimal;
}

// Gives fd exactly the access list of the open file from, a minimal one too, or where from's file
// system keeps none, the list mode describes: no entry fd inherited from its folder's default list
// survives. True where fd's file system keeps no lists.
bool CopyAccessList(int from, mode_t mode, int fd) {
  acl_t list = AccessListOf(from);
  if (list == nullptr && errno == ENOTSUP) list = acl_from_mode(mode);
  if (list == nullptr) return false;
  bool copied = acl_set_fd(fd, list) == 0 || errno == ENOTSUP;
  acl_free(list);
  return copied;
}

// Leaves fd's access list with no entry beyond mode; false when one may remain.
bool DropListEntries(mode_t mode, int fd) {
  acl_t list = acl_from_mode(mode);
  if (list == nullptr) return false;
  bool set = acl_set_fd(fd, list) == 0 || errno == ENOTSUP;
  acl_free(list);
  return set;
}
#elif defined(KARVEL_HAVE_EXTENDED_ACL)
// macOS keeps an extended list beside the mode, which the mode does not mask: each entry allows or
// denies what it says. A file without one has none at all (ENOENT), as on a file system that keeps
// none (ENOTSUP).
bool NoList() { return errno == ENOENT || errno == ENOTSUP; }

bool ModeTellsAll(int fd) {
  acl_t list = acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (list == nullptr) return NoList();
  acl_entry_t entry;
  bool empty = acl_get_entry(list, ACL_FIRST_ENTRY, &entry) != 0;
  acl_free(list);
  return empty;
}

// Gives fd exactly the extended list of from, an empty one where from has none, so that no entry
// fd inherited from its folder survives. True where fd's file system keeps no lists.
bool CopyAccessList(int from, mode_t, int fd) {
  acl_t list = acl_get_fd_np(from, ACL_TYPE_EXTENDED);
  if (list == nullptr && NoList()) list = acl_init(0);
  if (list == nullptr) return false;
  bool copied = acl_set_fd_np(fd, list, ACL_TYPE_EXTENDED) == 0 || errno == ENOTSUP;
  acl_free(list);
  return copied;
}

bool DropListEntries(mode_t, int fd) {
  acl_t empty = acl_init(0);
  if (empty == nullptr) return false;
  bool set = acl_set_fd_np(fd, empty, ACL_TYPE_EXTENDED) == 0 || errno == ENOTSUP;
  acl_free(empty);
  return set;
}
#else
// This build reads no access list, yet the file system may keep them: the target's entries, a
// denial among them, would not come along, and the entries the result inherited from its folder
// would be granted up to the group's bits once the mode gave those. So the mode never tells all
// and no list is copied: the result keeps its owner's rights alone, whose clear group bits mask
// every inherited entry of a POSIX draft list.
bool ModeTellsAll(int) { return false; }

bool CopyAccessList(int, mode_t, int) { return false; }

bool DropListEntries(mode_t, int) { return true; }
#endif

// Leaves fd with the rights of mode alone; false when an entry beyond them may remain.
bool SetModeOnly(mode_t mode, int fd) { return fchmod(fd, mode) == 0 && DropListEntries(mode, fd); }

#ifdef KARVEL_HAVE_LINUX_XATTR
// Room for the most the system lists or holds in one attribute.
struct Attributes {
  char names[XATTR_LIST_MAX];
  char value[XATTR_SIZE_MAX];
};

constexpr char kUserAttribute[] = "user.";
#endif

#ifdef KARVEL_HAVE_SYNC_FILE_RANGE
// A flush behind starts at most once per this much written: where a flush costs nothing (a RAM
// disk), each start would only hand work to another thread.
constexpr uint64_t kFlushBehindStretch = 64 << 20;

// Writes started early reach the disk's own cache, which the flush at the end must still empty
// in one wait. A flush running behind the writes, on the system's own worker, empties it while
// the transform goes on; the last one then finds little left. At most one runs per file, and
// Flush and Close wait for it first: its failure is the file's, and the system reports a write
// failure to one flush only.
class FlushesBehind {
 public:
  // Starts a flush of fd unless one is running or one has failed; none starts when none can.
  void Start(int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    Flush* flush = Find(fd);
    if (flush == nullptr) flush = Find(-1);
    if (flush == nullptr) return;
    if (flush->running) {
      if (aio_error(&flush->request) == EINPROGRESS) return;
      Reap(flush);
    }
    if (flush->error != 0) return;  // kept for Finish
    std::memset(&flush->request, 0, sizeof flush->request);
    flush->request.aio_fildes = fd;
    flush->request.aio_sigevent.sigev_notify = SIGEV_NONE;
    flush->running = aio_fsync(O_DSYNC, &flush->request) == 0;
    flush->fd = flush->running ? fd : -1;
  }

  // Waits for the flushes of fd to end; false, with errno, when one failed.
  bool Finish(int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    Flush* flush = Find(fd);
    if (flush == nullptr) return true;
    const aiocb* waited[] = {&flush->request};
    while (flush->running && aio_error(&flush->request) == EINPROGRESS) {
      aio_suspend(waited, 1, nullptr);
    }
    if (flush->running) Reap(flush);
    const int cause = flush->error;
    *flush = Flush();
    errno = cause;
    return cause == 0;
  }

 private:
  struct Flush {
    int fd = -1;
    bool running = false;  // started and not yet reaped
    int error = 0;         // what an ended flush reported, until Finish passes it on
    aiocb request{};
  };
  static constexpr size_t kFiles = 4;  // files with a flush behind at once; any more go without

  Flush* Find(int fd) {
    for (Flush& flush : flushes_) {
      if (flush.fd == fd) return &flush;
    }
    return nullptr;
  }

  static void Reap(Flush* flush) {
    const int error = aio_error(&flush->request);
    aio_return(&flush->request);
    flush->running = false;
    if (error != 0) flush->error = error;
  }

  std::mutex lock_;
  Flush flushes_[kFiles];
};
#endif

class PosixFileServices : public FileServices {
 public:
  // The kernel resolves the path at each call.
  PathForm Prepare(const char* text, SystemPath* path) override {
    path->units = text;
    path->text = text;
    if (path->units.size() < PATH_MAX) return PathForm::Ok;
    lastError = ENAMETOOLONG;
    return PathForm::TooLong;
  }

  bool Beside(const SystemPath& path, const char* tail, bool replaceName,
              SystemPath* name) override {
    name->units =
        path.units.substr(0, replaceName ? FolderLength(path.units.c_str()) : std::string::npos);
    name->units += tail;
    name->text = name->units;
    return true;
  }

  // A path alone needs no right to read the file and never starts a device. Without one, the
  // file must be readable, and a FIFO without a writer is not waited for.
  FileHandle OpenForProtection(const SystemPath& path) override {
#ifdef KARVEL_HAVE_O_PATH
    int fd = open(path.units.c_str(), O_PATH | O_CLOEXEC);
#else
    int fd = open(path.units.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd >= 0) return fd;
    Failed();
    return kNoFile;
  }

  // POSIX has no share modes: others can still write the target while it is read, which the
  // transform notices before it replaces anything. Opened without blocking, so that a FIFO
  // with no writer is refused at once instead of hanging.
  FileHandle OpenForReading(const SystemPath& path) override {
    int fd = open(path.units.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      Failed();
      return kNoFile;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
      Failed();
    } else if (S_ISDIR(status.st_mode)) {
      lastError = EISDIR;
    } else if (!S_ISREG(status.st_mode)) {
      lastError = kErrorNotAFile;
    } else {
      return fd;
    }
    close(fd);
    return kNoFile;
  }

  // Only a link at the end of path would be replaced instead of the file it leads to.
  bool FinalPath(FileHandle file, const SystemPath& path, SystemPath* final) override {
    struct stat status;
    if (lstat(path.units.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
      *final = path;
      return true;
    }
    if (!RealPath(path.units.c_str(), final)) return false;
    // The name must still lead to the file that was opened.
    FileIdentity opened, named;
    return Identify(file, &opened) && IdentifyPath(*final, &named) && SameFile(opened, named);
  }

  bool ResolveLinks(const SystemPath& path, SystemPath* final) override {
    if (!IsLink(path.units.c_str())) {
      *final = path;
      return true;
    }
    return RealPath(path.units.c_str(), final);
  }

#ifdef KARVEL_HAVE_O_TMPFILE
  // Linux makes a file that has no name until linkat gives it one, and that vanishes with the
  // process otherwise; file systems that refuse it make none.
  CreateResult CreateUnnamed(const SystemPath& beside, FileHandle* file) override {
    *file = kNoFile;
    // Name reaches the file through /proc, which a container may lack.
    if (access("/proc/self/fd", X_OK) != 0) {
      Failed();
      return CreateResult::Failed;
    }
    int fd =
        open(ParentFolder(beside.units.c_str()).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      Failed();
      return CreateResult::Failed;
    }
    *file = fd;
    return CreateResult::Created;
  }

  CreateResult Name(FileHandle file, const SystemPath& path) override {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", Descriptor(file));
    return Created(linkat(AT_FDCWD, link, AT_FDCWD, path.units.c_str(), AT_SYMLINK_FOLLOW));
  }
#else
  // No unnamed files here: the temporary file has its name from the start.
  CreateResult CreateUnnamed(const SystemPath&, FileHandle* file) override {
    *file = kNoFile;
    lastError = ENOTSUP;
    return CreateResult::Failed;
  }

  CreateResult Name(FileHandle, const SystemPath&) override {
    lastError = ENOTSUP;
    return CreateResult::Failed;
  }
#endif

  CreateResult CreateNew(const SystemPath& path, FileHandle* file) override {
    int fd = open(path.units.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    *file = fd < 0 ? kNoFile : fd;
    return Created(fd < 0 ? -1 : 0);
  }

  // Where the system makes no unnamed files, a name removed at once.
  FileHandle CreateScratch() override {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
#ifdef KARVEL_HAVE_O_TMPFILE
    int unnamed = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    std::string path = std::string(folder) + "/karvel-XXXXXX";
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
      Failed();
      return kNoFile;
    }
    unlink(path.c_str());
    return fd;
  }

  // The writer runs further ahead in a larger pipe, and each read waits for it less often. Linux
  // grants this much to anyone by default; a pipe already as large is left as it is.
  FileHandle StandardInput() override {
#ifdef KARVEL_HAVE_F_SETPIPE_SZ
    const int size = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
    if (size >= 0 && size < kInputPipeSize) fcntl(STDIN_FILENO, F_SETPIPE_SZ, kInputPipeSize);
#endif
    return STDIN_FILENO;
  }

  FileHandle StandardOutput() override { return STDOUT_FILENO; }

  bool Tell(FileHandle file, uint64_t* offset) override {
    struct stat status;
    if (fstat(Descriptor(file), &status) != 0) return Failed();
    if (!S_ISREG(status.st_mode)) {
      lastError = kErrorNotAFile;
      return false;
    }
    off_t at = lseek(Descriptor(file), 0, SEEK_CUR);
    if (at < 0) return Failed();
    *offset = static_cast<uint64_t>(at);
    return true;
  }

  // Linux's pwrite on a file opened for appending appends all the same.
  bool WritesWhereTold(FileHandle file) override {
    const int flags = fcntl(Descriptor(file), F_GETFL);
    if (flags < 0) return Failed();
    return (flags & O_APPEND) == 0;
  }

  bool Size(FileHandle file, uint64_t* size) override {
    struct stat status;
    if (fstat(Descriptor(file), &status) != 0) return Failed();
    *size = static_cast<uint64_t>(status.st_size);
    return true;
  }

  bool Seek(FileHandle file, uint64_t offset) override {
    return lseek(Descriptor(file), static_cast<off_t>(offset), SEEK_SET) >= 0 || Failed();
  }

  bool Read(FileHandle file, void* buffer, size_t size, size_t* bytesRead) override {
    char* bytes = static_cast<char*>(buffer);
    *bytesRead = 0;
    while (*bytesRead < size) {
      ssize_t part = read(Descriptor(file), bytes + *bytesRead, size - *bytesRead);
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) return Failed();
      if (part == 0) break;
      *bytesRead += static_cast<size_t>(part);
    }
    return true;
  }

  bool Write(FileHandle file, const void* buffer, size_t size, size_t* bytesWritten) override {
    const char* bytes = static_cast<const char*>(buffer);
    *bytesWritten = 0;
    while (*bytesWritten < size) {
      ssize_t part = write(Descriptor(file), bytes + *bytesWritten, size - *bytesWritten);
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) return Failed();
      // A regular file takes no bytes at all only when its disk has no room for them.
      if (part == 0) {
        lastError = ENOSPC;
        return false;
      }
      *bytesWritten += static_cast<size_t>(part);
    }
    return true;
  }

  bool WriteAt(FileHandle file, uint64_t offset, const void* buffer, size_t size) override {
    const char* bytes = static_cast<const char*>(buffer);
    size_t written = 0;
    while (written < size) {
      ssize_t part = pwrite(Descriptor(file), bytes + written, size - written,
                            static_cast<off_t>(offset + written));
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) return Failed();
      // A regular file takes no bytes at all only when its disk has no room for them.
      if (part == 0) {
        lastError = ENOSPC;
        return false;
      }
      written += static_cast<size_t>(part);
    }
    return true;
  }

  bool Identify(FileHandle file, FileIdentity* identity) override {
    struct stat status;
    return (fstat(Descriptor(file), &status) == 0 || Failed()) && Identity(status, identity);
  }

  bool IdentifyPath(const SystemPath& path, FileIdentity* identity) override {
    struct stat status;
    return (stat(path.units.c_str(), &status) == 0 || Failed()) && Identity(status, identity);
  }

  void StartWriteBack(FileHandle file, uint64_t offset, uint64_t size) override {
#ifdef KARVEL_HAVE_SYNC_FILE_RANGE
    sync_file_range(Descriptor(file), static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
    if ((offset + size) / kFlushBehindStretch > offset / kFlushBehindStretch) {
      flushesBehind_.Start(Descriptor(file));
    }
#else
    (void)file;
    (void)offset;
    (void)size;
#endif
  }

  // macOS's fsync leaves the data in the drive's own cache, which only the full flush empties; a
  // file system that refuses that one gets fsync. Any other failure is the write's.
  bool Flush(FileHandle file) override {
#ifdef KARVEL_HAVE_SYNC_FILE_RANGE
    if (!flushesBehind_.Finish(Descriptor(file))) return Failed();
#endif
#ifdef KARVEL_HAVE_F_FULLFSYNC
    if (fcntl(Descriptor(file), F_FULLFSYNC) == 0) return true;
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return Failed();
#endif
    return fsync(Descriptor(file)) == 0 || Failed();
  }

  bool Close(FileHandle file) override {
#ifdef KARVEL_HAVE_SYNC_FILE_RANGE
    flushesBehind_.Finish(Descriptor(file));  // the descriptor must outlive the flush
#endif
    return close(Descriptor(file)) == 0 || Failed();
  }

  // The owner and group are kept where the system lets this user set them (root; a group the
  // user is in). Where the group or the access list cannot be kept, the group's and others' bits
  // go, and every named entry with them, the ones the file inherited from its folder included:
  // the result may then grant fewer rights than from, never more. The list goes before the mode,
  // whose group bits would grant, for a moment, what the inherited entries say.
  bool CopyProtection(FileHandle from, FileHandle to, bool) override {
    int fd = Descriptor(to);
    struct stat status;
    if (fstat(Descriptor(from), &status) != 0) return Failed();
    bool groupKept = fchown(fd, status.st_uid, status.st_gid) == 0 ||
                     fchown(fd, static_cast<uid_t>(-1), status.st_gid) == 0;
    mode_t mode = status.st_mode & 07777;
    if (groupKept && CopyAccessList(Descriptor(from), mode, fd) && fchmod(fd, mode) == 0)
      return true;
    return SetModeOnly(mode & ~static_cast<mode_t>(077), fd) || Failed();
  }

  // Judged on the modes alone, so only where no list adds to them. The owner of file may give
  // themselves any right, so they must be root or own bound; the group that reads file must be
  // bound's, reading it; and others may read file only where everyone reads bound, the group and
  // owner included (a mode shuts out a class that lacks read even when others have it).
  bool ReadersWithin(FileHandle file, FileHandle bound) override {
    struct stat of, limit;
    if (fstat(Descriptor(file), &of) != 0 || fstat(Descriptor(bound), &limit) != 0) {
      return Failed();
    }
    if (!ModeTellsAll(Descriptor(file)) || !ModeTellsAll(Descriptor(bound))) return false;
    if ((limit.st_mode & 0444) == 0444) return true;
    const bool owner = of.st_uid == 0 || of.st_uid == limit.st_uid;
    const bool group =
        !(of.st_mode & S_IRGRP) || (of.st_gid == limit.st_gid && (limit.st_mode & S_IRGRP));
    return owner && group && !(of.st_mode & S_IROTH);
  }

  // Only the user's namespace: the others hold the access list, capabilities and security labels,
  // which are the protection's or the file's own. A build without Linux's attributes carries
  // none: macOS has no such namespace.
  bool CopyAttributes(FileHandle from, FileHandle to) override {
#ifdef KARVEL_HAVE_LINUX_XATTR
    ssize_t size = flistxattr(Descriptor(from), nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENOTSUP || Failed();
    auto attributes = std::make_unique<Attributes>();
    size = flistxattr(Descriptor(from), attributes->names, sizeof attributes->names);
    if (size < 0) return Failed();
    const char* end = attributes->names + size;
    for (const char* name = attributes->names; name < end; name += std::strlen(name) + 1) {
      if (std::strncmp(name, kUserAttribute, sizeof kUserAttribute - 1) != 0) continue;
      ssize_t length =
          fgetxattr(Descriptor(from), name, attributes->value, sizeof attributes->value);
      if (length < 0 && errno == ENODATA) continue;  // removed since it was listed
      if (length < 0) return Failed();
      if (fsetxattr(Descriptor(to), name, attributes->value, static_cast<size_t>(length), 0) != 0)
        return errno == ENOTSUP || Failed();
    }
#else
    (void)from;
    (void)to;
#endif
    return true;
  }

  // A second name, then the first one gone, where the file system cannot rename without
  // replacing; a file system without second names leaves the file where it is.
  CreateResult Rename(const SystemPath& from, const SystemPath& to) override {
#ifdef KARVEL_HAVE_RENAMEAT2
    if (renameat2(AT_FDCWD, from.units.c_str(), AT_FDCWD, to.units.c_str(), RENAME_NOREPLACE) == 0)
      return CreateResult::Created;
    if (errno != EINVAL && errno != ENOSYS) return Created(-1);
#endif
    if (link(from.units.c_str(), to.units.c_str()) != 0) return Created(-1);
    if (unlink(from.units.c_str()) == 0) return CreateResult::Created;
    Failed();
    unlink(to.units.c_str());
    return CreateResult::Failed;
  }

  bool Remove(const SystemPath& path) override {
    return unlink(path.units.c_str()) == 0 || Failed();
  }

  // Holding the replaced file open keeps no writer out here, so it is closed right away.
  bool Move(FileHandle, const SystemPath& from, const SystemPath& to, MoveOnto onto,
            const MoveCheck& check, FileHandle held) override {
    if (held != kNoFile) Close(held);
    if (!check()) return false;
    if (onto == MoveOnto::FreeName) {
      if (Rename(from, to) != CreateResult::Created) return false;
    } else if (std::rename(from.units.c_str(), to.units.c_str()) != 0) {
      return Failed();
    }
    // The new name is only durable once its folder is; the file is in place either way.
    int fd = open(ParentFolder(to.units.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    return true;
  }

  PathKind Inspect(const SystemPath& path) override {
    struct stat status;
    if (stat(path.units.c_str(), &status) != 0) {
      if (errno == ENOTDIR) return PathKind::FolderMissing;
      if (errno != ENOENT) return PathKind::Absent;
      return IsFolder(ParentFolder(path.units.c_str()).c_str()) ? PathKind::Absent
                                                                : PathKind::FolderMissing;
    }
    if (S_ISDIR(status.st_mode)) return PathKind::Directory;
    if (!S_ISREG(status.st_mode)) return PathKind::NotAFile;
    // Judged by the bits alone, so that a read-only file is refused even for root.
    if ((status.st_mode & 0222) == 0) return PathKind::ReadOnlyFile;
    return PathKind::File;
  }

  bool Exists(const SystemPath& path) override {
    struct stat status;
    if (lstat(path.units.c_str(), &status) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
  }

  bool MoveToTrash(const SystemPath& path) override { return karvel::MoveToTrash(path); }

  bool FillRandom(void* buffer, size_t size) override {
#ifdef KARVEL_HAVE_GETRANDOM
    return getrandom(buffer, size, 0) == static_cast<ssize_t>(size) || Failed();
#else
    constexpr size_t kEntropyPiece = 256;  // the most getentropy gives in one call
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < size; done += kEntropyPiece) {
      if (getentropy(bytes + done, std::min(size - done, kEntropyPiece)) != 0) return Failed();
    }
    return true;
#endif
  }

  int LastError() override { return lastError; }

 private:
#ifdef KARVEL_HAVE_SYNC_FILE_RANGE
  FlushesBehind flushesBehind_;
#endif
};

}  // namespace

void ErrorText(int error, char* text, size_t size) {
  const char* said = error == 0                ? ""
                     : error == kErrorIsFolder ? std::strerror(EISDIR)
                     : error == kErrorNotAFile ? "Not a regular file"
                                               : std::strerror(error);
  std::snprintf(text, size, "%s", said);
}

FileServices& SystemFileServices() {
  static PosixFileServices services;
  return services;
}

}  // namespace karvel
