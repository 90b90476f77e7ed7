// Grabbing: the aim timer and latch, carrying with its drains, waggling free, every way a hold
// ends with the fall and immunity after it, rivals that cannot be seized, rewound poses and
// partners that vanish. In the real backyard, 12 m up in open air.
#include "test_bird_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace flink {
namespace {

using testing_bird::DT;
using testing_bird::Pilot;

const Vec3 GRABBER(0.0, 12.0, 8.0);
const Vec3 AHEAD(0.0, 0.0, -1.0);  // the grabber's forward at yaw 0

BirdInputFrame grip(double head_yaw = 0.0) {
  BirdInputFrame f;
  f.grab_left = true;
  f.head_yaw = head_yaw;
  return f;
}

// The grabber 0.3 m behind the rival, both facing -z; the grabber ticks first.
struct Hold : testing_bird::WorldBase {
  Bird* g = nullptr;
  Bird* r = nullptr;
  std::unique_ptr<Pilot> pg, pr;

  explicit Hold(const Vec3& rival_offset = AHEAD * 0.3) {
    tree.root()->add(std::make_unique<Backyard>());
    g = add_bird_in_open_air(GRABBER);
    r = add_bird_in_open_air(GRABBER + rival_offset);
    pg = std::make_unique<Pilot>(g);
    pr = std::make_unique<Pilot>(r);
  }
  // One tick of both: the grabber with `gf`, the rival with `rf`.
  void tick(const BirdInputFrame& gf, const BirdInputFrame& rf = {}) {
    pg->tick(gf);
    if (pr) pr->tick(rf);
  }
  bool held() const { return g->grabbing.refers_to(r) && r->grabbed_by.refers_to(g); }
  void latch() {
    for (int t = 0; t < 16; ++t) tick(grip());
    ASSERT_TRUE(held());
  }
  // Puts the rival 0.3 m in front of the grabber again, at rest.
  void rival_in_front() {
    r->set_position(g->position() - g->basis()[2] * 0.3);
    r->set_velocity(Vec3(0.0));
  }
};

TEST(BirdGrab, LatchesOnTheSixteenthTickThenCarriesAndDrains) {
  Hold h;
  h.r->aura = 50.0;
  for (int t = 1; t <= 15; ++t) {
    h.tick(grip());
    ASSERT_FALSE(h.g->grabbing.is_set()) << "tick " << t;
  }
  // Out of claw reach at 0.3 m: only its own hover drain so far.
  EXPECT_NEAR(h.r->energy, 100.0 - 15 * 0.6 * DT * h.r->energy_cost_scale(), 1e-9);
  h.tick(grip());
  ASSERT_TRUE(h.held());
  EXPECT_EQ(h.g->grab_left, 5.0 - DT);
  EXPECT_LT(glm::distance(h.r->position(), h.g->grab_hold_point()), 0.01);
  EXPECT_EQ(h.g->grab_aim_s(), 0.0);

  // Flying forward with it: the rival rides at the hold point with the grabber's velocity
  // and loses 0.05 energy and aura each tick, and nothing to its own flight drain.
  BirdInputFrame fly = grip();
  fly.right = Vec2(0.0, 1.0);
  const double banked = h.g->stats.damage_dealt;
  for (int t = 0; t < 30; ++t) {
    const double e = h.r->energy, a = h.r->aura;
    h.tick(fly);
    ASSERT_TRUE(h.held());
    EXPECT_NEAR(e - h.r->energy, 0.05, 1e-9);
    EXPECT_NEAR(a - h.r->aura, 0.05, 1e-9);
  }
  EXPECT_NEAR(h.g->stats.damage_dealt - banked, 1.5, 1e-9);
  EXPECT_LT(h.g->velocity().z, -0.5);
  EXPECT_EQ(h.r->velocity(), h.g->velocity());
  EXPECT_LT(glm::distance(h.r->position(), h.g->grab_hold_point()), 1e-9);
  EXPECT_FALSE(h.r->perched);
}

// Settings arrive as given: a negative drain must not fill the carried rival past its maximums.
TEST(BirdGrab, NegativeDrainsStopAtTheMaximums) {
  Hold h;
  h.cfg->grab_energy_drain = -30.0;
  h.cfg->grab_aura_drain = -30.0;
  h.r->energy = 90.0;
  h.r->aura = 95.0;
  h.latch();
  for (int t = 0; t < 30; ++t) h.tick(grip());
  ASSERT_TRUE(h.held());
  EXPECT_EQ(h.r->energy, 100.0);
  EXPECT_EQ(h.r->aura, 100.0);
}

TEST(BirdGrab, AHeldRivalCannotBeSeizedByAThird) {
  Hold h;
  h.latch();
  Bird* third = h.add_bird_in_open_air(h.r->position() + AHEAD * 0.38, PI);  // facing the held rival
  Pilot pt(third);
  for (int t = 0; t < 30; ++t) {
    h.tick(grip());
    pt.tick(grip());
  }
  EXPECT_TRUE(h.held());
  EXPECT_FALSE(third->grabbing.is_set());
  EXPECT_EQ(third->grab_aim_s(), 0.0);
}

// Waggled free, the rival falls and is immune; once both are over it can be seized again,
// and a hold that is never let go ends by itself after five seconds.
TEST(BirdGrab, SixthWaggleFreesThenImmunityThenTheHoldRunsOut) {
  Hold h;
  h.latch();
  for (int t = 1; t <= 21; ++t) {
    BirdInputFrame wag;
    wag.right = Vec2(((t - 1) / 4) % 2 == 0 ? 1.0 : -1.0, 0.0);
    h.tick(grip(), wag);
    if (t < 21) {
      ASSERT_TRUE(h.held()) << "tick " << t;
      EXPECT_EQ(h.r->escape_waggles(), (t - 1) / 4 + 1);
    }
  }
  EXPECT_FALSE(h.g->grabbing.is_set());
  EXPECT_FALSE(h.r->grabbed_by.is_set());
  EXPECT_EQ(h.r->grab_fall, 0.5);
  EXPECT_EQ(h.r->grab_immunity(), 3.0);
  EXPECT_EQ(h.r->escape_waggles(), 0);

  // Falling, then immune: held out in front, it is never seized.
  auto offer = [&](int ticks) {
    h.rival_in_front();
    for (int t = 0; t < ticks; ++t) h.pg->tick(grip());
    return h.g->grabbing.is_set();
  };
  EXPECT_FALSE(offer(30));
  h.pr->ticks(31);  // the half-second fall plays out
  EXPECT_EQ(h.r->grab_fall, 0.0);
  EXPECT_LT(h.r->position().y, GRABBER.y);
  EXPECT_FALSE(offer(30));
  h.pr->ticks(160);  // immunity over
  EXPECT_EQ(h.r->grab_immunity(), 0.0);
  ASSERT_TRUE(offer(16));

  // The grip stays held: the hold ends on its own after five seconds.
  int carried = 1;  // the latch tick carried once
  while (h.held() && carried < 400) {
    h.tick(grip());
    ++carried;
  }
  EXPECT_GE(carried, 300);
  EXPECT_LE(carried, 301);
  EXPECT_FALSE(h.g->grabbing.is_set());
  EXPECT_FALSE(h.r->grabbed_by.is_set());
  EXPECT_EQ(h.g->grab_left, 0.0);
  EXPECT_DOUBLE_EQ(h.r->grab_fall, 0.5 - DT);  // released by the grabber, then the rival's own tick
}

TEST(BirdGrab, EveryWayAHoldEndsReleasesTheRival) {
  struct Case {
    const char* what;
    std::function<void(Hold&)> event;  // before the grabber's next tick
    bool grip_held;                    // on that tick
    double fall, immunity;             // the rival's afterwards
    bool rival_ko;
  };
  const Case cases[] = {
      {"grip let go", [](Hold&) {}, false, 0.5, 3.0, false},
      {"grabber knocked out", [](Hold& h) { h.g->take_hit(500.0, Vec3(0.0)); }, true, 0.5, 3.0, false},
      {"rival knocked out: no fall", [](Hold& h) { h.r->take_hit(500.0, Vec3(0.0)); }, true, 0.0, 3.0, true},
      {"grabber runs dry and retreats", [](Hold& h) { h.g->energy = 0.0; }, true, 0.5, 3.0, false},
      {"both in the safe zone", [](Hold& h) { h.cfg->safe_zone_radius_m = 100.0; }, true, 0.5, 3.0, false},
      {"grabber reset for the match", [](Hold& h) { h.g->reset_for_match(); }, true, 0.5, 3.0, false},
      {"rival reset for the match: timers cleared", [](Hold& h) { h.r->reset_for_match(); }, true, 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hold h;
    h.latch();
    c.event(h);
    h.pg->tick(c.grip_held ? grip() : BirdInputFrame{});
    EXPECT_FALSE(h.g->grabbing.is_set());
    EXPECT_FALSE(h.r->grabbed_by.is_set());
    EXPECT_EQ(h.g->grab_left, 0.0);
    EXPECT_EQ(h.r->grab_fall, c.fall);
    EXPECT_EQ(h.r->grab_immunity(), c.immunity);
    EXPECT_EQ(h.r->ko, c.rival_ko);
  }
}

TEST(BirdGrab, PartnersThatVanishEndTheLinkOnTheOtherSide) {
  {
    SCOPED_TRACE("the held rival is removed");
    Hold h;
    h.latch();
    h.pr.reset();
    h.tree.root()->remove_child(h.r).reset();
    h.pg->tick(grip());
    EXPECT_FALSE(h.g->grabbing.is_set());
    EXPECT_EQ(h.g->grab_left, 0.0);
  }
  {
    SCOPED_TRACE("the grabber is removed");
    Hold h;
    h.latch();
    h.tree.root()->remove_child(h.g).reset();
    const double y = h.r->position().y;
    h.pr->tick();
    EXPECT_FALSE(h.r->grabbed_by.is_set());
    EXPECT_TRUE(h.r->can_be_grabbed());
    h.pr->ticks(10);  // flies on: hovering, no fall
    EXPECT_NEAR(h.r->position().y, y, 0.01);
  }
}

TEST(BirdGrab, OnlyASeizableRivalInTheAimIsLatched) {
  struct Case {
    const char* what;
    Vec3 offset;
    double head_yaw;
    std::function<void(BirdState&)> state;  // of the rival
    bool latches;
  };
  const double side = deg_to_rad(60.0);
  const Vec3 left(-std::sin(side) * 0.3, 0.0, -std::cos(side) * 0.3);
  auto none = [](BirdState&) {};
  const Case cases[] = {
      {"0.3 m ahead", AHEAD * 0.3, 0.0, none, true},
      {"beyond 0.4 m", AHEAD * 0.45, 0.0, none, false},
      {"head turned away", AHEAD * 0.3, 1.2, none, false},
      {"60 degrees left, head turned to it", left, side, none, true},
      {"60 degrees left, head straight", left, 0.0, none, false},
      {"perched", AHEAD * 0.3, 0.0, [](BirdState& s) { s.perched = true; }, false},
      {"knocked out", AHEAD * 0.3, 0.0, [](BirdState& s) { s.ko = true; }, false},
      {"retreating", AHEAD * 0.3, 0.0, [](BirdState& s) { s.retreating = true; }, false},
      {"landing", AHEAD * 0.3, 0.0, [](BirdState& s) { s.landing = true; }, false},
      {"immune", AHEAD * 0.3, 0.0, [](BirdState& s) { s.grab_imm = 1.0; }, false},
      {"falling after a grab", AHEAD * 0.3, 0.0, [](BirdState& s) { s.grab_fall = 0.2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hold h(c.offset);
    BirdState s = h.r->capture_state();
    c.state(s);
    h.r->restore_state(s);
    for (int t = 0; t < 30; ++t) h.pg->tick(grip(c.head_yaw));  // the rival stands still
    EXPECT_EQ(h.held(), c.latches);
  }
}

TEST(BirdGrab, AGripPressJabsAtOnceAndKeepsAiming) {
  Hold h(AHEAD * 0.2);
  h.pg->tick(grip());
  EXPECT_EQ(h.r->energy, 96.0);
  EXPECT_EQ(h.g->grab_aim_s(), DT);
  for (int t = 2; t <= 15; ++t) h.pg->tick(grip());
  EXPECT_EQ(h.r->energy, 96.0);  // one jab per press
  EXPECT_FALSE(h.held());
  h.pg->tick(grip());
  EXPECT_TRUE(h.held());
}

TEST(BirdGrab, TheRewoundPosePicksTheCandidateAndTheLiveRivalIsCarried) {
  Hold h(Vec3(3.0, 0.0, 0.0));
  h.g->opponent_pose = [&](const Bird& rival) -> std::optional<BirdPose> {
    if (&rival != h.r) return std::nullopt;
    return BirdPose{GRABBER + AHEAD * 0.3, Basis(1.0), 0.0, 0.0};
  };
  for (int t = 0; t < 16; ++t) h.pg->tick(grip());
  ASSERT_TRUE(h.held());
  EXPECT_LT(glm::distance(h.r->position(), h.g->grab_hold_point()), 1e-9);
}

// Carried, a bird does nothing of its own but waggle; the drain leaves it dry, not down.
TEST(BirdGrab, AHeldRivalNeitherFightsNorIsKnockedOutByTheDrain) {
  Hold h;
  h.r->energy = 2.5;  // enough for a strike of its own
  BirdInputFrame beak;
  beak.attack = true;
  for (int t = 0; t < 15; ++t) h.tick(grip());
  h.pr->tick(beak);
  ASSERT_TRUE(h.r->attacking);
  h.pg->tick(grip());
  ASSERT_TRUE(h.held());
  EXPECT_FALSE(h.r->attacking);  // the latch dropped its strike
  EXPECT_EQ(h.r->attack_windup(), -1.0);

  BirdInputFrame busy;
  busy.attack = true;
  busy.chirp_held = true;
  for (int t = 0; t < 30; ++t) h.tick(grip(), t % 2 ? busy : BirdInputFrame{});
  EXPECT_TRUE(h.held());
  EXPECT_EQ(h.r->energy, 0.0);
  EXPECT_FALSE(h.r->ko);
  EXPECT_FALSE(h.r->attacking);
  EXPECT_FALSE(h.r->chirping);
  EXPECT_FALSE(h.r->retreating);
}

}  // namespace
}  // namespace flink
