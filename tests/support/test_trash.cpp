/*
 * Gives a test a trash of its own and tells what the test put into it. On POSIX, XDG_DATA_HOME
 * points at a scratch folder until the destructor restores it. On Windows, the folder comes from
 * the inherited variable under drive Z:. Names present at construction, or matched by Forget, are
 * kept in before_ and left out of Trashed.
 */
#include "tests/support/test_trash.h"

#include <cstdlib>

namespace karvel {

namespace fs = std::filesystem;

TestTrash::TestTrash() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
#ifdef _WIN32
  if (dataHome == nullptr) return;
  files_ = fs::path(std::string("Z:") + dataHome) / "Trash" / "files";
#else
  if (dataHome != nullptr) oldDataHome_ = dataHome;
  setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
  files_ = home_.Path() / "Trash" / "files";
#endif
  before_ = Entries();
}

TestTrash::~TestTrash() {
#ifndef _WIN32
  // An empty saved value counts as unset, so a variable that started out empty comes back unset.
  if (oldDataHome_.empty()) {
    unsetenv("XDG_DATA_HOME");
  } else {
    setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1);
  }
#endif
}

std::vector<std::string> TestTrash::Trashed(const Bytes& bytes) const {
  std::vector<std::string> names;
  for (const std::string& name : Entries()) {
    if (before_.count(name) == 0 && ReadBytes((files_ / name).u8string()) == bytes) {
      names.push_back(name);
    }
  }
  return names;
}

void TestTrash::Forget(const Bytes& bytes) {
  for (const std::string& name : Trashed(bytes)) before_.insert(name);
}

#ifndef _WIN32
void TestTrash::Block() {
  fs::remove_all(files_.parent_path());
  WriteBytes(files_.parent_path().string(), Bytes{'x'});
}
#endif

std::set<std::string> TestTrash::Entries() const {
  std::set<std::string> names;
  if (!fs::is_directory(files_)) return names;
  for (const auto& entry : fs::directory_iterator(files_)) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

}  // namespace karvel
