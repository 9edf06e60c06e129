// A trash of the test's own, so that the user's is never touched, and what
// a test has put into it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/reference_encoder.h"
#include "tests/support/test_files.h"

namespace karvel {

class TestTrash {
 public:
  // On POSIX, XDG_DATA_HOME names a scratch folder until the trash is gone. Wine's shell keeps its
  // trash where the environment the test was started in says, which ctest points at a folder of
  // the build's for every test.
  TestTrash();
  ~TestTrash();
  TestTrash(const TestTrash&) = delete;
  TestTrash& operator=(const TestTrash&) = delete;

  // False where no trash of the build's own is named, and the test must not run.
  bool Usable() const { return !files_.empty(); }
  // The folder that holds the trashed files.
  const std::filesystem::path& Files() const { return files_; }

  // The names put into the trash since it was made, or last forgotten, whose content is bytes.
  std::vector<std::string> Trashed(const Bytes& bytes) const;
  // Takes what the trash holds now as there before.
  void Forget(const Bytes& bytes);

#ifndef _WIN32
  // The trash folder made a plain file, which no trash can be made in.
  void Block();
#endif

 private:
  std::set<std::string> Entries() const;

  std::filesystem::path files_;
  std::set<std::string> before_;
#ifndef _WIN32
  std::string oldDataHome_;
  ScratchFolder home_;
#endif
};

}  // namespace karvel
