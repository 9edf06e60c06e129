/*
 * Tests the text that reports a job's progress and the speed meter that feeds it. ProgressText
 * joins four parts: share, amount, speed and time left. ShareText, AmountText, SpeedText and
 * DurationText are each also tested alone. SpeedMeter takes readings of seconds and bytes done,
 * and reports bytes per second over a recent span. It reports zero until its readings span half a
 * second.
 */
#include "engine/progress_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace karvel {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// 768 MiB of 4 GiB is 18.75%, shown as 18. The 3328 MiB still to do, at 261.7 MiB/s, takes about
// 12.72 s, shown as 0:13.
TEST(ProgressText, SaysShareAmountSpeedAndTimeLeft) {
  EXPECT_EQ(ProgressText(768 * kMiB, 4 * kGiB, 261.7 * kMiB),
            "18% 0.75/4.00 GiB 261.7 MiB/s 0:13 left");
}

TEST(ProgressText, WithoutASpeedSaysShareAndAmountAlone) {
  // With a zero speed, the speed and the time left are left out.
  EXPECT_EQ(ProgressText(0, 6 * kGiB, 0), "0% 0.00/6.00 GiB");
}

TEST(ProgressText, ShareIsRoundedDownAndNeverPastAll) {
  EXPECT_EQ(ShareText(999, 1000), "99%");
  EXPECT_EQ(ShareText(1000, 1000), "100%");
  EXPECT_EQ(ShareText(2000, 1000), "100%");
  // A zero total counts as all done.
  EXPECT_EQ(ShareText(0, 0), "100%");
}

TEST(ProgressText, AmountIsInTheUnitOfTheWhole) {
  EXPECT_EQ(AmountText(0, 1000), "0.00/1000.00 B");
  EXPECT_EQ(AmountText(512, 1024), "0.50/1.00 KiB");
  // The unit follows the total, so 1 MiB of 1.5 GiB shows as 0.00.
  EXPECT_EQ(AmountText(kMiB, 3 * kGiB / 2), "0.00/1.50 GiB");
  // Done past the total is shown as the total.
  EXPECT_EQ(AmountText(5 * kGiB, 4 * kGiB), "4.00/4.00 GiB");
  EXPECT_EQ(AmountText(0, uint64_t{2048} << 40), "0.00/2048.00 TiB");
}

TEST(ProgressText, SpeedIsInTheUnitOfItsWholeBytes) {
  // The digits are cut, not rounded: 1023.99 shows as 1023.0, and only 1024 moves to KiB.
  EXPECT_EQ(SpeedText(1023.99), "1023.0 B/s");
  EXPECT_EQ(SpeedText(1024), "1.0 KiB/s");
  EXPECT_EQ(SpeedText(1.5 * kGiB), "1.5 GiB/s");
}

TEST(ProgressText, DurationsInMinutesThenHours) {
  EXPECT_EQ(DurationText(0), "0:00");
  // Seconds are rounded to the nearest, so 12.6 gives 13 and 3599.4 gives 3599.
  EXPECT_EQ(DurationText(12.6), "0:13");
  EXPECT_EQ(DurationText(3599.4), "59:59");
  // 3723 s is 1 h, 2 min and 3 s.
  EXPECT_EQ(DurationText(3723), "1:02:03");
}

TEST(ProgressText, TimeLeftIsNothingOnceAllIsDone) {
  EXPECT_EQ(ProgressText(kGiB, kGiB, 100 * kMiB), "100% 1.00/1.00 GiB 100.0 MiB/s 0:00 left");
}

// ---- The speed over the last few seconds.

TEST(SpeedMeter, UnknownUntilItSpansHalfASecond) {
  SpeedMeter meter;
  EXPECT_EQ(meter.BytesPerSecond(), 0);
  meter.Add(0.0, 0);
  EXPECT_EQ(meter.BytesPerSecond(), 0);
  for (int tenth = 1; tenth < 5; ++tenth) {
    meter.Add(tenth / 10.0, static_cast<uint64_t>(tenth) * 10 * kMiB);
    EXPECT_EQ(meter.BytesPerSecond(), 0) << tenth;
  }
  // 50 MiB over 0.5 s is 100 MiB/s.
  meter.Add(0.5, 50 * kMiB);
  EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 100.0 * kMiB);
}

TEST(SpeedMeter, AStallOfOneReadingHardlyMovesIt) {
  SpeedMeter meter;
  uint64_t done = 0;
  for (int tenth = 0; tenth <= 50; ++tenth) {
    meter.Add(tenth / 10.0, done);
    done += 10 * kMiB;
  }
  const double steady = meter.BytesPerSecond();
  EXPECT_DOUBLE_EQ(steady, 100.0 * kMiB);
  done -= 10 * kMiB;  // nothing read in the next tenth of a second
  // One reading that adds nothing still leaves the rate above 95% of the steady one.
  meter.Add(5.1, done);
  EXPECT_GT(meter.BytesPerSecond(), 0.95 * steady);
}

TEST(SpeedMeter, FollowsANewSpeedWithinItsSpan) {
  SpeedMeter meter;
  uint64_t done = 0;
  double seconds = 0;
  for (int tenth = 0; tenth <= 50; ++tenth, seconds += 0.1) {
    meter.Add(seconds, done);
    done += 10 * kMiB;
  }
  for (int tenth = 0; tenth < 40; ++tenth, seconds += 0.1) {
    meter.Add(seconds, done);
    done += kMiB;
  }
  // After 4 s at 1 MiB per tenth of a second, the rate is near 10 MiB/s.
  EXPECT_NEAR(meter.BytesPerSecond(), 10.0 * kMiB, 0.5 * kMiB);
}

TEST(SpeedMeter, KeepsWorkingPastItsSamples) {
  SpeedMeter meter;
  // Faster than the samples it keeps for its span: the oldest go first.
  for (int step = 0; step <= 1000; ++step)
    meter.Add(step / 100.0, static_cast<uint64_t>(step) * kMiB);
  EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 100.0 * kMiB);
}

TEST(SpeedMeter, NothingDoneIsNoSpeed) {
  SpeedMeter meter;
  // Readings with a constant done count give zero.
  for (int tenth = 0; tenth <= 20; ++tenth) meter.Add(tenth / 10.0, 5 * kMiB);
  EXPECT_EQ(meter.BytesPerSecond(), 0);
}

}  // namespace
}  // namespace karvel
