// Hit feedback, the vignette's fade, the heartbeat and the comfort vignette, with the console lines and the pulses
// that headset play would send.
#include "app/hud_effects.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace flink {
namespace {

struct Pulse {
  HapticHand hand;
  double amplitude, duration;
};

struct Fx {
  HudEffects fx;
  std::vector<Pulse> pulses;
  LogCapture log;
  // `controllers`: something that can pulse is attached (the headset, or a pad).
  explicit Fx(bool controllers = true) {
    if (controllers) fx.haptic_pulse = [this](HapticHand h, double a, double d) { pulses.push_back({h, a, d}); };
  }
};

HudMeters meters(double energy, double aura = 30.0, bool attacking = false) {
  HudMeters m;
  m.energy = energy;
  m.aura = aura;
  m.attacking = attacking;
  return m;
}

TEST(HudEffects, EnergyDropsThatCountAsHits) {
  struct Case {
    bool attacking;
    double drop;
    bool hit;
  };
  // The default strike costs 2.0: while attacking only more than 5.0 is a hit.
  const Case cases[] = {{true, 4.5, false}, {false, 4.5, true}, {true, 5.5, true}, {false, 3.0, false}, {false, -8.0, false}};
  for (const Case& c : cases) {
    Fx f;
    f.fx.hit_feedback(meters(50.0 + c.drop, 30.0), true);
    f.fx.hit_feedback(meters(50.0, 30.0, c.attacking), true);
    EXPECT_EQ(f.log.lines().size(), c.hit ? 1u : 0u) << c.drop << (c.attacking ? " attacking" : "");
    EXPECT_EQ(f.fx.vignette_visible(), c.hit);
    EXPECT_EQ(f.pulses.size(), c.hit ? 2u : 0u);
  }
  Fx f;
  f.fx.hit_feedback(meters(54.5), true);
  f.fx.hit_feedback(meters(50.0), true);
  EXPECT_EQ(f.log.lines(), std::vector<std::string>{"[combat] TOOK a hit: -4.5 energy  (self: E 50 A 30)"});
  ASSERT_EQ(f.pulses.size(), 2u);
  EXPECT_EQ(f.pulses[0].amplitude, 1.0);
  EXPECT_EQ(f.pulses[0].duration, 0.3);
  EXPECT_NE(f.pulses[0].hand, f.pulses[1].hand);
}

TEST(HudEffects, FirstFrameOnlyRecordsAndChirpsDrainAura) {
  Fx f;
  f.fx.hit_feedback(meters(10.0, 80.0), true);  // whatever came before: nothing to compare
  EXPECT_TRUE(f.log.lines().empty());
  f.fx.hit_feedback(meters(10.0, 80.0), true);  // the aura's first reference is 0: no drop
  EXPECT_TRUE(f.log.lines().empty());
  f.fx.hit_feedback(meters(10.0, 78.5), true);  // 1.5 is not more than 1.5
  EXPECT_TRUE(f.log.lines().empty());
  f.fx.hit_feedback(meters(10.0, 76.0), true);
  EXPECT_EQ(f.log.lines(), std::vector<std::string>{"[combat] chirped at: -2.5 aura  (self: E 10 A 76)"});
  ASSERT_EQ(f.pulses.size(), 1u);
  EXPECT_EQ(f.pulses[0].hand, HapticHand::LEFT);
  EXPECT_EQ(f.pulses[0].amplitude, 0.4);
  EXPECT_FALSE(f.fx.vignette_visible());  // a chirp is no hit
}

TEST(HudEffects, VignetteFadesOverItsTimeAndObeysTheSwitch) {
  Fx f(false);
  f.fx.hit_feedback(meters(60.0), true);
  f.fx.hit_feedback(meters(50.0), true);
  EXPECT_TRUE(f.pulses.empty());  // no pulses without controllers
  f.fx.vignette_step(0.075);
  EXPECT_TRUE(f.fx.vignette_visible());
  EXPECT_NEAR(f.fx.vignette_strength(), 0.75, 1e-12);
  f.fx.vignette_step(0.15);
  EXPECT_NEAR(f.fx.vignette_strength(), 0.25, 1e-12);
  f.fx.vignette_step(0.5);
  EXPECT_FALSE(f.fx.vignette_visible());
  EXPECT_EQ(f.fx.vignette_left(), 0.0);

  Fx off;
  off.fx.hit_feedback(meters(60.0), false);
  off.fx.hit_feedback(meters(50.0), false);
  EXPECT_EQ(off.log.lines().size(), 1u);  // still reported
  EXPECT_FALSE(off.fx.vignette_visible());
}

TEST(HudEffects, ComfortVignetteFollowsFastTurnsAndDives) {
  struct Case {
    double turn, descent, want;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},  {1.0, 4.0, 0.0},  // calm flight: nothing
      {2.5, 0.0, 0.5},  {9.0, 0.0, 1.0},  // turns: half way, then full
      {0.0, 7.0, 0.5},  {0.0, 15.0, 1.0},  // dives
      {2.5, 8.5, 0.75},                    // the stronger of the two
      {std::nan(""), std::nan(""), 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(HudEffects::comfort_target(c.turn, c.descent), c.want, 1e-12) << c.turn << " " << c.descent;

  HudEffects fx;
  fx.comfort_step(0.1, 9.0, 0.0, true);
  EXPECT_NEAR(fx.comfort_strength(), 0.6, 1e-12);  // closes in at 6 per second
  fx.comfort_step(0.1, 9.0, 0.0, true);
  EXPECT_NEAR(fx.comfort_strength(), 1.0, 1e-12);
  fx.comfort_step(0.1, 0.0, 0.0, true);
  EXPECT_NEAR(fx.comfort_strength(), 0.8, 1e-12);  // opens at 2 per second
  fx.comfort_step(0.0, 0.0, 0.0, true);
  EXPECT_NEAR(fx.comfort_strength(), 0.8, 1e-12);  // no time, no change
  fx.comfort_step(1.0, 0.0, 0.0, true);
  EXPECT_FALSE(fx.comfort_visible());
  fx.comfort_step(0.5, 9.0, 0.0, true);
  ASSERT_TRUE(fx.comfort_visible());
  fx.comfort_step(0.01, 9.0, 0.0, false);  // switched off: gone at once
  EXPECT_FALSE(fx.comfort_visible());
}

TEST(HudEffects, LandedHitsCloserThanAFifthOfASecondGiveOneFeedback) {
  Fx f;
  f.fx.landed_hit(12.4, meters(80.0, 40.0), 10.0);
  f.fx.landed_hit(30.0, meters(80.0, 40.0), 10.1);
  EXPECT_EQ(f.log.lines(), std::vector<std::string>{"[combat] landed a hit: 12 dmg  (self: E 80 A 40)"});
  ASSERT_EQ(f.pulses.size(), 1u);
  EXPECT_EQ(f.pulses[0].hand, HapticHand::RIGHT);
  EXPECT_EQ(f.pulses[0].amplitude, 0.6);
  EXPECT_EQ(f.pulses[0].duration, 0.1);
  f.fx.landed_hit(30.0, meters(80.0, 40.0), 10.25);
  EXPECT_EQ(f.log.lines().size(), 2u);
}

TEST(HudEffects, HeartbeatQuickensAsEnergyFalls) {
  const double dt = 0.001;
  // At 15 %: urgency 0.5, 1.85 beats a second, peaks of 0.34, pulses of 0.425.
  Fx f;
  double peak = 0.0;
  double first_pulse_at = -1.0;
  for (int i = 1; i <= 2000; ++i) {
    f.fx.heartbeat_step(dt, meters(15.0), true);
    EXPECT_TRUE(f.fx.heartbeat_visible());
    peak = std::max(peak, f.fx.heartbeat_strength());
    if (!f.pulses.empty() && first_pulse_at < 0) first_pulse_at = i * dt;
  }
  EXPECT_NEAR(peak, 0.34, 1e-4);
  EXPECT_NEAR(first_pulse_at, 1.0 / 1.85, 2 * dt);  // a full cycle first, not at once
  ASSERT_EQ(f.pulses.size(), 2u * 3u);               // three beats in 2 s, both hands
  EXPECT_NEAR(f.pulses[0].amplitude, 0.425, 1e-12);
  EXPECT_EQ(f.pulses[0].duration, 0.08);

  // The beat rests over the last 55 % of a cycle.
  Fx r;
  r.fx.heartbeat_step(0.5 / 1.85, meters(15.0), true);
  EXPECT_NEAR(r.fx.heartbeat_phase(), 0.5, 1e-12);
  EXPECT_EQ(r.fx.heartbeat_strength(), 0.0);
  EXPECT_TRUE(r.fx.heartbeat_visible());

  struct Quiet {
    const char* what;
    HudMeters m;
    bool fx_on;
  };
  HudMeters ko = meters(5.0);
  ko.ko = true;
  const Quiet quiet[] = {{"40 %", meters(40.0), true}, {"30 %", meters(30.0), true}, {"knocked out", ko, true},
                         {"switched off", meters(5.0), false}};
  for (const Quiet& q : quiet) {
    Fx g;
    g.fx.heartbeat_step(0.2, meters(10.0), true);  // beating before
    g.fx.heartbeat_step(0.1, q.m, q.fx_on);
    EXPECT_FALSE(g.fx.heartbeat_visible()) << q.what;
    EXPECT_EQ(g.fx.heartbeat_phase(), 0.0) << q.what;
  }
}

}  // namespace
}  // namespace flink
