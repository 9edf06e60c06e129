// The error-correcting code alone, held against parity worked out by plain polynomial division
// and against random damage.
#include "engine/format/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace karvel {
namespace {

using Codeword = std::vector<unsigned char>;

// Lays the codeword out as the message followed by kParitySize parity bytes from ParityOf, so the
// message bytes stay readable in place and the parity can be cut off by offset alone.
Codeword Encoded(const Codeword& message) {
  Codeword codeword = message;
  codeword.resize(message.size() + kParitySize);
  ParityOf(message.data(), message.size(), codeword.data() + message.size());
  return codeword;
}

Codeword FromHex(const char* hex) {
  Codeword bytes;
  // Reads two hex digits per byte and stops when fewer than two remain, so an odd trailing digit
  // is dropped; for example "0b0f" gives {0x0b, 0x0f}.
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return bytes;
}

// Changes count distinct bytes of codeword to other values.
void Damage(Codeword& codeword, size_t count, std::mt19937& random) {
  // Shuffling every position and taking the first count gives distinct positions; the callers keep
  // count within the codeword's size, since positions has only that many entries.
  std::vector<size_t> positions(codeword.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::shuffle(positions.begin(), positions.end(), random);
  for (size_t i = 0; i < count; ++i) {
    // The XOR value runs from 1 to 255 and is never 0, so each chosen byte really changes and the
    // damage count is exact.
    codeword[positions[i]] ^= static_cast<unsigned char>(1 + random() % 255);
  }
}

// Holds the encoder to fixed parity for two messages: the 70 bytes 0 to 69, and a six-letter word.
TEST(ReedSolomon, ParityMatchesPolynomialDivision) {
  struct Case {
    Codeword message;
    const char* parity;
  };
  Codeword counting(70);
  std::iota(counting.begin(), counting.end(), 0);
  const Case cases[] = {
      {counting, "665244d14ad7038f019059eeeed4826cb3cdab587175519ded37bbd0e85f9393"},
      {{'k', 'a', 'r', 'v', 'e', 'l'},
       "0b0f6f0bc8e32a82315bfef0dd2b861f82054b1d8d6a719423ca53b8cd146d8a"},
  };
  for (const Case& test : cases) {
    const Codeword codeword = Encoded(test.message);
    // Only the tail after the message is compared, which is the parity that Encoded appended.
    EXPECT_EQ(Codeword(codeword.begin() + test.message.size(), codeword.end()),
              FromHex(test.parity));
  }
}

TEST(ReedSolomon, CorrectsUpTo16ChangedBytes) {
  std::mt19937 random(1);
  // Covers the smallest message, a middle one and the largest that still leaves room for the
  // parity within kMaxCodewordSize; the fixed seed makes every run damage the same bytes.
  for (size_t size : {size_t{1}, size_t{70}, kMaxCodewordSize - kParitySize}) {
    for (size_t errors = 0; errors <= kCorrectableBytes; ++errors) {
      for (int round = 0; round < 20; ++round) {
        Codeword message(size);
        for (unsigned char& byte : message) byte = static_cast<unsigned char>(random());
        const Codeword original = Encoded(message);
        Codeword damaged = original;
        // The min keeps the count within the codeword, so Damage never reads past its shuffled
        // positions.
        Damage(damaged, std::min(errors, damaged.size()), random);
        SCOPED_TRACE(testing::Message() << size << " bytes, " << errors << " errors");
        // Starting at 99 rather than 0 makes a call that never writes the count fail the next
        // check, even for zero errors.
        size_t corrected = 99;
        ASSERT_TRUE(CorrectCodeword(damaged.data(), damaged.size(), &corrected));
        // The reported count must equal the bytes actually changed, and the bytes must come back
        // exactly.
        EXPECT_EQ(corrected, std::min(errors, original.size()));
        EXPECT_EQ(damaged, original);
      }
    }
  }
}

// Beyond 16 changes the code either refuses, leaving the bytes as they were, or lands on another
// codeword within 16 changes of them: never on the original, which is further.
TEST(ReedSolomon, MoreThan16ChangedBytesAreRefusedOrLandElsewhere) {
  std::mt19937 random(2);
  size_t refused = 0;
  // Counts from one past the correctable limit up to 60, each with 50 random messages of 70 bytes.
  for (size_t errors = kCorrectableBytes + 1; errors <= 60; ++errors) {
    for (int round = 0; round < 50; ++round) {
      Codeword message(70);
      for (unsigned char& byte : message) byte = static_cast<unsigned char>(random());
      const Codeword original = Encoded(message);
      Codeword damaged = original;
      Damage(damaged, errors, random);
      Codeword read = damaged;
      size_t corrected = 0;
      SCOPED_TRACE(testing::Message() << errors << " errors");
      if (!CorrectCodeword(read.data(), read.size(), &corrected)) {
        // A refusal must leave the buffer exactly as it was handed over.
        EXPECT_EQ(read, damaged);
        ++refused;
        continue;
      }
      EXPECT_NE(read, original);
      EXPECT_LE(corrected, kCorrectableBytes);
      size_t changed = 0;
      // Counts the bytes the correction itself changed; the reported count must match it.
      for (size_t i = 0; i < read.size(); ++i) changed += read[i] != damaged[i];
      EXPECT_EQ(changed, corrected);
      size_t again = 99;
      // Whatever the decoder lands on must be a valid codeword, so correcting it again changes
      // nothing and reports 0.
      EXPECT_TRUE(CorrectCodeword(read.data(), read.size(), &again));
      EXPECT_EQ(again, 0u);
    }
  }
  // At least one refusal across all rounds, so the refusal path is exercised and not only the
  // landing elsewhere.
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace karvel
