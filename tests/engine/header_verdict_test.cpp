// Every kind of file and every kind of damage to its header, through each
// reader of a header: Probe, Decode and the stream's decode all answer as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/encoding_job.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run_job.h"
#include "tests/support/test_files.h"
#include "tests/support/vector_files.h"

namespace karvel {
namespace {

const std::string kPassphrase = "Passphrase-16chr";

// The first file of a vectors file, encoded by a version of this program that is gone, and its
// passphrase.
Bytes OlderVersionFile(const char* path, std::string* passphrase) {
  const std::vector<Vector> vectors = LoadVectors(path);
  if (vectors.empty()) {
    ADD_FAILURE() << "no vector in " << path;
    return {};
  }
  *passphrase = vectors.front().passphrase;
  return vectors.front().encoded;
}

Bytes EncodedHere(const Bytes& plain) {
  ScratchFolder folder;
  WriteBytes(folder["plain"], plain);
  EXPECT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, folder["plain"], folder["encoded"]),
            JobStatus::Ok);
  return ReadBytes(folder["encoded"]);
}

// kPassphrase with one character changed where the signature's draws never look.
std::string SlipTheSignatureMisses(const Bytes& olderFile) {
  for (size_t at = 0; at < kPassphrase.size(); ++at) {
    std::string slip = kPassphrase;
    slip[at] ^= 0x01;
    Bytes plain;
    if (ReferenceDecode(slip, olderFile, &plain)) return slip;
  }
  ADD_FAILURE() << "the signature sees every character";
  return kPassphrase;
}

// Probe lets a damaged file through to the decode that says what is wrong with it.
JobStatus ProbeStatus(JobStatus decoded) {
  return decoded == JobStatus::Damaged ? JobStatus::Ok : decoded;
}

struct HeaderCase {
  const char* name;
  Bytes file;
  std::string passphrase;
  HeaderAnswer expected;  // the decodes'
};

// Each kind of file, and each kind of damage to its header.
std::vector<HeaderCase> HeaderCases() {
  const Bytes plain = Pattern(3000, 31);
  const Bytes here = EncodedHere(plain);
  const Bytes older = ReferenceEncode(kPassphrase, plain);
  std::string passphrase1, passphrase2;
  const Bytes version1 = OlderVersionFile(KARVEL_RECORD_V1_VECTORS, &passphrase1);
  const Bytes version2 = OlderVersionFile(KARVEL_RECORD_V2_VECTORS, &passphrase2);
  const std::string slip = SlipTheSignatureMisses(older);
  auto changed = [](Bytes file, size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) file[at] ^= 0x5a;
    return file;
  };
  auto cut = [](const Bytes& file, size_t size) {
    return Bytes(file.begin(), file.begin() + size);
  };
  const HeaderAnswer opensChecked = {JobStatus::Ok, true, false};
  const HeaderAnswer opensUnchecked = {JobStatus::Ok, false, false};
  const HeaderAnswer repaired = {JobStatus::Ok, true, true};
  const HeaderAnswer elsewhere = {JobStatus::HeaderMismatch, true, false};
  const HeaderAnswer notHere = {JobStatus::HeaderMismatch, false, false};
  const HeaderAnswer damagedWithRecord = {JobStatus::Damaged, true, false};
  const HeaderAnswer damaged = {JobStatus::Damaged, false, false};

  return {
      {"this version's file", here, kPassphrase, opensChecked},
      {"this version's file, passphrase repeated", here, kPassphrase + kPassphrase, opensChecked},
      {"version 2 file", version2, passphrase2, opensChecked},
      {"version 1 file", version1, passphrase1, opensChecked},
      {"older file without a record", older, kPassphrase, opensUnchecked},
      {"not encoded", plain, kPassphrase, notHere},
      {"shorter than the signature", cut(here, 20), kPassphrase, notHere},
      {"this version's file cut in its record", cut(here, 127), kPassphrase, damagedWithRecord},
      {"older file cut in its header", cut(older, 60), kPassphrase, damaged},
      {"signature byte changed", changed(here, 7, 8), kPassphrase, repaired},
      {"16 record bytes changed", changed(here, 100, 116), kPassphrase, repaired},
      {"record beyond correction", changed(here, 26, 61), kPassphrase, damaged},
      {"both copies of version 2 changed", changed(changed(version2, 50, 51), 100, 101),
       passphrase2, damaged},
      {"another passphrase", here, kPassphrase + "!", elsewhere},
      {"another passphrase, version 1", version1, passphrase1 + "!", elsewhere},
      {"slip the signature misses", here, slip, elsewhere},
      {"slip the signature misses, no record", older, slip, opensUnchecked},
  };
}

TEST(HeaderVerdict, ProbeDecodeAndTheStreamAnswerAlike) {
  for (const HeaderCase& test : HeaderCases()) {
    SCOPED_TRACE(test.name);
    ScratchFolder folder;
    WriteBytes(folder["target"], test.file);
    const HeaderAnswer probed = ProbeAnswer(test.passphrase, folder["target"]);
    const HeaderAnswer decoded = DecodeAnswer(test.passphrase, folder["target"], folder["decoded"]);
    const HeaderAnswer streamed = StreamDecodeAnswer(test.passphrase, folder["target"]);
    EXPECT_EQ(probed.status, ProbeStatus(test.expected.status));
    EXPECT_EQ(probed.recordFound, test.expected.recordFound);
    EXPECT_EQ(probed.headerRepaired, test.expected.headerRepaired);
    for (const HeaderAnswer& answer : {decoded, streamed}) {
      EXPECT_EQ(answer.status, test.expected.status);
      EXPECT_EQ(answer.recordFound, test.expected.recordFound);
      EXPECT_EQ(answer.headerRepaired, test.expected.headerRepaired);
    }
    EXPECT_TRUE(ReadBytes(folder["target"]) == test.file);
  }
}

// Called without Probe, as any program linking the engine may call it, Encode refuses what Probe
// finds encoded under the passphrase, damaged or cut ones too, and leaves everything as it was.
TEST(HeaderVerdict, EncodeRefusesWhatProbeFindsEncoded) {
  for (const HeaderCase& test : HeaderCases()) {
    SCOPED_TRACE(test.name);
    ScratchFolder folder;
    WriteBytes(folder["target"], test.file);
    const bool encoded = ProbeStatus(test.expected.status) == JobStatus::Ok;
    EXPECT_EQ(RunJob(&EncodingJob::Encode, test.passphrase, folder["target"], folder["encoded"]),
              encoded ? JobStatus::AlreadyEncoded : JobStatus::Ok);
    EXPECT_TRUE(ReadBytes(folder["target"]) == test.file);
    const std::vector<std::string> left = encoded ? std::vector<std::string>{"target"}
                                                  : std::vector<std::string>{"encoded", "target"};
    EXPECT_EQ(folder.Names(), left);
  }
}

TEST(HeaderVerdict, EncodingTwiceInPlaceWithoutACheckIsRefused) {
  ScratchFolder folder;
  WriteBytes(folder["target"], Pattern(5000, 7));
  ASSERT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, folder["target"], ""), JobStatus::Ok);
  const Bytes once = ReadBytes(folder["target"]);
  EXPECT_EQ(RunJob(&EncodingJob::Encode, kPassphrase, folder["target"], ""),
            JobStatus::AlreadyEncoded);
  EXPECT_TRUE(ReadBytes(folder["target"]) == once);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"target"}));
}

}  // namespace
}  // namespace karvel
