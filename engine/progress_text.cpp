#include "engine/progress_text.h"

#include <cstdio>

namespace karvel {

namespace {

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
constexpr size_t kLastUnit = sizeof kUnits / sizeof kUnits[0] - 1;
constexpr size_t kTextBytes = 64;  // the longest figure and its unit, with room to spare

size_t UnitFor(double bytes) {
  size_t unit = 0;
  for (double value = bytes; value >= 1024 && unit < kLastUnit; value /= 1024) ++unit;
  return unit;
}

double InUnit(double bytes, size_t unit) {
  for (size_t i = 0; i < unit; ++i) bytes /= 1024;
  return bytes;
}

}  // namespace

std::string ShareText(uint64_t done, uint64_t total) {
  if (done > total) done = total;
  double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  return std::to_string(static_cast<int>(share * 100)) + "%";
}

std::string AmountText(uint64_t done, uint64_t total) {
  if (done > total) done = total;
  size_t unit = UnitFor(static_cast<double>(total));
  char text[kTextBytes];
  std::snprintf(text, sizeof text, "%.2f/%.2f %s", InUnit(static_cast<double>(done), unit),
                InUnit(static_cast<double>(total), unit), kUnits[unit]);
  return text;
}

std::string SpeedText(double bytesPerSecond) {
  // Whole bytes: 1023.99 would round to "1024.0 B/s", a figure the next unit up should say.
  auto whole = static_cast<double>(static_cast<uint64_t>(bytesPerSecond));
  size_t unit = UnitFor(whole);
  char text[kTextBytes];
  std::snprintf(text, sizeof text, "%.1f %s/s", InUnit(whole, unit), kUnits[unit]);
  return text;
}

std::string DurationText(double seconds) {
  auto whole = static_cast<unsigned long>(seconds + 0.5);
  char text[kTextBytes];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  }
  return text;
}

std::string ProgressText(uint64_t done, uint64_t total, double bytesPerSecond) {
  std::string text = ShareText(done, total) + " " + AmountText(done, total);
  if (bytesPerSecond <= 0) return text;
  uint64_t left = done < total ? total - done : 0;
  return text + " " + SpeedText(bytesPerSecond) + " " +
         DurationText(static_cast<double>(left) / bytesPerSecond) + " left";
}

void SpeedMeter::Add(double seconds, uint64_t done) {
  // Where the newest sample lies too close after the one before it, the new one takes its place,
  // so that the samples kept always reach back the whole span, however often they come.
  constexpr double kClosest = 2 * kSpanSeconds / kSamples;
  if (count_ >= 2 && At(count_ - 1).seconds - At(count_ - 2).seconds < kClosest) {
    --count_;
  } else if (count_ == kSamples) {
    oldest_ = (oldest_ + 1) % kSamples;
    --count_;
  }
  samples_[(oldest_ + count_) % kSamples] = {seconds, done};
  ++count_;
  // The oldest goes once the next one alone spans enough.
  while (count_ > 2 && seconds - At(1).seconds >= kSpanSeconds) {
    oldest_ = (oldest_ + 1) % kSamples;
    --count_;
  }
}

double SpeedMeter::BytesPerSecond() const {
  if (count_ < 2) return 0;
  const Sample& first = At(0);
  const Sample& last = At(count_ - 1);
  double span = last.seconds - first.seconds;
  if (span < kFirstSpanSeconds || last.done <= first.done) return 0;
  return static_cast<double>(last.done - first.done) / span;
}

const SpeedMeter::Sample& SpeedMeter::At(size_t age) const {
  return samples_[(oldest_ + age) % kSamples];
}

}  // namespace karvel
