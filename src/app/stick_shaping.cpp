#include "app/stick_shaping.h"

#include "app/app_settings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace flink {

double apply_deadzone(double v, double d) {
  const double a = std::abs(v);
  // Written so that a NaN reading also lands in the deadzone.
  if (!(a > d)) return 0.0;
  return signd(v) * (a - d) / std::max(1.0 - d, 0.001);
}

void shape_sticks(BirdInputFrame& f, const AppSettings& s) {
  // Deadzones belong to the physical sticks, so they come before the swap.
  f.left.x = apply_deadzone(f.left.x, s.dz_left_x);
  f.left.y = apply_deadzone(f.left.y, s.dz_left_y);
  f.right.x = apply_deadzone(f.right.x, s.dz_right_x);
  f.right.y = apply_deadzone(f.right.y, s.dz_right_y);
  if (s.stick_mode == 1) std::swap(f.left.y, f.right.y);
  // Sensitivities belong to the functions, so they come after it.
  f.left.x = clampd(f.left.x * s.sens_yaw, -1.0, 1.0);
  f.left.y = clampd(f.left.y * s.sens_climb, -1.0, 1.0);
  f.right.x = clampd(f.right.x * s.sens_roll, -1.0, 1.0);
  f.right.y = clampd(f.right.y * s.sens_pitch, -1.0, 1.0);
  if (s.invert_pitch) f.right.y = -f.right.y;
}

}  // namespace flink
