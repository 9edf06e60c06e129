/*
 * Reads test-vector files into Vector records. ReadText loads the whole file, LoadVectors splits
 * it into blocks of key lines, and FromHex decodes the hex fields, while ToHex turns bytes back
 * into lowercase hex. Malformed input records a gtest failure through ADD_FAILURE and carries on
 * with a best-effort value.
 */
#include "tests/support/vector_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace karvel {

namespace {

// Under Wine, fopen takes the build machine's absolute path as it is, through the Z: drive.
std::string ReadText(const char* path) {
  std::string text;
  // Binary mode lets CRLF line ends reach LoadVectors unchanged, which strips the '\r' itself.
  if (FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  } else {
    // An unopenable file fails the test but returns empty text, so no vectors follow.
    ADD_FAILURE() << "cannot open " << path;
  }
  return text;
}

}  // namespace

std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

Bytes FromHex(const std::string& hex) {
  // Only lowercase digits are taken; any other character fails the test and counts as 0.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    ADD_FAILURE() << "not a hex digit: " << c;
    return 0;
  };
  if (hex.size() % 2 != 0) ADD_FAILURE() << "odd hex: " << hex;
  Bytes bytes;
  // The loop stops before a lone trailing digit, so "abc" gives the single byte 0xab after the
  // odd-length failure.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

// Blocks of "key: value" lines, one block a vector, blank lines between them.
std::vector<Vector> LoadVectors(const char* path) {
  std::vector<Vector> vectors;
  std::istringstream text(ReadText(path));
  bool inBlock = false;
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CRLF
    if (line.empty()) {
      inBlock = false;
      continue;
    }
    if (line[0] == '#') continue;
    // A line after a blank one, or the first line, opens a new vector; comment lines neither open
    // nor close a block.
    if (!inBlock) vectors.emplace_back();
    inBlock = true;
    Vector& vector = vectors.back();
    // With no colon, key is the whole line and colon + 1 wraps to 0, so an unknown whole-line key
    // reaches the unknown-line failure.
    const size_t colon = line.find(':');
    const std::string key = line.substr(0, colon);
    const size_t start = line.find_first_not_of(' ', colon + 1);
    const std::string value = start == std::string::npos ? "" : line.substr(start);
    if (key == "name") {
      vector.name = value;
    } else if (key == "passphrase_hex") {
      const Bytes bytes = FromHex(value);
      vector.passphrase.assign(bytes.begin(), bytes.end());
    } else if (key == "plain_hex") {
      vector.plain = FromHex(value);
    } else if (key == "plain_pattern") {
      unsigned mul = 0, add = 0;
      size_t length = 0;
      // Byte i is (i * mul + add) % 256, so "3 1 4" gives 01 04 07 0a; a missing number leaves
      // length 0 and no bytes.
      std::istringstream(value) >> mul >> add >> length;
      for (size_t i = 0; i < length; ++i) {
        vector.plain.push_back(static_cast<unsigned char>((i * mul + add) % 256));
      }
    } else if (key == "encoded_hex" || key == "encoded_head_hex") {
      vector.encoded = FromHex(value);
    } else if (key == "encoded_length") {
      vector.encodedLength = std::stoul(value);
    } else if (key == "encoded_tail_hex") {
      vector.encodedTail = FromHex(value);
    } else if (key == "encoded_sha256") {
      vector.encodedSha256 = value;
    } else if (key == "outcome") {
      vector.outcome = value;
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  return vectors;
}

}  // namespace karvel
