// Feeders, bathing, the safe zone with its landing lock and exit, the autoland and its
// fallbacks, and seating at the fountain.
#include "test_bird_world.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using namespace testing_bird;

BirdInputFrame beak() {
  BirdInputFrame f;
  f.attack = true;
  return f;
}

double horizontal(const Vec3& v) { return std::hypot(v.x, v.z); }

// Seated (latched) right where the case says, so that nothing but the rules moves it.
Bird* seated_at(YardWorld& w, const Vec3& at, double yaw) {
  Bird* b = w.add_bird(at, yaw);
  BirdState s = b->capture_state();
  s.perched = true;
  s.latched = true;
  b->restore_state(s);
  return b;
}

TEST(BirdFeeding, DrinksOnlyFacingTheFeederInReach) {
  struct Case {
    const char* what;
    double distance;  // out from the feeder along its free side
    double dy;
    double turn;  // from facing the feeder
    bool drinks;
  };
  const Case cases[] = {
      {"facing at 0.18 m", 0.18, 0.0, 0.0, true},
      {"turned half round", 0.18, 0.0, PI, false},
      {"turned 45 degrees off", 0.18, 0.0, deg_to_rad(45), false},
      {"29 degrees off", 0.18, 0.0, deg_to_rad(29), true},
      {"out of reach", 0.21, 0.0, 0.0, false},
      {"right below, facing away", 0.005, -0.15, PI, true},
  };
  for (const Case& c : cases) {
    YardWorld w;
    const double yaw = yaw_facing(-w.feeder_side) + c.turn;
    Bird* b = seated_at(w, w.feeder + w.feeder_side * c.distance + Vec3(0, c.dy, 0), yaw);
    Pilot(b).tick(beak());
    EXPECT_EQ(b->drinking, c.drinks) << c.what;
  }
  YardWorld w;
  Bird* b = seated_at(w, w.feeder + w.feeder_side * 0.18, yaw_facing(-w.feeder_side));
  Pilot(b).tick();
  EXPECT_FALSE(b->drinking) << "without the beak button";
}

TEST(BirdFeeding, DrinkingFillsEnergyAndAuraAndCountsContest) {
  YardWorld w;
  Bird* b = w.add_bird(w.feeder + w.feeder_side * 0.18, yaw_facing(-w.feeder_side));
  Pilot p(b);
  p.tick(beak());
  ASSERT_TRUE(b->drinking);
  EXPECT_DOUBLE_EQ(b->aura, 0.0);  // full: no aura
  EXPECT_DOUBLE_EQ(b->energy, w.cfg->energy_max);
  EXPECT_DOUBLE_EQ(b->stats.fed, 0.0);
  EXPECT_DOUBLE_EQ(b->stats.feeder_s, DT);
  EXPECT_DOUBLE_EQ(b->stats.uncontested_feeder_s, DT);

  b->energy = 50.0;
  p.tick(beak());
  EXPECT_DOUBLE_EQ(b->aura, 2.0 * DT);
  EXPECT_DOUBLE_EQ(b->energy, 50.0 + 8.0 * DT);  // and nothing drained
  EXPECT_NEAR(b->stats.fed, 8.0 * DT, 1e-12);

  // A rival within 3 m contests the feeder; a retreating one does not.
  Bird* rival = w.add_bird(w.feeder + w.feeder_side * 2.5);
  p.tick(beak());
  EXPECT_DOUBLE_EQ(b->stats.feeder_s, 3 * DT);
  EXPECT_DOUBLE_EQ(b->stats.uncontested_feeder_s, 2 * DT);
  rival->retreating = true;
  p.tick(beak());
  EXPECT_DOUBLE_EQ(b->stats.uncontested_feeder_s, 3 * DT);
}

TEST(BirdFountain, SpawnSeatsEveryPlayerOnItsOwnSeat) {
  YardWorld w;
  std::vector<Bird*> birds;
  for (int i = 0; i < w.cfg->max_players; ++i) {
    Bird* b = w.add_bird(Vec3(3.0, 1.4, 0.0));
    ASSERT_TRUE(b->spawn_perched_at_fountain()) << i;
    EXPECT_TRUE(b->perched && b->perch_latched() && b->bathing);
    EXPECT_DOUBLE_EQ(b->bathe_left, 0.0);
    for (Bird* o : birds) EXPECT_GT(glm::distance(o->position(), b->position()), 0.15);
    birds.push_back(b);
  }
  // The first took the seat nearest to it: the outer ring's first, on the +x axis.
  EXPECT_NEAR(glm::distance(birds[0]->position(), Vec3(0.52, 1.28, 0)), 0.0, 1e-9);
  // Filling up: the inner ring's seats stand closer than a bird's reach, so not all 26 hold a
  // bird at once; once none is free, spawning reports it and leaves the bird alone.
  int seated = w.cfg->max_players;
  Bird* extra = nullptr;
  for (;;) {
    extra = w.add_bird(Vec3(0, 1.4, 0));
    if (!extra->spawn_perched_at_fountain()) break;
    ASSERT_LT(++seated, 26);
  }
  EXPECT_FALSE(extra->perched);
  EXPECT_EQ(extra->position(), Vec3(0, 1.4, 0));

  BareWorld bare(false);
  EXPECT_FALSE(bare.add_bird(Vec3(0, 1.4, 0))->spawn_perched_at_fountain());
}

TEST(BirdFountain, BathingRefillsAndHoldsTheBirdThroughTheMinimum) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(0.52, 1.3, 0));
  ASSERT_TRUE(b->spawn_perched_at_fountain());
  b->energy = 40.0;
  b->aura = 30.0;
  b->bathe_left = 2.0;  // as when seated by the autoland
  Pilot p(b);
  EXPECT_TRUE(b->is_protected());
  EXPECT_TRUE(b->in_safe_zone());
  const Vec3 seat = b->position();
  // Grip presses and full climbs are ignored while held by the bath.
  for (int i = 0; i < 100; ++i) p.tick(i % 2 ? grips(true, false) : sticks(0, 1, 0, 0));
  EXPECT_TRUE(b->perched);
  EXPECT_EQ(b->position(), seat);
  EXPECT_TRUE(b->bathing);
  EXPECT_NEAR(b->bathe_left, 2.0 - 100 * DT, 1e-9);
  EXPECT_NEAR(b->energy, 40.0 + 8.0 * 100 * DT, 1e-9);
  EXPECT_DOUBLE_EQ(b->aura, 30.0);
  p.ticks(25);
  EXPECT_DOUBLE_EQ(b->bathe_left, 0.0);
  // Served: a press lets go into the exit grace.
  p.tick(grips(true, false));
  EXPECT_FALSE(b->perched);
  EXPECT_FALSE(b->bathing);
  EXPECT_TRUE(b->exiting);
  EXPECT_TRUE(b->is_protected());
}

TEST(BirdFountain, SelfGrippedSeatGivesTheMinimumBath) {
  YardWorld w;
  w.cfg->fountain_safe_zone = false;  // nothing locks it into a landing first
  Bird* b = w.add_bird(Vec3(0.52, 1.25, 0));
  Pilot p(b);
  p.tick(grips(true, false));
  ASSERT_TRUE(b->perched);
  EXPECT_TRUE(b->bathing);
  EXPECT_NEAR(b->bathe_left, 2.0 - DT, 1e-12);
  EXPECT_FALSE(b->is_protected());  // the zone is off
  p.tick();                         // letting go is ignored during the bath
  EXPECT_TRUE(b->perched);
}

TEST(BirdFountain, LandingLockSeatsBathesAndLetsGoSlowAndProtected) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(5, 1.2, 0), PI / 2);  // facing -x, toward the fountain
  Pilot p(b);
  int t = 0;
  while (!b->landing && t < 200) {
    p.tick(sticks(0, 0, 0, 1));
    ++t;
  }
  ASSERT_TRUE(b->landing);
  EXPECT_TRUE(b->is_protected());
  EXPECT_LE(glm::distance(b->position(), b->fountain_pos()), 1.0);
  for (t = 0; t < 120 && b->landing; ++t) p.tick(sticks(0, 0, 0, 1));
  ASSERT_FALSE(b->landing);
  EXPECT_TRUE(b->perched && b->perch_latched() && b->bathing);
  EXPECT_TRUE(b->on_fountain_perch());
  EXPECT_GT(b->bathe_left, 0.0);
  EXPECT_TRUE(b->collisions_enabled());

  p.tick(grips(true, false));  // during the bath: stays
  EXPECT_TRUE(b->perched);
  p.tick();
  for (t = 0; t < 200 && b->bathe_left > 0.0; ++t) p.tick();
  p.tick(grips(true, false));
  ASSERT_FALSE(b->perched);
  EXPECT_TRUE(b->exiting);
  EXPECT_TRUE(b->is_protected());
  EXPECT_NEAR(b->exit_left, 1.0 - DT, 1e-12);  // the grace already ran one tick

  // Away from the fountain, climbing and flying east at full stick: capped while exiting.
  b->set_basis(basis_from_yaw(-PI / 2));
  bool was_exiting = false;
  for (t = 0; t < 120; ++t) {
    p.tick(sticks(0, 1, 0, 1));
    if (b->exiting) {
      was_exiting = true;
      EXPECT_LE(glm::length(b->velocity()), 2.0 + 1e-9);
      EXPECT_TRUE(b->is_protected());
    }
  }
  EXPECT_TRUE(was_exiting);
  EXPECT_FALSE(b->exiting);
  EXPECT_FALSE(b->in_safe_zone());
  EXPECT_FALSE(b->is_protected());
  EXPECT_FALSE(b->landing);
}

TEST(BirdFountain, ExitGraceRunsOutEvenWithTheZoneOff) {
  YardWorld w;
  w.cfg->fountain_safe_zone = false;
  Bird* b = w.add_bird(Vec3(0.52, 1.25, 0));
  ASSERT_TRUE(b->spawn_perched_at_fountain());
  Pilot p(b);
  p.tick(grips(true, false));  // unlatching press, no bath to serve
  ASSERT_TRUE(b->exiting);
  p.ticks(61);
  EXPECT_FALSE(b->exiting);
  EXPECT_FALSE(b->landing);  // and no landing lock
}

TEST(BirdFountain, RetreatFromExhaustionEndsBathingOnAFountainSeat) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(6, 3, -4));
  b->energy = 0.4;
  b->aura = 12.0;
  Pilot p(b);
  int t = 0;
  while (!b->retreating && t < 90) {
    p.tick();
    ++t;
  }
  ASSERT_TRUE(b->retreating);
  for (t = 0; t < 300 && b->retreating; ++t) {
    p.tick();
    if (b->retreating) {
      EXPECT_LE(glm::length(b->velocity()), 4.4 + 1e-9);
    }
  }
  ASSERT_FALSE(b->retreating);
  EXPECT_TRUE(b->perched && b->perch_latched());
  EXPECT_TRUE(b->on_fountain_perch());
  EXPECT_LT(horizontal(b->position()), 1.0);
  EXPECT_FALSE(b->ko);
  const double arrived = b->energy;
  p.ticks(60);
  EXPECT_TRUE(b->bathing);
  EXPECT_GT(b->energy, arrived);
  EXPECT_DOUBLE_EQ(b->aura, 12.0);
}

TEST(BirdFountain, RetreatWithoutAFreeSeatWaitsAboveTheCentre) {
  struct Case {
    const char* what;
    bool fountain;
    Vec3 fallback;
  };
  for (Case c : {Case{"no fountain", false, Vec3(0, 1.4, 0)},
                 Case{"all seats taken", true, Vec3(0, 1.4 + (20 * 1.23 + 6 * 1.24) / 26, 0)}}) {
    std::unique_ptr<WorldBase> w;
    if (c.fountain) {
      w = std::make_unique<YardWorld>();
      while (w->add_bird(Vec3(0, 1.3, 0))->spawn_perched_at_fountain()) {
      }
    } else {
      w = std::make_unique<BareWorld>(false);
    }
    Bird* b = w->add_bird(Vec3(4, 3, 4));
    b->energy = 0.01;
    Pilot p(b);
    p.ticks(400);
    EXPECT_FALSE(b->retreating) << c.what;
    EXPECT_TRUE(b->perched && b->perch_latched()) << c.what;
    EXPECT_FALSE(b->bathing) << c.what;
    EXPECT_NEAR(glm::distance(b->position(), c.fallback + Vec3(0, 0.05, 0)), 0.0, 0.002) << c.what;

    // The next one finds the fallback taken and hovers there, choosing again every tick.
    Bird* next = w->add_bird(Vec3(-4, 3, 4));
    next->energy = 0.01;
    Pilot q(next);
    q.ticks(400);
    EXPECT_TRUE(next->retreating) << c.what;
    EXPECT_FALSE(next->perched) << c.what;
    EXPECT_LT(glm::distance(next->position(), c.fallback), 0.375) << c.what;
  }
}

}  // namespace
}  // namespace flink
