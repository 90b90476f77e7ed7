// The synthetic pilot flown under --bot: a fixed pattern of stick motions over the monotonic
// clock, with a few grip pulses while the bird sits, so a headless run exercises real flight
// and perching without any device.
#pragma once

#include "sim/bird_input_frame.h"

#include <cstdint>
#include <functional>

namespace flink {

class SyntheticPilot {
 public:
  // Seconds added to the clock (--phase), so several pilots need not fly in step.
  double phase = 0.0;
  // Monotonic seconds; empty uses the platform clock. Tests pin it.
  std::function<double()> clock;

  // The next frame; `perched` is whether the bird sits now. Sticks are clamped, not shaped.
  BirdInputFrame next_frame(bool perched);
  uint64_t frame_count() const { return _count; }

 private:
  uint64_t _count = 0;
};

}  // namespace flink
