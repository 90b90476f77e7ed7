#include "app/synthetic_pilot.h"

#include "core/platform.h"

#include <cmath>

namespace flink {

BirdInputFrame SyntheticPilot::next_frame(bool perched) {
  ++_count;
  const double t = (clock ? clock() : static_cast<double>(ticks_msec()) / 1000.0) + phase;
  BirdInputFrame f;
  // Short grip pulses while sitting: holding releases the perch between them.
  f.grab_left = perched && _count % 30 < 10;
  f.right = Vec2(0.4 * std::sin(0.7 * t), 0.85);
  f.left = Vec2(std::sin(0.31 * t), 0.5 * std::sin(0.53 * t));
  f.head_yaw = 0.8 * std::sin(0.9 * t);
  f.head_pitch = 0.3 * std::sin(0.4 * t);
  f.clamp_sticks();
  return f;
}

}  // namespace flink
