/*
 * Checks how one 60 Hz flight step changes orientation, velocity and position in HOVER and ACRO.
 * Stick frames go into FlightModel::step, which updates velocity and basis and clamps the origin
 * to the yard but does not move the body by its velocity. Cases therefore let Flyer::tick do the
 * moving, or call the step directly to hold the body in place. Expected values are worked out by
 * hand from the default MatchConfig, so changing a flight default shifts the numbers here.
 */
#include "sim/flight_model.h"

#include <gtest/gtest.h>
#include <glm/gtx/euler_angles.hpp>

#include <cmath>

namespace flink {
namespace {

constexpr double DT = 1.0 / 60.0;
using Mode = FlightModel::Mode;

// A body in open air, well inside the yard, with its own velocity; `tick` also moves it, as the
// bird does after the flight step.
struct Flyer {
  Transform body{Basis(1.0), Vec3(0.0, 5.0, 0.0)};
  Vec3 velocity{0.0};
  MatchConfig cfg;

  // The step runs first, so the move uses the new velocity. FullForwardFromRest depends on that
  // order: moving by the old velocity would cover about 3.395 m in its 60 ticks instead of 3.4617.
  void tick(const BirdInputFrame& f, Mode mode) {
    FlightModel::step(body, velocity, f, cfg, mode, DT);
    body.origin += velocity * DT;
  }
};

// Arguments are left x, left y, right x, right y. In HOVER they ask for yaw, climb, sideways and
// forward speed; in ACRO for yaw, throttle, roll and pitch.
BirdInputFrame sticks(double lx, double ly, double rx, double ry) {
  BirdInputFrame f;
  f.left = Vec2(lx, ly);
  f.right = Vec2(rx, ry);
  return f;
}

void expect_orthonormal(const Basis& b) {
  const Basis m = glm::transpose(b) * b;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[c][r], c == r ? 1.0 : 0.0, 1e-12);
}

// The target is 4 m/s and the speed closes in by 14 / 60 = 0.2333 m/s a tick. After 17 ticks it is
// 3.967; tick 18 needs just the last 0.033 and must land on 4.0 without overshoot.
TEST(FlightModelHover, FullForwardFromRest) {
  Flyer b;
  const BirdInputFrame forward = sticks(0, 0, 0, 1);
  for (int tick = 1; tick <= 60; ++tick) {
    const double before = glm::length(b.velocity);
    b.tick(forward, Mode::HOVER);
    const double speed = glm::length(b.velocity);
    if (tick < 18) {
      EXPECT_NEAR(speed - before, 14.0 / 60.0, 1e-12) << "tick " << tick;
      EXPECT_LT(speed, 4.0) << "tick " << tick;
    } else {
      EXPECT_DOUBLE_EQ(speed, 4.0) << "tick " << tick;
    }
  }
  EXPECT_NEAR(-b.body.origin.z, 3.4617, 1e-3);
  EXPECT_NEAR(b.body.origin.x, 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(b.body.origin.y, 5.0);
}

TEST(FlightModelHover, NeutralSticksBrakeToStandstill) {
  Flyer b;
  b.velocity = Vec3(1.0, -0.5, 0.5);
  const BirdInputFrame neutral;
  double speed = glm::length(b.velocity);
  int ticks = 0;
  while (speed > 0.0 && ticks < 100) {
    b.tick(neutral, Mode::HOVER);
    const double now = glm::length(b.velocity);
    EXPECT_NEAR(speed - now, std::min(14.0 / 60.0, speed), 1e-12);
    speed = now;
    ++ticks;
  }
  EXPECT_EQ(speed, 0.0);
  EXPECT_EQ(ticks, 6);  // |v| = 1.2247 m/s at 0.2333 m/s per tick
}

TEST(FlightModelHover, TurnsAShareOfTheCommandedYaw) {
  const double per_tick = deg_to_rad(800.0 * 8.0 / 60.0 / 60.0);  // about 1.78 degrees
  const struct { double start_yaw, stick, expected_change; } cases[] = {
      {0.0, 1.0, -per_tick},                // positive stick turns right
      {0.0, -1.0, per_tick},
      {PI - 0.01, -1.0, per_tick},          // across the +-PI seam: still the short way
      {-PI + 0.01, 1.0, -per_tick},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_yaw);
    Flyer b;
    b.body.basis = basis_from_yaw(c.start_yaw);
    b.tick(sticks(c.stick, 0, 0, 0), Mode::HOVER);
    // Wrapping matters at the seam: from PI - 0.01 a left turn of 0.031 reads back as about -PI +
    // 0.021, and the plain difference would look like nearly a full turn.
    EXPECT_NEAR(wrap_angle(FlightModel::get_yaw(b.body.basis) - c.start_yaw), c.expected_change, 1e-9);
    EXPECT_NEAR(b.body.basis[1].y, 1.0, 1e-12);  // stays level
  }
}

TEST(FlightModelHover, LevelsATiltedBodyAlongTheShortArc) {
  Flyer b;
  b.body.basis = basis_from_yaw(0.7) * basis_from_axis_angle(Vec3(0, 0, 1), 0.6);
  double tilt = std::acos(b.body.basis[1].y);
  // A tick closes 8/60 of the remaining tilt, so 60 ticks leave 0.8667^60, about 0.0002, of the
  // initial 0.6 rad. That is well under the 0.001 asked for below.
  for (int i = 0; i < 60; ++i) {
    b.tick(BirdInputFrame{}, Mode::HOVER);
    const double now = std::acos(std::min(1.0, b.body.basis[1].y));
    EXPECT_LT(now, tilt + 1e-12);
    tilt = now;
    expect_orthonormal(b.body.basis);
  }
  EXPECT_LT(tilt, 0.001);
  EXPECT_NEAR(FlightModel::get_yaw(b.body.basis), 0.7, 1e-3);
}

TEST(FlightModelHover, NearlyUpsideDownLevelsTheShortWay) {
  // The slerp takes its share of the smaller angle to the level target, whichever sign the
  // quaternions of the two orientations happen to carry.
  const double weight = 8.0 / 60.0;
  const Basis starts[] = {
      basis_from_axis_angle(Vec3(0, 0, 1), 2.97),
      basis_from_axis_angle(Vec3(0, 0, 1), -2.97),
      basis_from_yaw(1.2) * basis_from_axis_angle(Vec3(1, 0, 0), -2.9),
      basis_from_yaw(-2.5) * basis_from_axis_angle(Vec3(1, 0, 0), 3.0),
  };
  for (const Basis& start : starts) {
    Flyer b;
    b.body.basis = start;
    const Quat q_start = quat_from_basis(start);
    const Quat q_target = quat_from_basis(basis_from_yaw(FlightModel::get_yaw(start)));
    // A quaternion and its negative are the same rotation, so the absolute value of the dot
    // product picks the smaller angle. For the first start the arc is 2.97 rad and one tick moves
    // 0.396 rad.
    const double arc = 2.0 * std::acos(std::min(1.0, std::abs(glm::dot(q_start, q_target))));
    b.tick(BirdInputFrame{}, Mode::HOVER);
    const double moved = 2.0 * std::acos(std::min(1.0, std::abs(glm::dot(q_start, quat_from_basis(b.body.basis)))));
    EXPECT_NEAR(moved, weight * arc, 1e-9);
  }
}

TEST(FlightModelHover, SidewaysAndVerticalTargetsShareTheBudget) {
  Flyer b;
  b.body.basis = basis_from_yaw(PI / 2);  // facing -X: its right is -Z
  // The sticks ask for 3 m/s of climb and 4 m/s along -Z. The change of velocity is limited as one
  // vector, so both share 0.2333 m/s: about 0.14 up and 0.187 sideways.
  b.tick(sticks(0, 1, 1, 0), Mode::HOVER);
  EXPECT_NEAR(glm::length(b.velocity), 14.0 / 60.0, 1e-12);
  const Vec3 dir = glm::normalize(Vec3(0, 3.0, -4.0));
  EXPECT_NEAR(glm::dot(glm::normalize(b.velocity), dir), 1.0, 1e-4);
}

TEST(FlightModelAcro, StickSenses) {
  const struct { const char* what; BirdInputFrame frame; double (*measure)(const Basis&); } cases[] = {
      {"pitch forward lowers the nose", sticks(0, 0, 0, 1), [](const Basis& b) { return -(-b[2]).y; }},
      {"roll right lowers the right wing", sticks(0, 0, 1, 0), [](const Basis& b) { return -b[0].y; }},
      {"yaw right turns the heading right", sticks(1, 0, 0, 0),
       [](const Basis& b) { return -FlightModel::get_yaw(b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flyer b;
    b.tick(c.frame, Mode::ACRO);
    EXPECT_GT(c.measure(b.body.basis), 0.01);
  }
}

TEST(FlightModelAcro, IncrementComposesYawPitchRollInTheBodyFrame) {
  Flyer b;
  const Basis start = basis_from_yaw(0.4) * basis_from_axis_angle(Vec3(1, 0, 0), 0.3);
  b.body.basis = start;
  const BirdInputFrame f = sticks(0.5, 0, -0.7, 0.9);
  FlightModel::step(b.body, b.velocity, f, b.cfg, Mode::ACRO, DT);
  const double pitch = -0.9 * deg_to_rad(300.0) * DT;
  const double yaw = -0.5 * deg_to_rad(640.0) * DT;
  const double roll = 0.7 * deg_to_rad(300.0) * DT;
  // Multiplying on the right turns about the body's own axes; on the left it would turn about the
  // world's. The order of yaw, pitch and roll matters too, because such rotations do not commute.
  const Basis expected = start * Basis(glm::eulerAngleYXZ(yaw, pitch, roll));
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(b.body.basis[c][r], expected[c][r], 1e-12);
}

TEST(FlightModelAcro, LongTumbleStaysOrthonormal) {
  Flyer b;
  for (int i = 0; i < 20000; ++i) {
    b.body.origin = Vec3(0, 5, 0);
    FlightModel::step(b.body, b.velocity, sticks(0.9, 0, 0.37, -0.61), b.cfg, Mode::ACRO, DT);
  }
  expect_orthonormal(b.body.basis);
}

TEST(FlightModelAcro, ThrottleSettlesTowardItsClimbRate) {
  // Throttle is (left y + 1) / 2, lift is throttle / 0.4 in G, and drag is 0.35 per second. A
  // centred stick gives 1.25 G and settles at 0.25 * 9.81 / 0.35 = 7.0 m/s; full throttle gives
  // 2.5 G.
  const struct { double left_y, settled_vy; } cases[] = {
      {-0.2, 0.0},                           // throttle 0.4 lifts exactly one G
      {0.0, 0.25 * 9.81 / 0.35},             // centred: climbs toward about 7.0 m/s
      {1.0, 15.0},                           // would settle at 42 m/s: the limit holds it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_y);
    Flyer b;
    b.body.origin = Vec3(0, 1, 0);
    for (int i = 0; i < 3600; ++i) {
      FlightModel::step(b.body, b.velocity, sticks(0, c.left_y, 0, 0), b.cfg, Mode::ACRO, DT);
    }
    EXPECT_NEAR(b.velocity.y, c.settled_vy, 1e-6);
    EXPECT_NEAR(b.velocity.x, 0.0, 1e-12);
  }
}

TEST(FlightModelAcro, FallWithoutThrottleIsHeldAtTheSpeedLimit) {
  Flyer b;
  double top = 0.0;
  for (int i = 0; i < 600; ++i) {
    b.body.origin = Vec3(0, 10, 0);  // keep clear of floor and ceiling
    // Drag alone would let the fall settle at 9.81 / 0.35, about 28 m/s, so it is the limit that
    // stops it at 15.
    FlightModel::step(b.body, b.velocity, sticks(0, -1, 0, 0), b.cfg, Mode::ACRO, DT);
    top = std::max(top, glm::length(b.velocity));
  }
  EXPECT_LE(top, 15.0 + 1e-9);
  EXPECT_NEAR(b.velocity.y, -15.0, 1e-9);
}

TEST(FlightModel, SpeedLimitAppliesInHover) {
  Flyer b;
  b.velocity = Vec3(0, 0, -20.0);
  // Braking takes off 0.23 m/s in this tick, leaving 19.77, so the exact 15 comes from the limit.
  FlightModel::step(b.body, b.velocity, BirdInputFrame{}, b.cfg, Mode::HOVER, DT);
  EXPECT_NEAR(glm::length(b.velocity), 15.0, 1e-12);
}

TEST(FlightModel, Containment) {
  // The inward push is 25 m/s per second for one tick, 0.4167 m/s. In a corner the total stays the
  // same and splits over two axes, hence the square root of 2.
  const double push = 25.0 / 60.0;
  const double diag = push / std::sqrt(2.0);
  const struct { const char* what; Vec3 pos, expected_pos, expected_velocity; } cases[] = {
      {"inside", {27.9, 17.9, -27.9}, {27.9, 17.9, -27.9}, {0, 0, 0}},
      {"beyond +x", {29, 5, 0}, {29, 5, 0}, {-push, 0, 0}},
      {"beyond -z", {0, 5, -29}, {0, 5, -29}, {0, 0, push}},
      {"past the +x wall", {31, 5, 0}, {30, 5, 0}, {-push, 0, 0}},
      {"past the -x wall", {-35, 5, 0}, {-30, 5, 0}, {push, 0, 0}},
      {"corner", {29, 5, 29}, {29, 5, 29}, {-diag, 0, -diag}},
      {"below the floor", {0, 0.01, 0}, {0, 0.05, 0}, {0, 0, 0}},
      {"above the ceiling", {0, 19, 0}, {0, 19, 0}, {0, -push, 0}},
      {"past the ceiling", {0, 23, 0}, {0, 22, 0}, {0, -push, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flyer b;
    b.body.origin = c.pos;
    // Neutral sticks from rest add no velocity, so what remains is the push. Clamping moves the
    // origin without stopping the body: from x = 31 it lands on 30 with -0.4167 m/s. The floor
    // lifts to 0.05 and does not push.
    FlightModel::step(b.body, b.velocity, BirdInputFrame{}, b.cfg, Mode::HOVER, DT);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.body.origin[k], c.expected_pos[k], 1e-12) << "axis " << k;
      EXPECT_NEAR(b.velocity[k], c.expected_velocity[k], 1e-12) << "axis " << k;
    }
  }
}

TEST(FlightModel, GetYaw) {
  const struct { Basis basis; double yaw; } cases[] = {
      {basis_from_yaw(1.0), 1.0},
      {basis_from_yaw(-3.0), -3.0},
      {basis_from_yaw(0.0), 0.0},
      {basis_from_yaw(0.5) * basis_from_axis_angle(Vec3(1, 0, 0), 0.8), 0.5},   // pitched
      {basis_from_yaw(-2.0) * basis_from_axis_angle(Vec3(0, 0, 1), 1.1), -2.0},  // rolled
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(FlightModel::get_yaw(c.basis), c.yaw, 1e-12);
  }
}

}  // namespace
}  // namespace flink
