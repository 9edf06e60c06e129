// The engine against files encoded by tests/vectors/make_vectors.py, which
// works the format out from its rules alone and shares no code with the
// engine: a mistake both the engine and the reference encoder make shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoding_job.h"
#include "engine/stream_transform.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/run_job.h"
#include "tests/support/test_files.h"
#include "tests/support/vector_files.h"

namespace karvel {
namespace {

// A vector too large to keep whole has its digest kept instead; nothing in the
// project computes one, and the test needs no library for it.
std::string Sha256Hex(Bytes message) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<unsigned char>(bits >> shift));
  }
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const unsigned char* p = &message[block + 4 * i];
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  Bytes digest;
  for (uint32_t word : h) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      digest.push_back(static_cast<unsigned char>(word >> shift));
    }
  }
  return ToHex(digest);
}

// The vector's whole encoded file. One pinned by its digest is rebuilt from its
// header block and the content the engine wrote, and counts only when the
// result has the vector's end and digest.
bool ExpectedEncoding(const Vector& vector, const Bytes& actual, Bytes* expected) {
  *expected = vector.encoded;
  if (vector.encodedSha256.empty()) return true;
  if (actual.size() != vector.encodedLength || vector.encoded.size() != kHeaderSize) {
    ADD_FAILURE() << "encoded " << actual.size() << " bytes, the vector " << vector.encodedLength;
    return false;
  }
  expected->insert(expected->end(), actual.begin() + kHeaderSize, actual.end());
  const Bytes tail(expected->end() - vector.encodedTail.size(), expected->end());
  const std::string digest = Sha256Hex(*expected);
  EXPECT_EQ(ToHex(tail), ToHex(vector.encodedTail));
  EXPECT_EQ(digest, vector.encodedSha256);
  return tail == vector.encodedTail && digest == vector.encodedSha256;
}

// Each byte with its lowest bit flipped: every draw picks a byte other than the right one.
std::string WrongPassphrase(std::string passphrase) {
  for (char& c : passphrase) c ^= 1;
  return passphrase;
}

// The engine's encoding of vector's content, from folder's "plain" to its "encoded", in *actual,
// and the vector's whole encoded file in *expected; false when the encode failed or the file
// cannot be the vector's.
bool EncodeVector(const Vector& vector, const ScratchFolder& folder, Bytes* actual,
                  Bytes* expected) {
  WriteBytes(folder["plain"], vector.plain);
  const JobStatus status =
      RunJob(&EncodingJob::Encode, vector.passphrase, folder["plain"], folder["encoded"]);
  EXPECT_EQ(status, JobStatus::Ok);
  if (status != JobStatus::Ok) return false;
  *actual = ReadBytes(folder["encoded"]);
  return ExpectedEncoding(vector, *actual, expected);
}

void CheckVector(const Vector& vector) {
  ScratchFolder folder;
  Bytes actual, expected;
  ASSERT_TRUE(EncodeVector(vector, folder, &actual, &expected));
  EXPECT_TRUE(SameEncoding(actual, expected));

  WriteBytes(folder["vector"], expected);
  ASSERT_EQ(RunJob(&EncodingJob::Decode, vector.passphrase, folder["vector"], folder["decoded"]),
            JobStatus::Ok);
  EXPECT_TRUE(ReadBytes(folder["decoded"]) == vector.plain);

  EXPECT_NE(RunJob(&EncodingJob::Decode, WrongPassphrase(vector.passphrase), folder["vector"], ""),
            JobStatus::Ok);
  EXPECT_TRUE(ReadBytes(folder["vector"]) == expected);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"decoded", "encoded", "plain", "vector"}));
}

TEST(Vectors, EngineEncodesAndDecodesEveryVector) {
  const std::vector<Vector> vectors = LoadVectors(KARVEL_VECTORS);
  ASSERT_GE(vectors.size(), 8u);
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.name);
    CheckVector(vector);
  }
}

// Files with a record of each version decode as that version decoded them: the whole passphrase and
// the content checked.
struct RecordCase {
  const char* name;
  void (*change)(Bytes& file, std::string& passphrase);
  JobStatus expected;
  bool plain;           // the decoded file is the plain one
  bool changesContent;  // so needs a file that has content
};

void CheckRecordCases(const char* vectorsPath, size_t count, const RecordCase* cases,
                      size_t caseCount) {
  const std::vector<Vector> vectors = LoadVectors(vectorsPath);
  ASSERT_EQ(vectors.size(), count);
  for (const Vector& vector : vectors) {
    for (const RecordCase* test = cases; test != cases + caseCount; ++test) {
      SCOPED_TRACE(vector.name + ", " + test->name);
      ScratchFolder folder;
      if (test->changesContent && vector.plain.empty()) continue;
      Bytes file = vector.encoded;
      std::string passphrase = vector.passphrase;
      test->change(file, passphrase);
      WriteBytes(folder["encoded"], file);
      EXPECT_EQ(RunJob(&EncodingJob::Decode, passphrase, folder["encoded"], folder["decoded"]),
                test->expected);
      if (test->plain) {
        EXPECT_TRUE(ReadBytes(folder["decoded"]) == vector.plain);
      }
    }
  }
}

// What a record of every version says alike: the passphrase and the whole content check.
const RecordCase kEveryRecordCases[] = {
    {"as written", [](Bytes&, std::string&) {}, JobStatus::Ok, true, false},
    {"passphrase repeated", [](Bytes&, std::string& p) { p += p; }, JobStatus::Ok, true, false},
    {"content byte changed", [](Bytes& file, std::string&) { file.back() ^= 0x20; },
     JobStatus::Damaged, false, true},
    {"byte cut", [](Bytes& file, std::string&) { file.pop_back(); }, JobStatus::Damaged, false,
     false},
    {"byte added", [](Bytes& file, std::string&) { file.push_back(0); }, JobStatus::Damaged, false,
     false},
};

// A version 1 record that no longer checks is taken for none.
const RecordCase kRecordV1Cases[] = {
    {"record byte changed", [](Bytes& file, std::string&) { file[50] ^= 0x01; }, JobStatus::Ok,
     true, false},
};

TEST(Vectors, FilesWithAVersion1RecordDecodeAsThatVersionDecodedThem) {
  CheckRecordCases(KARVEL_RECORD_V1_VECTORS, 3, kEveryRecordCases, std::size(kEveryRecordCases));
  CheckRecordCases(KARVEL_RECORD_V1_VECTORS, 3, kRecordV1Cases, std::size(kRecordV1Cases));
}

// Either copy of a version 2 record reads alone; with both broken, a tag still says the file is
// damaged rather than older.
const RecordCase kRecordV2Cases[] = {
    {"first copy changed", [](Bytes& file, std::string&) { file[50] ^= 0x01; }, JobStatus::Ok, true,
     false},
    {"second copy changed", [](Bytes& file, std::string&) { file[100] ^= 0x80; }, JobStatus::Ok,
     true, false},
    {"both copies changed",
     [](Bytes& file, std::string&) {
       file[50] ^= 0x01;
       file[100] ^= 0x80;
     },
     JobStatus::Damaged, false, false},
    {"other passphrase", [](Bytes&, std::string& p) { p += "!"; }, JobStatus::HeaderMismatch, false,
     false},
};

TEST(Vectors, FilesWithAVersion2RecordDecodeAsThatVersionDecodedThem) {
  CheckRecordCases(KARVEL_RECORD_V2_VECTORS, 4, kEveryRecordCases, std::size(kEveryRecordCases));
  CheckRecordCases(KARVEL_RECORD_V2_VECTORS, 4, kRecordV2Cases, std::size(kRecordV2Cases));
}

// A version 3 record corrects up to 16 changed bytes of its own, and stands for a damaged
// signature under the passphrase it confirms.
const RecordCase kRecordV3Cases[] = {
    {"16 record bytes changed",
     [](Bytes& file, std::string&) {
       for (size_t at = 34; at < 128; at += 6) file[at] ^= 0x33;
     },
     JobStatus::Ok, true, false},
    {"signature byte changed", [](Bytes& file, std::string&) { file[7] ^= 0x04; }, JobStatus::Ok,
     true, false},
    {"signature and content bytes changed",
     [](Bytes& file, std::string&) {
       file[7] ^= 0x04;
       file.back() ^= 0x20;
     },
     JobStatus::Damaged, false, true},
    {"other passphrase", [](Bytes&, std::string& p) { p += "!"; }, JobStatus::HeaderMismatch, false,
     false},
};

TEST(Vectors, FilesWithAVersion3RecordDecode) {
  CheckRecordCases(KARVEL_RECORD_V3_VECTORS, 4, kEveryRecordCases, std::size(kEveryRecordCases));
  CheckRecordCases(KARVEL_RECORD_V3_VECTORS, 4, kRecordV3Cases, std::size(kRecordV3Cases));
}

// A version 2 file whose second copy was taken from another file: both copies check, but they do
// not describe one file.
TEST(Vectors, AVersion2RecordWhoseCopiesDisagreeMakesTheFileDamaged) {
  const std::vector<Vector> vectors = LoadVectors(KARVEL_RECORD_V2_VECTORS);
  const size_t secondCopy = 83;
  for (const Vector& vector : vectors) {
    for (const Vector& other : vectors) {
      if (&other == &vector) continue;
      SCOPED_TRACE(vector.name + " with " + other.name);
      ScratchFolder folder;
      Bytes spliced = vector.encoded;
      std::copy(other.encoded.begin() + secondCopy, other.encoded.begin() + kHeaderSize,
                spliced.begin() + secondCopy);
      WriteBytes(folder["encoded"], spliced);
      EXPECT_EQ(RunJob(&EncodingJob::Probe, vector.passphrase, folder["encoded"], ""),
                JobStatus::Ok);
      EXPECT_EQ(RunJob(&EncodingJob::Decode, vector.passphrase, folder["encoded"], ""),
                JobStatus::Damaged);
      EXPECT_TRUE(ReadBytes(folder["encoded"]) == spliced);
    }
  }
}

// Every slip of one character is refused: where the signature does not see it, the record does.
TEST(Vectors, RecordsRefuseEverySlipOfOneCharacter) {
  std::vector<Vector> vectors = LoadVectors(KARVEL_RECORD_V1_VECTORS);
  for (const char* path : {KARVEL_RECORD_V2_VECTORS, KARVEL_RECORD_V3_VECTORS}) {
    for (Vector& vector : LoadVectors(path)) vectors.push_back(vector);
  }
  for (const Vector& vector : vectors) {
    ScratchFolder folder;
    WriteBytes(folder["encoded"], vector.encoded);
    for (size_t at = 0; at < vector.passphrase.size(); ++at) {
      std::string slip = vector.passphrase;
      slip[at] ^= 0x01;
      SCOPED_TRACE(vector.name + ", " + slip);
      EXPECT_EQ(RunJob(&EncodingJob::Decode, slip, folder["encoded"], ""),
                JobStatus::HeaderMismatch);
    }
    EXPECT_TRUE(ReadBytes(folder["encoded"]) == vector.encoded);
  }
}

// What Probe and both transforms say of a file with each outcome that make_vectors.py names;
// whether the header carries a record that checks, and was repaired, is asked only of files that
// decode.
struct Outcome {
  const char* name;
  JobStatus probe;
  JobStatus decode;
  bool recordFound;
  bool headerRepaired;
};

const Outcome kOutcomes[] = {
    {"decodes", JobStatus::Ok, JobStatus::Ok, true, false},
    {"decodes-repaired", JobStatus::Ok, JobStatus::Ok, true, true},
    {"older-file", JobStatus::Ok, JobStatus::Ok, false, false},
    {"invalid-key", JobStatus::HeaderMismatch, JobStatus::HeaderMismatch, false, false},
    {"damaged", JobStatus::Ok, JobStatus::Damaged, false, false},
};

// The transform between streams, from the file at path into a scratch file.
void CheckStreamOutcome(const Vector& vector, const Outcome& outcome, const std::string& path) {
  FileServices& files = SystemFileServices();
  const FileHandle input = files.OpenForReading(Prepared(path));
  const FileHandle output = files.CreateScratch();
  EXPECT_NE(input, kNoFile);
  EXPECT_NE(output, kNoFile);
  auto streamed = std::make_unique<JobOutcome>();
  EXPECT_EQ(DecodeStream(files, input, output, vector.passphrase.c_str(), nullptr, streamed.get()),
            outcome.decode);
  if (outcome.decode == JobStatus::Ok) {
    EXPECT_EQ(streamed->recordFound, outcome.recordFound);
    EXPECT_EQ(streamed->headerRepaired, outcome.headerRepaired);
    Bytes decoded(vector.plain.size() + 1);
    size_t got = 0;
    EXPECT_TRUE(files.Seek(output, 0) && files.Read(output, decoded.data(), decoded.size(), &got));
    decoded.resize(got);
    EXPECT_TRUE(decoded == vector.plain);
  }
  files.Close(input);
  files.Close(output);
}

void CheckOutcomes(const char* vectorsPath) {
  const std::vector<Vector> vectors = LoadVectors(vectorsPath);
  ASSERT_GE(vectors.size(), 60u);
  size_t seen[std::size(kOutcomes)] = {};
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.name + ": " + vector.outcome);
    const Outcome* outcome =
        std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                     [&](const Outcome& known) { return vector.outcome == known.name; });
    ASSERT_NE(outcome, std::end(kOutcomes));
    ++seen[outcome - kOutcomes];
    ScratchFolder folder;
    WriteBytes(folder["encoded"], vector.encoded);
    EncodingJob job;
    ASSERT_EQ(job.SetPassphrase(vector.passphrase.c_str()), JobStatus::Ok);
    ASSERT_EQ(job.SetTargetPath(folder["encoded"].c_str()), JobStatus::Ok);
    EXPECT_EQ(job.Probe(), outcome->probe);
    ASSERT_EQ(job.SetOutputPath(folder["decoded"].c_str()), JobStatus::Ok);
    EXPECT_EQ(job.Decode(), outcome->decode);
    if (outcome->decode == JobStatus::Ok) {
      EXPECT_EQ(job.outcome.recordFound, outcome->recordFound);
      EXPECT_EQ(job.outcome.headerRepaired, outcome->headerRepaired);
      EXPECT_TRUE(ReadBytes(folder["decoded"]) == vector.plain);
    } else {
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"encoded"});
    }
    EXPECT_TRUE(ReadBytes(folder["encoded"]) == vector.encoded);
    CheckStreamOutcome(vector, *outcome, folder["encoded"]);
  }
  for (size_t count : seen) EXPECT_GT(count, 0u);
}

// Every outcome of a record, on files the engine never wrote: a mistake that the engine's writer
// and reader share shows here.
TEST(Vectors, FilesWithARecordWorkedOutFromTheRulesGiveTheirOutcome) {
  CheckOutcomes(KARVEL_RECORD_V2_RULES_VECTORS);
  CheckOutcomes(KARVEL_RECORD_V3_RULES_VECTORS);
}

// One thread's rounds of an encode and a decode, on files of the thread's own; counts the results
// that are not the vector's bytes.
void TransformOnOneThread(const std::vector<Vector>& vectors, const std::vector<Bytes>& encodings,
                          const ScratchFolder& folder, size_t thread, size_t rounds,
                          std::atomic<size_t>* wrong) {
  const std::string name = "thread" + std::to_string(thread);
  const std::string plain = folder[name + "-plain"], encoded = folder[name + "-encoded"],
                    vector = folder[name + "-vector"], decoded = folder[name + "-decoded"];
  for (size_t round = 0; round < rounds; ++round) {
    // Each thread starts on another vector, so threads run different sizes side by side.
    const size_t which = (thread + round) % vectors.size();
    WriteBytes(plain, vectors[which].plain);
    if (RunJob(&EncodingJob::Encode, vectors[which].passphrase, plain, encoded) != JobStatus::Ok ||
        !SameEncoding(ReadBytes(encoded), encodings[which])) {
      ++*wrong;
    }
    WriteBytes(vector, encodings[which]);
    if (RunJob(&EncodingJob::Decode, vectors[which].passphrase, vector, decoded) != JobStatus::Ok ||
        ReadBytes(decoded) != vectors[which].plain) {
      ++*wrong;
    }
    // A result that found its name taken would step aside into the trash.
    for (const std::string& path : {plain, encoded, vector, decoded}) std::filesystem::remove(path);
  }
}

// The engine is a library: any number of its transforms may run at once, on any threads, and each
// must write the format's bytes whatever the others do meanwhile.
TEST(Vectors, TransformsOnSeveralThreadsAtOnceEachWriteTheVectorsBytes) {
  const std::vector<Vector> vectors = LoadVectors(KARVEL_VECTORS);
  ASSERT_GE(vectors.size(), 8u);
  ScratchFolder folder;
  // Each vector's whole encoded file, pinned by the vector before any thread starts.
  std::vector<Bytes> encodings;
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.name);
    Bytes actual, expected;
    ASSERT_TRUE(EncodeVector(vector, folder, &actual, &expected));
    ASSERT_TRUE(SameEncoding(actual, expected));
    encodings.push_back(expected);
    std::filesystem::remove(folder["plain"]);
    std::filesystem::remove(folder["encoded"]);
  }
  // Draws interleave only now and then; enough rounds make it all but certain that some would.
  const size_t roundsOfAllThreads = 200;
  for (size_t threads : {2, 4}) {
    const size_t rounds = roundsOfAllThreads / threads;
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<size_t> wrong{0};
    std::vector<std::thread> workers;
    for (size_t thread = 0; thread < threads; ++thread) {
      workers.emplace_back([&, thread] {
        TransformOnOneThread(vectors, encodings, folder, thread, rounds, &wrong);
      });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0u) << "wrong results of " << roundsOfAllThreads * 2;
  }
}

}  // namespace
}  // namespace karvel
