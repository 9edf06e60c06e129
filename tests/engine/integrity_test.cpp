// Files this version writes check the whole passphrase and the whole content
// through the record in their header's free bytes, which survives damage to
// part of itself; files without one decode as they always have, except that
// an in-place decode that may be garbage keeps the encoded file, in the trash
// or beside the result, instead of destroying it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "engine/encoding_job.h"
#include "engine/format/header_record.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/run_job.h"
#include "tests/support/test_files.h"
#include "tests/support/test_trash.h"

namespace karvel {
namespace {

namespace fs = std::filesystem;

// The passphrase positions the first draws after seed select, by the generator's rule written
// out again here rather than taken from the engine.
std::set<size_t> DrawnPositions(int seed, size_t draws, size_t length) {
  // A set, so a position drawn several times counts once, and iteration runs in ascending order.
  std::set<size_t> positions;
  int state = seed;
  for (size_t i = 0; i < draws; ++i) {
    // The same rule as in format_test: state stays within 0..32767.
    state = (state * 107 + 1013) % 32768;
    // The position a draw picks is the state modulo the passphrase length.
    positions.insert(static_cast<size_t>(state) % length);
  }
  return positions;
}

// The first position the content uses that the signature's 26 draws never see; length if none.
size_t UncheckedPosition(size_t length) {
  // Positions the 26 signature draws from seed 7 see. Only these characters can be checked without
  // a record.
  const std::set<size_t> seen = DrawnPositions(7, 26, length);
  // Because the set iterates in ascending order, this returns the smallest content position the
  // signature misses, not the one drawn first.
  for (size_t position : DrawnPositions(13, 16384, length)) {
    if (seen.count(position) == 0) return position;
  }
  return length;
}

// Recomputes, for every length up to 127, whether content draws use a character the signature
// never sees, and compares the result with the engine's SignatureMissesContentCharacters.
TEST(HeaderRecord, SignatureSeesEveryContentCharacterOnlyForSevenLengths) {
  std::vector<size_t> fullySeen;
  for (size_t length = 1; length <= 127; ++length) {
    bool missed = UncheckedPosition(length) < length;
    EXPECT_EQ(SignatureMissesContentCharacters(length), missed) << length;
    if (!missed) fullySeen.push_back(length);
  }
  // Only these seven lengths have every content character checked by the signature alone.
  EXPECT_EQ(fullySeen, (std::vector<size_t>{1, 2, 3, 5, 6, 7, 10}));
}

// Fixture over one scratch folder. Its Run defaults to an in-place job when no output name is
// given.
class Integrity : public ::testing::Test {
 protected:
  JobStatus Run(JobCall operation, const std::string& passphrase, const std::string& target,
                const std::string& output = "") {
    return RunJob(operation, passphrase, folder_[target], output.empty() ? "" : folder_[output]);
  }
  Bytes Read(const std::string& name) { return ReadBytes(folder_[name]); }
  void Write(const std::string& name, const Bytes& bytes) { WriteBytes(folder_[name], bytes); }
  std::vector<std::string> Names() { return folder_.Names(); }

  // Plain content encoded by the engine under passphrase, as "encoded".
  Bytes EncodeWithRecord(const std::string& passphrase, const Bytes& plain) {
    // The content is written under "plain" and encoded to "encoded", overwriting any earlier
    // "encoded".
    Write("plain", plain);
    EXPECT_EQ(Run(kEncode, passphrase, "plain", "encoded"), JobStatus::Ok);
    // Removes the plain file, so Names() afterwards lists only the encoded file and whatever the
    // test adds.
    fs::remove(folder_["plain"]);
    return Read("encoded");
  }

  ScratchFolder folder_;
};

TEST_F(Integrity, EveryReaderOfTheFormatReadsWhatThisVersionWrites) {
  // Empty content, one byte, and content well past one chunk.
  for (size_t size : {0, 1, 300000}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(size, 1);
    const Bytes encoded = EncodeWithRecord("compatible", plain);
    ASSERT_EQ(encoded.size(), size + kHeaderSize);
    Bytes read;
    // The reference decoder still reads the engine's file, record included, back to the plain
    // content.
    ASSERT_TRUE(ReferenceDecode("compatible", encoded, &read));
    EXPECT_TRUE(read == plain);
    EXPECT_TRUE(SameEncoding(encoded, ReferenceEncode("compatible", plain)));
  }
}

TEST_F(Integrity, FilesWithAnyBytesInTheFreeHeaderBytesDecodeAsBefore) {
  const Bytes plain = Pattern(5000, 2);
  const Bytes reference = ReferenceEncode("other writer", plain);
  const Bytes random = Pattern(kFreeHeaderEnd, 3);
  // Zero, 0xff and, for -1, pattern bytes stand for three kinds of filler another writer might
  // leave.
  for (int filler : {0, 0xff, -1}) {
    SCOPED_TRACE(filler);
    Bytes encoded = reference;
    // Filler bytes as another writer would leave them before scrambling.
    for (size_t i = kFreeHeaderBegin; i < kFreeHeaderEnd; ++i) {
      // XOR onto the reference file, which scrambled zero filler, gives the scrambled form of the
      // chosen filler.
      encoded[i] ^= filler < 0 ? random[i] : static_cast<unsigned char>(filler);
    }
    Write("encoded", encoded);
    // Such bytes are not mistaken for a damaged record: Probe and Decode behave as for any older
    // file.
    EXPECT_EQ(Run(&EncodingJob::Probe, "other writer", "encoded"), JobStatus::Ok);
    ASSERT_EQ(Run(kDecode, "other writer", "encoded", "decoded"), JobStatus::Ok);
    EXPECT_TRUE(Read("decoded") == plain);
  }
}

TEST_F(Integrity, NoPassphraseCharacterStandsInTheFreeHeaderBytes) {
  const Bytes plain = Pattern(1000, 4);
  const Bytes first = EncodeWithRecord("Passphrase-16chr", plain);
  const Bytes second = EncodeWithRecord("Passphrase-16chr", plain);
  // Zero filler scrambles to the passphrase's own characters, as the reference writes it.
  const Bytes clear = ReferenceEncode("Passphrase-16chr", plain);
  size_t inClear = 0, repeated = 0;
  for (size_t i = kFreeHeaderBegin; i < kFreeHeaderEnd; ++i) {
    inClear += first[i] == clear[i];
    repeated += first[i] == second[i];
  }
  // Fewer than 10 equal bytes allows chance matches. A larger count would mean passphrase
  // characters appear in the free bytes.
  EXPECT_LT(inClear, 10u);
  // Two encodings of the same content must differ in their free bytes, so each write brings fresh
  // random bytes.
  EXPECT_LT(repeated, 10u);
}

TEST_F(Integrity, OneSlippedCharacterTheSignatureNeverSeesIsRefused) {
  // Lengths chosen outside the seven the signature fully sees, so UncheckedPosition finds a
  // character it misses.
  for (size_t length : {4, 8, 9, 12, 16, 33, 64, 127}) {
    std::string passphrase;
    // Lowercase letters only, so setting 'Z' always changes the character.
    for (size_t i = 0; i < length; ++i) passphrase += static_cast<char>('a' + i % 26);
    const size_t position = UncheckedPosition(length);
    ASSERT_LT(position, length);
    std::string slip = passphrase;
    slip[position] = slip[position] == 'Z' ? 'Y' : 'Z';
    SCOPED_TRACE(slip);
    const Bytes plain = Pattern(20000, 5);
    const Bytes encoded = EncodeWithRecord(passphrase, plain);

    // The signature alone would accept this slip; the record's check makes Probe refuse it.
    EXPECT_EQ(Run(&EncodingJob::Probe, slip, "encoded"), JobStatus::HeaderMismatch);
    EXPECT_EQ(Run(kDecode, slip, "encoded", "decoded"), JobStatus::HeaderMismatch);
    // An in-place decode under the slip is refused too, and the encoded file stays as it was.
    EXPECT_EQ(Run(kDecode, slip, "encoded"), JobStatus::HeaderMismatch);
    EXPECT_EQ(Names(), std::vector<std::string>{"encoded"});
    EXPECT_TRUE(Read("encoded") == encoded);

    // Under the right passphrase the in-place decode succeeds and replaces the file with plain
    // content.
    ASSERT_EQ(Run(kDecode, passphrase, "encoded"), JobStatus::Ok);
    EXPECT_TRUE(Read("encoded") == plain);
    // Clears the folder so the next length starts with only its own file.
    fs::remove(folder_["encoded"]);
  }
}

// One target and passphrase, with the status and recordFound a job should report.
struct RecordShown {
  const char* name;
  const char* target;
  const char* passphrase;
  JobStatus expected;
  bool recordFound;
};

// Only a record tells a file encoded under another passphrase from one never encoded.
TEST_F(Integrity, ProbeAndDecodeSayWhetherTheTargetCarriesARecord) {
  // 8 is not among the seven fully seen lengths, so UncheckedPosition(8) is below 8.
  const std::string passphrase = "abcdefgh";  // eight: the signature misses one character
  std::string slip = passphrase;
  slip[UncheckedPosition(passphrase.size())] = 'Z';
  // Without a record, another passphrase and a file never encoded give the same mismatch;
  // recordFound alone tells the cases apart.
  const RecordShown cases[] = {
      {"record, right passphrase", "recorded", "abcdefgh", JobStatus::Ok, true},
      {"record, another passphrase", "recorded", "other words", JobStatus::HeaderMismatch, true},
      {"record, a slip the signature misses", "recorded", slip.c_str(), JobStatus::HeaderMismatch,
       true},
      {"older file, another passphrase", "older", "other words", JobStatus::HeaderMismatch, false},
      {"never encoded", "plain", "abcdefgh", JobStatus::HeaderMismatch, false},
  };
  const Bytes plain = Pattern(3000, 9);
  EncodeWithRecord(passphrase, plain);
  // Moved aside, because the next EncodeWithRecord call would overwrite "encoded".
  fs::rename(folder_["encoded"], folder_["recorded"]);
  Write("older", ReferenceEncode(passphrase, plain));
  Write("plain", plain);
  for (const RecordShown& c : cases) {
    // Two of kOperations, each run on a fresh EncodingJob so no outcome carries over from an
    // earlier run.
    for (const NamedOperation& op : {kOperations[0], kOperations[2]}) {
      SCOPED_TRACE(std::string(c.name) + ", " + op.name);
      EncodingJob job;
      ASSERT_EQ(job.SetPassphrase(c.passphrase), JobStatus::Ok);
      ASSERT_EQ(job.SetTargetPath(folder_[c.target].c_str()), JobStatus::Ok);
      ASSERT_EQ(job.SetOutputPath(folder_["decoded"].c_str()), JobStatus::Ok);
      EXPECT_EQ(op.operation(job, SystemFileServices()), c.expected);
      EXPECT_EQ(job.outcome.recordFound, c.recordFound);
      // The refusals come from the file's contents, not from a failed system call.
      EXPECT_EQ(job.outcome.systemError, 0);
      // Removes any output an Ok decode wrote, so it cannot affect the next run.
      fs::remove(folder_["decoded"]);
    }
  }
}

// A named change applied to a copy of a whole encoded file.
struct Damage {
  const char* name;
  void (*apply)(Bytes& file);
};

// With 300000 content bytes, the middle cut keeps 128 + 300000 / 2 = 150128 bytes. The other
// changes cut to the header, drop or add one byte, or flip one bit.
const Damage kDamages[] = {
    {"cut in the middle", [](Bytes& file) { file.resize(kHeaderSize + (file.size() - 128) / 2); }},
    {"cut to the header", [](Bytes& file) { file.resize(kHeaderSize); }},
    {"last byte cut", [](Bytes& file) { file.pop_back(); }},
    {"byte added", [](Bytes& file) { file.push_back(0); }},
    {"bit flipped in the first chunk", [](Bytes& file) { file[kHeaderSize + 1000] ^= 0x10; }},
    {"bit flipped in the last byte", [](Bytes& file) { file.back() ^= 0x01; }},
};

TEST_F(Integrity, DamagedContentIsRefusedAndNothingIsWritten) {
  const Bytes plain = Pattern(300000, 6);
  const Bytes whole = EncodeWithRecord("damage", plain);
  for (const Damage& damage : kDamages) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(damage.name) + (inPlace ? ", in place" : ""));
      Bytes damaged = whole;
      damage.apply(damaged);
      Write("encoded", damaged);
      // Probe reads only the header, so content damage passes it; Decode is where the damage is
      // found.
      EXPECT_EQ(Run(&EncodingJob::Probe, "damage", "encoded"), JobStatus::Ok);
      // In place or to an output, Decode refuses, writes no output and leaves the encoded file as
      // it was.
      EXPECT_EQ(Run(kDecode, "damage", "encoded", inPlace ? "" : "decoded"), JobStatus::Damaged);
      EXPECT_EQ(Names(), std::vector<std::string>{"encoded"});
      EXPECT_TRUE(Read("encoded") == damaged);
    }
  }
}

TEST_F(Integrity, AChangedHeaderByteNeverGivesOtherContentThanThePlainFile) {
  const Bytes plain = Pattern(3000, 7);
  const Bytes whole = EncodeWithRecord("header bytes", plain);
  // One flipped bit at each free header byte in turn.
  for (size_t at = kFreeHeaderBegin; at < kFreeHeaderEnd; ++at) {
    SCOPED_TRACE(at);
    Bytes changed = whole;
    changed[at] ^= 0x01;
    Write("encoded", changed);
    // The code corrects it.
    ASSERT_EQ(Run(kDecode, "header bytes", "encoded", "decoded"), JobStatus::Ok);
    EXPECT_TRUE(Read("decoded") == plain);
  }
}

// Damage to the record's bytes together with damage to the content: a record corrected, or a tag
// that says a record was there, keeps the file from decoding unchecked.
struct RecordCase {
  const char* name;
  size_t begin;  // the run of header bytes changed, none when equal to end
  size_t end;
  bool cut;   // the content cut in half as well
  bool slip;  // decoded under a passphrase with a slip the signature never sees
  JobStatus expected;
};

// The byte runs cover the regions the case names give. Runs of 16 bytes with nothing else wrong
// are corrected. With a cut, every damaged record still leads to Damaged rather than to an
// unchecked decode. Under a slip, a corrected record still tells the mismatch, while a record
// beyond correction makes the file Damaged.
const RecordCase kRecordCases[] = {
    {"undamaged", 0, 0, false, false, JobStatus::Ok},
    {"passphrase slip", 0, 0, false, true, JobStatus::HeaderMismatch},
    {"cut alone", 0, 0, true, false, JobStatus::Damaged},
    {"the salt", 26, 27, true, false, JobStatus::Damaged},
    {"the salt's tag", 36, 37, true, false, JobStatus::Damaged},
    {"the sealed part", 50, 51, true, false, JobStatus::Damaged},
    {"the first lone tag's bytes", 74, 75, true, false, JobStatus::Damaged},
    {"the first lone tag", 80, 81, true, false, JobStatus::Damaged},
    {"the second lone tag's bytes", 85, 86, true, false, JobStatus::Damaged},
    {"the second lone tag", 93, 94, true, false, JobStatus::Damaged},
    {"the parity", 100, 101, true, false, JobStatus::Damaged},
    {"the last byte", 127, 128, true, false, JobStatus::Damaged},
    {"16 bytes, corrected", 30, 46, false, false, JobStatus::Ok},
    {"16 bytes of parity, corrected", 112, 128, false, false, JobStatus::Ok},
    {"16 bytes and the cut", 30, 46, true, false, JobStatus::Damaged},
    {"all of the sealed part", 39, 71, true, false, JobStatus::Damaged},
    {"all before the second lone tag's bytes", 26, 83, true, false, JobStatus::Damaged},
    {"all but the salt's tag", 39, 128, true, false, JobStatus::Damaged},
    {"from the first lone tag on", 78, 128, true, false, JobStatus::Damaged},
    {"all of the parity", 96, 128, true, false, JobStatus::Damaged},
    {"slip and a corrected record", 26, 42, false, true, JobStatus::HeaderMismatch},
    {"slip and a record beyond correction", 26, 71, false, true, JobStatus::Damaged},
};

TEST_F(Integrity, ARecordDamagedInOneRunStillRefusesACutFileAndASlip) {
  const std::string passphrase = "Passphrase-16chr";
  std::string slip = passphrase;
  // 16 is not among the fully seen lengths, so the slip lands on a character the signature misses.
  slip[UncheckedPosition(slip.size())] ^= 0x01;
  const Bytes plain = Pattern(4000, 12);
  const Bytes whole = EncodeWithRecord(passphrase, plain);
  for (const RecordCase& test : kRecordCases) {
    SCOPED_TRACE(test.name);
    Bytes damaged = whole;
    for (size_t at = test.begin; at < test.end; ++at) damaged[at] ^= 0xa5;
    // 4000 content bytes cut to 2000, leaving a file of 2128 bytes.
    if (test.cut) damaged.resize(kHeaderSize + plain.size() / 2);
    Write("encoded", damaged);
    EXPECT_EQ(Run(kDecode, test.slip ? slip : passphrase, "encoded", "decoded"), test.expected);
    if (test.expected == JobStatus::Ok) {
      EXPECT_TRUE(Read("decoded") == plain);
    } else {
      // Every refusal leaves the encoded file alone and creates no output.
      EXPECT_EQ(Names(), std::vector<std::string>{"encoded"});
    }
    // Removes the output of an Ok case before the next case.
    fs::remove(folder_["decoded"]);
  }
}

// What the table above shows through the engine for a few runs, for every run: a run of up to 16
// bytes is corrected, and a longer one is never taken for no record.
TEST_F(Integrity, EveryDamagedRunThatSparesATagLeavesTheRecordRecognisable) {
  const Bytes plain = Pattern(2000, 13);
  const Bytes whole = EncodeWithRecord("every run", plain);
  size_t runs = 0, corrected = 0;
  // Every run [begin, end) within the free header bytes. With those bytes at 26..127 there are 102
  // of them and 102*103/2 = 5253 runs.
  for (size_t begin = kFreeHeaderBegin; begin < kFreeHeaderEnd; ++begin) {
    for (size_t end = begin + 1; end <= kFreeHeaderEnd; ++end) {
      // A run over bytes 38 to 83 reaches every tag or its bytes: the file reads as an older
      // writer's.
      if (begin <= 38 && end >= 84) continue;
      // ReadRecord needs only the header, so the content is left out.
      Bytes damaged(whole.begin(), whole.begin() + kHeaderSize);
      // Inverts every byte in the run.
      for (size_t at = begin; at < end; ++at) damaged[at] = ~damaged[at];
      HeaderRecord record;
      const RecordState state = ReadRecord(damaged.data(), &record);
      ASSERT_NE(state, RecordState::None) << begin << " to " << end;
      // For a run of L bytes there are 103 - L starts. For L = 1..16 that gives 16*103 - 136 =
      // 1512 runs, the count checked at the end.
      if (end - begin <= 16) {
        ASSERT_EQ(state, RecordState::Valid) << begin << " to " << end;
        EXPECT_TRUE(record.repaired);
        ++corrected;
      }
      // Every copy the record still holds carries the right content length, corrected or not.
      for (size_t i = 0; i < record.copies; ++i) {
        ASSERT_EQ(record.copy[i].contentLength, plain.size()) << begin << " to " << end;
      }
      ++runs;
    }
  }
  // 5253 - 585 = 4668 runs checked.
  EXPECT_EQ(runs, 102u * 103u / 2 - 13u * 45u);
  EXPECT_EQ(corrected, 16u * 102u - 16u * 15u / 2);
}

// Records taken in part from two files written alike: neither checks, and the file is damaged.
struct Splice {
  const char* name;
  const char* otherPassphrase;
  size_t otherSize;
  unsigned otherSeed;
};

// Each splice differs from the first file in one way: content length, content, or passphrase.
const Splice kSplices[] = {
    {"another length", "splice", 1001, 14},
    {"other content of the same length", "splice", 1000, 15},
    {"another passphrase", "another one", 1000, 14},
};

TEST_F(Integrity, HalvesOfTwoRecordsMakeTheFileDamaged) {
  const Bytes plain = Pattern(1000, 14);
  const Bytes file = EncodeWithRecord("splice", plain);
  for (const Splice& splice : kSplices) {
    SCOPED_TRACE(splice.name);
    const Bytes other =
        EncodeWithRecord(splice.otherPassphrase, Pattern(splice.otherSize, splice.otherSeed));
    Bytes spliced = file;
    // Bytes 83 to the end of the header come from the other file's record; the rest are the first
    // file's.
    const size_t secondHalf = 83;
    std::copy(other.begin() + secondHalf, other.begin() + kHeaderSize,
              spliced.begin() + secondHalf);
    HeaderRecord record;
    // The spliced record is still recognised as a record, so the file is not treated as an older
    // writer's.
    ASSERT_NE(ReadRecord(spliced.data(), &record), RecordState::None);
    Write("encoded", spliced);
    EXPECT_EQ(Run(&EncodingJob::Probe, "splice", "encoded"), JobStatus::Ok);
    // Neither half checks out, so Decode refuses the file and writes nothing.
    EXPECT_EQ(Run(kDecode, "splice", "encoded", "decoded"), JobStatus::Damaged);
    EXPECT_EQ(Names(), std::vector<std::string>{"encoded"});
  }
}

// Changes of one to three bytes anywhere in a small file: each is either noticed or harmless.
TEST_F(Integrity, NoRandomChangeOfAFewBytesDecodesToOtherContent) {
  const std::string passphrase = "Passphrase-16chr";
  const Bytes plain = Pattern(600, 16);
  const Bytes whole = EncodeWithRecord(passphrase, plain);
  // A fixed seed, so every run makes the same 2000 changes.
  std::mt19937 random(20261211);
  size_t right = 0, wrong = 0, refused = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes changed = whole;
    // One to three changes per trial.
    const size_t count = 1 + random() % 3;
    for (size_t n = 0; n < count; ++n) {
      // XOR with a value from 1 to 255, so each change flips at least one bit of the chosen byte.
      changed[random() % changed.size()] ^= static_cast<unsigned char>(1 + random() % 255);
    }
    Write("encoded", changed);
    if (Run(kDecode, passphrase, "encoded", "decoded") != JobStatus::Ok) {
      ++refused;
      continue;
    }
    // Right means the file decoded to the plain content despite the change, for instance when a
    // header byte was corrected.
    Read("decoded") == plain ? ++right : ++wrong;
    fs::remove(folder_["decoded"]);
  }
  std::printf("2000 changes: %zu refused, %zu decoded right, %zu decoded wrong\n", refused, right,
              wrong);
  EXPECT_EQ(wrong, 0u);
  // Most changes must be refused outright, not only kept from decoding to wrong content.
  EXPECT_GT(refused, 1500u);
}

// The content check of a record written over the same random bytes and the same content.
std::vector<uint64_t> ContentChecks(const std::string& passphrase, const Bytes& content) {
  // The same random bytes for every call, so records differ only through the passphrase and the
  // content.
  const Bytes random = Pattern(kHeaderRandomSize, 17);
  const Passphrase key(passphrase.c_str());
  ContentHash hash(kRecordVersion, key);
  hash.Update(content.data(), content.size());
  // A zeroed header that WriteRecord fills with the record.
  unsigned char header[kHeaderSize] = {};
  WriteRecord(header, random.data(), key, content.size(), hash);
  HeaderRecord record;
  EXPECT_EQ(ReadRecord(header, &record), RecordState::Valid);
  // A freshly written record reads back valid with one copy.
  EXPECT_EQ(record.copies, 1u);
  std::vector<uint64_t> checks;
  for (size_t i = 0; i < record.copies; ++i) checks.push_back(record.copy[i].contentCheck);
  return checks;
}

TEST(ContentCheck, IsKeyedByThePassphraseAsItScrambles) {
  const Bytes content = Pattern(5000, 18);
  const std::vector<uint64_t> ab = ContentChecks("ab", content);
  // "abab" scrambles exactly as "ab" does, so its keyed check is the same.
  EXPECT_EQ(ContentChecks("abab", content), ab);
  // Swapped order, an extra character, a case change, and a repetition with a character added each
  // change the check.
  for (const std::string other : {"ba", "abc", "aB", "abababababab!"}) {
    SCOPED_TRACE(other);
    const std::vector<uint64_t> checks = ContentChecks(other, content);
    ASSERT_EQ(checks.size(), ab.size());
    for (size_t i = 0; i < checks.size(); ++i) EXPECT_NE(checks[i], ab[i]);
  }
}

// The engine hashes with the widest instructions the processor has; the digest, which files
// store, must be the one XXH3 gives everywhere, here built for any x86-64 processor.
TEST(ContentCheck, TheDigestIsTheSameOnEveryProcessor) {
  // Three chunks and 7 bytes, so feeding it piece by piece crosses chunk edges.
  const Bytes content = Pattern(3 * kChunkSize + 7, 20);
  for (size_t size :
       {size_t{0}, size_t{200}, size_t{241}, size_t{1024}, size_t{70000}, content.size()}) {
    // Single bytes, an odd 4095-byte piece, and whole chunks.
    for (size_t piece : {size_t{1}, size_t{4095}, kChunkSize}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
      ContentHash hash(1, Passphrase(""));  // version 1: XXH3 unkeyed
      for (size_t at = 0; at < size; at += piece) {
        hash.Update(content.data() + at, std::min(piece, size - at));
      }
      // However the input is split, the streamed digest equals one XXH3_64bits call over the same
      // bytes.
      EXPECT_EQ(hash.Digest(), XXH3_64bits(content.data(), size));
    }
  }
}

TEST_F(Integrity, TheStoredContentCheckConfirmsNothingWithoutThePassphrase) {
  const Bytes plain = Pattern(3000, 19);
  const Bytes encoded = EncodeWithRecord("keyed check", plain);
  // An unkeyed hash of the plain content that anyone could compute.
  const uint64_t unkeyed = XXH3_64bits(plain.data(), plain.size());
  HeaderRecord record;
  ASSERT_EQ(ReadRecord(encoded.data(), &record), RecordState::Valid);
  for (size_t i = 0; i < record.copies; ++i) EXPECT_NE(record.copy[i].contentCheck, unkeyed);
  // Every 8-byte window of the free header bytes, read as a little-endian integer, with the lowest
  // byte at at.
  for (size_t at = kFreeHeaderBegin; at + 8 <= kFreeHeaderEnd; ++at) {
    uint64_t stored = 0;
    for (size_t i = 8; i-- > 0;) stored = stored << 8 | encoded[at + i];
    EXPECT_NE(stored, unkeyed) << at;
  }
  // Only the hash keyed by the passphrase fits.
  for (const std::string passphrase : {"keyed check", "other key"}) {
    // The current record version keyed by the right passphrase is the only pair ContentFits
    // accepts.
    for (uint8_t version : {uint8_t{1}, kRecordVersion}) {
      ContentHash hash(version, Passphrase(passphrase.c_str()));
      hash.Update(plain.data(), plain.size());
      EXPECT_EQ(ContentFits(record, plain.size(), hash),
                version == kRecordVersion && passphrase == "keyed check")
          << passphrase << " " << int{version};
    }
  }
}

// What an in-place decode of an older file left, and where it says the original is.
struct OlderDecode {
  // Status, where the job says the original is, and its path when it was kept.
  JobStatus status;
  OriginalPlace place;
  std::string path;  // for OriginalPlace::Trash and Beside
};

// In-place decodes of older files, with a test trash that receives what the job moves away.
class LegacyInPlace : public Integrity {
 protected:
  void SetUp() override {
    // Without a trash to inspect, these tests cannot observe where the original went.
    if (!trash_.Usable()) GTEST_SKIP() << "XDG_DATA_HOME names no trash for this run";
  }

  OlderDecode DecodeInPlace(const std::string& passphrase,
                            FileServices& files = SystemFileServices(),
                            JobProgress* progress = nullptr,
                            const std::string& name = "legacy.bin") {
    // No output path is set, so Decode works in place on the target.
    auto job = std::make_unique<EncodingJob>();
    EXPECT_EQ(job->SetPassphrase(passphrase.c_str()), JobStatus::Ok);
    EXPECT_EQ(job->SetTargetPath(folder_[name].c_str()), JobStatus::Ok);
    OlderDecode decoded;
    decoded.status = job->Decode(files, progress);
    decoded.place = job->outcome.originalPlace;
    decoded.path = job->outcome.originalPath;
    return decoded;
  }

  TestTrash trash_;
};

// The signature misses some of its characters, so an in-place decode of an older file cannot be
// checked.
constexpr char kSixteen[] = "Passphrase-16chr";  // a length whose characters the signature misses

TEST_F(LegacyInPlace, TheOriginalGoesToTheTrashUnderASlipAndUnderTheRightPassphrase) {
  const Bytes plain = Pattern(10000, 8);
  const Bytes legacy = ReferenceEncode(kSixteen, plain);
  std::string slip = kSixteen;
  slip[UncheckedPosition(slip.size())] ^= 0x01;
  for (const std::string& passphrase : {slip, std::string(kSixteen)}) {
    SCOPED_TRACE(passphrase);
    // Rewritten each time, since the previous pass replaced it with decoded bytes.
    Write("legacy.bin", legacy);
    OlderDecode decoded = DecodeInPlace(passphrase);
    ASSERT_EQ(decoded.status, JobStatus::Ok);
    EXPECT_EQ(decoded.place, OriginalPlace::Trash);
    // The job reports the name it gave the original beside the target before moving it to the
    // trash.
    EXPECT_EQ(decoded.path, folder_["legacy.bin.encoded"]);
    // The result is the plain content only under the right passphrase; under the slip it is other
    // bytes.
    EXPECT_EQ(Read("legacy.bin") == plain, passphrase == kSixteen);
    EXPECT_EQ(Names(), std::vector<std::string>{"legacy.bin"});
    EXPECT_EQ(trash_.Trashed(legacy).size(), 1u);
    // Forget clears the trashed copy so the next pass counts exactly one again.
    trash_.Forget(legacy);
  }
}

TEST_F(LegacyInPlace, WhatTheSignatureChecksWholeOrGoesToAnOutputIsNotMovedAside) {
  const Bytes plain = Pattern(10000, 9);
  for (const std::string passphrase : {"seven!!", kSixteen}) {
    const Bytes legacy = ReferenceEncode(passphrase, plain);
    Write("legacy.bin", legacy);
    // Seven characters are fully seen by the signature, so this one decodes in place; the
    // 16-character one decodes to an output.
    const bool inPlace = passphrase.size() == 7;
    SCOPED_TRACE(passphrase);
    // Neither case moves the original, one because the check is whole and the other because the
    // file stays where it is.
    ASSERT_EQ(Run(kDecode, passphrase, "legacy.bin", inPlace ? "" : "decoded"), JobStatus::Ok);
    EXPECT_TRUE(Read(inPlace ? "legacy.bin" : "decoded") == plain);
    EXPECT_TRUE(trash_.Trashed(legacy).empty());
    fs::remove(folder_["decoded"]);
    EXPECT_EQ(Names(), std::vector<std::string>{"legacy.bin"});
  }
}

TEST_F(LegacyInPlace, AFileWithARecordIsNeverMovedAside) {
  const Bytes plain = Pattern(10000, 11);
  const Bytes encoded = EncodeWithRecord(kSixteen, plain);
  // A record checks the whole passphrase and content, so nothing is moved to the trash or kept
  // beside the result.
  ASSERT_EQ(Run(kDecode, kSixteen, "encoded"), JobStatus::Ok);
  EXPECT_TRUE(Read("encoded") == plain);
  EXPECT_TRUE(trash_.Trashed(encoded).empty());
  EXPECT_EQ(Names(), std::vector<std::string>{"encoded"});
}

// Every way the last steps can go wrong leaves the original's bytes at its name or at the name
// the job reports, and never removes a file of the user's.
TEST_F(LegacyInPlace, TheOriginalIsAlwaysWhereTheJobSaysItIs) {
  const Bytes plain = Pattern(10000, 10);
  const Bytes legacy = ReferenceEncode(kSixteen, plain);
  const Bytes othersFile = Pattern(500, 12);
  JobProgress progress;
  // Stands for another program saving its own file at the target's name mid-job.
  auto saveAtTheName = [&] { Write("legacy.bin", othersFile); };
  auto cancel = [&] { progress.cancelRequested = true; };
  struct Case {
    const char* name;
    std::vector<FaultPlan> plans;
    JobStatus status;
    OriginalPlace place;
    // Which bytes must sit at the target's name afterwards.
    const char* atTheName;  // "original", "result", "other's", or "" for nothing
  };
  // Each plan strikes the named call on its given occurrence, failing it or running an action
  // first.
  const Case cases[] = {
      {"the trash refuses it",
       {{Call::MoveToTrash, 1, Fault::Fail}},
       JobStatus::Ok,
       OriginalPlace::Beside,
       "result"},
      {"no name for it beside",
       {{Call::Rename, 1, Fault::Fail}},
       JobStatus::ReplaceFailed,
       OriginalPlace::None,
       "original"},
      {"the result cannot take the name",
       {{Call::Move, 1, Fault::Fail}},
       JobStatus::ReplaceFailed,
       OriginalPlace::None,
       "original"},
      {"nor can the original take it back",
       {{Call::Move, 1, Fault::Fail}, {Call::Rename, 2, Fault::Fail}},
       JobStatus::ReplaceFailed,
       OriginalPlace::Beside,
       ""},
      {"another program saves a file at the name",
       {{Call::Move, 1, Fault::Interject, saveAtTheName}},
       JobStatus::OutputChanged,
       OriginalPlace::Beside,
       "other's"},
      {"another program saves a file at the name once the move is checked",
       {{Call::MoveCheck, 1, Fault::Interject, saveAtTheName}},
       JobStatus::OutputChanged,
       OriginalPlace::Beside,
       "other's"},
      {"a cancel before the move",
       {{Call::Move, 1, Fault::Interject, cancel}},
       JobStatus::Cancelled,
       OriginalPlace::None,
       "original"},
      {"another program removes it before it steps aside",
       {{Call::Rename, 1, Fault::Interject, [&] { fs::remove(folder_["legacy.bin"]); }}},
       JobStatus::TargetChanged,
       OriginalPlace::None,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cancel requests from an earlier case must not carry over.
    progress.cancelRequested = false;
    Write("legacy.bin", legacy);
    FaultyFileServices files(c.plans);
    OlderDecode decoded = DecodeInPlace(kSixteen, files, &progress);
    // Every planned fault was reached, so each case tests the path it names.
    EXPECT_TRUE(files.AllStruck());
    EXPECT_EQ(decoded.status, c.status);
    // The place decides which names must exist below, so a mismatch stops this case.
    ASSERT_EQ(decoded.place, c.place);
    const std::string atTheName = c.atTheName;
    const std::map<std::string, Bytes> bytesAtTheName = {
        {"original", legacy}, {"result", plain}, {"other's", othersFile}};
    std::vector<std::string> expected;
    if (!atTheName.empty()) {
      EXPECT_TRUE(Read("legacy.bin") == bytesAtTheName.at(atTheName));
      expected.push_back("legacy.bin");
    }
    // An original kept beside the result is whole and sits at the reported path.
    if (decoded.place == OriginalPlace::Beside) {
      EXPECT_EQ(decoded.path, folder_["legacy.bin.encoded"]);
      EXPECT_TRUE(ReadBytes(decoded.path) == legacy);
      expected.push_back("legacy.bin.encoded");
    }
    EXPECT_EQ(Names(), expected);
    // None of these cases ends with the original in the trash.
    EXPECT_TRUE(trash_.Trashed(legacy).empty());
    // Empties the folder for the next case.
    for (const std::string& name : Names()) fs::remove(folder_[name]);
  }
}

TEST_F(LegacyInPlace, ANameTakenBesideIsLeftAloneAndAnotherOneUsed) {
  const Bytes plain = Pattern(3000, 13);
  const Bytes legacy = ReferenceEncode(kSixteen, plain);
  const Bytes usersFile = Pattern(100, 14);
  Write("legacy.bin", legacy);
  // A file of the user's already holds the first name the original would take beside the result.
  Write("legacy.bin.encoded", usersFile);
  // The trash refuses, so the original must be kept beside the result.
  FaultyFileServices files({{Call::MoveToTrash, 1, Fault::Fail}});
  OlderDecode decoded = DecodeInPlace(kSixteen, files);
  ASSERT_EQ(decoded.status, JobStatus::Ok);
  ASSERT_EQ(decoded.place, OriginalPlace::Beside);
  // The job takes the next name and leaves the user's file untouched.
  EXPECT_EQ(decoded.path, folder_["legacy.bin.1.encoded"]);
  EXPECT_TRUE(ReadBytes(decoded.path) == legacy);
  EXPECT_TRUE(Read("legacy.bin.encoded") == usersFile);
  EXPECT_TRUE(Read("legacy.bin") == plain);
}

#ifndef _WIN32
// Real refusals of the trash, and a name too long for the original's own name beside it.
TEST_F(LegacyInPlace, WhereTheTrashCannotTakeItTheOriginalStaysBeside) {
  const Bytes plain = Pattern(3000, 15);
  const Bytes legacy = ReferenceEncode(kSixteen, plain);
  // Long enough that appending a suffix gives a name too long, so a fixed name is used instead.
  const std::string longName = std::string(250, 'n');
  struct Case {
    const char* name;
    std::string file;
    bool trashIsAFile;
    const char* keptAs;
  };
  const Case cases[] = {
      {"the trash is a plain file", "legacy.bin", true, "legacy.bin.encoded"},
      {"a name too long for the trash and for a suffix", longName, true, "karvel.encoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocking makes the real trash unusable, so the job must keep the original beside the result.
    if (c.trashIsAFile) trash_.Block();
    Write(c.file, legacy);
    OlderDecode decoded = DecodeInPlace(kSixteen, SystemFileServices(), nullptr, c.file);
    ASSERT_EQ(decoded.status, JobStatus::Ok);
    ASSERT_EQ(decoded.place, OriginalPlace::Beside);
    EXPECT_EQ(decoded.path, folder_[c.keptAs]);
    EXPECT_TRUE(ReadBytes(decoded.path) == legacy);
    EXPECT_TRUE(Read(c.file) == plain);
    // Empties the folder for the next case.
    for (const std::string& name : Names()) fs::remove(folder_[name]);
  }
}
#endif

}  // namespace
}  // namespace karvel
