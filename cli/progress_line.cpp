/*
 * Builds one status line for a file being worked on: its short name, a ten-column bar, the percent
 * done, the amount, the speed and the time left, padded to kProgressColumns. Widths are counted in
 * characters of the UTF-8 text, not in bytes.
 */
#include "cli/progress_line.h"

#include "engine/progress_text.h"
#include "engine/system/paths.h"

namespace karvel::cli {

namespace {

constexpr size_t kNameColumns = 14;
constexpr size_t kBarColumns = 10;
constexpr size_t kShareColumns = 4;  // "100%": the figures after it stay in their columns

// UTF-8 continuation bytes look like 10xxxxxx, so counting only the other bytes counts characters.
bool Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The last part of a path, cut to kNameColumns characters; one column per character is near
// enough for a line that is redrawn anyway.
std::string ShortName(const std::string& path) {
  std::string name = path.substr(FolderLength(path.c_str()));
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Continuation(name[i])) continue;
    if (++characters == kNameColumns) {
      size_t end = i + 1;
      while (end < name.size() && Continuation(name[end])) ++end;
      // i is the lead byte of the 14th character, so 13 characters plus "~" fill the column.
      if (end < name.size()) return name.substr(0, i) + "~";
    }
  }
  // A name of exactly 14 characters gets no padding.
  return name + std::string(kNameColumns - characters, ' ');
}

}  // namespace

std::string ProgressLine(const std::string& name, uint64_t done, uint64_t total, double seconds) {
  // Clamped so that total - done below cannot wrap around.
  if (done > total) done = total;
  // An empty total counts as finished, with a full bar.
  double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // For example, a share of 0.37 gives 3 '#' and 7 '.'.
  auto filled = static_cast<size_t>(share * kBarColumns);
  std::string bar = std::string(filled, '#') + std::string(kBarColumns - filled, '.');
  double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  // The remaining bytes divided by bytes per second; "-:--" until a speed is known.
  std::string left = speed > 0 ? DurationText(static_cast<double>(total - done) / speed) : "-:--";
  std::string percent = ShareText(done, total);
  if (percent.size() < kShareColumns) percent.insert(0, kShareColumns - percent.size(), ' ');
  std::string line = ShortName(name) + " [" + bar + "] " + percent + " " + AmountText(done, total) +
                     " " + SpeedText(speed) + " " + left + " left";
  size_t columns = 0;
  for (char byte : line) columns += Continuation(byte) ? 0 : 1;
  if (columns < kProgressColumns) line.append(kProgressColumns - columns, ' ');
  return line;
}

}  // namespace karvel::cli
