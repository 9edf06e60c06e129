// A Reed-Solomon code over GF(2^8) (polynomial 0x11d, generator 2, roots
// 2^0 to 2^31) that guards short blocks of bytes with 32 bytes of parity: any
// 16 bytes of a codeword may change and it is still read back whole. A
// codeword is its message followed by its parity; the first byte is the
// highest power. Nothing is allocated.
#pragma once

#include <cstddef>

namespace karvel {

constexpr size_t kParitySize = 32;                     // bytes of parity per codeword
constexpr size_t kCorrectableBytes = kParitySize / 2;  // byte errors a codeword survives
constexpr size_t kMaxCodewordSize = 255;               // message and parity together

// Writes the parity of message (size bytes, at most kMaxCodewordSize - kParitySize) to parity
// (kParitySize bytes).
void ParityOf(const unsigned char* message, size_t size, unsigned char* parity);

// Restores codeword (size bytes, kParitySize + 1 to kMaxCodewordSize) from up to
// kCorrectableBytes changed bytes and puts their count in *corrected; false, with codeword left as
// it was, when no codeword lies within that many changes of it.
bool CorrectCodeword(unsigned char* codeword, size_t size, size_t* corrected);

}  // namespace karvel
