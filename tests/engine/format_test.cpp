/*
 * Checks the engine's encoded file format by running EncodingJob's Encode, Decode and Probe
 * through RunJob on files in a ScratchFolder, then comparing the bytes with a hand-built file and
 * with the reference encoder. An encoded file is a kHeaderSize header followed by the content.
 * Every byte is XORed with a passphrase character picked by a draw from a linear congruential
 * generator; header draws start from seed 7 and content draws from seed 13. Probe judges a file by
 * its first 26 bytes, while Decode also needs the whole header to be there. The last test checks
 * how a Passphrase classifies its text as it is built.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/encoding_job.h"
#include "engine/format/passphrase.h"
#include "tests/support/job_operation.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run_job.h"
#include "tests/support/test_files.h"

namespace karvel {
namespace {

// Fixture that names files by short names inside one scratch folder, so each test sees only the
// files it made itself.
class EncodedFormat : public ::testing::Test {
 protected:
  // An empty output name passes an empty path, which makes the job work in place on the target;
  // any other name becomes a path in the folder.
  JobStatus Run(JobCall operation, const std::string& passphrase, const std::string& target,
                const std::string& output) {
    return RunJob(operation, passphrase, folder_[target], output.empty() ? "" : folder_[output]);
  }
  JobStatus Encode(const std::string& passphrase, const std::string& target,
                   const std::string& output = "") {
    return Run(&EncodingJob::Encode, passphrase, target, output);
  }
  JobStatus Decode(const std::string& passphrase, const std::string& target,
                   const std::string& output = "") {
    return Run(&EncodingJob::Decode, passphrase, target, output);
  }
  JobStatus Probe(const std::string& passphrase, const std::string& target) {
    return Run(&EncodingJob::Probe, passphrase, target, "");
  }
  Bytes Read(const std::string& name) { return ReadBytes(folder_[name]); }
  void Write(const std::string& name, const Bytes& bytes) { WriteBytes(folder_[name], bytes); }

  ScratchFolder folder_;
};

TEST_F(EncodedFormat, SmallFileEncodedByHand) {
  // Worked out from the rules alone: header bytes from draws after seed 7, content after seed 13.
  const std::string passphrase = "Kq7";
  const Bytes plain = {'h', 'e', 'l', 'l', 'o', 0, 0xff, '\n'};
  Bytes expected;
  const std::string signature = "Pelmot ver 1.00 - tovik -";
  // Same rule as the engine's generator. From seed 7 the first draw is (7*107+1013) % 32768 =
  // 1762, and 1762 % 3 = 1 picks 'q'. The next draw is 25707, whose remainder 0 picks 'K'.
  int32_t state = 7;
  auto draw = [&state] {
    state = (state * 107 + 1013) % 32768;
    return state;
  };
  // All 128 header bytes are scrambled: the signature first, then zero bytes. Past the signature,
  // each header byte is therefore a bare passphrase character.
  for (size_t i = 0; i < 128; ++i) {
    unsigned char byte = i < signature.size() ? signature[i] : 0;
    expected.push_back(byte ^ passphrase[draw() % 3]);
  }
  // Content draws restart from seed 13 instead of going on from the header's sequence; the first,
  // 2404, picks index 1.
  state = 13;
  for (unsigned char byte : plain) expected.push_back(byte ^ passphrase[draw() % 3]);

  Write("plain", plain);
  ASSERT_EQ(Encode(passphrase, "plain", "encoded"), JobStatus::Ok);
  EXPECT_TRUE(SameEncoding(Read("encoded"), expected));
  // Encoding to a separate output leaves the target untouched.
  EXPECT_EQ(Read("plain"), plain);
  // Ties the hand-built bytes to ReferenceEncode, which the later tests use as the expected
  // output.
  EXPECT_EQ(expected, ReferenceEncode(passphrase, plain));
}

TEST_F(EncodedFormat, RoundTripsAcrossHeaderCycleAndChunkBoundaries) {
  // 0 and 1, both sides of the 26 bytes Probe reads and of the 128-byte header, then one below, at
  // and one above 16384 and 262144, and one length of several megabytes.
  const size_t lengths[] = {
      0, 1, 25, 26, 127, 128, 16383, 16384, 16385, 262143, 262144, 262145, 3 * 1048576 + 17};
  const std::string passphrase = "round trip 42";
  // Each length gets different pattern content from its own seed.
  unsigned seed = 0;
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const Bytes plain = Pattern(length, ++seed);
    Write("plain", plain);
    ASSERT_EQ(Encode(passphrase, "plain", "encoded"), JobStatus::Ok);
    const Bytes encoded = Read("encoded");
    // An encoded file is exactly the content plus one header, even when the content is empty.
    ASSERT_EQ(encoded.size(), length + kHeaderSize);
    EXPECT_TRUE(SameEncoding(encoded, ReferenceEncode(passphrase, plain)));
    EXPECT_EQ(Probe(passphrase, "encoded"), JobStatus::Ok);
    ASSERT_EQ(Decode(passphrase, "encoded", "decoded"), JobStatus::Ok);
    EXPECT_TRUE(Read("decoded") == plain);
  }
  // Repeated jobs overwrite the same three names and leave no other file behind.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"decoded", "encoded", "plain"}));
}

TEST_F(EncodedFormat, InPlaceRoundTripRestoresTheTarget) {
  const Bytes plain = Pattern(300000, 7);
  Write("file", plain);
  // With no output name, the target itself is replaced by its encoding.
  ASSERT_EQ(Encode("in place", "file"), JobStatus::Ok);
  EXPECT_TRUE(SameEncoding(Read("file"), ReferenceEncode("in place", plain)));
  // Naming the target as the output also decodes in place.
  ASSERT_EQ(Decode("in place", "file", "file"), JobStatus::Ok);
  EXPECT_EQ(Read("file"), plain);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"file"});
}

TEST_F(EncodedFormat, PassphraseWrittenOutTwiceProbesAndDecodes) {
  const Bytes plain = Pattern(70000, 8);
  Write("plain", plain);
  ASSERT_EQ(Encode("abcde", "plain", "encoded"), JobStatus::Ok);
  // Draws pick index draw % length, and 5 divides 10 and 15. So "abcdeabcde"[d % 10] equals
  // "abcde"[d % 5] for every draw d, and the repeated phrase scrambles identically.
  EXPECT_EQ(Probe("abcdeabcde", "encoded"), JobStatus::Ok);
  EXPECT_EQ(Probe("abcdeabcdeabcde", "encoded"), JobStatus::Ok);
  ASSERT_EQ(Decode("abcdeabcde", "encoded", "decoded"), JobStatus::Ok);
  EXPECT_EQ(Read("decoded"), plain);
  // A change to the last character is caught, so at least one header draw lands on index 4.
  EXPECT_EQ(Probe("abcdf", "encoded"), JobStatus::HeaderMismatch);
}

TEST_F(EncodedFormat, DoubleEncodingPeelsOffInReverseOrder) {
  const Bytes plain = Pattern(5000, 9);
  Write("plain", plain);
  ASSERT_EQ(Encode("first A", "plain", "once"), JobStatus::Ok);
  ASSERT_EQ(Encode("second B", "once", "twice"), JobStatus::Ok);
  // Each encoding adds its own header.
  EXPECT_EQ(Read("twice").size(), plain.size() + 2 * kHeaderSize);
  // Only the outer passphrase matches the outer header.
  EXPECT_EQ(Decode("first A", "twice", "wrong"), JobStatus::HeaderMismatch);
  ASSERT_EQ(Decode("second B", "twice", "peeled"), JobStatus::Ok);
  // Peeling off the outer layer gives back the inner encoded file, byte for byte.
  EXPECT_EQ(Read("peeled"), Read("once"));
  ASSERT_EQ(Decode("first A", "peeled", "back"), JobStatus::Ok);
  EXPECT_EQ(Read("back"), plain);
}

// Every writer puts a whole header block first: a shorter file that matches was cut.
TEST_F(EncodedFormat, HeaderOnlyFileDecodesToEmptyAndAShorterOneIsDamaged) {
  // Empty content encodes to a header alone.
  const Bytes header = ReferenceEncode("short", {});
  for (size_t length : {26, 27, 100, 127, 128}) {
    SCOPED_TRACE(length);
    Write("header", Bytes(header.begin(), header.begin() + length));
    // Probe accepts every length from 26 bytes on, so only Decode reports the cut.
    EXPECT_EQ(Probe("short", "header"), JobStatus::Ok);
    if (length < 128) {
      // Decode refuses the file and creates no output file.
      EXPECT_EQ(Decode("short", "header", "decoded"), JobStatus::Damaged);
      EXPECT_EQ(folder_.Names(), std::vector<std::string>{"header"});
    } else {
      ASSERT_EQ(Decode("short", "header", "decoded"), JobStatus::Ok);
      EXPECT_TRUE(Read("decoded").empty());
    }
  }
}

TEST_F(EncodedFormat, FilesShorterThan26BytesNeverMatch) {
  // Every byte such a file holds unscrambles to the signature's beginning.
  const Bytes header = ReferenceEncode("short", {});
  for (size_t length = 0; length < 26; ++length) {
    SCOPED_TRACE(length);
    Write("header", Bytes(header.begin(), header.begin() + length));
    // Below 26 bytes, neither Probe nor Decode takes the file for encoded.
    EXPECT_EQ(Probe("short", "header"), JobStatus::HeaderMismatch);
    EXPECT_EQ(Decode("short", "header", "decoded"), JobStatus::HeaderMismatch);
  }
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"header"});
}

TEST_F(EncodedFormat, InsignificantHeaderBytesAreIgnored) {
  Bytes encoded = ReferenceEncode("any tail", Pattern(10, 10));
  // Changes every header byte after the first 26. A ReferenceEncode file carries no record, so
  // these bytes take no part in Probe's or Decode's verdict.
  for (size_t i = 26; i < kHeaderSize; ++i) encoded[i] ^= 0xa5;
  Write("encoded", encoded);
  EXPECT_EQ(Probe("any tail", "encoded"), JobStatus::Ok);
  ASSERT_EQ(Decode("any tail", "encoded", "decoded"), JobStatus::Ok);
  EXPECT_EQ(Read("decoded"), Pattern(10, 10));
}

TEST_F(EncodedFormat, PlainFileBeginningWithTheScrambledSignatureIsTakenForEncoded) {
  Bytes plain = ReferenceEncode("fooled", {});
  // Keeps only the 26 bytes the signature check reads, then appends unrelated bytes.
  plain.resize(26);
  const Bytes tail = Pattern(200, 11);
  plain.insert(plain.end(), tail.begin(), tail.end());
  Write("plain", plain);
  // Probe cannot tell such a file from an encoded one.
  EXPECT_EQ(Probe("fooled", "plain"), JobStatus::Ok);
}

// A passphrase is checked once, as it is made: empty, within its length, or too long, in which
// case nothing of it is kept.
TEST(Passphrase, IsCheckedOnceAsItIsMade) {
  // The expected fault and kept length for one text; the length is 0 where the text is refused.
  struct Case {
    std::string text;
    PassphraseFault fault;
    size_t length;
  };
  // Empty, one character, exactly kMaxPassphraseLength, one over it, and far over it.
  const Case cases[] = {
      {"", PassphraseFault::Empty, 0},
      {"k", PassphraseFault::None, 1},
      {std::string(kMaxPassphraseLength, 'k'), PassphraseFault::None, kMaxPassphraseLength},
      {std::string(kMaxPassphraseLength + 1, 'k'), PassphraseFault::TooLong, 0},
      {std::string(300, 'k'), PassphraseFault::TooLong, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text.size());
    const Passphrase passphrase(test.text.c_str());
    EXPECT_EQ(passphrase.Fault(), test.fault);
    EXPECT_EQ(passphrase.Length(), test.length);
    // Data() holds the accepted text; for a refused text it holds nothing.
    EXPECT_EQ(std::string(passphrase.Data()), test.text.substr(0, test.length));
  }
  // A field filled to its end, with no terminator, is read no further.
  char field[kPassphraseFieldSize];
  std::memset(field, 'k', sizeof field);
  EXPECT_EQ(Passphrase(field).Fault(), PassphraseFault::TooLong);
}

}  // namespace
}  // namespace karvel
