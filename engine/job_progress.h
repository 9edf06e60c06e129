// The step a transform works in, and what it shares with the thread that watches or stops it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace karvel {

constexpr size_t kChunkSize = 262144;  // bytes read, scrambled and written per step

struct JobProgress {
  std::atomic<uint64_t> bytesDone{0};   // bytes of the target read so far
  std::atomic<uint64_t> bytesTotal{0};  // the target's size, stored once the transform knows it
  std::atomic<bool> cancelRequested{false};  // stops the transform before its next chunk
};

}  // namespace karvel
