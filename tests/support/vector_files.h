// The vectors files of tests/vectors/, which tests/vectors/make_vectors.py and earlier versions of
// the engine wrote: blocks of "key: value" lines, one block a file.
#pragma once

#include <string>
#include <vector>

#include "tests/support/reference_encoder.h"

namespace karvel {

struct Vector {
  std::string name;
  std::string passphrase;
  Bytes plain;
  // The whole encoded file, or its header block alone when the file is pinned by its digest.
  Bytes encoded;
  size_t encodedLength = 0;
  Bytes encodedTail;
  std::string encodedSha256;  // empty when encoded is the whole file
  std::string outcome;        // for files with a record worked out from the rules: what they give
};

// Lowercase hex, as the vectors are written, and back.
std::string ToHex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);

// Every vector of the file at path; a line the reader does not know fails the test.
std::vector<Vector> LoadVectors(const char* path);

}  // namespace karvel
