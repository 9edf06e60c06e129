/*
 * Checks and copies the text once when built, and wipes the whole buffer when destroyed.
 */
#include "engine/format/passphrase.h"

#include <cstring>

#include "engine/format/wipe.h"

namespace karvel {

Passphrase::Passphrase(const char* text) {
  while (length_ < kPassphraseFieldSize && text[length_] != '\0') ++length_;
  if (length_ > kMaxPassphraseLength) {
    fault_ = PassphraseFault::TooLong;
    // With the length at zero nothing is copied, and Data() reads as empty.
    length_ = 0;
  } else if (length_ == 0) {
    fault_ = PassphraseFault::Empty;
  }
  std::memcpy(bytes_, text, length_);
  bytes_[length_] = '\0';
}

Passphrase::~Passphrase() { Wipe(bytes_, sizeof bytes_); }

}  // namespace karvel
