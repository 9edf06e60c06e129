/*
 * Checks that encode, decode and probe jobs that fail leave their folder as it was and report why.
 * Real faults are set up on disk: missing or folder paths, read-only files, taken temporary names,
 * another volume and, on Windows, handles held open. Injected faults come from FaultyFileServices,
 * whose plans strike the nth call of a kind by failing it, cutting it short, reporting a name too
 * long, or running a callback just before it. Each test builds a Scene holding a target and an old
 * output, takes a Snapshot of the folder, runs the job, then compares the folder with the snapshot
 * or with the expected result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/encoding_job.h"
#include "engine/system/file_services.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/job_operation.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run_job.h"
#include "tests/support/scene.h"
#include "tests/support/test_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace karvel {
namespace {

namespace fs = std::filesystem;

const char kPassphrase[] = "fault line";
// The read and write counts in kInjectedFaults follow from this size: for Encode the target's
// content is read in two parts and written in two parts.
const size_t kTargetSize = 300000;  // one full chunk and a short one

#ifdef _WIN32
const char kOtherVolume[] = "Z:\\dev\\shm";
#else
// A folder expected to lie on a volume of its own; the test that uses it skips when it is absent
// or shares the scratch folder's volume.
const char kOtherVolume[] = "/dev/shm";
#endif

// One fault set up on disk before the job runs, with the status every transform must return for
// it.
struct RealFault {
  const char* name;
  bool probeToo;  // Probe opens the target too and must give the same answer
  // Makes the fault; returns the target and the output path to use.
  std::function<std::pair<std::string, std::string>(const ScratchFolder&)> arrange;
  JobStatus expected;
};

TEST(TransformFailure, RealFaultsLeaveEverythingAsItWas) {
  // Each arrange function works inside the scene's own folder, so the snapshot below also covers
  // whatever it created.
  const RealFault faults[] = {
      {"missing target", true,
       [](const ScratchFolder& f) { return std::make_pair(f["missing"], f["out"]); },
       JobStatus::OpenFailed},
      {"target is a folder", true,
       [](const ScratchFolder& f) {
         // A folder standing at the target path cannot be opened as a file, so every transform and
         // Probe report OpenFailed.
         fs::create_directory(f["folder"]);
         return std::make_pair(f["folder"], f["out"]);
       },
       JobStatus::OpenFailed},
      {"output is a folder", false,
       [](const ScratchFolder& f) {
         fs::create_directory(f["folder"]);
         return std::make_pair(f["target"], f["folder"]);
       },
       JobStatus::OutputIsFolder},
      {"output is read-only", false,
       [](const ScratchFolder& f) {
         // Makes the existing old output read-only, so replacing it is refused before the target
         // is touched.
         SetReadOnly(f["old"], true);
         return std::make_pair(f["target"], f["old"]);
       },
       JobStatus::OutputReadOnly},
      {"read-only target in place", false,
       [](const ScratchFolder& f) {
         SetReadOnly(f["target"], true);
         // An empty output path means in place, so here the read-only file being replaced is the
         // target itself.
         return std::make_pair(f["target"], std::string());
       },
       JobStatus::OutputReadOnly},
      {"output folder missing", false,
       [](const ScratchFolder& f) { return std::make_pair(f["target"], f["nowhere/out"]); },
       JobStatus::OutputFolderMissing},
      {"every temporary name taken", false,
       [](const ScratchFolder& f) {
         WriteBytes(f["out.tmp"], {'t'});
         // Takes out.tmp and out.1.tmp through out.99.tmp, 100 names in all; with every one of
         // them taken the job gives up with ReplaceFailed.
         for (int n = 1; n <= 99; ++n) WriteBytes(f["out." + std::to_string(n) + ".tmp"], {'n'});
         return std::make_pair(f["target"], f["out"]);
       },
       JobStatus::ReplaceFailed},
  };
  for (const RealFault& fault : faults) {
    for (const NamedOperation& op : kTransforms) {
      SCOPED_TRACE(std::string(op.name) + ": " + fault.name);
      Scene scene(op.operation, kPassphrase, kTargetSize);
      auto [target, output] = fault.arrange(scene.folder);
      // The snapshot is taken after arranging, so the job may change neither the files the fault
      // made nor any that were there before.
      const auto before = Snapshot(scene.folder.Path());
      EXPECT_EQ(RunJob(op.operation, kPassphrase, target, output), fault.expected);
      if (fault.probeToo) {
        // Probe opens the target too, so for faults in the target it must give the same status as
        // the transform.
        EXPECT_EQ(RunJob(&EncodingJob::Probe, kPassphrase, target, output), fault.expected);
      }
      EXPECT_EQ(Snapshot(scene.folder.Path()), before);
    }
  }
}

// A target from an Encode scene does not hold a header that Decode accepts, both when written to
// the old output and in place; the snapshot shows that neither run leaves a temporary file behind.
TEST(TransformFailure, DecodeOfAMismatchingHeaderLeavesNoTemporaryFile) {
  Scene scene(&EncodingJob::Encode, kPassphrase, kTargetSize);
  const auto before = Snapshot(scene.folder.Path());
  EXPECT_EQ(RunJob(&EncodingJob::Decode, kPassphrase, scene.folder["target"], scene.folder["old"]),
            JobStatus::HeaderMismatch);
  EXPECT_EQ(RunJob(&EncodingJob::Decode, kPassphrase, scene.folder["target"], ""),
            JobStatus::HeaderMismatch);
  EXPECT_EQ(Snapshot(scene.folder.Path()), before);
}

TEST(TransformFailure, FilesAtTheTemporaryNamesAreLeftAlone) {
  for (int taken : {1, 2, 99}) {
    for (const NamedOperation& op : kTransforms) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(op.name) + " names taken " + std::to_string(taken) +
                     (inPlace ? " in place" : ""));
        Scene scene(op.operation, kPassphrase, kTargetSize);
        // The temporary file is named from the output.
        const std::string output = inPlace ? "target" : "old";
        // n = 0 takes output.tmp and each later n takes output.n.tmp; with taken = 2, .tmp and
        // .1.tmp are held and the job has to use .2.tmp, while with 99 the name .99.tmp is the
        // last one left.
        for (int n = 0; n < taken; ++n) {
          std::string suffix = n == 0 ? ".tmp" : "." + std::to_string(n) + ".tmp";
          // Sizes differ by n, so each file at a taken name is distinct and the snapshot catches
          // any of them being overwritten or swapped.
          WriteBytes(scene.folder[output + suffix], Pattern(100 + n, 3));
        }
        auto expected = Snapshot(scene.folder.Path());
        ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"],
                         inPlace ? "" : scene.folder["old"]),
                  JobStatus::Ok);
        // Only the output changes; every file at a taken name must come out exactly as it was
        // written.
        expected[inPlace ? "target" : "old"] = scene.Expected(op.operation);
        EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
      }
    }
  }
}

TEST(TransformFailure, OutputNamedLikeTheTargetsOldTemporaryFileIsAnOrdinaryOutput) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase, kTargetSize);
    auto expected = Snapshot(scene.folder.Path());
    // An output path that happens to be target plus .tmp is written like any other output and does
    // not disturb the target.
    ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["target.tmp"]),
              JobStatus::Ok);
    expected["target.tmp"] = scene.Expected(op.operation);
    EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
  }
}

// True when the two folders lie on different volumes.
bool OnOtherVolumes(const ScratchFolder& local, const ScratchFolder& remote) {
  // Returns false when either path cannot be identified, so the caller skips rather than treating
  // a failed lookup as another volume.
  FileIdentity here, there;
  return SystemFileServices().IdentifyPath(Prepared(local.Path().u8string()), &here) &&
         SystemFileServices().IdentifyPath(Prepared(remote.Path().u8string()), &there) &&
         here.volume != there.volume;
}

TEST(TransformFailure, OutputOnAnotherVolumeIsWrittenThereAlone) {
  if (!fs::is_directory(kOtherVolume)) GTEST_SKIP() << kOtherVolume << " does not exist here";
  ScratchFolder local, remote(kOtherVolume);
  if (!OnOtherVolumes(local, remote)) {
    GTEST_SKIP() << kOtherVolume << " lies on the same volume as " << local.Path();
  }
  for (const NamedOperation& op : kTransforms) {
    for (bool oldOutput : {false, true}) {
      SCOPED_TRACE(std::string(op.name) + (oldOutput ? " over an old output" : ""));
      Scene scene(op.operation, kPassphrase, kTargetSize);
      if (oldOutput) WriteBytes(remote["out"], Pattern(5, 4));
      const auto local = Snapshot(scene.folder.Path());
      // Nothing of the result may pass through the target's volume.
      std::vector<std::string> localNames, remoteNames;
      // Just before the first Move, records the names in both folders, which shows where the
      // result was written before it is moved into place.
      FaultyFileServices watched({{Call::Move, 1, Fault::Interject, [&] {
                                     localNames = scene.folder.Names();
                                     remoteNames = remote.Names();
                                   }}});
      ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], remote["out"], watched),
                JobStatus::Ok);
      // At the move the target's folder holds only its own two files, so no temporary file was
      // made on the target's volume.
      EXPECT_EQ(localNames, (std::vector<std::string>{"old", "target"}));
      // Without an old output the remote folder holds only the temporary file at this point; with
      // one it holds that file and out.
      EXPECT_EQ(remoteNames.size(), oldOutput ? 2u : 1u);
      EXPECT_TRUE(Snapshot(scene.folder.Path()) == local);
      // After the move only out remains remotely, so the temporary file became the output rather
      // than being copied and left behind.
      EXPECT_EQ(remote.Names(), std::vector<std::string>{"out"});
      EXPECT_TRUE(SameEncoding(ReadBytes(remote["out"]), scene.Expected(op.operation)));
      // Removes the result so the next iteration starts without an old output unless it writes
      // one.
      fs::remove(remote["out"]);
    }
  }
}

#ifdef _WIN32
// The holder opens the target with no sharing at all, so any other open of it fails; Probe and the
// transform must both report OpenFailed and leave the folder as it was once the holder closes.
TEST(TransformFailure, TargetHeldOpenWithoutSharingCannotBeOpened) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase, kTargetSize);
    const auto before = Snapshot(scene.folder.Path());
    HANDLE holder = CreateFileA(scene.folder["target"].c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunJob(&EncodingJob::Probe, kPassphrase, scene.folder["target"], ""),
              JobStatus::OpenFailed);
    EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["out"]),
              JobStatus::OpenFailed);
    CloseHandle(holder);
    EXPECT_EQ(Snapshot(scene.folder.Path()), before);
  }
}

// The holder allows others only to read the old output, so replacing it fails with ReplaceFailed
// and the old output keeps its bytes.
TEST(TransformFailure, OutputHeldOpenCannotBeReplaced) {
  for (const NamedOperation& op : kTransforms) {
    SCOPED_TRACE(op.name);
    Scene scene(op.operation, kPassphrase, kTargetSize);
    const auto before = Snapshot(scene.folder.Path());
    HANDLE holder = CreateFileA(scene.folder["old"].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"], scene.folder["old"]),
              JobStatus::ReplaceFailed);
    CloseHandle(holder);
    EXPECT_EQ(Snapshot(scene.folder.Path()), before);
  }
}
#endif

// One run with planned faults: the operation to run, the faults to strike in order, and the status
// the run must return.
struct InjectedFault {
  const char* name;
  JobCall operation;
  std::vector<FaultPlan> plans;
  JobStatus expected;
};

// Probe as a JobCall, so it can sit in the fault table beside kEncode and kDecode.
const JobCall kProbe = &EncodingJob::Probe;
// Where the system makes temporary files without a name, the named ones that other systems use
// are made by refusing it that.
const FaultPlan kNamedTemporaryFile = {Call::CreateUnnamed, 1, Fault::Fail};

// Encode reads the header first, to refuse a file already encoded, then the target twice (a full
// chunk, then the rest), and writes the header and two chunks; Decode reads the header first and
// writes only the two chunks. The result is closed
// before the target; the output is identified before the temporary file is made, the target
// again just before the move.
const InjectedFault kInjectedFaults[] = {
    {"probe: target will not open",
     kProbe,
     {{Call::OpenForReading, 1, Fault::Fail}},
     JobStatus::OpenFailed},
    {"probe: header read fails", kProbe, {{Call::Read, 1, Fault::Fail}}, JobStatus::ReadFailed},

    {"encode: target will not open",
     kEncode,
     {{Call::OpenForReading, 1, Fault::Fail}},
     JobStatus::OpenFailed},
    {"encode: target size unknown",
     kEncode,
     {{Call::Identify, 1, Fault::Fail}},
     JobStatus::ReadFailed},
    {"encode: header read fails", kEncode, {{Call::Read, 1, Fault::Fail}}, JobStatus::ReadFailed},
    {"encode: header read short", kEncode, {{Call::Read, 1, Fault::Short}}, JobStatus::ReadFailed},
    {"encode: first read fails", kEncode, {{Call::Read, 2, Fault::Fail}}, JobStatus::ReadFailed},
    {"encode: last read fails", kEncode, {{Call::Read, 3, Fault::Fail}}, JobStatus::ReadFailed},
    {"encode: short read before the end",
     kEncode,
     {{Call::Read, 2, Fault::Short}},
     JobStatus::ReadFailed},
    {"encode: no random bytes for the header",
     kEncode,
     {{Call::FillRandom, 1, Fault::Fail}},
     JobStatus::WriteFailed},
    {"encode: first write fails", kEncode, {{Call::Write, 1, Fault::Fail}}, JobStatus::WriteFailed},
    {"encode: first write short",
     kEncode,
     {{Call::Write, 1, Fault::Short}},
     JobStatus::WriteFailed},
    {"encode: last write fails", kEncode, {{Call::Write, 2, Fault::Fail}}, JobStatus::WriteFailed},
    {"encode: last write short", kEncode, {{Call::Write, 2, Fault::Short}}, JobStatus::WriteFailed},
    {"encode: header written last fails",
     kEncode,
     {{Call::WriteAt, 1, Fault::Fail}},
     JobStatus::WriteFailed},
    {"encode: flush fails", kEncode, {{Call::Flush, 1, Fault::Fail}}, JobStatus::WriteFailed},
#ifdef KARVEL_HAVE_O_TMPFILE
    {"encode: no name for the result",
     kEncode,
     {{Call::Name, 1, Fault::Fail}},
     JobStatus::ReplaceFailed},
#endif
    {"encode: protection not copied",
     kEncode,
     {{Call::CopyProtection, 1, Fault::Fail}},
     JobStatus::WriteFailed},
    {"encode: attributes not carried",
     kEncode,
     {{Call::CopyAttributes, 1, Fault::Fail}},
     JobStatus::WriteFailed},
    {"encode: target gone before the move",
     kEncode,
     {{Call::IdentifyPath, 2, Fault::Fail}},
     JobStatus::TargetChanged},
    {"encode: no temporary name fits",
     kEncode,
     {kNamedTemporaryFile,
      {Call::CreateNew, 1, Fault::NameTooLong},
      {Call::CreateNew, 2, Fault::NameTooLong}},
     JobStatus::PathTooLong},
    {"encode: move fails", kEncode, {{Call::Move, 1, Fault::Fail}}, JobStatus::ReplaceFailed},

    {"decode: target will not open",
     kDecode,
     {{Call::OpenForReading, 1, Fault::Fail}},
     JobStatus::OpenFailed},
    {"decode: target size unknown",
     kDecode,
     {{Call::Identify, 1, Fault::Fail}},
     JobStatus::ReadFailed},
    {"decode: header read fails", kDecode, {{Call::Read, 1, Fault::Fail}}, JobStatus::ReadFailed},
    {"decode: header read short", kDecode, {{Call::Read, 1, Fault::Short}}, JobStatus::ReadFailed},
    {"decode: content read fails", kDecode, {{Call::Read, 2, Fault::Fail}}, JobStatus::ReadFailed},
    {"decode: content read short", kDecode, {{Call::Read, 2, Fault::Short}}, JobStatus::ReadFailed},
    {"decode: last read fails", kDecode, {{Call::Read, 3, Fault::Fail}}, JobStatus::ReadFailed},
    {"decode: write fails", kDecode, {{Call::Write, 1, Fault::Fail}}, JobStatus::WriteFailed},
    {"decode: last write short", kDecode, {{Call::Write, 2, Fault::Short}}, JobStatus::WriteFailed},
    {"decode: flush fails", kDecode, {{Call::Flush, 1, Fault::Fail}}, JobStatus::WriteFailed},
#ifdef KARVEL_HAVE_O_TMPFILE
    {"decode: no name for the result",
     kDecode,
     {{Call::Name, 1, Fault::Fail}},
     JobStatus::ReplaceFailed},
#endif
    {"decode: protection not copied",
     kDecode,
     {{Call::CopyProtection, 1, Fault::Fail}},
     JobStatus::WriteFailed},
    {"decode: attributes not carried",
     kDecode,
     {{Call::CopyAttributes, 1, Fault::Fail}},
     JobStatus::WriteFailed},
    {"decode: target gone before the move",
     kDecode,
     {{Call::IdentifyPath, 2, Fault::Fail}},
     JobStatus::TargetChanged},
    {"decode: no temporary name fits",
     kDecode,
     {kNamedTemporaryFile,
      {Call::CreateNew, 1, Fault::NameTooLong},
      {Call::CreateNew, 2, Fault::NameTooLong}},
     JobStatus::PathTooLong},
    {"decode: move fails", kDecode, {{Call::Move, 1, Fault::Fail}}, JobStatus::ReplaceFailed},

};

// The system's error of the last planned fault, where the status says that a call failed; none
// where the status says it all, or where no call failed (a short read or write).
int ExpectedCause(const InjectedFault& fault) {
  // Only these four statuses come from a failed system call; the others, such as TargetChanged and
  // PathTooLong, explain themselves and carry no system error.
  switch (fault.expected) {
    case JobStatus::OpenFailed:
    case JobStatus::ReadFailed:
    case JobStatus::WriteFailed:
    case JobStatus::ReplaceFailed:
      // The error is taken from the last plan, because earlier plans such as kNamedTemporaryFile
      // only steer the job toward the call that finally fails.
      return InjectedError(fault.plans.back().call, fault.plans.back().fault);
    default:
      return 0;
  }
}

TEST(TransformFailure, InjectedFaultsLeaveEverythingAsItWasAndSayWhy) {
  for (const InjectedFault& fault : kInjectedFaults) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(fault.name) + (inPlace ? ", in place" : ", over an old output"));
      Scene scene(fault.operation, kPassphrase, kTargetSize);
      const auto before = Snapshot(scene.folder.Path());
      FaultyFileServices files(fault.plans);
      // The job is built here rather than through RunJob so its outcome can still be read once the
      // run is over.
      EncodingJob job;
      ASSERT_EQ(job.SetPassphrase(kPassphrase), JobStatus::Ok);
      ASSERT_EQ(job.SetTargetPath(scene.folder["target"].c_str()), JobStatus::Ok);
      ASSERT_EQ(job.SetOutputPath(inPlace ? "" : scene.folder["old"].c_str()), JobStatus::Ok);
      EXPECT_EQ(fault.operation(job, files), fault.expected);
      // The system error recorded in the outcome must be the one the injected fault produced, or 0
      // where ExpectedCause says there is none.
      EXPECT_EQ(job.outcome.systemError, ExpectedCause(fault));
      // AllStruck requires every planned fault to have been reached, so a plan numbered past the
      // calls the job makes fails the test instead of passing unused.
      EXPECT_TRUE(files.AllStruck());
      EXPECT_EQ(Snapshot(scene.folder.Path()), before);
    }
  }
}

// Beside the target it is the target's folder that fails; beside another output, the output's.
TEST(TransformFailure, TemporaryFileNotCreatedLeavesEverythingAsItWas) {
  for (const NamedOperation& op : kTransforms) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(op.name) + (inPlace ? " in place" : " to an old output"));
      Scene scene(op.operation, kPassphrase, kTargetSize);
      const auto before = Snapshot(scene.folder.Path());
      // Forcing named temporary files first makes the CreateNew failure reachable on every system.
      FaultyFileServices files({kNamedTemporaryFile, {Call::CreateNew, 1, Fault::Fail}});
      EXPECT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"],
                       inPlace ? "" : scene.folder["old"], files),
                inPlace ? JobStatus::OpenFailed : JobStatus::ReplaceFailed);
      EXPECT_TRUE(files.AllStruck());
      EXPECT_EQ(Snapshot(scene.folder.Path()), before);
    }
  }
}

TEST(TransformFailure, ShortTemporaryNameWhenNoneFitsBesideTheOutput) {
  for (const NamedOperation& op : kTransforms) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(op.name) + (inPlace ? " in place" : " over an old output"));
      Scene scene(op.operation, kPassphrase, kTargetSize);
      // karvel.tmp is taken beforehand, so the short fallback name has to be numbered as well.
      WriteBytes(scene.folder["karvel.tmp"], Pattern(10, 5));
      auto expected = Snapshot(scene.folder.Path());
      std::vector<std::string> during;
      // The first CreateNew beside the output reports a name too long; the callback at the first
      // Flush records the folder while the result is still being written.
      FaultyFileServices files(
          {kNamedTemporaryFile,
           {Call::CreateNew, 1, Fault::NameTooLong},
           {Call::Flush, 1, Fault::Interject, [&] { during = scene.folder.Names(); }}});
      ASSERT_EQ(RunJob(op.operation, kPassphrase, scene.folder["target"],
                       inPlace ? "" : scene.folder["old"], files),
                JobStatus::Ok);
      EXPECT_TRUE(files.AllStruck());
      // During the write, the short fallback file karvel.1.tmp sits beside the karvel.tmp that was
      // already there, and no other temporary file exists.
      EXPECT_EQ(during, (std::vector<std::string>{"karvel.1.tmp", "karvel.tmp", "old", "target"}));
      expected[inPlace ? "target" : "old"] = scene.Expected(op.operation);
      // Afterwards only the output has changed, and the karvel.tmp that was placed beforehand is
      // left alone.
      EXPECT_TRUE(SameFiles(Snapshot(scene.folder.Path()), expected));
    }
  }
}

TEST(TransformFailure, FailedCloseOfTheTargetLosesNothing) {
  Scene scene(kEncode, kPassphrase, kTargetSize);
  // Fails the first Close; the job must still return Ok and write the complete expected encoding
  // to the output.
  FaultyFileServices files({{Call::Close, 1, Fault::Fail}});
  ASSERT_EQ(RunJob(kEncode, kPassphrase, scene.folder["target"], scene.folder["out"], files),
            JobStatus::Ok);
  EXPECT_TRUE(SameEncoding(ReadBytes(scene.folder["out"]), scene.Expected(kEncode)));
}

}  // namespace
}  // namespace karvel
