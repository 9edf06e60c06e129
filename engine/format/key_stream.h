// The keystream: a 15-bit linear congruential generator. It yields indices into the passphrase;
// callers reduce each draw modulo the passphrase length. Each run of the format draws from a
// KeyStream of its own, so runs on different threads never take each other's draws; Seed and Next
// keep one process-wide state word for whatever calls them. How the encoded file uses it:
// FORMAT.md beside this file.
#pragma once

#include <cstdint>

namespace karvel {

constexpr int32_t kKeyStreamMultiplier = 107;
constexpr int32_t kKeyStreamIncrement = 1013;
constexpr int32_t kKeyStreamModulus = 32768;
constexpr int kKeyCycleLength = 16384;  // draws before either seed's sequence repeats

// One state word, owned by whoever draws from it.
class KeyStream {
 public:
  // Sets the state word to seed.
  constexpr explicit KeyStream(int32_t seed) : state_(seed) {}

  // Advances the state word to (state * 107 + 1013) mod 32768 and returns it.
  int32_t Next() {
    state_ = (state_ * kKeyStreamMultiplier + kKeyStreamIncrement) % kKeyStreamModulus;
    return state_;
  }

 private:
  int32_t state_;
};

// Sets the process-wide state word to value.
void Seed(int32_t value);

// Advances the process-wide state word as KeyStream::Next does and returns it.
int32_t Next();

}  // namespace karvel
