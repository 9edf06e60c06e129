/*
 * Tests the keystream and the scrambler built on it. KeyStream follows a fixed step from its seed,
 * both as an object of its own and through the process-wide Seed and Next, and the two agree draw
 * for draw. Scrambler takes a passphrase and a seed and, across any number of Apply calls, changes
 * bytes so that applying it twice restores them; its results are held to ReferenceScramble for
 * every passphrase length, to a plain XOR for a one-byte passphrase, and to the process-wide word,
 * which a run must leave where it was. Wipe is checked to zero exactly the span given.
 */
#include "engine/format/scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/encoding_job.h"
#include "engine/format/key_stream.h"
#include "engine/format/wipe.h"
#include "tests/support/reference_encoder.h"
#include "tests/support/test_files.h"

namespace karvel {
namespace {

// A passphrase of length bytes, none of them zero.
std::string PassphraseOf(size_t length) {
  std::string passphrase;
  // Gives printable characters from '!' (33) to '~' (126), never zero; for example i = 1 gives 33
  // + 37 = 70, which is 'F'.
  for (size_t i = 0; i < length; ++i) passphrase += static_cast<char>('!' + (i * 37) % 94);
  return passphrase;
}

// Feeds one Scrambler the pieces in order and then the rest in a final Apply, so an empty list
// scrambles everything in one call; the pieces must not add up to more than plain holds.
Bytes Scrambled(const std::string& passphrase, int32_t seed, const Bytes& plain,
                const std::vector<size_t>& pieces) {
  Bytes data = plain;
  Scrambler scrambler(Passphrase(passphrase.c_str()), seed);
  size_t offset = 0;
  for (size_t piece : pieces) {
    scrambler.Apply(data.data() + offset, piece);
    offset += piece;
  }
  scrambler.Apply(data.data() + offset, data.size() - offset);
  return data;
}

TEST(KeyStream, FirstDrawAfterEachSeed) {
  Seed(kHeaderSeed);
  // The first draw after each seed is fixed, and a KeyStream built on the same seed must give the
  // same value as the process-wide Next.
  EXPECT_EQ(Next(), 1762);
  Seed(kBodySeed);
  EXPECT_EQ(Next(), 2404);
  EXPECT_EQ(KeyStream(kHeaderSeed).Next(), 1762);
  EXPECT_EQ(KeyStream(kBodySeed).Next(), 2404);
}

// Each seed comes back to itself after exactly kKeyCycleLength draws and not before, while the
// state mod 4 alternates between two values that differ between the seeds, so their cycles share
// no state.
TEST(KeyStream, EachSeedCyclesThroughItsOwnHalfOfTheStates) {
  struct Case {
    int32_t seed;
    int32_t remainders[2];  // of the state mod 4 after an even, then an odd number of draws
  };
  for (Case c : {Case{kHeaderSeed, {3, 2}}, Case{kBodySeed, {1, 0}}}) {
    SCOPED_TRACE(c.seed);
    Seed(c.seed);
    // Drawn in turn with the process-wide word, and neither takes the other's draws.
    KeyStream own(c.seed);
    int32_t state = c.seed;
    for (int draw = 1; draw <= kKeyCycleLength; ++draw) {
      // The step worked out here fits in int32_t even at its largest: 32767 * 107 + 1013 =
      // 3507082.
      int32_t expected = (state * 107 + 1013) % 32768;
      state = Next();
      ASSERT_EQ(state, expected);
      ASSERT_EQ(own.Next(), expected);
      // draw % 2 picks the remainder for an even or an odd number of draws so far; the first draw,
      // being odd, checks remainders[1].
      ASSERT_EQ(state % 4, c.remainders[draw % 2]);
      if (draw < kKeyCycleLength) {
        ASSERT_NE(state, c.seed);
      }
    }
    EXPECT_EQ(state, c.seed);
  }
}

TEST(Scrambler, MatchesPerByteDrawsForEveryPassphraseLength) {
  // Two full cycles plus 300 bytes, so every seed's draws wrap past the end of the cycle at least
  // twice.
  const Bytes plain = Pattern(2 * kKeyCycleLength + 300, 1);
  for (size_t length = 1; length <= 127; ++length) {
    SCOPED_TRACE(length);
    const std::string passphrase = PassphraseOf(length);
    for (int32_t seed : {kHeaderSeed, kBodySeed}) {
      Bytes expected = plain;
      ReferenceScramble(passphrase, seed, expected);
      // Each seed is checked on its own, so a fault confined to one seed's draws shows up with
      // that seed named.
      ASSERT_EQ(Scrambled(passphrase, seed, plain, {}), expected) << "seed " << seed;
    }
  }
}

TEST(Scrambler, ContinuesTheKeystreamAcrossSplitBuffers) {
  // The splits include empty pieces, single bytes and pieces just below, at and above 16384 and
  // its multiples, so the keystream must carry on across each of these boundaries.
  const std::vector<std::vector<size_t>> splits = {
      {1},          {3, 5, 7},     {127, 1, 16383}, {16383, 2},
      {16385, 999}, {0, 16384, 0}, {40001, 13},     {5, 16384 * 2 + 1, 77},
  };
  const std::string passphrase = PassphraseOf(11);
  const Bytes plain = Pattern(3 * kKeyCycleLength + 1234, 2);
  Bytes expected = plain;
  ReferenceScramble(passphrase, kBodySeed, expected);
  for (const std::vector<size_t>& pieces : splits) {
    SCOPED_TRACE(::testing::PrintToString(pieces));
    EXPECT_EQ(Scrambled(passphrase, kBodySeed, plain, pieces), expected);
  }
}

// A run draws from a keystream of its own, so whoever uses the process-wide word draws on from
// where it left it, however many draws a run takes meanwhile.
TEST(Scrambler, LeavesTheProcessWideStateWordAlone) {
  // The draw counts run from none to well past 16384, since a run consumes one draw per byte
  // scrambled.
  for (size_t draws : {0, 1, 128, 16383, 16384, 16385, 40000}) {
    SCOPED_TRACE(draws);
    KeyStream expected(kBodySeed);
    Seed(kBodySeed);
    // Before the run the two sources agree on the first draw; after it the process-wide Next must
    // give the second one, which shows the run took none of its draws.
    EXPECT_EQ(Next(), expected.Next());

    Bytes data(draws);
    { Scrambler(Passphrase("key"), kBodySeed).Apply(data.data(), data.size()); }
    EXPECT_EQ(Next(), expected.Next());
  }
}

TEST(Scrambler, OneBytePassphraseCombinesEveryByteWithIt) {
  Bytes data = Pattern(1000, 3);
  const Bytes plain = data;
  Scrambler(Passphrase("\x5a"), kBodySeed).Apply(data.data(), data.size());
  // With one byte, every draw can only select that byte, so each result is the input XOR 0x5a.
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], plain[i] ^ 0x5a) << i;
}

TEST(Scrambler, RepeatedPassphraseScramblesIdentically) {
  const Bytes plain = Pattern(50000, 4);
  for (const std::string base : {"a", "pass", "seven77", "twelve bytes"}) {
    SCOPED_TRACE(base);
    const Bytes once = Scrambled(base, kBodySeed, plain, {});
    // Doubling or tripling the passphrase must leave the result unchanged, so the byte each draw
    // selects has to be the same in the base and its repetitions.
    EXPECT_EQ(Scrambled(base + base, kBodySeed, plain, {}), once);
    EXPECT_EQ(Scrambled(base + base + base, kBodySeed, plain, {}), once);
  }
}

TEST(Scrambler, TwiceRestoresTheBytes) {
  const Bytes plain = Pattern(20000, 5);
  const std::string passphrase = PassphraseOf(9);
  Bytes once = Scrambled(passphrase, kHeaderSeed, plain, {});
  // The first check rules out a scrambler that changes nothing, which would pass the round trip
  // trivially.
  EXPECT_NE(once, plain);
  EXPECT_EQ(Scrambled(passphrase, kHeaderSeed, once, {}), plain);
}

TEST(Scrambler, LengthMultipleOfFourSplitsThePassphraseBetweenTheRuns) {
  // The header draws select positions 2 and 3 (mod 4), the content draws 0 and 1.
  const Bytes plain = Pattern(kKeyCycleLength, 6);
  const std::string passphrase = "abcdefgh";
  // Index 2 falls in the positions the header seed selects and index 4 in those the body seed
  // selects; with a length of eight, positions mod 4 line up with the draws' remainders mod 4.
  std::string headerClassChanged = passphrase, contentClassChanged = passphrase;
  headerClassChanged[2] = 'X';
  contentClassChanged[4] = 'Y';
  EXPECT_EQ(Scrambled(headerClassChanged, kBodySeed, plain, {}),
            Scrambled(passphrase, kBodySeed, plain, {}));
  EXPECT_EQ(Scrambled(contentClassChanged, kHeaderSeed, plain, {}),
            Scrambled(passphrase, kHeaderSeed, plain, {}));
  // Shows that the body seed does use index 4, so the two equalities above are not met simply
  // because nothing changed.
  EXPECT_NE(Scrambled(contentClassChanged, kBodySeed, plain, {}),
            Scrambled(passphrase, kBodySeed, plain, {}));
}

TEST(Wipe, ClearsExactlyTheBytesGiven) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{127}, kChunkSize}) {
    SCOPED_TRACE(size);
    // One guard byte sits on each side of the span; setting the low bit makes every byte nonzero,
    // so any zero counted afterwards came from Wipe.
    Bytes bytes = Pattern(size + 2, 11);
    for (unsigned char& byte : bytes) byte |= 1;
    Wipe(bytes.data() + 1, size);
    EXPECT_NE(bytes.front(), 0);
    EXPECT_NE(bytes.back(), 0);
    // Exactly size zeros between the guards, with size 0 leaving every byte as it was.
    EXPECT_EQ(std::count(bytes.begin() + 1, bytes.end() - 1, 0), static_cast<long>(size));
  }
}

}  // namespace
}  // namespace karvel
