// Applies the keystream of one run (the header block or the content) to
// successive buffers, byte for byte as the per-byte draws would, at the cost
// of a copy: the draws repeat every kKeyCycleLength, so the passphrase byte
// of each draw in the cycle is looked up once and then combined in bulk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format/key_stream.h"
#include "engine/format/passphrase.h"

namespace karvel {

class Scrambler {
 public:
  // Draws one whole cycle of passphrase's bytes from a keystream of its own seeded with seed.
  Scrambler(const Passphrase& passphrase, int32_t seed);
  // Wipes the cycle.
  ~Scrambler();

  Scrambler(const Scrambler&) = delete;
  Scrambler& operator=(const Scrambler&) = delete;

  // Combines size bytes with the next size draws of the run.
  void Apply(unsigned char* buffer, size_t size);

 private:
  unsigned char cycle_[kKeyCycleLength];
  size_t position_ = 0;  // draws used so far, modulo the cycle
};

}  // namespace karvel
