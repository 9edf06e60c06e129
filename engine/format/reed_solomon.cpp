#include "engine/format/reed_solomon.h"

#include <cstring>

namespace karvel {

namespace {

constexpr unsigned kPolynomial = 0x11d;

// Powers of the generator, twice over so that a sum of two logarithms needs no reduction, and
// their logarithms.
struct Field {
  unsigned char exp[2 * 255];
  unsigned char log[256];

  constexpr Field() : exp(), log() {
    unsigned value = 1;
    for (unsigned i = 0; i < 255; ++i) {
      exp[i] = static_cast<unsigned char>(value);
      exp[i + 255] = static_cast<unsigned char>(value);
      log[value] = static_cast<unsigned char>(i);
      value <<= 1;
      if (value & 0x100) value ^= kPolynomial;
    }
  }
};

constexpr Field kField;

constexpr unsigned char Multiply(unsigned char a, unsigned char b) {
  if (a == 0 || b == 0) return 0;
  return kField.exp[kField.log[a] + kField.log[b]];
}

// a / b for b other than zero.
unsigned char Divide(unsigned char a, unsigned char b) {
  if (a == 0) return 0;
  return kField.exp[kField.log[a] + 255 - kField.log[b]];
}

// The generator to the power n, for n up to 255.
unsigned char Power(size_t n) { return kField.exp[n]; }

// The generator polynomial, product of (x - 2^j) for j below kParitySize, from its highest power
// down; the highest, 1, left out.
struct Generator {
  unsigned char coefficient[kParitySize];

  constexpr Generator() : coefficient() {
    unsigned char full[kParitySize + 1] = {1};  // lowest power first while it is built
    for (size_t j = 0; j < kParitySize; ++j) {
      const unsigned char root = kField.exp[j];
      for (size_t i = j + 1; i > 0; --i) {
        full[i] = static_cast<unsigned char>(full[i - 1] ^ Multiply(full[i], root));
      }
      full[0] = Multiply(full[0], root);
    }
    for (size_t i = 0; i < kParitySize; ++i) coefficient[i] = full[kParitySize - 1 - i];
  }
};

constexpr Generator kGenerator;

// The codeword's value at each root 2^j: all zero for a codeword.
bool Syndromes(const unsigned char* codeword, size_t size, unsigned char* syndrome) {
  bool clean = true;
  for (size_t j = 0; j < kParitySize; ++j) {
    const unsigned char root = kField.exp[j];
    unsigned char value = 0;
    for (size_t i = 0; i < size; ++i) {
      value = static_cast<unsigned char>(Multiply(value, root) ^ codeword[i]);
    }
    syndrome[j] = value;
    clean = clean && value == 0;
  }
  return clean;
}

// Berlekamp-Massey: the shortest error locator, lowest power first, that generates the syndromes;
// its length, or more than kCorrectableBytes when there are too many errors.
size_t ErrorLocator(const unsigned char* syndrome, unsigned char* locator) {
  unsigned char previous[kParitySize + 1] = {1};
  std::memset(locator, 0, kParitySize + 1);
  locator[0] = 1;
  size_t length = 0;
  size_t shift = 1;
  unsigned char previousDiscrepancy = 1;
  for (size_t n = 0; n < kParitySize; ++n) {
    unsigned char discrepancy = syndrome[n];
    for (size_t i = 1; i <= length; ++i) discrepancy ^= Multiply(locator[i], syndrome[n - i]);
    if (discrepancy == 0) {
      ++shift;
      continue;
    }
    unsigned char before[kParitySize + 1];
    std::memcpy(before, locator, sizeof before);
    const unsigned char factor = Divide(discrepancy, previousDiscrepancy);
    for (size_t i = 0; i + shift <= kParitySize; ++i) {
      locator[i + shift] ^= Multiply(factor, previous[i]);
    }
    if (2 * length <= n) {
      length = n + 1 - length;
      std::memcpy(previous, before, sizeof previous);
      previousDiscrepancy = discrepancy;
      shift = 1;
    } else {
      ++shift;
    }
  }
  return length;
}

// The value at x of polynomial (count coefficients, lowest power first).
unsigned char Evaluate(const unsigned char* polynomial, size_t count, unsigned char x) {
  unsigned char value = 0;
  for (size_t i = count; i-- > 0;) {
    value = static_cast<unsigned char>(Multiply(value, x) ^ polynomial[i]);
  }
  return value;
}

}  // namespace

void ParityOf(const unsigned char* message, size_t size, unsigned char* parity) {
  std::memset(parity, 0, kParitySize);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char feedback = message[i] ^ parity[0];
    std::memmove(parity, parity + 1, kParitySize - 1);
    parity[kParitySize - 1] = 0;
    for (size_t j = 0; j < kParitySize; ++j) {
      parity[j] ^= Multiply(feedback, kGenerator.coefficient[j]);
    }
  }
}

bool CorrectCodeword(unsigned char* codeword, size_t size, size_t* corrected) {
  *corrected = 0;
  unsigned char syndrome[kParitySize];
  if (Syndromes(codeword, size, syndrome)) return true;
  unsigned char locator[kParitySize + 1];
  const size_t errors = ErrorLocator(syndrome, locator);
  if (errors > kCorrectableBytes) return false;

  // Forney: the evaluator is the syndromes times the locator, up to the power below kParitySize.
  unsigned char evaluator[kParitySize] = {};
  for (size_t i = 0; i < kParitySize; ++i) {
    for (size_t k = 0; k <= i && k <= errors; ++k) {
      evaluator[i] ^= Multiply(syndrome[i - k], locator[k]);
    }
  }
  // The locator's formal derivative: its odd powers, one lower.
  unsigned char derivative[kParitySize] = {};
  for (size_t i = 1; i <= errors; i += 2) derivative[i - 1] = locator[i];

  // Chien: the byte of power p is wrong where the locator vanishes at 2^-p.
  size_t positions[kCorrectableBytes];
  unsigned char values[kCorrectableBytes];
  size_t found = 0;
  for (size_t i = 0; i < size; ++i) {
    const size_t power = size - 1 - i;
    const unsigned char inverse = Power(255 - power);
    if (Evaluate(locator, errors + 1, inverse) != 0) continue;
    const unsigned char slope = Evaluate(derivative, errors, inverse);
    if (found == errors || slope == 0) return false;
    positions[found] = i;
    values[found] =
        Divide(Multiply(Power(power), Evaluate(evaluator, kParitySize, inverse)), slope);
    ++found;
  }
  // Roots beyond the codeword's bytes, or repeated ones: more errors than can be placed.
  if (found != errors) return false;
  for (size_t k = 0; k < found; ++k) codeword[positions[k]] ^= values[k];
  if (!Syndromes(codeword, size, syndrome)) {
    for (size_t k = 0; k < found; ++k) codeword[positions[k]] ^= values[k];
    return false;
  }
  *corrected = found;
  return true;
}

}  // namespace karvel
