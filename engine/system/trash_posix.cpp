// The user's trash as the desktop keeps it. The freedesktop.org trash, which the Linux desktops'
// file managers show and restore from: a folder "files" with the trashed file and a folder "info"
// with a NAME.trashinfo saying where it was and when. macOS's Finder: the home's .Trash, which
// holds the file alone, under a free name.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/system/paths.h"
#include "engine/system/trash.h"

namespace karvel {

namespace {

constexpr int kMaxTrashNames = 1000;

bool IsOwnFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

// Makes path as a folder of this user's alone unless it is one already.
bool OwnFolder(const std::string& path) {
  return (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) && IsOwnFolder(path);
}

dev_t Volume(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_dev : static_cast<dev_t>(-1);
}

// name with number before its last extension, as the engine numbers the names beside a file:
// report.pdf.encoded as report.pdf.1.encoded, a name without one as README.1.
std::string Numbered(const std::string& name, int number) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(number);
  return name.substr(0, dot) + "." + std::to_string(number) + name.substr(dot);
}

#ifdef __APPLE__
constexpr char kHomeTrash[] = "/.Trash";

// The folder that holds the home trash; "" where the environment names none.
std::string HomeTrashHolder() {
  const char* home = getenv("HOME");
  return home != nullptr && home[0] == '/' ? home : "";
}
#else
constexpr char kHomeTrash[] = "/Trash";

std::string HomeTrashHolder() {
  const char* dataHome = getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return dataHome;
  const char* home = getenv("HOME");
  return home != nullptr && home[0] == '/' ? std::string(home) + "/.local/share" : "";
}
#endif

enum class HomeTrashPlace {
  OtherVolume,  // the file is not on the home's volume
  NotOwn,       // the home is another user's, as under a sudo that kept HOME
  Found,
};

// Where the home trash is for a file on volume. Trash made in another user's home would belong
// to this user and lock its owner out of the folders and of the file put there.
HomeTrashPlace HomeTrash(dev_t volume, std::string* trash) {
  const std::string holder = HomeTrashHolder();
  if (holder.empty()) return HomeTrashPlace::OtherVolume;
  // The nearest folder that exists tells the volume and the owner before anything is made.
  std::string existing = holder;
  while (Volume(existing) == static_cast<dev_t>(-1) && existing.rfind('/') > 0) {
    existing.erase(existing.rfind('/'));
  }
  if (Volume(existing) != volume) return HomeTrashPlace::OtherVolume;
  struct stat status;
  if (stat(existing.c_str(), &status) != 0 || status.st_uid != geteuid()) {
    return HomeTrashPlace::NotOwn;
  }
  *trash = holder + kHomeTrash;
  return HomeTrashPlace::Found;
}

#ifdef __APPLE__
bool IntoHomeTrash(const std::string& trash, const std::string& absolute, const std::string&) {
  return OwnFolder(trash) && MoveIntoFolder(SystemPath{absolute, absolute}, trash);
}

// Another volume's trash is left to the Finder: the file stays beside.
bool IntoVolumeTrash(const std::string&, dev_t, const std::string&, const std::string&) {
  return false;
}
#else
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  return OwnFolder(path);
}

// The trash at the top of the file's volume: a shared .Trash with the sticky bit holds one folder
// per user; otherwise the user's own .Trash-UID.
std::string VolumeTrash(const std::string& folder, dev_t volume) {
  std::string top = folder;
  while (top != "/") {
    size_t slash = top.rfind('/');
    std::string parent = slash == 0 ? "/" : top.substr(0, slash);
    if (Volume(parent) != volume) break;
    top = parent;
  }
  if (top == "/") top.clear();
  std::string uid = std::to_string(geteuid());
  struct stat shared;
  std::string sharedTrash = top + "/.Trash";
  if (lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX)) {
    return sharedTrash + "/" + uid;
  }
  return top + "/.Trash-" + uid;
}

std::string Escaped(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

std::string Now() {
  time_t now = time(nullptr);
  struct tm local;
  char text[32];
  localtime_r(&now, &local);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t part = write(fd, text.data() + written, text.size() - written);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return false;
    written += static_cast<size_t>(part);
  }
  return true;
}

// Reserves a free name by creating its info file, as every program that trashes files does,
// so that two of them never take the same name, then moves the file in; the info file goes again if
// the move fails.
bool MoveInto(const std::string& trash, const std::string& absolute, const std::string& name) {
  if (!MakeFolders(trash) || !OwnFolder(trash + "/files") || !OwnFolder(trash + "/info")) {
    return false;
  }
  std::string info = "[Trash Info]\nPath=" + Escaped(absolute) + "\nDeletionDate=" + Now() + "\n";
  for (int number = 0; number < kMaxTrashNames; ++number) {
    std::string entry = number == 0 ? name : Numbered(name, number);
    std::string infoPath = trash + "/info/" + entry + ".trashinfo";
    std::string filePath = trash + "/files/" + entry;
    int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    bool written = WriteAll(fd, info) && fsync(fd) == 0;
    close(fd);
    struct stat taken;
    bool free = written && lstat(filePath.c_str(), &taken) != 0;
    if (free && rename(absolute.c_str(), filePath.c_str()) == 0) return true;
    unlink(infoPath.c_str());
    if (free || !written) return false;
  }
  return false;
}

bool IntoHomeTrash(const std::string& trash, const std::string& absolute, const std::string& name) {
  return MoveInto(trash, absolute, name);
}

bool IntoVolumeTrash(const std::string& folder, dev_t volume, const std::string& absolute,
                     const std::string& name) {
  return MoveInto(VolumeTrash(folder, volume), absolute, name);
}
#endif

}  // namespace

bool MoveIntoFolder(const SystemPath& path, const std::string& folder) {
  const std::string name = path.units.substr(FolderLength(path.units.c_str()));
  for (int number = 0; number < kMaxTrashNames; ++number) {
    const std::string entry = folder + "/" + (number == 0 ? name : Numbered(name, number));
    switch (SystemFileServices().Rename(path, SystemPath{entry, entry})) {
      case CreateResult::Created:
        return true;
      case CreateResult::NameTaken:
        break;
      case CreateResult::NameTooLong:
      case CreateResult::Failed:
        return false;
    }
  }
  return false;
}

bool MoveToTrash(const SystemPath& path) {
  const std::string& given = path.units;
  size_t length = FolderLength(given.c_str());
  std::string folder = length == 0 ? "." : length == 1 ? "/" : given.substr(0, length - 1);
  std::string name = given.substr(length);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string realFolder = real;
  free(real);
  std::string absolute = (realFolder == "/" ? "" : realFolder) + "/" + name;
  struct stat file;
  if (name.empty() || lstat(absolute.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  std::string trash;
  switch (HomeTrash(file.st_dev, &trash)) {
    case HomeTrashPlace::Found:
      return IntoHomeTrash(trash, absolute, name);
    case HomeTrashPlace::NotOwn:
      return false;
    case HomeTrashPlace::OtherVolume:
      break;
  }
  return IntoVolumeTrash(realFolder, file.st_dev, absolute, name);
}

}  // namespace karvel
