// The passphrase as the format takes it: its bytes, checked once when it is
// made, held in a buffer of its own and wiped when it goes.
#pragma once

#include <cstddef>

#include "engine/format/format.h"

namespace karvel {

// Why a passphrase cannot be used; None when it can.
enum class PassphraseFault { None, Empty, TooLong };

class Passphrase {
 public:
  // Copies text up to its terminator, reading no more than kPassphraseFieldSize bytes of it; a
  // text longer than kMaxPassphraseLength bytes is not copied.
  explicit Passphrase(const char* text);
  ~Passphrase();  // wipes the bytes

  Passphrase(const Passphrase&) = delete;
  Passphrase& operator=(const Passphrase&) = delete;

  // None when it holds 1 to kMaxPassphraseLength bytes, as every function that takes it requires.
  PassphraseFault Fault() const { return fault_; }
  const char* Data() const { return bytes_; }  // Length() bytes, then a terminator
  size_t Length() const { return length_; }

 private:
  char bytes_[kPassphraseFieldSize];
  size_t length_ = 0;
  PassphraseFault fault_ = PassphraseFault::None;
};

}  // namespace karvel
