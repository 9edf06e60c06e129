/*
 * Helps tests make, read, compare and clean up real files. UTF-8 paths go through u8path, so names
 * outside ASCII reach the system intact. ScratchFolder makes a uniquely named folder and removes
 * it with its contents. TemporaryFolder points the temporary-folder variable elsewhere while it
 * lives.
 */
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace karvel {

namespace fs = std::filesystem;

Bytes Pattern(size_t length, unsigned seed) {
  // minstd_rand turns seed 0 into 1, so without the +1 seeds 0 and 1 would give the same bytes.
  // Each byte takes bits 7 to 14 of an output.
  std::minstd_rand generator(seed + 1);
  Bytes bytes(length);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator() >> 7);
  return bytes;
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  // Each UTF-8 byte yields at most one UTF-16 unit, so size plus one for the terminator suffices.
  // The returned count includes the terminator, hence units - 1. A failure gives an empty string.
  std::wstring wide(utf8.size() + 1, L'\0');
  int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(units > 0 ? units - 1 : 0);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // The first call measures the length including the terminator. At least one byte is kept, so
  // pop_back has something to drop even when the conversion fails.
  std::string utf8(bytes > 0 ? bytes : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}
#endif

SystemPath Prepared(const std::string& path) {
  SystemPath prepared;
  EXPECT_EQ(SystemFileServices().Prepare(path.c_str(), &prepared), PathForm::Ok) << path;
  return prepared;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream buffers, so only the flush shows whether the bytes got out. A file that failed to
  // open also fails here.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::map<std::string, Bytes> Snapshot(const fs::path& folder) {
  std::map<std::string, Bytes> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().u8string();
    if (entry.is_directory()) {
      // The suffixes keep the kind of entry in the key, so a folder and a file of one name never
      // compare equal.
      entries[name + "/"] = {};
    } else if (!entry.is_regular_file()) {
      entries[name + "|"] = {};  // a pipe, socket or device: never read
    } else {
      entries[name] = ReadBytes(entry.path().u8string());
    }
  }
  return entries;
}

void SetReadOnly(const std::string& path, bool readOnly) {
#ifdef _WIN32
  SetFileAttributesW(fs::u8path(path).c_str(),
                     readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
#else
  chmod(path.c_str(), readOnly ? 0444 : 0644);
#endif
}

ScratchFolder::ScratchFolder(const fs::path& base) {
  fs::path parent = base.empty() ? fs::temp_directory_path() : base;
  std::random_device entropy;
  do {
    // create_directory returns false when the name is taken, so a collision draws another number.
    path_ = parent / ("karvel-test-" + std::to_string(entropy()));
  } while (!fs::create_directory(path_));
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored)) {
    // Only files directly inside are cleared, so their read-only mark cannot stop their removal.
    // Errors are ignored because a destructor has nowhere to report them.
    if (entry.is_regular_file()) SetReadOnly(entry.path().u8string(), false);
  }
  fs::remove_all(path_, ignored);
}

std::string ScratchFolder::operator[](const std::string& name) const {
  return (path_ / fs::u8path(name)).u8string();
}

std::vector<std::string> ScratchFolder::Names() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

#ifdef _WIN32
constexpr char kTemporaryVariable[] = "TMP";

// The variable's value; false when it is not set.
bool Variable(std::string* value) {
  char held[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableA(kTemporaryVariable, held, sizeof held);
  // An empty value reads as unset. So does one too long for the buffer, in which case the call
  // returns the size it needs.
  if (length == 0 || length >= sizeof held) return false;
  value->assign(held, length);
  return true;
}

void SetVariable(const char* value) { SetEnvironmentVariableA(kTemporaryVariable, value); }
#else
constexpr char kTemporaryVariable[] = "TMPDIR";

bool Variable(std::string* value) {
  const char* held = std::getenv(kTemporaryVariable);
  if (held == nullptr) return false;
  *value = held;
  return true;
}

void SetVariable(const char* value) {
  if (value == nullptr) {
    unsetenv(kTemporaryVariable);
  } else {
    setenv(kTemporaryVariable, value, 1);
  }
}
#endif

}  // namespace

TemporaryFolder::TemporaryFolder(const fs::path& path) : had_(Variable(&saved_)) {
  SetVariable(path.string().c_str());
}

// The variable is unset when there was none before.
TemporaryFolder::~TemporaryFolder() { SetVariable(had_ ? saved_.c_str() : nullptr); }

}  // namespace karvel
