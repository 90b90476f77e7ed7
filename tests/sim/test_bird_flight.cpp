// Flight, crashes, the stuck rescue, the fall, the energy drain and the tick's short-circuits.
#include "test_bird_world.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using namespace testing_bird;
using Mode = Bird::Mode;

TEST(BirdFlight, HoverForSixtyTicksFliesForwardAndDrains) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(4, 5, -2));
  Pilot p(b);
  // Sixty ticks make one second of flight. At yaw 0 the bird faces -z, so the distance flown is
  // measured as z falling from -2.
  p.ticks(60, sticks(0, 0, 0, 1));
  EXPECT_NEAR(-2.0 - b->position().z, 3.46, 0.01);
  EXPECT_DOUBLE_EQ(b->position().y, 5.0);
  EXPECT_LT(b->energy, w.cfg->energy_max);
  EXPECT_FALSE(b->prev_hit());
  // Sixty free ticks fill the history up to its cap. The newest entry equals the current position,
  // so a tick records after it has moved the bird.
  EXPECT_EQ(b->free_positions().size(), static_cast<size_t>(Bird::FREE_POS_HISTORY));
  EXPECT_EQ(b->free_positions().back(), b->position());
}

TEST(BirdFlight, AcroFallOntoTheGroundPopsUpInHover) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 0.6, -3));
  b->mode = Mode::ACRO;
  b->set_velocity(Vec3(0, -6, 0));
  b->debug_trace = true;
  std::vector<Mode> modes;
  b->mode_changed.connect([&](Mode m) { modes.push_back(m); });
  LogCapture log;
  Pilot p(b);
  int t = 0;
  // Stops on the tick of first contact, so the velocity checked below is the one the pop left,
  // before another tick can change it. At 6 m/s the bird starts out covering 0.1 m a tick, so 30
  // ticks are ample for a 0.6 m drop.
  while (!b->prev_hit() && t < 30) {
    p.tick(sticks(0, -1, 0, 0));
    ++t;
  }
  ASSERT_TRUE(b->prev_hit());
  EXPECT_EQ(b->mode, Mode::HOVER);
  EXPECT_EQ(modes, std::vector<Mode>{Mode::HOVER});
  EXPECT_NEAR(b->velocity().y, 2.90, 0.005);
  EXPECT_DOUBLE_EQ(b->velocity().x, 0.0);
  EXPECT_GT(b->position().y, Bird::COLLISION_RADIUS - 0.01);
  EXPECT_TRUE(log.has_line_containing("  [bird] crash-pop at ("));
  // Popped from the floor: its best contact was the floor itself.
  EXPECT_NEAR(b->prev_contact_ny(), 1.0, 1e-6);
}

TEST(BirdFlight, SlowTouchdownDoesNotPop) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 0.3, -3));
  Pilot p(b);
  p.ticks(60, sticks(0, -1, 0, 0));  // hover descent at 3 m/s tops, under the threshold
  EXPECT_TRUE(b->prev_hit());
  // A pop would leave an upward velocity, so a value at or below zero shows that none happened.
  EXPECT_LE(b->velocity().y, 0.0);
  EXPECT_NEAR(b->position().y, Bird::COLLISION_RADIUS, 0.01);
}

// Something keeps driving the bird into the trunk at 3 m/s: every tick hits and barely moves.
void pressed_into_trunk(Pilot& p, const Vec3& into, int n) {
  for (int i = 0; i < n; ++i) {
    // Set anew before each tick, because a contact can take the speed away. Unhindered, 3 m/s
    // would carry the bird 0.05 m per tick.
    p.bird->set_velocity(into * 3.0);
    p.tick();
  }
}

TEST(BirdFlight, StuckAgainstATrunkIsPutBackOnItsLastFreePosition) {
  YardWorld w;
  // The 2 mm gap is far less than one 0.05 m push, so the very first pressed tick already hits and
  // no free position is recorded.
  const Vec3 touching = w.trunk_face + w.trunk_normal * (Bird::COLLISION_RADIUS + 0.002);
  Bird* b = w.add_bird(touching);
  b->debug_trace = true;
  Pilot p(b);

  // No free position yet: it keeps counting and stays.
  pressed_into_trunk(p, -w.trunk_normal, 15);
  EXPECT_TRUE(b->prev_hit());
  // The count has passed 10, where the rescue further down fires, yet nothing happens: with an
  // empty history there is nowhere to put the bird.
  EXPECT_GE(b->stuck_ticks(), 10);
  EXPECT_TRUE(b->free_positions().empty());
  EXPECT_NEAR(glm::distance(b->position(), touching), 0.0, 0.01);

  // One free tick backing off records a position and restarts the count.
  b->set_velocity(w.trunk_normal * 0.6);
  p.tick();
  ASSERT_FALSE(b->prev_hit());
  ASSERT_EQ(b->free_positions().size(), 1u);
  const Vec3 free_pos = b->free_positions().back();
  EXPECT_EQ(b->stuck_ticks(), 0);

  // Capturing starts here, so the rescue line must come from the ten pressed ticks that follow.
  LogCapture log;
  // Nine ticks are one short of the rescue: the count stands at 9 and the bird has not been moved
  // back. The tenth restores the recorded position exactly, with zero velocity and a fresh count.
  pressed_into_trunk(p, -w.trunk_normal, 9);
  EXPECT_EQ(b->stuck_ticks(), 9);
  EXPECT_NE(b->position(), free_pos);
  pressed_into_trunk(p, -w.trunk_normal, 1);
  EXPECT_EQ(b->stuck_ticks(), 0);
  EXPECT_EQ(b->position(), free_pos);
  EXPECT_EQ(b->velocity(), Vec3(0.0));
  EXPECT_TRUE(log.has_line_containing("  [bird] stuck-rescue ("));
}

TEST(BirdFlight, SlidesAlongTheGround) {
  YardWorld w;
  // Starts 1 mm above resting height; falling at 0.5 m/s covers about 8 mm in a tick, so the first
  // tick touches the ground.
  Bird* b = w.add_bird(Vec3(-2, Bird::COLLISION_RADIUS + 0.001, 2));
  b->set_velocity(Vec3(0, -0.5, -2));
  Pilot p(b);
  p.tick(sticks(0, 0, 0, 1));
  EXPECT_TRUE(b->prev_hit());
  EXPECT_GE(b->velocity().y, -1e-9);  // the part into the floor is gone, the rest stays
  // Faster than the initial 2 m/s: the stick still accelerates the bird along the floor during a
  // contact.
  EXPECT_LT(b->velocity().z, -2.0);
  p.ticks(10, sticks(0, 0, 0, 1));
  // Eleven ticks at 2 m/s or more come to about 0.37 m, hence the bound of 0.3 m.
  EXPECT_LT(b->position().z, 2.0 - 0.3);
  EXPECT_GE(b->position().y, Bird::COLLISION_RADIUS);
}

TEST(BirdFlight, WallContactIsNoFloor) {
  YardWorld w;
  // Hovering east into the invisible wall, whose face stands at x = 21.
  Bird* b = w.add_bird(Vec3(21.0 - Bird::COLLISION_RADIUS - 0.05, 1.0, 0.0), -PI / 2);
  Pilot p(b);
  for (int i = 0; i < 40 && !b->prev_hit(); ++i) p.tick(sticks(0, 0, 0, 1));
  ASSERT_TRUE(b->prev_hit());
  // The wall's normal is horizontal, so its upward part is 0, where the floor in the crash test
  // gives 1. Gripping the ground depends on this value.
  EXPECT_DOUBLE_EQ(b->prev_contact_ny(), 0.0);
  EXPECT_LE(b->position().x, 21.0 - Bird::COLLISION_RADIUS);
}

TEST(BirdEnergy, RunningDryStartsTheRetreatWithoutAKnockOut) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(5, 4, 3));
  // Hovering costs 0.6 per second, so 0.4 lasts about 0.67 s, or 40 ticks, well inside the limit
  // of 90.
  b->energy = 0.4;
  Pilot p(b);
  int t = 0;
  while (!b->retreating && t < 90) {
    p.tick();
    ++t;
  }
  EXPECT_TRUE(b->retreating);
  EXPECT_LT(t, 90);
  EXPECT_FALSE(b->ko);
  EXPECT_DOUBLE_EQ(b->energy, 0.0);
  // The loop ends on the tick that starts the retreat, so the point to fly to is chosen within
  // that same tick.
  EXPECT_TRUE(is_set(b->retreat_point()));
  p.tick();  // the autoland flies through everything
  EXPECT_FALSE(b->collisions_enabled());
}

TEST(BirdEnergy, DrainByModeAndAura) {
  struct Case {
    Mode mode;
    double aura;
    double per_s;
  };
  // Hover 0.6/s, acro 1.0/s, full aura costs 0.65 of that.
  for (Case c : {Case{Mode::HOVER, 0.0, 0.6}, Case{Mode::HOVER, 100.0, 0.6 * 0.65}, Case{Mode::ACRO, 0.0, 1.0},
                 Case{Mode::ACRO, 50.0, 1.0 * (1 - 0.5 * 0.35)}}) {
    YardWorld w;
    Bird* b = w.add_bird(Vec3(4, 10, -4));
    b->mode = c.mode;
    b->aura = c.aura;
    Pilot p(b);
    // Sixty ticks are one second, so the energy lost equals the rate per second. Acro with aura
    // 50, for example, costs 1 - 0.5 * 0.35 = 0.825. Starting 10 m up leaves room to fall without
    // touching the ground.
    p.ticks(60, sticks(0, -0.2, 0, 0));
    EXPECT_NEAR(w.cfg->energy_max - b->energy, c.per_s, 1e-9) << static_cast<int>(c.mode) << " " << c.aura;
    EXPECT_DOUBLE_EQ(b->aura, c.aura);
  }
}

TEST(BirdTick, ModeToggleSwapsOnlyWhileFlying) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(4, 5, -4));
  int events = 0;
  b->mode_changed.connect([&](Mode) { ++events; });
  Pilot p(b);
  BirdInputFrame toggle;
  toggle.mode_held = true;
  p.tick(toggle);
  EXPECT_EQ(b->mode, Mode::ACRO);
  p.tick(toggle);  // held: no new edge
  EXPECT_EQ(b->mode, Mode::ACRO);
  // A tick with the button up is needed before the next press counts as a new edge.
  p.tick();
  p.tick(toggle);
  EXPECT_EQ(b->mode, Mode::HOVER);
  EXPECT_EQ(events, 2);

  YardWorld w2;
  Bird* perched = w2.add_bird(Vec3(0, 1.3, 0));
  ASSERT_TRUE(perched->spawn_perched_at_fountain());
  // A new pilot has seen no button yet, so its first held frame is a real press. The mode stays
  // because the bird is perched, not because the edge is missing.
  Pilot q(perched);
  q.tick(toggle);
  EXPECT_EQ(perched->mode, Mode::HOVER);
}

TEST(BirdTick, HeadAimIsClampedAndKeptThroughShortCircuits) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(4, 5, -4));
  Pilot p(b);
  BirdInputFrame f;
  f.head_yaw = 3.0;
  f.head_pitch = -2.0;
  p.tick(f);
  EXPECT_DOUBLE_EQ(b->head_yaw, 1.2);
  EXPECT_DOUBLE_EQ(b->head_pitch, -0.9);
  // NaN compares false with both limits, so a plain clamp could let it through; it has to become
  // 0.
  f.head_yaw = std::nan("");
  p.tick(f);
  EXPECT_DOUBLE_EQ(b->head_yaw, 0.0);

  // A knocked-out bird keeps its old aim.
  BirdState s = b->capture_state();
  s.ko = true;
  s.ko_left = 5.0;
  b->restore_state(s);
  f.head_yaw = 0.5;
  p.tick(f);
  // This 0 is the aim left by the NaN frame; the 0.5 just sent was not taken over.
  EXPECT_DOUBLE_EQ(b->head_yaw, 0.0);
}

TEST(BirdTick, FallAfterAGrabBrakesAndDropsWithoutFlying) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(4, 3, -4));
  BirdState s = b->capture_state();
  s.grab_fall = 0.5;
  s.vel = Vec3(2, 0, 0);
  b->restore_state(s);
  Pilot p(b);
  p.tick(sticks(0, 1, 0, 1));  // flight input is ignored while falling
  EXPECT_NEAR(b->velocity().y, -9.8 * DT, 1e-12);
  // Braking takes 4 m/s² off the sideways speed: 2.0 drops by about 0.067 in one tick.
  EXPECT_NEAR(b->velocity().x, 2.0 - 4.0 * DT, 1e-12);
  EXPECT_NEAR(b->grab_fall, 0.5 - DT, 1e-12);
  EXPECT_DOUBLE_EQ(b->energy, w.cfg->energy_max);
  // With the tick above this makes 30, exactly the half second of the fall. Gravity alone drops
  // the bird more than 1.2 m in that time.
  p.ticks(29);
  EXPECT_NEAR(b->grab_fall, 0.0, 1e-9);
  EXPECT_LT(b->position().y, 3.0 - 1.0);
}

}  // namespace
}  // namespace flink
