// Bot steering and manoeuvres: the steering law, the dome keep-out, head aim, the fight's range
// gates, wander goals, panic and recharge flights, feeder choice and stand side, and escapes.
#include "test_bot_brain_world.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using testing_bot::any_button;
using testing_bot::Bot;
using testing_bot::BotWorld;
using State = BotBrain::State;
using A = BotBrainTestAccess;

const Vec3 OPEN(10, 2, 10);

// A goal less than 1.6 m from the centre is moved out along the line from the centre: 1 m out in z
// becomes 1.6 m. On the centre itself that line has no direction, so a fixed one, slightly upward
// along +x, is used.
TEST(BotSteeringTest, GoalsAreKeptOutOfTheFountainsLandingZone) {
  const Vec3 centre(0, 1.2, 0);  // BotWorld's fountain
  struct Case {
    const char* name;
    Vec3 goal;
    Vec3 expected;
  };
  const Case cases[] = {
      {"1 m out", centre + Vec3(0, 0, 1), centre + Vec3(0, 0, 1.6)},
      {"on the centre", centre, centre + glm::normalize(Vec3(1, 0.3, 0)) * 1.6},
      {"at the margin", centre + Vec3(1.6, 0, 0), centre + Vec3(1.6, 0, 0)},
      {"far away", Vec3(8, 3, -2), Vec3(8, 3, -2)},
  };
  BotWorld w;
  Bot bot(w, OPEN);
  for (const Case& c : cases) {
    const Vec3 got = A::keep_out(bot.brain, *bot.bird, c.goal);
    EXPECT_NEAR(glm::distance(got, c.expected), 0.0, 1e-9) << c.name;
  }
  // With the zone turned off, or with no fountain in the world, even a goal on the centre comes
  // back untouched.
  w.cfg->fountain_safe_zone = false;
  EXPECT_EQ(A::keep_out(bot.brain, *bot.bird, centre), centre);

  BotWorld bare(false);
  Bot lone(bare, OPEN);
  EXPECT_EQ(A::keep_out(lone.brain, *lone.bird, Vec3(0, 1.2, 0)), Vec3(0, 1.2, 0));
}

TEST(BotSteeringTest, TurnsOnTheSpotThenFliesAtTheGoal) {
  struct Case {
    const char* name;
    Vec3 offset;  // of the goal from a bird facing -z
    double turn, climb, forward;
  };
  // Flying forward waits until the bird faces the goal: at a right angle it only turns, while a
  // goal ahead but higher gets climb and forward together.
  const Case cases[] = {
      {"straight ahead", {0, 0, -3}, 0.0, 0.0, 0.6},  // wander flies at 0.6
      {"to the right", {3, 0, 0}, 1.0, 0.0, 0.0},     // positive turns clockwise
      {"to the left", {-3, 0, 0}, -1.0, 0.0, 0.0},
      {"ahead and up", {0, 0.5, -3}, 0.0, 0.6, 0.6},
  };
  for (const Case& c : cases) {
    BotWorld w;
    Bot bot(w, OPEN);
    A::set_waypoint(bot.brain, OPEN + c.offset);
    const BirdInputFrame f = bot.think();
    EXPECT_NEAR(f.left.x, c.turn, 1e-9) << c.name;
    EXPECT_NEAR(f.left.y, c.climb, 1e-9) << c.name;
    EXPECT_NEAR(f.right.y, c.forward, 1e-9) << c.name;
    EXPECT_EQ(f.right.x, 0.0) << c.name;
  }
}

TEST(BotSteeringTest, ReachingAWaypointStartsALoiter) {
  BotWorld w;
  Bot bot(w, OPEN);
  A::set_waypoint(bot.brain, OPEN + Vec3(0, 0, -0.5));
  const BirdInputFrame f = bot.think();
  EXPECT_FALSE(is_set(bot.brain.waypoint()));
  // Hovering in place until the loiter (1 to 3 s) runs out.
  int calls = 0;
  while (!is_set(bot.brain.waypoint()) && calls < 300) {
    const BirdInputFrame g = bot.think();
    // The call that ends the loiter has a new waypoint and may already steer for it, so its frame
    // is left out of the check.
    if (!is_set(bot.brain.waypoint())) {
      EXPECT_EQ(g.right.y, 0.0);
    }
    ++calls;
  }
  // 1 to 3 s are 60 to 180 calls; one more on either side allows for rounding.
  EXPECT_GE(calls, 59);
  EXPECT_LE(calls, 181);
  (void)f;
}

TEST(BotSteeringTest, WanderGoalsWithoutTreesStayInTheMiddleOfTheYard) {
  BotWorld w;
  w.marker(Vec3(3, 1.0, 3), {"perch"});               // too low to be a tree point
  w.marker(Vec3(-3, 2.0, 3), {"perch", "fountain"});  // a seat, never a tree point
  Bot bot(w, OPEN);
  // A goal hung above either marker would lie below 2.6 m (the seat at 2.0 m plus less than 0.6),
  // so the lower bound of 3 m catches a marker used by mistake.
  for (int i = 0; i < 200; ++i) {
    const Vec3 p = A::random_tree_point(bot.brain, *bot.bird);
    ASSERT_GE(p.x, -10.0);
    ASSERT_LT(p.x, 10.0);
    ASSERT_GE(p.y, 3.0);
    ASSERT_LT(p.y, 6.0);
    ASSERT_GE(p.z, -10.0);
    ASSERT_LT(p.z, 10.0);
  }
}

TEST(BotSteeringTest, WanderGoalsHangJustAboveTreePoints) {
  BotWorld w;
  const std::vector<Vec3> trees{{6, 2.5, 6}, {-6, 3.0, 6}, {6, 1.6, -6}};
  for (const Vec3& t : trees) w.marker(t, {"perch"});
  Bot bot(w, OPEN);
  std::vector<int> used(trees.size(), 0);
  for (int i = 0; i < 300; ++i) {
    const Vec3 p = A::random_tree_point(bot.brain, *bot.bird);
    bool near = false;
    for (size_t k = 0; k < trees.size(); ++k) {
      const Vec3 d = p - trees[k];
      if (std::abs(d.x) <= 0.5 && d.y >= 0.1 && d.y < 0.6 && std::abs(d.z) <= 0.5) {
        near = true;
        ++used[k];
      }
    }
    ASSERT_TRUE(near) << p.x << " " << p.y << " " << p.z;
  }
  // 300 draws over three trees average 100 each; asking for more than 50 leaves room for chance
  // and still catches a tree that is hardly ever chosen.
  for (int n : used) EXPECT_GT(n, 50);
}

TEST(BotSteeringTest, FightStrikesChirpsAndJabsOnlyInRange) {
  struct Case {
    double distance;
    bool attacks, chirps, jabs;
  };
  // The distances lie just either side of the chirp limit (1.59 and 1.61 m) and of the strike
  // limit (0.62 and 0.64 m). The claw comes in later: not yet at 0.62 m, but at 0.25 m.
  const Case cases[] = {
      {1.61, false, false, false}, {1.59, false, true, false}, {0.64, false, true, false},
      {0.62, true, true, false},   {0.25, true, true, true},
  };
  for (const Case& c : cases) {
    BotWorld w;
    Bot bot(w, OPEN);
    Bird* rival = w.bird(OPEN + Vec3(0, 0, -c.distance));
    A::fight(bot.brain, rival);
    bool attacked = false, chirped = false, jabbed = false;
    for (int i = 0; i < 300; ++i) {  // the bird never moves: the distance stays
      const BirdInputFrame f = bot.think();
      attacked = attacked || f.attack;
      chirped = chirped || f.chirp_held;
      jabbed = jabbed || f.grab_left;
    }
    ASSERT_EQ(bot.brain.state, State::FIGHT);
    EXPECT_EQ(attacked, c.attacks) << "at " << c.distance;
    EXPECT_EQ(chirped, c.chirps) << "at " << c.distance;
    EXPECT_EQ(jabbed, c.jabs) << "at " << c.distance;
  }
}

TEST(BotSteeringTest, NoClawJabBesideAPerch) {
  BotWorld w;
  Bot bot(w, OPEN);
  // At 0.2 m the bot would otherwise jab, as the range test shows for 0.25 m. The jab is a grab,
  // and a grab beside a perch can seat the bird on it.
  w.marker(OPEN + Vec3(0.2, -0.05, 0), {"perch"});
  Bird* rival = w.bird(OPEN + Vec3(0, 0, -0.2));
  A::fight(bot.brain, rival);
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(bot.think().grab_left);
}

TEST(BotSteeringTest, HeadFollowsTheTargetWithinItsLimits) {
  struct Case {
    Vec3 offset;
    double yaw, pitch;
  };
  // The limits are 1.2 rad of yaw and 0.9 of pitch. The last target is 5 m up and 0.5 m ahead, a
  // pitch of about 1.47 rad, cut to 0.9.
  const Case cases[] = {
      {{0, 0, -3}, 0.0, 0.0},
      {{-3, 0, -3}, PI / 4, 0.0},  // ahead-left looks left
      {{0, 0, 3}, 1.2, 0.0},       // straight behind: the limit (wrapped to -pi, then clamped)
      {{0, 5, -0.5}, 0.0, 0.9},
  };
  for (const Case& c : cases) {
    BotWorld w;
    Bot bot(w, OPEN);
    Bird* rival = w.bird(OPEN + c.offset);
    A::fight(bot.brain, rival);
    const BirdInputFrame f = bot.think();
    // Straight behind, the yaw may come out with either sign, so its size is compared in every
    // case and its sign only where the target is ahead and to one side.
    EXPECT_NEAR(std::abs(f.head_yaw), std::abs(c.yaw), 1e-9);
    if (c.yaw != 0.0 && c.offset.z < 0) {
      EXPECT_GT(f.head_yaw, 0.0);
    }
    EXPECT_NEAR(f.head_pitch, c.pitch, 1e-9);
  }
}

TEST(BotSteeringTest, AnEscapeReleasesEveryButton) {
  BotWorld w;
  Bot bot(w, OPEN);
  Bird* rival = w.bird(OPEN + Vec3(0, 0, -0.2));
  A::fight(bot.brain, rival);
  A::set_escape(bot.brain, 1.0);
  // 59 calls are one short of the full second, which leaves room for rounding in the timer. The
  // later calls must press something, to show that the escape was what held the buttons back.
  for (int i = 0; i < 59; ++i) ASSERT_FALSE(any_button(bot.think())) << "tick " << i;
  bool pressed = false;
  for (int i = 0; i < 120; ++i) pressed = pressed || any_button(bot.think());
  EXPECT_TRUE(pressed);
}

// A bird steered straight into a wall stops against it and backs out.
struct WallCase {
  // `w` is declared before `bot` because members are initialised in that order and the bot is
  // built in this world.
  BotWorld w;
  Bot bot;
  static constexpr double FACE_X = 11.5;
  // The bird starts 0.3 m from the wall and faces it: a yaw of -pi/2 looks along +x. The box has
  // its centre 0.5 m behind FACE_X and a half depth of 0.5 m, so its near face lies at FACE_X.
  WallCase() : bot(w, Vec3(FACE_X - 0.3, 2, 10), 12345, -PI / 2) {
    w.add_box(Vec3(FACE_X + 0.5, 2, 10), Vec3(0.5, 2, 3));
  }
};

TEST(BotSteeringTest, AWedgedBirdBacksAwayWithoutButtons) {
  WallCase c;
  A::set_waypoint(c.bot.brain, Vec3(14, 2, 10));  // behind the wall
  int t = 0;
  while (c.bot.brain.escape_time() <= 0.0 && t < 120) {
    // `tick()` and not `think()`: the bird has to push against the wall for the wedge to arise.
    c.bot.tick();
    ++t;
  }
  ASSERT_GT(c.bot.brain.escape_time(), 0.0) << "no wedge noticed";
  EXPECT_EQ(c.bot.brain.stuck_streak(), 1);
  const Vec3 wedged = c.bot.bird->position();
  while (c.bot.brain.escape_time() > 0.0) {
    const BirdInputFrame f = c.bot.tick();
    EXPECT_LE(f.right.y, -0.4);
    EXPECT_FALSE(any_button(f));
  }
  EXPECT_GT(glm::distance(c.bot.bird->position(), wedged), 0.2);
}

TEST(BotSteeringTest, RepeatedWedgesAtAFeederTurnToAnotherFeeder) {
  WallCase c;
  const Vec3 behind(14, 2, 10), other(-6, 1.5, -6);
  c.w.marker(behind, {"feeder"});
  c.w.marker(other, {"feeder"});
  c.bot.bird->energy = 20.0;
  // The next wedge is the third, which gives the feeder up: it is marked as avoided, the streak
  // goes back to zero and the target is cleared. The other feeder is then chosen although it is
  // over 20 m away.
  A::set_stuck(c.bot.brain, 2, 1.0);  // two wedges just now
  int t = 0;
  while (c.bot.brain.escape_time() <= 0.0 && t < 120) {
    c.bot.tick();
    ++t;
  }
  ASSERT_EQ(c.bot.brain.state, State::RECHARGE);
  EXPECT_EQ(c.bot.brain.avoided_feeder(), behind);
  EXPECT_EQ(c.bot.brain.stuck_streak(), 0);
  EXPECT_FALSE(is_set(c.bot.brain.feeder_target()));
  EXPECT_EQ(A::nearest_feeder(c.bot.brain, *c.bot.bird), other);
}

TEST(BotSteeringTest, AnAvoidedFeederIsUsedWhenItIsTheOnlyOne) {
  struct Case {
    const char* name;
    std::vector<Vec3> feeders;
    Vec3 avoided;
    Vec3 expected;
  };
  const Vec3 near(12, 1.5, 10), far(-6, 1.5, -6);
  // An avoided feeder is matched by nearness, not by exact position: a point 0.3 m off still rules
  // it out. The first row lists the far feeder first, so being first in the list is not enough to
  // be chosen.
  const Case cases[] = {
      {"nearest", {far, near}, unset_point(), near},
      {"nearest avoided", {near, far}, near + Vec3(0.3, 0, 0), far},
      {"only one, avoided", {near}, near, near},
  };
  for (const Case& c : cases) {
    BotWorld w;
    for (const Vec3& f : c.feeders) w.marker(f, {"feeder"});
    Bot bot(w, OPEN);
    if (is_set(c.avoided)) A::avoid(bot.brain, c.avoided, 20.0);
    EXPECT_EQ(A::nearest_feeder(bot.brain, *bot.bird), c.expected) << c.name;
  }
}

TEST(BotSteeringTest, StandSideIsTheFreeSideFacingTheBird) {
  // The bird comes from a bearing of about 166 degrees (probes lie every 30 degrees).
  const Vec3 feeder = OPEN + Vec3(2, -0.5, -0.5);
  const Vec3 bearing = glm::normalize(Vec3(OPEN.x - feeder.x, 0, OPEN.z - feeder.z));
  auto probe = [](int i) { return Vec3(std::cos(TAU * i / 12), 0, std::sin(TAU * i / 12)); };
  struct Case {
    const char* name;
    Vec3 box_centre, box_half;  // zero half extents: no box
    Vec3 expected;
  };
  // The bearing of 166 degrees is 14 from the probe at 180 and 16 from the one at 150, so
  // `probe(6)` wins. With 120 to 240 blocked, 90 is 76 degrees off and 270 is 104, which leaves
  // `probe(3)`.
  const Case cases[] = {
      {"open: the probe nearest the bearing", {}, {}, probe(6)},
      // Blocks the probes from 120 to 240 degrees; of the rest, 90 degrees faces the bird best.
      {"own side blocked", feeder + Vec3(-0.37, 0, 0), Vec3(0.23, 0.5, 0.5), probe(3)},
      {"every side blocked: the bearing", feeder, Vec3(0.3, 0.3, 0.3), bearing},
  };
  for (const Case& c : cases) {
    BotWorld w;
    if (c.box_half.x > 0) w.add_box(c.box_centre, c.box_half);
    Bot bot(w, OPEN);
    const Vec3 got = A::stand_dir(bot.brain, *bot.bird, feeder);
    EXPECT_NEAR(glm::distance(got, c.expected), 0.0, 1e-9) << c.name << ": " << got.x << " " << got.z;
  }
}

TEST(BotSteeringTest, RechargeFliesToAFeederAndDrinks) {
  BotWorld w;
  const Vec3 feeder(6, 1.5, 6);
  w.marker(feeder, {"feeder"});
  Bot bot(w, Vec3(10, 2.5, 12), 12345, 1.0);
  bot.bird->energy = 20.0;
  int t = 0;
  // The limit of 15 s turns a bird that never arrives into a failed assertion instead of an
  // endless loop.
  while (!bot.bird->drinking && t < 900) {
    bot.tick();
    w.tree.step();
    ++t;
  }
  ASSERT_TRUE(bot.bird->drinking) << "at " << bot.bird->position().x << " " << bot.bird->position().y << " "
                                  << bot.bird->position().z;
  EXPECT_EQ(bot.brain.feeder_target(), feeder);
  // It keeps drinking until the recharge is done.
  t = 0;
  while (bot.brain.state == State::RECHARGE && t < 3600) {
    bot.tick();
    w.tree.step();
    ++t;
  }
  EXPECT_EQ(bot.brain.state, State::WANDER);
  EXPECT_GE(bot.bird->energy, w.cfg->energy_max * w.cfg->bot_recharge_full_pct);
}

TEST(BotSteeringTest, PanicFliesToTheNearestTreePerchAndSitsItOut) {
  BotWorld w;
  w.marker(OPEN + Vec3(1, -0.8, 0), {"perch"});           // nearer but too low
  // The branch is about 2.3 m away and the other perch of fair height about 4 m. It is added last,
  // so it has to win by distance and not by order.
  const Vec3 branch = OPEN + Vec3(-2, 0.5, 1);
  w.marker(OPEN + Vec3(4, 0.5, 0), {"perch"});
  w.marker(branch, {"perch"});
  Bot bot(w, OPEN);
  bot.brain.enter_panic(*w.cfg);
  int t = 0;
  while (!bot.bird->perched && t < 600) {
    bot.tick();
    w.tree.step();
    ++t;
  }
  ASSERT_TRUE(bot.bird->perched);
  EXPECT_EQ(bot.brain.panic_point(), branch);
  EXPECT_LE(glm::distance(bot.bird->position(), branch), 0.5);
  t = 0;
  while (bot.brain.state == State::PANIC && t < 600) {
    bot.tick();
    w.tree.step();
    ++t;
  }
  EXPECT_EQ(bot.brain.state, State::WANDER);
  // `t` was set back to zero once the bird had perched, so this is the time spent on the branch,
  // without the flight.
  EXPECT_NEAR(t, w.cfg->bot_panic_perch_s * 60.0, 2.0);
}

TEST(BotSteeringTest, PanicWithoutTreesHeadsStraightUp) {
  BotWorld w;
  Bot bot(w, OPEN);
  bot.brain.enter_panic(*w.cfg);
  const BirdInputFrame f = bot.think();
  EXPECT_EQ(bot.brain.panic_point(), OPEN + Vec3(0, 4, 0));
  EXPECT_EQ(f.left.y, 1.0);
}

TEST(BotSteeringTest, PanicGivesUpAfterEightSecondsOfFlight) {
  BotWorld w;
  w.marker(Vec3(-17, 5, 17), {"perch"});  // 34 m: beyond eight seconds of flight
  Bot bot(w, Vec3(17, 2, 17));
  bot.brain.enter_panic(*w.cfg);
  int t = 0;
  while (bot.brain.state == State::PANIC && t < 1200) {
    bot.tick();
    w.tree.step();
    ++t;
  }
  EXPECT_EQ(bot.brain.state, State::WANDER);
  // The 480 ticks count from the start of the panic, as the bird never gets to perch.
  EXPECT_NEAR(t, 8.0 * 60.0, 2.0);
}

}  // namespace
}  // namespace flink
