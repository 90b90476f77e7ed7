// Settings a file may hold but no sane one does: each bird still moves, resolves its strikes
// and gets home. The named faults one by one, then the fuzz target's checker over a fixed
// series of byte strings (the fuzzer explores further; this keeps what it guards in place).
#include "fuzz/bird_settings_check.h"
#include "core/match_config_guards.h"
#include "sim/match_scoring.h"
#include "test_bird_world.h"

#include "core/rng.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace flink {
namespace {

using namespace testing_bird;

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A crash pop lifts by `crash_recover_rise_m` under `flight_hover_accel`; a negative one of
// either pops nothing (it used to take the root of a negative: a bird frozen on NaN), a huge
// one pops at the fastest anything moves.
TEST(BirdSettings, CrashPopUnderAnyRiseAndAcceleration) {
  struct Case {
    double rise, accel, pop;
  };
  for (const Case& c : {Case{-0.3, 14.0, 0.0}, Case{0.3, -14.0, 0.0}, Case{-0.3, -14.0, 0.0},
                        Case{DBL_MAX, DBL_MAX, guard::MAX_SPEED}, Case{0.3, 14.0, std::sqrt(2 * 14.0 * 0.3)}}) {
    SCOPED_TRACE(testing::Message() << "rise " << c.rise << ", accel " << c.accel);
    BareWorld w(false);
    w.cfg->crash_recover_rise_m = c.rise;
    w.cfg->flight_hover_accel = c.accel;
    Bird* b = w.add_bird(Vec3(0, 0.4, 0));
    b->mode = Bird::Mode::ACRO;  // falling, throttle closed
    b->set_velocity(Vec3(0, -6, 0));
    Pilot p(b);
    for (int t = 0; t < 10 && !b->prev_hit(); ++t) p.tick(sticks(0, -1, 0, 0));
    ASSERT_TRUE(b->prev_hit());
    EXPECT_NEAR(b->velocity().y, c.pop, 1e-9);
    p.ticks(30, sticks(0, 1, 0, 1));
    EXPECT_TRUE(finite(b->position()) && finite(b->velocity()));
    if (c.accel > 0.0) {
      EXPECT_GT(b->position().y, 0.3);  // and it flies on
    }
  }
}

// A strike whose window is below zero resolves on its press tick instead of winding up for
// ever; with no cooldown, mashing the beak does not keep restarting a pending strike.
TEST(BirdSettings, StrikesResolveUnderAnyWindowAndCooldown) {
  struct Case {
    double window, cooldown;
    int resolves_on;  // tick of the first resolution, the press tick being 1
  };
  for (const Case& c : {Case{-0.1, 0.25, 1}, Case{-1e300, 0.25, 1}, Case{0.1, 0.0, 7}, Case{0.1, -5.0, 7}}) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << ", cooldown " << c.cooldown);
    BareWorld w(false);
    w.cfg->parry_window_s = c.window;
    w.cfg->attack_cooldown_s = c.cooldown;
    Bird* att = w.add_bird(Vec3(0, 5, 0));
    Bird* def = w.add_bird(Vec3(0, 5, -0.25));
    Pilot pa(att), pd(def);
    BirdInputFrame beak;
    beak.attack = true;
    int resolved = 0;
    for (int t = 1; t <= 12 && !resolved; ++t) {
      // The beak pressed on every other tick.
      pa.tick(t % 2 == 1 ? beak : BirdInputFrame{});
      pd.tick();
      if (!att->attacking) resolved = t;
    }
    EXPECT_EQ(resolved, c.resolves_on);
    EXPECT_LT(def->energy, 100.0);
  }
}

// Reaches from a file may be anything: a huge perch reach still perches at once on the nearest
// seat (it used to walk every grid cell of the reach), and an autoland that may not fly, or
// arrive nowhere but exactly on its seat, still gets there.
TEST(BirdSettings, PerchingAndTheFlightHomeUnderAnyReachAndSpeed) {
  {
    BareWorld w;
    w.cfg->perch_grab_range_m = 1e6;
    Bird* b = w.add_bird(Vec3(3, 2, 0));
    Pilot p(b);
    p.tick(grips(true, false));
    ASSERT_TRUE(b->perched);
    EXPECT_NEAR(b->position().x, 0.52, 1e-9);  // the outer ring's seat on the +x axis
  }
  struct Case {
    double reach, factor, speed_h;
  };
  for (const Case& c : {Case{0.0, 1.1, 4.0}, Case{0.25, 0.0, 4.0}, Case{0.25, 1.1, -4.0}, Case{-1.0, -1e300, 4.0}}) {
    SCOPED_TRACE(testing::Message() << "reach " << c.reach << ", factor " << c.factor << ", speed " << c.speed_h);
    BareWorld w;
    w.cfg->perch_grab_range_m = c.reach;
    w.cfg->retreat_speed_factor = c.factor;
    w.cfg->flight_hover_max_speed_h = c.speed_h;
    Bird* b = w.add_bird(Vec3(6, 3, 0));
    b->energy = 0.0;
    Pilot p(b);
    int t = 0;
    for (; t < 1200 && !b->perched; ++t) p.tick();
    EXPECT_TRUE(b->perched);
    EXPECT_FALSE(b->retreating);
    EXPECT_LE(t * DT, settings_check::autoland_allowance_s(*w.cfg, Vec3(6, 3, 0)));
  }
}

TEST(BirdSettings, LimitedVectorsKeepTheirDirection) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    Vec3 v, want;
  };
  for (const Case& c : {Case{Vec3(3, 4, 0), Vec3(3, 4, 0)}, Case{Vec3(30, 40, 0), Vec3(6, 8, 0)},
                        Case{Vec3(DBL_MAX, DBL_MAX, 0), Vec3(10 / std::sqrt(2.0), 10 / std::sqrt(2.0), 0)},
                        Case{Vec3(-inf, 1, 0), Vec3(-10, 0, 0)}, Case{Vec3(nan, 1, 0), Vec3(0.0)}}) {
    const Vec3 got = guard::limit_length(c.v, 10.0);
    EXPECT_NEAR(glm::distance(got, c.want), 0.0, 1e-9) << c.v.x << " " << c.v.y;
  }
}

TEST(BirdSettings, ScoresStayFiniteUnderWeightsAtTheEndsOfTheRange) {
  MatchConfig c;
  c.score_per_damage_dealt = DBL_MAX;
  c.score_per_feed_amount = -DBL_MAX;
  StatsRecord s = StatsRecord::object();
  s["damage_dealt"] = 40.0;
  s["fed"] = 12.0;
  const double score = score_of(s, c);
  EXPECT_TRUE(std::isfinite(score));
}

TEST(BirdSettings, RandomSettingsAndPilotsKeepEveryBirdSound) {
  Rng rng(20240611);
  for (int run = 0; run < 64; ++run) {
    // From one edit of the settings to a few dozen.
    std::vector<uint8_t> bytes(2 + rng.randi() % 120);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.randi());
    const std::string failure = settings_check::run(bytes.data(), bytes.size());
    EXPECT_TRUE(failure.empty()) << "run " << run << ": " << failure;
  }
}

}  // namespace
}  // namespace flink
