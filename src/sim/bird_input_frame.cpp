#include "sim/bird_input_frame.h"

#include <cmath>

namespace flink {

namespace {
// A NaN would slip through a plain clamp and poison the flight step, so it reads as centred.
double clamp_axis(double v) { return std::isnan(v) ? 0.0 : clampd(v, -1.0, 1.0); }
}  // namespace

void BirdInputFrame::clamp_sticks() {
  left.x = clamp_axis(left.x);
  left.y = clamp_axis(left.y);
  right.x = clamp_axis(right.x);
  right.y = clamp_axis(right.y);
}

}  // namespace flink
