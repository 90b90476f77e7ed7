// Stick shaping: deadzones on the physical sticks, the stick-mode swap, sensitivities with
// their clamp, and pitch inversion, in that order.
#include "app/app_settings.h"
#include "app/stick_shaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace flink {
namespace {

TEST(StickShaping, DeadzoneStretchesTheLiveRange) {
  struct Case {
    double v, d, want;
  };
  const Case cases[] = {
      {0.1, 0.1, 0.0},   {0.55, 0.1, 0.5}, {1.0, 0.1, 1.0},  {-0.55, 0.1, -0.5}, {0.05, 0.1, 0.0},
      {0.7, 1.0, 0.0},   {-1.0, 1.0, 0.0},  // a deadzone of 1 turns the axis off
      {0.3, 0.0, 0.3},   {std::numeric_limits<double>::quiet_NaN(), 0.1, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(apply_deadzone(c.v, c.d), c.want, 1e-12) << c.v << " dz " << c.d;
}

BirdInputFrame frame(double lx, double ly, double rx, double ry) {
  BirdInputFrame f;
  f.left = Vec2(lx, ly);
  f.right = Vec2(rx, ry);
  return f;
}

TEST(StickShaping, SwapSensitivityAndInversionBelongToTheirFunctions) {
  struct Case {
    const char* what;
    AppSettings s;
    BirdInputFrame in;
    Vec2 left, right;
  };
  AppSettings defaults;
  AppSettings no_dz = defaults;
  no_dz.dz_left_x = no_dz.dz_left_y = no_dz.dz_right_x = no_dz.dz_right_y = 0.0;
  AppSettings mode1 = no_dz;
  mode1.stick_mode = 1;
  mode1.sens_climb = 2.0;
  AppSettings mode1_dz = mode1;
  mode1_dz.dz_right_y = 0.5;  // the physical right stick's deadzone, now on the climb axis
  AppSettings inverted = no_dz;
  inverted.invert_pitch = true;
  AppSettings scaled = no_dz;
  scaled.sens_roll = 0.5;
  scaled.sens_pitch = 3.0;
  const Case cases[] = {
      // The default yaw sensitivity 1.5: 0.8 after its deadzone clamps to 1, 0.4 becomes 0.6.
      {"yaw 0.8", defaults, frame(0.1 + 0.8 * 0.9, 0, 0, 0), {1.0, 0}, {0, 0}},
      {"yaw 0.4", defaults, frame(-(0.1 + 0.4 * 0.9), 0, 0, 0), {-0.6, 0}, {0, 0}},
      {"mode 1 climb", mode1, frame(0, 0.2, 0, 0.3), {0, 0.6}, {0, 0.2}},
      {"mode 1 deadzone", mode1_dz, frame(0, 0.0, 0, 0.5), {0, 0.0}, {0, 0}},
      {"mode 2 keeps", no_dz, frame(0, 0.2, 0, 0.3), {0, 0.2}, {0, 0.3}},
      {"invert", inverted, frame(0, 0, 0, 0.5), {0, 0}, {0, -0.5}},
      {"roll and pitch", scaled, frame(0, 0, 0.8, 0.5), {0, 0}, {0.4, 1.0}},
  };
  for (const Case& c : cases) {
    BirdInputFrame f = c.in;
    shape_sticks(f, c.s);
    EXPECT_NEAR(f.left.x, c.left.x, 1e-12) << c.what;
    EXPECT_NEAR(f.left.y, c.left.y, 1e-12) << c.what;
    EXPECT_NEAR(f.right.x, c.right.x, 1e-12) << c.what;
    EXPECT_NEAR(f.right.y, c.right.y, 1e-12) << c.what;
  }
}

}  // namespace
}  // namespace flink
