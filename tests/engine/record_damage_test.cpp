// Files this version writes, with their header damaged: changes in the
// record's bytes are corrected, and a damaged signature under the passphrase
// the record confirms decodes, while no damage turns a file into an older
// one that decodes unchecked, or into other content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/encoding_job.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run_job.h"
#include "tests/support/test_files.h"

namespace karvel {
namespace {

namespace fs = std::filesystem;

// Each byte lies in [low, high], both ends included, picked by taking the generator's value modulo
// the range's width.
Bytes RandomBytes(std::mt19937& random, size_t size, unsigned char low, unsigned char high) {
  Bytes bytes(size);
  for (unsigned char& byte : bytes)
    byte = static_cast<unsigned char>(low + random() % (high - low + 1));
  return bytes;
}

// 2,000 files, each with 1 to 8 bytes of its header's free bytes changed, scattered or in one
// run: every one is corrected, decodes to its own content and says its header was damaged.
TEST(RecordDamage, EveryChangeOfUpToEightFreeHeaderBytesIsCorrected) {
  ScratchFolder folder;
  // A fixed seed makes every run test the same files and damage.
  std::mt19937 random(20261213);
  size_t right = 0, older = 0, otherContent = 0, refused = 0, noted = 0;
  for (int file = 0; file < 2000; ++file) {
    // Plain sizes run from 0 to 1499, so empty content is included.
    const Bytes plain = RandomBytes(random, random() % 1500, 0, 255);
    // Passphrases are 1 to 40 characters, each between '!' and '~'.
    const Bytes typed = RandomBytes(random, 1 + random() % 40, '!', '~');
    const std::string passphrase(typed.begin(), typed.end());
    WriteBytes(folder["plain"], plain);
    ASSERT_EQ(RunJob(kEncode, passphrase, folder["plain"], folder["encoded"]), JobStatus::Ok);
    Bytes encoded = ReadBytes(folder["encoded"]);
    const size_t count = 1 + random() % 8;
    std::vector<size_t> positions;
    if (random() % 2 == 0) {
      // The largest start is kFreeHeaderEnd minus count, so the run never passes the free bytes'
      // end.
      const size_t begin =
          kFreeHeaderBegin + random() % (kFreeHeaderEnd - kFreeHeaderBegin - count + 1);
      for (size_t at = begin; at < begin + count; ++at) positions.push_back(at);
    } else {
      std::vector<size_t> all(kFreeHeaderEnd - kFreeHeaderBegin);
      std::iota(all.begin(), all.end(), kFreeHeaderBegin);
      // Shuffling all free positions and keeping the first count gives distinct, scattered bytes.
      std::shuffle(all.begin(), all.end(), random);
      positions.assign(all.begin(), all.begin() + count);
    }
    // XOR with 1 to 255 is never zero, so every chosen byte really changes.
    for (size_t at : positions) encoded[at] ^= static_cast<unsigned char>(1 + random() % 255);
    WriteBytes(folder["encoded"], encoded);
    const HeaderAnswer decoded = DecodeAnswer(passphrase, folder["encoded"], folder["decoded"]);
    // A file whose record is not found would be read as an older format.
    older += !decoded.recordFound;
    if (decoded.status != JobStatus::Ok) {
      ++refused;
    } else if (ReadBytes(folder["decoded"]) == plain) {
      ++right;
      noted += decoded.headerRepaired;
    } else {
      ++otherContent;
    }
    // Both files are removed so that the next file's encode and decode start without them.
    fs::remove(folder["decoded"]);
    fs::remove(folder["encoded"]);
  }
  std::printf(
      "2000 files, 1 to 8 free header bytes changed: %zu decoded right (%zu said the "
      "header was damaged), %zu refused, %zu read as older, %zu decoded to other "
      "content\n",
      right, noted, refused, older, otherContent);
  EXPECT_EQ(older, 0u);
  EXPECT_EQ(otherContent, 0u);
  EXPECT_EQ(right, 2000u);
  EXPECT_EQ(noted, 2000u);
}

// One kind of damage to a file, and what probing and decoding must answer for it.
struct HeaderChange {
  const char* name;
  std::vector<size_t> bytes;  // header bytes changed
  bool contentByte;           // a content byte changed as well
  bool otherPassphrase;       // decoded under a passphrase the file was not encoded under
  JobStatus expected;         // from the probe, Ok or HeaderMismatch, and from decoding
  bool repaired;              // the decode says the header was damaged
};

std::vector<size_t> Range(size_t begin, size_t end) {
  std::vector<size_t> bytes(end - begin);
  std::iota(bytes.begin(), bytes.end(), begin);
  return bytes;
}

// a is taken by value, so the caller's vector is left unchanged.
std::vector<size_t> Joined(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes 0 to 25 are signature bytes, and the other numbered bytes lie among the free header bytes.
// Once a content byte is changed, the decode must answer Damaged even though the header can be
// repaired. Under a changed passphrase, even a lone header change must answer HeaderMismatch and
// be neither repaired nor decoded.
const HeaderChange kHeaderChanges[] = {
    {"nothing", {}, false, false, JobStatus::Ok, false},
    {"bytes 26, 71 and 120", {26, 71, 120}, false, false, JobStatus::Ok, true},
    {"bytes 26, 71 and 120 and a content byte",
     {26, 71, 120},
     true,
     false,
     JobStatus::Damaged,
     false},
    {"a run of 16 free bytes", Range(60, 76), false, false, JobStatus::Ok, true},
    {"a run of 16 free bytes and a content byte", Range(60, 76), true, false, JobStatus::Damaged,
     false},
    {"a signature byte", {5}, false, false, JobStatus::Ok, true},
    {"a signature byte and a content byte", {5}, true, false, JobStatus::Damaged, false},
    {"every signature byte", Range(0, 26), false, false, JobStatus::Ok, true},
    {"a signature byte and 16 free bytes", Joined({3}, Range(100, 116)), false, false,
     JobStatus::Ok, true},
    {"a signature byte under another passphrase",
     {5},
     false,
     true,
     JobStatus::HeaderMismatch,
     false},
    {"bytes 26, 71 and 120 under another passphrase",
     {26, 71, 120},
     false,
     true,
     JobStatus::HeaderMismatch,
     false},
};

TEST(RecordDamage, ADamagedHeaderDecodesOnlyToItsOwnContent) {
  // A short passphrase and one of 16 characters.
  for (const std::string passphrase : {"abc", "Passphrase-16chr"}) {
    const Bytes plain = Pattern(5000, 30);
    ScratchFolder folder;
    WriteBytes(folder["plain"], plain);
    ASSERT_EQ(RunJob(kEncode, passphrase, folder["plain"], folder["encoded"]), JobStatus::Ok);
    const Bytes whole = ReadBytes(folder["encoded"]);
    for (const HeaderChange& change : kHeaderChanges) {
      SCOPED_TRACE(passphrase + ", " + change.name);
      Bytes damaged = whole;
      // XOR with 0x5a changes every chosen byte.
      for (size_t at : change.bytes) damaged[at] ^= 0x5a;
      if (change.contentByte) damaged[kHeaderSize + 1234] ^= 0x01;
      // Appending "?" gives a passphrase the file was not encoded under.
      const std::string used = change.otherPassphrase ? passphrase + "?" : passphrase;
      WriteBytes(folder["damaged"], damaged);

      EXPECT_EQ(
          RunJob(&EncodingJob::Probe, used, folder["damaged"], ""),
          change.expected == JobStatus::HeaderMismatch ? JobStatus::HeaderMismatch : JobStatus::Ok);
      const HeaderAnswer checked = StreamDecodeAnswer(used, folder["damaged"]);
      EXPECT_EQ(checked.status, change.expected);
      EXPECT_TRUE(checked.recordFound);
      // The repair flag counts only when the answer is Ok.
      EXPECT_EQ(checked.status == JobStatus::Ok && checked.headerRepaired, change.repaired);

      const HeaderAnswer decoded = DecodeAnswer(used, folder["damaged"], folder["decoded"]);
      EXPECT_EQ(decoded.status, change.expected);
      EXPECT_EQ(decoded.status == JobStatus::Ok && decoded.headerRepaired, change.repaired);
      if (decoded.status == JobStatus::Ok) {
        EXPECT_TRUE(ReadBytes(folder["decoded"]) == plain);
      }
      fs::remove(folder["decoded"]);

      // Decoding in place must leave the damaged file as it was on failure, and replace it with
      // the plain content on success.
      const HeaderAnswer inPlace = DecodeAnswer(used, folder["damaged"], "");
      EXPECT_EQ(inPlace.status, change.expected);
      EXPECT_TRUE(ReadBytes(folder["damaged"]) ==
                  (change.expected == JobStatus::Ok ? plain : damaged));
      // No other file may be left in the folder, whatever the answer.
      EXPECT_EQ(folder.Names(), (std::vector<std::string>{"damaged", "encoded", "plain"}));
    }
  }
}

}  // namespace
}  // namespace karvel
