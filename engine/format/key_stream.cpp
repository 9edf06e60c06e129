/*
 * Keeps one process-wide KeyStream, seeded with 0 until Seed replaces it.
 */
#include "engine/format/key_stream.h"

namespace karvel {

namespace {
KeyStream processKeyStream(0);
}

void Seed(int32_t value) { processKeyStream = KeyStream(value); }

int32_t Next() { return processKeyStream.Next(); }

}  // namespace karvel
