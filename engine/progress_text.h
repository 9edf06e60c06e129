// How far a transform has come, in the same words from every front end: the terminal's line and
// the window's progress dialog both say "18% 0.75/4.00 GiB 261.7 MiB/s 0:13 left".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace karvel {

// The share done, whole percent rounded down: "18%".
std::string ShareText(uint64_t done, uint64_t total);
// The bytes done of all, in the unit that suits all: "0.75/4.00 GiB".
std::string AmountText(uint64_t done, uint64_t total);
// "261.7 MiB/s".
std::string SpeedText(double bytesPerSecond);
// "0:13", "1:02:03".
std::string DurationText(double seconds);

// All four, joined by spaces, "left" after the time: "18% 0.75/4.00 GiB 261.7 MiB/s 0:13 left".
// While bytesPerSecond is 0 (not known yet) only the share and the amount: "18% 0.75/4.00 GiB".
std::string ProgressText(uint64_t done, uint64_t total, double bytesPerSecond);

// A speed taken over the last few seconds rather than from one reading to the next, so that the
// time left does not jump with every pause of the disk.
class SpeedMeter {
 public:
  // The bytes done at a moment, seconds from any fixed start, later than every earlier sample.
  void Add(double seconds, uint64_t done);
  // Bytes per second over the samples kept; 0 until they span kFirstSpanSeconds, soon enough to be
  // seen in a transform of a few seconds.
  double BytesPerSecond() const;

  static constexpr double kSpanSeconds = 3.0;       // how far back the speed looks
  static constexpr double kFirstSpanSeconds = 0.5;  // how much it needs to say anything

 private:
  struct Sample {
    double seconds;
    uint64_t done;
  };
  static constexpr size_t kSamples = 64;  // enough for kSpanSeconds at ten samples a second

  const Sample& At(size_t age) const;  // 0 the oldest kept

  Sample samples_[kSamples] = {};
  size_t oldest_ = 0;
  size_t count_ = 0;
};

}  // namespace karvel
