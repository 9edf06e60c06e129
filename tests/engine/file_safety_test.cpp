// What the transforms keep safe around the file they replace: a write to the
// target while the result is finished, the target's other names, the
// permissions and marks of the replaced file, an output replaced kept in the
// trash or beside, targets and outputs that are no files, and, on Windows, an
// output another program holds for a moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoding_job.h"
#include "engine/system/trash.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/job_operation.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run_job.h"
#include "tests/support/scene.h"
#include "tests/support/test_files.h"
#include "tests/support/test_trash.h"

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace karvel {
namespace {

namespace fs = std::filesystem;

const char kPassphrase[] = "kept safe";
const Bytes kLateBytes = {'l', 'a', 't', 'e'};

// True when bytes could be appended to path, as another program saving to it would.
bool Append(const std::string& path, const Bytes& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// While the result is flushed the target is still open: Windows keeps writers out, POSIX
// cannot, so there the change is found before the move and nothing is replaced.
TEST(FileSafety, WriterDuringTheFlushIsKeptOutOrItsWriteIsKept) {
  for (const NamedOperation& op : kTransforms) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(op.name) + (inPlace ? " in place" : " to an old output"));
      Scene scene(op.operation, kPassphrase);
      auto expected = Snapshot(scene.folder.Path());
      bool appended = false;
      FaultyFileServices files({{Call::Flush, 1, Fault::Interject,
                                 [&] { appended = Append(scene.folder["target"], kLateBytes); }}});
      JobStatus status = RunJob(op.operation, kPassphrase, scene.folder["target"],
                                inPlace ? "" : scene.folder["old"], files);
      EXPECT_TRUE(files.AllStruck());
#ifdef _WIN32
      EXPECT_FALSE(appended);
      EXPECT_EQ(status, JobStatus::Ok);
      expected[inPlace ? "target" : "old"] = scene.Expected(op.operation);
#else
      EXPECT_TRUE(appended);
      EXPECT_EQ(status, JobStatus::TargetChanged);
      expected["target"] = scene.TargetBytes(op.operation);
      expected["target"].insert(expected["target"].end(), kLateBytes.begin(), kLateBytes.end());
#endif
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
    }
  }
}

// A change to the target right before an attempt of the move: made, it is seen and nothing is
// replaced; Windows keeps it out while the target is still held (writes and a rename over it; a
// removal only marks it), and the result goes in. Each change says whether it could be made.
// The signature sees every character of a passphrase this long, so an older file decoded in place
// is replaced directly, not stepped aside first; that path has its own races, tested with it.
constexpr char kFullySeen[] = "seven!!";

TEST(FileSafety, TargetChangedBeforeTheMoveIsNotReplaced) {
  struct Change {
    const char* name;
    bool (*make)(const ScratchFolder&);
    bool targetGone;
    bool madeWhileHeld;  // on Windows
  };
  const Change changes[] = {
      {"appended", [](const ScratchFolder& f) { return Append(f["target"], kLateBytes); }, false,
       false},
      {"saved anew under its name",
       [](const ScratchFolder& f) {
         WriteBytes(f["saved"], kLateBytes);
         std::error_code error;
         fs::rename(fs::u8path(f["saved"]), fs::u8path(f["target"]), error);
         if (error) fs::remove(fs::u8path(f["saved"]));
         return !error;
       },
       false, false},
      {"removed",
       [](const ScratchFolder& f) {
         std::error_code error;
         return fs::remove(fs::u8path(f["target"]), error);
       },
       true, true},
      {"cut short",
       [](const ScratchFolder& f) {
         std::error_code error;
         fs::resize_file(fs::u8path(f["target"]), 1000, error);
         return !error;
       },
       false, false},
      // Only the change time tells this one: size and write time are as they were.
      {"rewritten with its write time put back",
       [](const ScratchFolder& f) {
         const fs::path target = fs::u8path(f["target"]);
         const auto written = fs::last_write_time(target);
         Bytes bytes = ReadBytes(f["target"]);
         bytes[500] ^= 0xff;
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         std::ofstream out(target, std::ios::binary | std::ios::in | std::ios::out);
         out.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
         if (!out.flush()) return false;
         out.close();
         fs::last_write_time(target, written);
         return true;
       },
       false, false},
  };
  // The output is identified first, the target before the first attempt (still held), and on
  // Windows, where the held file could not be replaced, again before the next.
  std::vector<int> checks = {2};
#ifdef _WIN32
  checks.push_back(3);
#endif
  for (const Change& change : changes) {
    for (int check : checks) {
      for (const NamedOperation& op : kTransforms) {
        for (bool inPlace : {true, false}) {
          SCOPED_TRACE(std::string(op.name) + ", target " + change.name + " at check " +
                       std::to_string(check) + (inPlace ? ", in place" : ", to an old output"));
          Scene scene(op.operation, kFullySeen);
          bool struck = false, made = false;
          FaultyFileServices files({{Call::IdentifyPath, check, Fault::Interject, [&] {
                                       struck = true;
                                       made = change.make(scene.folder);
                                     }}});
          JobStatus status = RunJob(op.operation, kFullySeen, scene.folder["target"],
                                    inPlace ? "" : scene.folder["old"], files);
#ifdef _WIN32
          if (check == 2) {
            EXPECT_EQ(made, change.madeWhileHeld);
          }
#else
          EXPECT_TRUE(made);
#endif
          if (struck && made) {
            EXPECT_EQ(status, JobStatus::TargetChanged);
            const std::vector<std::string> left = change.targetGone
                                                      ? std::vector<std::string>{"old"}
                                                      : std::vector<std::string>{"old", "target"};
            EXPECT_EQ(scene.folder.Names(), left);
            EXPECT_TRUE(ReadBytes(scene.folder["old"]) == Pattern(777, 2));
          } else {
            EXPECT_EQ(status, JobStatus::Ok);
            EXPECT_TRUE(SameEncoding(ReadBytes(scene.folder[inPlace ? "target" : "old"]),
                                     scene.Expected(op.operation)));
          }
        }
      }
    }
  }
}

// A target that grows or shrinks while it is read is a change like any other, not a failed read:
// the user is told that the file changed, and the next attempt reads it whole. Windows keeps
// writers out while the target is read.
TEST(FileSafety, TargetGrownOrCutWhileReadIsAChange) {
  struct Change {
    const char* name;
    bool (*make)(const ScratchFolder&);
  };
  const Change changes[] = {
      {"appended to", [](const ScratchFolder& f) { return Append(f["target"], kLateBytes); }},
      {"cut within its content",
       [](const ScratchFolder& f) {
         std::error_code error;
         fs::resize_file(fs::u8path(f["target"]), 1000, error);
         return !error;
       }},
      {"cut within its header",
       [](const ScratchFolder& f) {
         std::error_code error;
         fs::resize_file(fs::u8path(f["target"]), 10, error);
         return !error;
       }},
  };
  for (const Change& change : changes) {
    for (int read : {1, 2}) {
      for (const NamedOperation& op : kTransforms) {
        SCOPED_TRACE(std::string(op.name) + ", target " + change.name + " before read " +
                     std::to_string(read));
        Scene scene(op.operation, kFullySeen);
        bool made = false;
        FaultyFileServices files(
            {{Call::Read, read, Fault::Interject, [&] { made = change.make(scene.folder); }}});
        JobStatus status =
            RunJob(op.operation, kFullySeen, scene.folder["target"], scene.folder["new"], files);
#ifndef _WIN32
        EXPECT_TRUE(made);
#endif
        EXPECT_EQ(status, made ? JobStatus::TargetChanged : JobStatus::Ok);
        EXPECT_EQ(fs::exists(fs::u8path(scene.folder["new"])), !made);
      }
    }
  }
}

TEST(FileSafety, FileWithOtherNamesIsNotReplacedInPlace) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    fs::create_hard_link(fs::u8path(scene.folder["target"]), fs::u8path(scene.folder["alias"]));
    auto expected = Snapshot(scene.folder.Path());
    EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], ""),
              JobStatus::TargetHasOtherNames);
    // The same file by another of its names.
    EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["alias"]),
              JobStatus::TargetHasOtherNames);
    EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
    // Another file as output is fine: only that file's name changes hands.
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["old"]),
              JobStatus::Ok);
    expected["old"] = scene.Expected(op.operation);
    EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
  }
}

struct NotAFileCase {
  const char* name;
  std::string target, output;
  JobStatus expected;
};

// Each transform, and the probe of each target it cannot open, refuses every case. The folder
// holds "plain" and its encoding "encoded", so that Decode gets as far as the output.
template <size_t kCount>
void ExpectRefused(const ScratchFolder& folder, const NotAFileCase (&cases)[kCount]) {
  for (const NotAFileCase& c : cases) {
    for (const NamedOperation& op : kTransforms) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      const bool ownFile = c.target == folder["plain"] && op.operation == &EncodingJob::Decode;
      EXPECT_EQ(RunJob(op.operation, kPassphrase, ownFile ? folder["encoded"] : c.target, c.output),
                c.expected);
    }
    if (c.expected == JobStatus::OpenFailed) {
      EXPECT_EQ(RunJob(&EncodingJob::Probe, kPassphrase, c.target, ""), JobStatus::OpenFailed)
          << c.name;
    }
  }
}

#ifdef _WIN32

DWORD Attributes(const std::string& path) { return GetFileAttributesW(fs::u8path(path).c_str()); }

void SetAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(fs::u8path(path).c_str(), attributes));
}

TEST(FileSafety, ReplacedFileKeepsItsHiddenSystemAndNotIndexedMarks) {
  const DWORD kMarks =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    SetAttributes(scene.folder["target"], FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    SetAttributes(scene.folder["old"], FILE_ATTRIBUTE_HIDDEN);
    const std::string copy = scene.folder["copy"];
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], copy), JobStatus::Ok);
    // A new output takes the target's permissions, not its marks.
    EXPECT_EQ(Attributes(copy) & kMarks, 0u);
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["old"]),
              JobStatus::Ok);
    EXPECT_EQ(Attributes(scene.folder["old"]) & kMarks, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], ""), JobStatus::Ok);
    EXPECT_EQ(Attributes(scene.folder["target"]) & kMarks,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_TRUE(SameEncoding(ReadBytes(scene.folder["target"]), scene.Expected(op.operation)));
    SetAttributes(scene.folder["target"], FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if ((Attributes(scene.folder["target"]) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) == 0) {
      std::cout << "This system keeps no not-indexed mark on a file; Windows does.\n";
      continue;
    }
    ASSERT_EQ(
        RunJob(op.operation == &EncodingJob::Encode ? &EncodingJob::Decode : &EncodingJob::Encode,
               kPassphrase, scene.folder["target"], ""),
        JobStatus::Ok);
    EXPECT_EQ(Attributes(scene.folder["target"]) & kMarks,
              static_cast<DWORD>(FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  }
}

// The DACL as text, or empty when the file has none this system can show.
std::string DaclText(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(fs::u8path(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  std::string text;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if (control & SE_DACL_PROTECTED) text += "protected ";
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    text += std::to_string(ace->Header.AceType) + ":" + std::to_string(ace->Mask) + " ";
  }
  LocalFree(descriptor);
  return text;
}

// Everyone may only read, as a user might set it on a shared folder's file.
bool ProtectReadOnlyForEveryone(const std::string& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    return false;
  }
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions = GENERIC_READ;
  access.grfAccessMode = SET_ACCESS;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL dacl = nullptr;
  bool set = SetEntriesInAclW(1, &access, nullptr, &dacl) == ERROR_SUCCESS &&
             SetNamedSecurityInfoW(fs::u8path(path).wstring().data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(dacl);
  FreeSid(everyone);
  return set;
}

TEST(FileSafety, ReplacedFileKeepsItsAccessControlList) {
  Scene scene(&EncodingJob::Encode, kPassphrase);
  const std::string inherited = DaclText(scene.folder["target"]);
  if (!ProtectReadOnlyForEveryone(scene.folder["target"]) ||
      DaclText(scene.folder["target"]) == inherited) {
    GTEST_SKIP() << "this system keeps no access control list of its own on a file";
  }
  const std::string protectedDacl = DaclText(scene.folder["target"]);
  ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, scene.folder["target"], scene.folder["new"]),
            JobStatus::Ok);
  EXPECT_EQ(DaclText(scene.folder["new"]), protectedDacl);
  ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, scene.folder["target"], ""), JobStatus::Ok);
  EXPECT_EQ(DaclText(scene.folder["target"]), protectedDacl);
  ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, scene.folder["target"], scene.folder["old"]),
            JobStatus::Ok);
  EXPECT_EQ(DaclText(scene.folder["old"]), inherited);
}

// Adds to folder's DACL an entry that lets everyone have rights on every file made in it.
bool PassOnToEveryone(const std::string& folder, DWORD rights) {
  const std::wstring path = fs::u8path(folder).wstring();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL old = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = OBJECT_INHERIT_ACE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  wchar_t everyone[] = L"Everyone";
  access.Trustee.ptstrName = everyone;
  PACL dacl = nullptr;
  bool set = SetEntriesInAclW(1, &access, old, &dacl) == ERROR_SUCCESS &&
             SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                   nullptr) == ERROR_SUCCESS;
  LocalFree(dacl);
  LocalFree(descriptor);
  return set;
}

// The entries a target inherited from its folder go with it; those the new output's folder passes
// on would give everyone the content.
TEST(FileSafety, NewOutputIsNeverWiderThanItsTargetWhateverItsFolderPassesOn) {
  ScratchFolder from, to;
  WriteBytes(from["alone"], Pattern(1000, 4));
  if (!PassOnToEveryone(from.Path().u8string(), FILE_GENERIC_READ) ||
      !PassOnToEveryone(to.Path().u8string(), FILE_ALL_ACCESS)) {
    GTEST_SKIP() << "this system keeps no access control list of its own on a folder";
  }
  WriteBytes(from["target"], Pattern(1000, 4));
  const std::string dacl = DaclText(from["target"]);
  if (dacl == DaclText(from["alone"])) {
    GTEST_SKIP() << "this system passes on no entry from a folder to its files";
  }
  ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, from["target"], to["new"]), JobStatus::Ok);
  // Decoded beside the target: the new output's DACL, its own entries alone, goes along whole.
  ASSERT_EQ(RunJob(&EncodingJob::Decode, kPassphrase, to["new"], from["back"]), JobStatus::Ok);
  EXPECT_EQ(DaclText(to["new"]), "protected " + dacl);
  EXPECT_EQ(DaclText(from["back"]), "protected " + dacl);
}

TEST(FileSafety, TargetsAndOutputsThatAreNoDiskFilesAreRefused) {
  const std::wstring pipeName =
      L"\\\\.\\pipe\\karvel-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string pipePath(pipeName.begin(), pipeName.end());
  ScratchFolder folder;
  WriteBytes(folder["plain"], Pattern(1000, 3));
  WriteBytes(folder["encoded"], ReferenceEncode(kPassphrase, Pattern(1000, 3)));
  const auto before = Snapshot(folder.Path());
  const NotAFileCase cases[] = {
      {"named pipe as target", pipePath, folder["out"], JobStatus::OpenFailed},
      {"endless device as target", "Z:\\dev\\zero", folder["out"], JobStatus::OpenFailed},
      {"NUL as output", folder["plain"], "NUL", JobStatus::OutputNotAFile},
      {"device node as output", folder["plain"], "Z:\\dev\\null", JobStatus::OutputNotAFile},
  };
  ExpectRefused(folder, cases);
  CloseHandle(pipe);
  EXPECT_EQ(Snapshot(folder.Path()), before);
}

// An output that is a symbolic link has the file it leads to written and stays a link.
TEST(FileSafety, AnOutputThatIsALinkHasTheFileItLeadsToWritten) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    ScratchFolder elsewhere;
    WriteBytes(elsewhere["real"], Pattern(777, 2));
    const std::string link = scene.folder["link"];
    if (!CreateSymbolicLinkW(fs::u8path(link).c_str(), fs::u8path(elsewhere["real"]).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        Attributes(link) == INVALID_FILE_ATTRIBUTES) {  // Wine says it made one, but did not
      GTEST_SKIP() << "this system makes no symbolic link for this user";
    }
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], link), JobStatus::Ok);
    EXPECT_TRUE(Attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(SameEncoding(ReadBytes(elsewhere["real"]), scene.Expected(op.operation)));
    EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"real"});
    EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"link", "old", "target"}));
  }
}

// Another program holds path open, as a scanner or a preview does for a moment.
void Hold(const std::string& path, std::chrono::milliseconds hold, HANDLE* ready) {
  HANDLE holder = CreateFileW(fs::u8path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetEvent(*ready);
  std::this_thread::sleep_for(hold);
  CloseHandle(holder);
}

TEST(FileSafety, OutputHeldBrieflyIsReplacedOnceReleased) {
  for (const NamedOperation& op : kTransforms) {
    for (auto [hold, expected] :
         {std::pair{std::chrono::milliseconds(300), JobStatus::Ok},
          std::pair{std::chrono::milliseconds(5000), JobStatus::ReplaceFailed}}) {
      SCOPED_TRACE(std::string(op.name) + " held " + std::to_string(hold.count()) + " ms");
      Scene scene(op.operation, kPassphrase);
      auto after = Snapshot(scene.folder.Path());
      if (expected == JobStatus::Ok) after["old"] = scene.Expected(op.operation);
      HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      std::string old = scene.folder["old"];
      // Held from just before the move on.
      FaultyFileServices files({{Call::IdentifyPath, 2, Fault::Interject, [&] {
                                   std::thread(Hold, old, hold, &ready).detach();
                                   WaitForSingleObject(ready, INFINITE);
                                 }}});
      EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], old, files), expected);
      std::this_thread::sleep_for(hold);  // until the holder lets go
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), after));
      CloseHandle(ready);
    }
  }
}

// The temporary file is removed on a refusal even when a scanner holds it for a moment.
TEST(FileSafety, TemporaryFileHeldBrieflyIsStillRemoved) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::string temporary = scene.folder["old.tmp"];
    FaultyFileServices files(
        {{Call::IdentifyPath, 2, Fault::Interject, [&] {
            std::thread(Hold, temporary, std::chrono::milliseconds(300), &ready).detach();
            WaitForSingleObject(ready, INFINITE);
            ASSERT_TRUE(fs::remove(fs::u8path(scene.folder["target"])));  // held, so only this
          }}});
    EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["old"], files),
              JobStatus::TargetChanged);
    EXPECT_EQ(scene.folder.Names(), std::vector<std::string>{"old"});
    CloseHandle(ready);
  }
}

// Another disk or a share may hold both "trail" and "trail.": each is reached by its own name.
TEST(FileSafety, ANameEndingInADotOrASpaceIsNeverAnotherFile) {
  for (const char* name : {"trail.", "space "}) {
    SCOPED_TRACE(name);
    ScratchFolder folder;
    const std::string bare = std::string(name).substr(0, std::strlen(name) - 1);
    const std::wstring given = L"\\\\?\\" + fs::u8path(folder[name]).wstring();
    WriteBytes(folder[bare], Pattern(1000, 7));
    HANDLE file = CreateFileW(given.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const Bytes plain = Pattern(3000, 8);
    WriteFile(file, plain.data(), static_cast<DWORD>(plain.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, folder[name], ""), JobStatus::Ok);
    EXPECT_TRUE(ReadBytes(folder[bare]) == Pattern(1000, 7));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{bare, name}));
    ASSERT_EQ(RunJob(&EncodingJob::Decode, kPassphrase, folder[name], ""), JobStatus::Ok);
    EXPECT_TRUE(ReadBytes(folder[bare]) == Pattern(1000, 7));
    // The standard library's removal would reach the bare name alone, over and over.
    EXPECT_TRUE(DeleteFileW(given.c_str()));
  }
}

#else

mode_t Mode(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

#if defined(KARVEL_HAVE_LIBACL) || defined(KARVEL_HAVE_EXTENDED_ACL)
constexpr bool kReadsAccessLists = true;
#else
constexpr bool kReadsAccessLists = false;
#endif

// The mode a result takes from a file of mode. A build that reads no access list can neither see
// what a list grants beyond the mode nor mask what the result inherited from its folder once the
// mode gives the group anything: it keeps the owner's rights alone, and weighs no replaced file.
mode_t Taken(mode_t mode) { return kReadsAccessLists ? mode : mode & 0700; }

// Unless the replaced file lets someone read who cannot read the target: the result then takes
// the target's, as a new output does.
TEST(FileSafety, ResultTakesThePermissionsOfTheFileItReplaces) {
  struct Case {
    mode_t target;
    mode_t old;
    mode_t result;
  };
  const Case cases[] = {
      {0640, 0600, 0600},  // narrower
      {0660, 0640, 0640},  // the same group, reading only
      {0644, 0666, 0666},  // everyone reads the target
      {0640, 0604, 0640},  // others read the old file, not the target
      {0600, 0660, 0600},  // the group reads the old file, not the target
      {0604, 0644, 0604},  // the target's group cannot read it, though others can
  };
  for (const NamedOperation& op : kTransforms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ", target " + std::to_string(c.target) + ", old " +
                   std::to_string(c.old));
      Scene scene(op.operation, kPassphrase);
      chmod(scene.folder["target"].c_str(), c.target);
      chmod(scene.folder["old"].c_str(), c.old);
      ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["old"]),
                JobStatus::Ok);
      EXPECT_EQ(Mode(scene.folder["old"]), kReadsAccessLists ? c.result : Taken(c.target));
    }
  }
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    chmod(scene.folder["target"].c_str(), 0640);
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["new"]),
              JobStatus::Ok);
    EXPECT_EQ(Mode(scene.folder["new"]), Taken(0640));
    chmod(scene.folder["target"].c_str(), 0600);
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], ""), JobStatus::Ok);
    EXPECT_EQ(Mode(scene.folder["target"]), 0600u);
    EXPECT_TRUE(SameEncoding(ReadBytes(scene.folder["target"]), scene.Expected(op.operation)));
  }
}

// Where the system makes no unnamed file, the temporary file has its name from the start: it
// stays its owner's alone while it fills and while it is flushed, and takes the replaced file's
// permissions only right before it takes its place.
TEST(FileSafety, ANamedTemporaryFileIsItsOwnersAloneUntilItsLastMoments) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    chmod(scene.folder["target"].c_str(), 0644);
    const std::string temporary = scene.folder["target"] + ".tmp";
    mode_t whileFlushed = 0;
    mode_t beforeTheMove = 0;
    FaultyFileServices files(
        {{Call::CreateUnnamed, 1, Fault::Fail},
         {Call::Flush, 1, Fault::Interject, [&] { whileFlushed = Mode(temporary); }},
         {Call::Move, 1, Fault::Interject, [&] { beforeTheMove = Mode(temporary); }}});
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], "", files), JobStatus::Ok);
    EXPECT_TRUE(files.AllStruck());
    EXPECT_EQ(whileFlushed, 0600u);
    EXPECT_EQ(beforeTheMove, Taken(0644));
    EXPECT_EQ(Mode(scene.folder["target"]), Taken(0644));
  }
}

// A socket bound at path, closed again when the test ends.
struct BoundSocket {
  explicit BoundSocket(const std::string& path) : fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { close(fd); }
  int fd;
  bool bound;
};

TEST(FileSafety, TargetsAndOutputsThatAreNoRegularFilesAreRefused) {
  ScratchFolder folder;
  WriteBytes(folder["plain"], Pattern(1000, 3));
  WriteBytes(folder["encoded"], ReferenceEncode(kPassphrase, Pattern(1000, 3)));
  ASSERT_EQ(mkfifo(folder["fifo"].c_str(), 0600), 0);
  BoundSocket socket(folder["socket"]);
  ASSERT_TRUE(socket.bound);
  const auto before = Snapshot(folder.Path());
  const NotAFileCase cases[] = {
      {"FIFO without a writer as target", folder["fifo"], folder["out"], JobStatus::OpenFailed},
      {"endless device as target", "/dev/zero", folder["out"], JobStatus::OpenFailed},
      {"FIFO as output", folder["plain"], folder["fifo"], JobStatus::OutputNotAFile},
      {"device node as output", folder["plain"], "/dev/null", JobStatus::OutputNotAFile},
      {"socket as output", folder["plain"], folder["socket"], JobStatus::OutputNotAFile},
  };
  ExpectRefused(folder, cases);
  EXPECT_EQ(Snapshot(folder.Path()), before);
}

// The entries of path's access list, as getfacl prints them.
std::string AccessList(const std::string& path) {
  std::string command = "getfacl --omit-header --absolute-names '" + path + "' 2>/dev/null";
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, out) != nullptr) text += line;
    pclose(out);
  }
  return text;
}

bool SetAccessList(const std::string& path, const std::string& entries) {
  return std::system(("setfacl -m '" + entries + "' '" + path + "'").c_str()) == 0;
}

// A deny entry and a named reader: widening either would let someone read what they may not.
TEST(FileSafety, ResultKeepsEveryEntryOfTheAccessListItReplaces) {
  if (!kReadsAccessLists) GTEST_SKIP() << "this build reads no access list";
  for (const char* entries : {"u:nobody:---", "u:nobody:r--"}) {
    SCOPED_TRACE(entries);
    Scene scene(&EncodingJob::Encode, kPassphrase);
    chmod(scene.folder["target"].c_str(), entries[10] == 'r' ? 0600 : 0644);
    if (!SetAccessList(scene.folder["target"], entries)) GTEST_SKIP() << "no setfacl here";
    const std::string list = AccessList(scene.folder["target"]);
    ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, scene.folder["target"], ""), JobStatus::Ok);
    EXPECT_EQ(AccessList(scene.folder["target"]), list);
    ASSERT_EQ(RunJob(&EncodingJob::Decode, kPassphrase, scene.folder["target"], ""), JobStatus::Ok);
    EXPECT_EQ(AccessList(scene.folder["target"]), list);
    EXPECT_TRUE(ReadBytes(scene.folder["target"]) == scene.plain);
  }
}

bool SetDefaultAccessList(const std::string& folder, const std::string& entries) {
  return std::system(("setfacl -d -m '" + entries + "' '" + folder + "'").c_str()) == 0;
}

// A folder's default list would give daemon the plain content, through the temporary file the
// result starts as: a result in place carries the list of the file it replaces, a new output that
// of its target, a minimal list too.
TEST(FileSafety, ResultIsNeverWiderThanWhatItReplacesWhateverTheFolderSays) {
  for (const char* entries : {"", "u:nobody:r--"}) {
    for (const NamedOperation& op : kTransforms) {
      SCOPED_TRACE(std::string(op.name) + " with " + (entries[0] ? entries : "no entry"));
      Scene scene(op.operation, kPassphrase);
      chmod(scene.folder["target"].c_str(), 0640);
      if (entries[0] != '\0' && !SetAccessList(scene.folder["target"], entries)) {
        GTEST_SKIP() << "no setfacl here";
      }
      if (!SetDefaultAccessList(scene.folder.Path().string(), "u:daemon:rw")) {
        GTEST_SKIP() << "no default access lists here";
      }
      const std::string list = AccessList(scene.folder["target"]);
      // Blind to lists, a result whose group bits are clear masks every entry passed on.
      auto expectNoWider = [&](const std::string& result) {
        if (kReadsAccessLists) {
          EXPECT_EQ(AccessList(result), list);
        } else {
          EXPECT_EQ(Mode(result), Taken(0640));
        }
      };
      ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["new"]),
                JobStatus::Ok);
      expectNoWider(scene.folder["new"]);
      ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], ""), JobStatus::Ok);
      expectNoWider(scene.folder["target"]);
      EXPECT_EQ(list.find("daemon"), std::string::npos);
      EXPECT_TRUE(SameEncoding(ReadBytes(scene.folder["target"]), scene.Expected(op.operation)));
    }
  }
}

// In place through a link, the file the link names is transformed and the link stays.
// The protection comes from the target that was opened and read, whatever its name leads to when
// the result takes it: another file put at that name is seen only at the move, too late for it.
TEST(FileSafety, ResultTakesTheProtectionOfTheTargetOpenedNotOfItsName) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase);
    chmod(scene.folder["target"].c_str(), 0600);
    const std::string list = AccessList(scene.folder["target"]);
    WriteBytes(scene.folder["impostor"], Pattern(100, 3));
    chmod(scene.folder["impostor"].c_str(), 0666);
    if (!SetAccessList(scene.folder["impostor"], "u:nobody:r--")) GTEST_SKIP() << "no setfacl here";
    auto swap = [&] {
      fs::rename(scene.folder["target"], scene.folder["opened"]);
      fs::rename(scene.folder["impostor"], scene.folder["target"]);
    };
    const std::string temporary = scene.folder["new"] + ".tmp";
    mode_t beforeTheMove = 0;
    std::string listBeforeTheMove;
    FaultyFileServices files({{Call::CreateUnnamed, 1, Fault::Fail},
                              {Call::CopyProtection, 1, Fault::Interject, swap},
                              {Call::Move, 1, Fault::Interject, [&] {
                                 beforeTheMove = Mode(temporary);
                                 listBeforeTheMove = AccessList(temporary);
                               }}});
    EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["new"], files),
              JobStatus::TargetChanged);
    EXPECT_TRUE(files.AllStruck());
    EXPECT_EQ(beforeTheMove, 0600u);
    EXPECT_EQ(listBeforeTheMove.substr(listBeforeTheMove.find('\n')), list.substr(list.find('\n')));
    EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"old", "opened", "target"}));
  }
}

// Whether user may open path for reading, tried by a process of theirs.
bool ReadableBy(uid_t user, const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr uid_t kNobody = 65534;

// A name in a folder the user may not look into may well be taken: it never counts as free.
TEST(FileSafety, ANameTheUserCannotLookAtExists) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can become another user";
  ScratchFolder folder;
  fs::permissions(folder.Path(), fs::perms(0755));
  fs::create_directory(folder["closed"]);
  const std::string taken = folder["closed"] + "/taken";
  WriteBytes(taken, Pattern(10, 1));
  fs::permissions(folder["closed"], fs::perms(0700));
  const SystemPath path = Prepared(taken);
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(SystemFileServices().Exists(path) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a name nobody cannot look at was said to be free";
  EXPECT_FALSE(SystemFileServices().Exists(Prepared(folder["closed"] + "/free")));
}

// A user who may write the output's folder and cannot read the target never gets the content:
// their file there, however open, gives the result none of its protection, and one they put in
// place of the file seen there is never replaced.
TEST(FileSafety, AnotherUsersFileAtTheOutputNeverGetsTheContent) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files of another user's";
  const Bytes othersFile = Pattern(300, 21);
  // Put at name as nobody's, open to all.
  auto plant = [&](const ScratchFolder& folder, const std::string& name) {
    WriteBytes(folder["planted"], othersFile);
    EXPECT_EQ(chown(folder["planted"].c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(chmod(folder["planted"].c_str(), 0666), 0);
    fs::rename(folder["planted"], folder[name]);
  };
  struct Case {
    const char* name;
    ReplacedFile replacedFile;
    bool plantedFirst;  // before the transform, else at the plan's call
    Call call;
    JobStatus status;
  };
  const Case cases[] = {
      {"there from the start, removed", ReplacedFile::Removed, true, Call::Move, JobStatus::Ok},
      {"there from the start, kept", ReplacedFile::Kept, true, Call::Move, JobStatus::Ok},
      {"put in place before the move, removed", ReplacedFile::Removed, false, Call::Move,
       JobStatus::OutputChanged},
      {"put in place before the protection is read, removed", ReplacedFile::Removed, false,
       Call::CopyProtection, JobStatus::OutputChanged},
      {"put in place before it steps aside, kept", ReplacedFile::Kept, false, Call::Rename,
       JobStatus::OutputChanged},
  };
  for (const NamedOperation& op : kTransforms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ", " + c.name);
      TestTrash trash;
      Scene scene(op.operation, kPassphrase);
      fs::permissions(scene.folder.Path(), fs::perms(0777));
      chmod(scene.folder["target"].c_str(), 0600);
      chmod(scene.folder["old"].c_str(), 0600);
      if (c.plantedFirst) plant(scene.folder, "old");
      ASSERT_TRUE(ReadableBy(kNobody, scene.folder["old"]) == c.plantedFirst)
          << "user nobody cannot reach the scratch folder";
      FaultyFileServices files({{c.call, 1, Fault::Interject, [&] {
                                   if (!c.plantedFirst) plant(scene.folder, "old");
                                 }}});
      EncodingJob job;
      job.replacedFile = c.replacedFile;
      ASSERT_EQ(job.SetPassphrase(kPassphrase), JobStatus::Ok);
      ASSERT_EQ(job.SetTargetPath(scene.folder["target"].c_str()), JobStatus::Ok);
      ASSERT_EQ(job.SetOutputPath(scene.folder["old"].c_str()), JobStatus::Ok);
      EXPECT_EQ(op.operation(job, files), c.status);
      EXPECT_TRUE(files.AllStruck());
      if (c.status == JobStatus::Ok) {
        EXPECT_TRUE(SameEncoding(ReadBytes(scene.folder["old"]), scene.Expected(op.operation)));
        EXPECT_FALSE(ReadableBy(kNobody, scene.folder["old"]));
        EXPECT_EQ(Mode(scene.folder["old"]), 0600u);
        trash.Forget(othersFile);
      } else {
        EXPECT_TRUE(ReadBytes(scene.folder["old"]) == othersFile);
        EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"old", "target"}));
      }
    }
  }
}

TEST(FileSafety, InPlaceThroughALinkTheFileItLeadsToIsTransformed) {
  ScratchFolder folder, elsewhere;
  const Bytes plain = Pattern(300000, 5);
  WriteBytes(elsewhere["real"], plain);
  fs::create_symlink(elsewhere["real"], folder["link"]);
  ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, folder["link"], ""), JobStatus::Ok);
  EXPECT_TRUE(fs::is_symlink(folder["link"]));
  EXPECT_TRUE(SameEncoding(ReadBytes(elsewhere["real"]), ReferenceEncode(kPassphrase, plain)));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"link"});
  EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"real"});
  ASSERT_EQ(RunJob(&EncodingJob::Decode, kPassphrase, folder["link"], folder["link"]),
            JobStatus::Ok);
  EXPECT_TRUE(ReadBytes(elsewhere["real"]) == plain);
}

struct LinkedOutputCase {
  const char* name;
  std::string (*make)(const ScratchFolder& elsewhere);  // makes what the link leads to; its path
  JobStatus expected;
};

std::string MakeFile(const ScratchFolder& elsewhere) {
  WriteBytes(elsewhere["real"], Pattern(777, 2));
  chmod(elsewhere["real"].c_str(), 0604);
  return elsewhere["real"];
}

// An output that is a link has the file it leads to written, as a copy or a redirection would,
// with that file's permissions, and stays a link; one that leads to no file is refused before
// anything is asked, and nothing is written.
TEST(FileSafety, AnOutputThatIsALinkHasTheFileItLeadsToWritten) {
  const LinkedOutputCase cases[] = {
      {"a file", MakeFile, JobStatus::Ok},
      {"a file, by a path from the link's folder",
       [](const ScratchFolder& elsewhere) {
         MakeFile(elsewhere);
         return "../" + elsewhere.Path().filename().string() + "/real";
       },
       JobStatus::Ok},
      {"a link to a file",
       [](const ScratchFolder& elsewhere) {
         fs::create_symlink(MakeFile(elsewhere), elsewhere["hop"]);
         return elsewhere["hop"];
       },
       JobStatus::Ok},
      {"the null device", [](const ScratchFolder&) { return std::string("/dev/null"); },
       JobStatus::OutputNotAFile},
      {"a FIFO",
       [](const ScratchFolder& elsewhere) {
         EXPECT_EQ(mkfifo(elsewhere["fifo"].c_str(), 0600), 0);
         return elsewhere["fifo"];
       },
       JobStatus::OutputNotAFile},
      {"a folder",
       [](const ScratchFolder& elsewhere) {
         fs::create_directory(elsewhere["folder"]);
         return elsewhere["folder"];
       },
       JobStatus::OutputIsFolder},
      {"nothing", [](const ScratchFolder& elsewhere) { return elsewhere["absent"]; },
       JobStatus::LinkUnresolved},
  };
  for (const LinkedOutputCase& c : cases) {
    for (const NamedOperation& op : kTransforms) {
      SCOPED_TRACE(std::string(op.name) + " to a link that leads to " + c.name);
      Scene scene(op.operation, kPassphrase);
      ScratchFolder elsewhere;
      const std::string leadsTo = c.make(elsewhere);
      const std::string link = scene.folder["link"];
      fs::create_symlink(leadsTo, link);
      auto after = Snapshot(elsewhere.Path());
      if (c.expected == JobStatus::Ok) {
        for (auto& entry : after) entry.second = scene.Expected(op.operation);  // all lead to real
      }
      EncodingJob job;
      ASSERT_EQ(job.SetTargetPath(scene.folder["target"].c_str()), JobStatus::Ok);
      ASSERT_EQ(job.SetOutputPath(link.c_str()), JobStatus::Ok);
      EXPECT_EQ(job.OutputStatus(), c.expected);
      EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], link), c.expected);
      EXPECT_EQ(fs::read_symlink(link), leadsTo);
      EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"link", "old", "target"}));
      EXPECT_TRUE(ReadBytes(scene.folder["target"]) == scene.TargetBytes(op.operation));
      EXPECT_TRUE(SameFiles(Snapshot(elsewhere.Path()), after));
      if (c.expected == JobStatus::Ok) {
        // Blind to lists, the target's: its owner's rights.
        EXPECT_EQ(Mode(elsewhere["real"]), kReadsAccessLists ? 0604u : 0600u);
        EXPECT_TRUE(fs::is_symlink(elsewhere["hop"]) || !fs::exists(elsewhere["hop"]));
      }
    }
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// In place, the target's link; to another output, the output's link.
TEST(FileSafety, ALinkThatCannotBeFollowedIsRefused) {
  for (auto [call, inPlace] : {std::pair{Call::FinalPath, true}, {Call::ResolveLinks, false}}) {
    SCOPED_TRACE(inPlace ? "in place" : "to another output");
    ScratchFolder folder;
    WriteBytes(folder["real"], Pattern(1000, 6));
    WriteBytes(folder["plain"], Pattern(2000, 7));
    fs::create_symlink(folder["real"], folder["link"]);
    FaultyFileServices files({{call, 1, Fault::Fail}});
    EXPECT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, folder[inPlace ? "link" : "plain"],
                     inPlace ? "" : folder["link"], files),
              JobStatus::LinkUnresolved);
    EXPECT_TRUE(files.AllStruck());
    EXPECT_TRUE(ReadBytes(folder["real"]) == Pattern(1000, 6));
    EXPECT_TRUE(fs::is_symlink(folder["link"]));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link", "plain", "real"}));
  }
}

#endif

#ifdef _WIN32

// A named stream stands for what a desktop attaches on Windows.
const std::pair<const char*, std::string> kUserAttributes[] = {
    {"Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n"},
    {"tag", std::string("blue\0green", 10)},
};

// Gives path's attribute name value; false where its file system keeps none. Wine keeps none: it
// takes "path:name" for a file of that name beside path.
bool Attach(const std::string& path, const char* name, const std::string& value) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  DWORD flags = 0;
  bool streams =
      file != INVALID_HANDLE_VALUE &&
      GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_NAMED_STREAMS) != 0;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!streams) return false;
  HANDLE stream = CreateFileW(Wide(path + ":" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool done =
      WriteFile(stream, value.data(), static_cast<DWORD>(value.size()), &written, nullptr) &&
      written == value.size();
  CloseHandle(stream);
  return done;
}

// The value of path's attribute name; "" when it has none.
std::string Attribute(const std::string& path, const char* name) {
  HANDLE stream = CreateFileW(Wide(path + ":" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return "";
  char value[256];
  DWORD read = 0;
  if (!ReadFile(stream, value, sizeof value, &read, nullptr)) read = 0;
  CloseHandle(stream);
  return std::string(value, read);
}

#else

const std::pair<const char*, std::string> kUserAttributes[] = {
    {"user.tag", "blue"},
    {"user.xdg.origin.url", std::string("https://example.org/a\0b", 23)},
};

bool Attach(const std::string& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? "" : std::string(value, static_cast<size_t>(length));
}

#endif

// What a desktop or another tool attached to a file (its tags, where it came from) stays with it
// through every transform: in place both ways, into a new output and into one replaced.
TEST(FileSafety, TheUsersExtendedAttributesComeAlong) {
#if !defined(_WIN32) && !defined(KARVEL_HAVE_LINUX_XATTR)
  GTEST_SKIP() << "this build carries no extended attribute";
#endif
  ScratchFolder folder;
  WriteBytes(folder["target"], Pattern(3000, 8));
  WriteBytes(folder["old"], Pattern(10, 9));
  for (const auto& [name, value] : kUserAttributes) {
    if (!Attach(folder["target"], name, value)) {
      GTEST_SKIP() << "this file system keeps no attribute " << name;
    }
  }
  const struct {
    JobCall operation;
    const char* output;
  } steps[] = {{kEncode, ""}, {kDecode, "new"}, {kDecode, "old"}, {kDecode, ""}};
  for (const auto& step : steps) {
    const std::string output = step.output[0] == '\0' ? "" : folder[step.output];
    SCOPED_TRACE(output.empty() ? "in place" : step.output);
    ASSERT_EQ(RunJob(step.operation, kPassphrase, folder["target"], output), JobStatus::Ok);
    for (const auto& [name, value] : kUserAttributes) {
      EXPECT_EQ(Attribute(output.empty() ? folder["target"] : output, name), value) << name;
    }
  }
  EXPECT_TRUE(ReadBytes(folder["target"]) == Pattern(3000, 8));
}

// A symbolic link at link that leads to path, where the system makes one for this user.
bool MadeLink(const std::string& path, const std::string& link) {
  std::error_code error;
  fs::create_symlink(fs::u8path(path), fs::u8path(link), error);
  return !error && fs::is_symlink(fs::u8path(link), error);  // Wine may say it made one
}

// Asked to refuse another file at the output, a transform leaves that file and the target as
// they were, whether the output names it or a link leads to it; the target itself, through a
// link too, is no other file, and a free name none at all.
TEST(FileSafety, AnotherFileAtTheOutputIsRefusedWhenAskedSo) {
  struct Case {
    const char* name;
    const char* output;  // in the scene's folder
    const char* linkTo;  // what output is a link to; nullptr for no link
    const char* result;  // where the result goes; nullptr for a refusal
  };
  const Case cases[] = {
      {"another file", "old", nullptr, nullptr},
      {"a link to another file", "old.link", "old", nullptr},
      {"a link to the target", "target.link", "target", "target"},
      {"a free name", "new", nullptr, "new"},
  };
  for (const NamedOperation& op : kTransforms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + " to " + c.name);
      Scene scene(op.operation, kPassphrase);
      const std::string output = scene.folder[c.output];
      if (c.linkTo != nullptr && !MadeLink(scene.folder[c.linkTo], output)) {
        std::cout << "no symbolic link made for this user: " << c.name << " left out\n";
        continue;
      }
      auto expected = Snapshot(scene.folder.Path());
      EncodingJob job;
      ASSERT_EQ(job.SetPassphrase(kPassphrase), JobStatus::Ok);
      ASSERT_EQ(job.SetTargetPath(scene.folder["target"].c_str()), JobStatus::Ok);
      ASSERT_EQ(job.SetOutputPath(output.c_str()), JobStatus::Ok);
      job.replacedFile = ReplacedFile::Refused;
      const JobStatus status = op.operation(job, SystemFileServices());
      if (c.result == nullptr) {
        EXPECT_EQ(status, JobStatus::OutputExists);
        EXPECT_EQ(job.outcome.systemError, 0);
      } else {
        EXPECT_EQ(status, JobStatus::Ok);
        expected[c.result] = scene.Expected(op.operation);
        if (c.linkTo != nullptr) expected[c.output] = expected[c.linkTo];
      }
      EXPECT_EQ(job.outcome.replacedPlace, OriginalPlace::None);
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
      if (c.linkTo != nullptr) {
        EXPECT_EQ(fs::read_symlink(fs::u8path(output)), fs::u8path(scene.folder[c.linkTo]));
      }
    }
  }
}

// An output other than the target that a result replaces, in a trash of the test's own.
class ReplacedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!trash_.Usable()) GTEST_SKIP() << "XDG_DATA_HOME names no trash for this run";
  }

  struct Replaced {
    JobStatus status;
    OriginalPlace place;
    std::string path;
  };

  Replaced Run(const Operation& operation, const Scene& scene, const std::string& output,
               ReplacedFile replacedFile, FileServices& files = SystemFileServices(),
               JobProgress* progress = nullptr) {
    EncodingJob job;
    EXPECT_EQ(job.SetPassphrase(scene.passphrase.c_str()), JobStatus::Ok);
    EXPECT_EQ(job.SetTargetPath(scene.folder["target"].c_str()), JobStatus::Ok);
    EXPECT_EQ(job.SetOutputPath(output.c_str()), JobStatus::Ok);
    job.replacedFile = replacedFile;
    Replaced replaced;
    replaced.status = (job.*operation.run)(files, progress);
    replaced.place = job.outcome.replacedPlace;
    replaced.path = job.outcome.replacedPath;
    return replaced;
  }

  // The two transforms, for traces.
  static const char* Name(const Operation& operation) {
    return &operation == &kEncode ? "Encode" : "Decode";
  }

  TestTrash trash_;
};

// Kept, the replaced output goes to the trash byte for byte; Removed, it is replaced in one step,
// as a target replaced in place always is.
TEST_F(ReplacedOutput, GoesToTheTrashWholeUnlessItIsToBeRemoved) {
  struct Case {
    const char* name;
    const char* output;  // "" for the target itself
    ReplacedFile replacedFile;
    bool trashed;
  };
  const Case cases[] = {
      {"kept", "old", ReplacedFile::Kept, true},
      {"removed", "old", ReplacedFile::Removed, false},
      {"in place", "", ReplacedFile::Kept, false},
  };
  for (const Operation* op : {&kEncode, &kDecode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(*op)) + ", " + c.name);
      Scene scene(*op, kPassphrase);
      const Bytes old = ReadBytes(scene.folder["old"]);
      auto expected = Snapshot(scene.folder.Path());
      const std::string output = c.output[0] == '\0' ? "" : scene.folder[c.output];
      Replaced replaced = Run(*op, scene, output, c.replacedFile);
      ASSERT_EQ(replaced.status, JobStatus::Ok);
      expected[c.output[0] == '\0' ? "target" : c.output] = scene.Expected(*op);
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
      EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"old", "target"}));
      EXPECT_EQ(replaced.place, c.trashed ? OriginalPlace::Trash : OriginalPlace::None);
      EXPECT_EQ(replaced.path, c.trashed ? scene.folder["old.replaced"] : "");
      EXPECT_EQ(trash_.Trashed(old).size(), c.trashed ? 1u : 0u);
      trash_.Forget(old);
    }
  }
}

// Every way the last steps can go wrong leaves the replaced output's bytes at its name or at the
// name the job reports, and never removes a file of the user's.
TEST_F(ReplacedOutput, IsAlwaysWhereTheJobSaysItIs) {
  JobProgress progress;
  std::string saveAt;  // the name another program saves a file at
  const Bytes othersFile = Pattern(500, 12);
  auto save = [&] { WriteBytes(saveAt, othersFile); };
  auto cancel = [&] { progress.cancelRequested = true; };
  struct Case {
    const char* name;
    const char* output;
    std::vector<FaultPlan> plans;
    JobStatus status;
    OriginalPlace place;
    const char* atTheName;  // "old", "result", "other's", or "" for nothing
  };
  const Case cases[] = {
      {"the trash refuses it",
       "old",
       {{Call::MoveToTrash, 1, Fault::Fail}},
       JobStatus::Ok,
       OriginalPlace::Beside,
       "result"},
      {"no name for it beside",
       "old",
       {{Call::Rename, 1, Fault::Fail}},
       JobStatus::ReplaceFailed,
       OriginalPlace::None,
       "old"},
      {"the result cannot take the name",
       "old",
       {{Call::Move, 1, Fault::Fail}},
       JobStatus::ReplaceFailed,
       OriginalPlace::None,
       "old"},
      {"nor can the output take it back",
       "old",
       {{Call::Move, 1, Fault::Fail}, {Call::Rename, 2, Fault::Fail}},
       JobStatus::ReplaceFailed,
       OriginalPlace::Beside,
       ""},
      {"another program saves a file at the name",
       "old",
       {{Call::Move, 1, Fault::Interject, save}},
       JobStatus::OutputChanged,
       OriginalPlace::Beside,
       "other's"},
      {"a cancel before the move",
       "old",
       {{Call::Move, 1, Fault::Interject, cancel}},
       JobStatus::Cancelled,
       OriginalPlace::None,
       "old"},
      {"another program saves a file at a new output",
       "new",
       {{Call::Move, 1, Fault::Interject, save}},
       JobStatus::OutputChanged,
       OriginalPlace::None,
       "other's"},
      {"another program saves a file at the name once the move is checked",
       "old",
       {{Call::MoveCheck, 1, Fault::Interject, save}},
       JobStatus::OutputChanged,
       OriginalPlace::Beside,
       "other's"},
      {"another program saves a file at a new output once the move is checked",
       "new",
       {{Call::MoveCheck, 1, Fault::Interject, save}},
       JobStatus::OutputChanged,
       OriginalPlace::None,
       "other's"},
  };
  for (const Operation* op : {&kEncode, &kDecode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(*op)) + ", " + c.name);
      progress.cancelRequested = false;
      Scene scene(*op, kPassphrase);
      auto expected = Snapshot(scene.folder.Path());
      const Bytes old = expected["old"];
      saveAt = scene.folder[c.output];
      FaultyFileServices files(c.plans);
      Replaced replaced = Run(*op, scene, saveAt, ReplacedFile::Kept, files, &progress);
      EXPECT_EQ(replaced.status, c.status);
      EXPECT_TRUE(files.AllStruck());
      ASSERT_EQ(replaced.place, c.place);
      const std::string atTheName = c.atTheName;
      if (atTheName == "result") expected[c.output] = scene.Expected(*op);
      if (atTheName == "other's") expected[c.output] = othersFile;
      if (atTheName.empty()) expected.erase(c.output);
      if (c.place == OriginalPlace::Beside) {
        EXPECT_EQ(replaced.path, scene.folder["old.replaced"]);
        expected["old.replaced"] = old;
      }
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
      EXPECT_TRUE(trash_.Trashed(old).empty());
    }
  }
}

// Removed in one step, the output must still be the file seen there, in the state seen, when the
// result takes its place. Windows keeps a file from taking the name of one still held.
TEST_F(ReplacedOutput, IsReplacedOnlyWhileItIsTheFileSeen) {
  const Bytes othersFile = Pattern(500, 12);
  std::string old;
  bool made = false;
  auto putInItsPlace = [&] {
    WriteBytes(old + ".saved", othersFile);
    std::error_code error;
    fs::rename(fs::u8path(old + ".saved"), fs::u8path(old), error);
    if (error) fs::remove(fs::u8path(old + ".saved"));
    made = !error;
  };
  const std::pair<const char*, FaultPlan> cases[] = {
      {"another file put in its place", {Call::Move, 1, Fault::Interject, putInItsPlace}},
      {"rewritten",
       {Call::Move, 1, Fault::Interject,
        [&] {
          WriteBytes(old, othersFile);
          made = true;
        }}},
      {"another file put in its place before its protection is read",
       {Call::CopyProtection, 1, Fault::Interject, putInItsPlace}},
  };
  for (const Operation* op : {&kEncode, &kDecode}) {
    for (const auto& [name, plan] : cases) {
      SCOPED_TRACE(std::string(Name(*op)) + ", " + name);
      Scene scene(*op, kPassphrase);
      old = scene.folder["old"];
      made = false;
      auto expected = Snapshot(scene.folder.Path());
      FaultyFileServices files({plan});
      Replaced replaced = Run(*op, scene, old, ReplacedFile::Removed, files);
      EXPECT_TRUE(files.AllStruck());
#ifndef _WIN32
      EXPECT_TRUE(made);
#endif
      EXPECT_EQ(replaced.status, made ? JobStatus::OutputChanged : JobStatus::Ok);
      EXPECT_EQ(replaced.place, OriginalPlace::None);
      expected["old"] = made ? othersFile : scene.Expected(*op);
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
    }
  }
}

TEST_F(ReplacedOutput, NamesTakenBesideAreLeftAloneAndTheNextNumberUsed) {
  Scene scene(kEncode, kPassphrase);
  const Bytes old = ReadBytes(scene.folder["old"]);
  const Bytes usersFiles[] = {Pattern(100, 14), Pattern(101, 15)};
  WriteBytes(scene.folder["old.replaced"], usersFiles[0]);
  WriteBytes(scene.folder["old.1.replaced"], usersFiles[1]);
  FaultyFileServices files({{Call::MoveToTrash, 1, Fault::Fail}});
  Replaced replaced = Run(kEncode, scene, scene.folder["old"], ReplacedFile::Kept, files);
  ASSERT_EQ(replaced.status, JobStatus::Ok);
  ASSERT_EQ(replaced.place, OriginalPlace::Beside);
  EXPECT_EQ(replaced.path, scene.folder["old.2.replaced"]);
  EXPECT_EQ(ReadBytes(replaced.path), old);
  EXPECT_EQ(ReadBytes(scene.folder["old.replaced"]), usersFiles[0]);
  EXPECT_EQ(ReadBytes(scene.folder["old.1.replaced"]), usersFiles[1]);
}

#ifndef _WIN32
// A name the trash holds already gets a number before its last extension, as a name beside does;
// its information says where it was.
TEST(Trash, TakenNamesAreNumberedAsBesideAndTheInformationSaysWhereEachWas) {
  TestTrash trash;
  ScratchFolder folder;
  struct Case {
    const char* name;
    std::vector<const char*> trashedAs;
  };
  const Case cases[] = {
      {"report.pdf.encoded",
       {"report.pdf.encoded", "report.pdf.1.encoded", "report.pdf.2.encoded"}},
      {"README", {"README", "README.1", "README.2"}},
  };
  for (const Case& c : cases) {
    for (const char* trashedAs : c.trashedAs) {
      SCOPED_TRACE(trashedAs);
      const Bytes bytes = Pattern(10, static_cast<unsigned>(std::strlen(trashedAs)));
      WriteBytes(folder[c.name], bytes);
      ASSERT_TRUE(SystemFileServices().MoveToTrash(Prepared(folder[c.name])));
      EXPECT_EQ(trash.Trashed(bytes), std::vector<std::string>{trashedAs});
      trash.Forget(bytes);
      const fs::path info =
          trash.Files().parent_path() / "info" / (std::string(trashedAs) + ".trashinfo");
      const Bytes text = ReadBytes(info.string());
      const std::string path = (fs::canonical(folder.Path()) / c.name).string();
      EXPECT_NE(std::string(text.begin(), text.end()).find("\nPath=" + path + "\n"),
                std::string::npos);
    }
  }
}

// Where no trash keeps a record of where a file was, as macOS's, the folder itself tells a free
// name: the files that hold the others stay as they were, whatever they are.
TEST(Trash, AFolderTakesAFileUnderItsFirstFreeName) {
  ScratchFolder folder, trash;
  fs::create_directory(trash["README.2"]);
  struct Case {
    const char* name;
    std::vector<const char*> movedAs;
  };
  const Case cases[] = {
      {"report.pdf.encoded",
       {"report.pdf.encoded", "report.pdf.1.encoded", "report.pdf.2.encoded"}},
      {"README", {"README", "README.1", "README.3"}},  // README.2 a folder
  };
  std::map<std::string, Bytes> expected;
  for (const Case& c : cases) {
    for (const char* movedAs : c.movedAs) {
      SCOPED_TRACE(movedAs);
      const Bytes bytes = Pattern(10, static_cast<unsigned>(std::strlen(movedAs)));
      WriteBytes(folder[c.name], bytes);
      ASSERT_TRUE(MoveIntoFolder(Prepared(folder[c.name]), trash.Path().string()));
      expected[movedAs] = bytes;
      EXPECT_TRUE(folder.Names().empty());
    }
  }
  for (const auto& [name, bytes] : expected) EXPECT_EQ(ReadBytes(trash[name]), bytes) << name;
  WriteBytes(folder["README"], kLateBytes);
  EXPECT_FALSE(MoveIntoFolder(Prepared(folder["README"]), trash["missing"]));
  EXPECT_EQ(ReadBytes(folder["README"]), kLateBytes);
}

// Root under a sudo that kept HOME sees another user's home: trash made there would be root's,
// which would lock that user out of the folders and of the file put in them. The file stays.
TEST(Trash, AnotherUsersHomeIsNeverWrittenTo) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  constexpr uid_t kOtherUser = 65534;
  TestTrash trash;
  const fs::path home = trash.Files().parent_path().parent_path();
  struct Case {
    const char* name;
    const char* dataHome;  // below the other user's home; "" for the home itself
  };
  const Case cases[] = {
      {"a data folder that is the other user's", ""},
      {"a data folder yet to be made in the other user's home", "/.local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0);
    const std::string dataHome = home.string() + c.dataHome;
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ScratchFolder folder;
    WriteBytes(folder["report"], kLateBytes);
    EXPECT_FALSE(SystemFileServices().MoveToTrash(Prepared(folder["report"])));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"report"});
    EXPECT_TRUE(fs::is_empty(home));
  }
  ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
}
#endif

// Every byte asked for comes from the system's source, however few it gives in one call.
TEST(SystemServices, RandomBytesFillTheWholeBufferAndNoMore) {
  for (size_t size : {8u, 256u, 264u, 1000u}) {
    SCOPED_TRACE(size);
    unsigned char bytes[1008] = {};
    ASSERT_TRUE(SystemFileServices().FillRandom(bytes, size));
    // Eight random bytes all zero would be chance once in 2^64.
    for (size_t at = 0; at < size; at += 8) {
      EXPECT_TRUE(std::any_of(bytes + at, bytes + at + 8, [](unsigned char b) { return b != 0; }))
          << "bytes " << at << " to " << at + 8 << " left as they were";
    }
    EXPECT_TRUE(std::all_of(bytes + size, std::end(bytes), [](unsigned char b) { return b == 0; }));
  }
}

// A rename gives a free name in one step and never takes one that an entry has.
TEST(SystemServices, RenameNeverReplaces) {
  ScratchFolder folder;
  const Bytes mine = Pattern(20, 1), theirs = Pattern(30, 2);
  WriteBytes(folder["mine"], mine);
  WriteBytes(folder["theirs"], theirs);
  FileServices& files = SystemFileServices();
  EXPECT_EQ(files.Rename(Prepared(folder["mine"]), Prepared(folder["theirs"])),
            CreateResult::NameTaken);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"mine", "theirs"}));
  EXPECT_EQ(ReadBytes(folder["theirs"]), theirs);
  EXPECT_EQ(files.Rename(Prepared(folder["mine"]), Prepared(folder["free"])),
            CreateResult::Created);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"free", "theirs"}));
  EXPECT_EQ(ReadBytes(folder["free"]), mine);
}

}  // namespace
}  // namespace karvel
