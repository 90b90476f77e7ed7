// Strikes with their windup, parries and neck hits; claw jabs; chirps with their falloff and
// shove; knock-outs with mashing and the flight home; the safe zone; rewound rival poses.
// Duels happen in the real backyard, in open air above the lawn.
#include "test_bird_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace flink {
namespace {

using testing_bird::DT;
using testing_bird::Pilot;

const Vec3 ATTACKER(0.0, 10.0, 8.0);
const Vec3 AHEAD(0.0, 0.0, -1.0);  // the attacker's forward at yaw 0

struct Arena : testing_bird::WorldBase {
  explicit Arena(bool drain = false) {
    // Without the flight drain the meters move only by what the fight does.
    if (!drain) {
      cfg->energy_drain_hover_per_s = 0.0;
      cfg->energy_drain_flight_per_s = 0.0;
    }
    tree.root()->add(std::make_unique<Backyard>());
  }
  Bird* add(const Vec3& at, double yaw = 0.0, bool in_open_air = true) {
    return in_open_air ? add_bird_in_open_air(at, yaw) : add_bird(at, yaw);
  }
};

BirdInputFrame press_beak() {
  BirdInputFrame f;
  f.attack = true;
  return f;
}
BirdInputFrame press_chirp() {
  BirdInputFrame f;
  f.chirp_held = true;
  return f;
}
BirdInputFrame hold_grip() {
  BirdInputFrame f;
  f.grab_left = true;
  return f;
}
BirdInputFrame look(double yaw) {
  BirdInputFrame f;
  f.head_yaw = yaw;
  return f;
}

struct Landed {
  std::vector<double> hits;
  explicit Landed(Bird* b) {
    b->hit_landed.connect([this](double d) { hits.push_back(d); });
  }
};

// Attacker at ATTACKER facing -z, the defender 0.25 m ahead; the attacker ticks first.
TEST(BirdStrike, PressWindupAndResolutionOnTheSeventhTick) {
  Arena a;
  Bird* att = a.add(ATTACKER);
  Bird* def = a.add(ATTACKER + AHEAD * 0.25);
  Pilot pa(att), pd(def);
  Landed landed(att);

  pa.tick(press_beak());
  EXPECT_TRUE(att->attacking);
  EXPECT_EQ(att->energy, 98.0);
  EXPECT_EQ(def->energy, 100.0);
  pd.tick();

  // Ticks 2 to 6: released, pressed again inside the cooldown, released.
  for (int t = 2; t <= 6; ++t) {
    pa.tick(t == 3 ? press_beak() : BirdInputFrame{});
    EXPECT_TRUE(att->attacking) << "tick " << t;
    EXPECT_EQ(def->energy, 100.0) << "tick " << t;
    pd.tick();
  }

  pa.tick();
  EXPECT_FALSE(att->attacking);
  EXPECT_EQ(att->energy, 98.0);  // the second press paid nothing
  EXPECT_EQ(def->energy, 80.0);  // from behind: no neck bonus
  EXPECT_NEAR(glm::distance(def->velocity(), Vec3(0, 0, -3)), 0.0, 1e-12);
  EXPECT_EQ(landed.hits, std::vector<double>{20.0});
  EXPECT_EQ(att->stats.damage_dealt, 20.0);
  EXPECT_GT(def->hit_glow_left, 0.0);
}

TEST(BirdStrike, OutcomeByAimFacingAuraAndEnergy) {
  struct Case {
    const char* what;
    Vec3 offset;          // defender from the attacker
    double def_yaw;       // PI faces the attacker
    double def_head_yaw;  // the defender's head, relative to its body
    double att_aura;
    double def_energy;
    double lost;        // defender energy lost
    double def_gain;    // defender aura gained
    double landed;      // hit_landed value, 0 for none
    bool ko;
    double cost;        // attacker energy paid
    double att_gain;    // attacker aura gained
    double banked;      // attacker damage_dealt
  };
  const double side = deg_to_rad(40.0);
  const Case cases[] = {
      {"from behind", AHEAD * 0.25, 0.0, 0.0, 0.0, 100.0, 20.0, 0.0, 20.0, false, 2.0, 0.0, 20.0},
      {"facing, head straight: parried", AHEAD * 0.25, PI, 0.0, 0.0, 100.0, 0.0, 25.0, 0.0, false, 2.0, 0.0, 0.0},
      {"facing, head turned 1.2 rad: neck hit", AHEAD * 0.25, PI, 1.2, 0.0, 100.0, 40.0, 0.0, 40.0, false, 2.0, 0.0,
       40.0},
      {"full aura from behind", AHEAD * 0.25, 0.0, 0.0, 100.0, 100.0, 40.0, 0.0, 40.0, false, 1.3, 0.0, 40.0},
      {"5 energy: knocked out, overkill not banked", AHEAD * 0.25, 0.0, 0.0, 0.0, 5.0, 5.0, 0.0, 20.0, true, 2.0,
       25.0, 5.0},
      {"beyond reach", AHEAD * 0.75, 0.0, 0.0, 0.0, 100.0, 0.0, 0.0, 0.0, false, 2.0, 0.0, 0.0},
      {"40 degrees off the aim", Vec3(-std::sin(side), 0, -std::cos(side)) * 0.5, 0.0, 0.0, 0.0, 100.0, 0.0, 0.0, 0.0,
       false, 2.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a;
    Bird* att = a.add(ATTACKER);
    Bird* def = a.add(ATTACKER + c.offset, c.def_yaw);
    att->aura = c.att_aura;
    def->aura = 0.0;
    def->energy = c.def_energy;
    Pilot pa(att), pd(def);
    Landed landed(att);
    pa.tick(press_beak());
    pd.tick(look(c.def_head_yaw));
    const double att_energy = att->energy;
    for (int t = 2; t <= 7; ++t) {
      pa.tick();
      pd.tick(look(c.def_head_yaw));
    }
    EXPECT_NEAR(100.0 - att_energy, c.cost, 1e-9);
    EXPECT_NEAR(c.def_energy - def->energy, c.lost, 1e-9);
    EXPECT_NEAR(def->aura, c.def_gain, 1e-9);
    EXPECT_EQ(landed.hits, c.landed > 0 ? std::vector<double>{c.landed} : std::vector<double>{});
    EXPECT_EQ(def->ko, c.ko);
    EXPECT_EQ(def->stats.times_kod, c.ko ? 1 : 0);
    EXPECT_EQ(att->stats.kos_dealt, c.ko ? 1 : 0);
    EXPECT_NEAR(att->aura - c.att_aura, c.att_gain, 1e-9);
    EXPECT_NEAR(att->stats.damage_dealt, c.banked, 1e-9);
  }
}

TEST(BirdStrike, TargetIsTheNearestInTheConeAndTheLaterOnATie) {
  struct Case {
    const char* what;
    Vec3 first, second;  // offsets from the attacker, in listing order
    int hit;             // 0 first, 1 second
  };
  const double a10 = deg_to_rad(10.0);
  const Case cases[] = {
      {"nearer second", AHEAD * 0.5, AHEAD * 0.3, 1},
      {"nearer first", AHEAD * 0.3, AHEAD * 0.5, 0},
      {"equal distance", Vec3(-std::sin(a10), 0, -std::cos(a10)) * 0.4, Vec3(std::sin(a10), 0, -std::cos(a10)) * 0.4, 1},
      {"inside the attacker", Vec3(0.0), AHEAD * 0.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a;
    Bird* att = a.add(ATTACKER);
    Bird* r[2] = {a.add(ATTACKER + c.first, 0.0, false), a.add(ATTACKER + c.second)};
    Pilot pa(att);
    pa.tick(press_beak());
    pa.ticks(6);
    EXPECT_EQ(r[c.hit]->energy, 80.0);
    EXPECT_EQ(r[1 - c.hit]->energy, 100.0);
  }
}

// The server's rewind: the strike is judged on the pose the attacker saw, and lands on the
// live rival wherever it is now.
TEST(BirdStrike, JudgedOnTheRewoundPoseAndLandsOnTheLiveRival) {
  struct Case {
    const char* what;
    bool answer;      // the hook answers with a pose
    double pose_yaw;  // of that pose; PI faces the attacker
    double lost;
    double def_aura;
  };
  const Case cases[] = {
      {"rewound into reach", true, 0.0, 20.0, 0.0},
      {"rewound facing: parried", true, PI, 0.0, 25.0},
      {"no answer: the live pose, out of reach", false, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a;
    Bird* att = a.add(ATTACKER);
    Bird* def = a.add(ATTACKER + Vec3(3, 0, 0));
    std::vector<const Bird*> asked;
    att->opponent_pose = [&](const Bird& rival) -> std::optional<BirdPose> {
      asked.push_back(&rival);
      if (!c.answer) return std::nullopt;
      return BirdPose{ATTACKER + AHEAD * 0.25, basis_from_yaw(c.pose_yaw), 0.0, 0.0};
    };
    Pilot pa(att);
    pa.tick(press_beak());
    pa.ticks(6);
    EXPECT_EQ(100.0 - def->energy, c.lost);
    EXPECT_EQ(def->aura, c.def_aura);
    EXPECT_EQ(asked, std::vector<const Bird*>{def});
    if (c.lost > 0) {
      EXPECT_NEAR(def->velocity().z, -3.0, 1e-12);  // pushed along the aim
    }
  }
}

TEST(BirdClaw, JabsAtShortRangeStraightAheadOfTheBody) {
  struct Case {
    const char* what;
    Vec3 offset;
    double head_yaw;  // the jabber's head: jabs ignore it
    double rival_energy;
    double lost;
    bool ko;
  };
  const Case cases[] = {
      {"0.2 m ahead", AHEAD * 0.2, 0.0, 100.0, 4.0, false},
      {"head turned away", AHEAD * 0.2, 1.2, 100.0, 4.0, false},
      {"0.3 m ahead: out of reach", AHEAD * 0.3, 0.0, 100.0, 0.0, false},
      {"behind", -AHEAD * 0.2, 0.0, 100.0, 0.0, false},
      {"3 energy: knocked out", AHEAD * 0.2, 0.0, 3.0, 3.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a;
    Bird* jabber = a.add(ATTACKER);
    Bird* rival = a.add(ATTACKER + c.offset);
    rival->energy = c.rival_energy;
    Landed landed(jabber);
    Pilot pj(jabber);
    BirdInputFrame f = hold_grip();
    f.head_yaw = c.head_yaw;
    pj.tick(f);
    EXPECT_NEAR(c.rival_energy - rival->energy, c.lost, 1e-12);
    EXPECT_EQ(rival->ko, c.ko);
    EXPECT_EQ(jabber->stats.kos_dealt, c.ko ? 1 : 0);
    EXPECT_EQ(jabber->aura, 0.0);  // a jab earns no aura, even for a knock-out
    EXPECT_EQ(jabber->energy, 100.0);  // and costs nothing
    EXPECT_EQ(landed.hits, c.lost > 0 ? std::vector<double>{4.0} : std::vector<double>{});
    if (c.lost > 0 && !c.ko) {
      EXPECT_NEAR(rival->velocity().z, -1.5, 1e-12);
    }
  }
}

TEST(BirdClaw, EveryFreshPressJabsAgainAndTheFirstListedIsHit) {
  Arena a;
  Bird* jabber = a.add(ATTACKER);
  Bird* first = a.add(ATTACKER + AHEAD * 0.2);
  Bird* nearer = a.add(ATTACKER + AHEAD * 0.1, 0.0, false);
  Pilot pj(jabber);
  pj.tick(hold_grip());
  EXPECT_EQ(first->energy, 96.0);
  pj.tick(hold_grip());  // held, no new press
  EXPECT_EQ(first->energy, 96.0);
  pj.tick();  // let go for one tick
  pj.tick(hold_grip());
  EXPECT_EQ(first->energy, 92.0);
  EXPECT_EQ(nearer->energy, 100.0);
  EXPECT_EQ(jabber->stats.damage_dealt, 8.0);
}

TEST(BirdChirp, DrainFalloffStealAndShove) {
  struct Case {
    const char* what;
    double chirper_aura, rival_aura, distance;
    double take, shove, cost;
  };
  const Case cases[] = {
      {"0.2 m, 50 aura", 0.0, 50.0, 0.2, 4.86, 2.082, 0.5},
      {"0.2 m, no aura: shoved all the same", 0.0, 0.0, 0.2, 0.0, 2.082, 0.5},
      {"0.2 m, 3 aura: takes what there is", 0.0, 3.0, 0.2, 3.0, 2.082, 0.5},
      {"full aura at the chirper's centre: drained, not shoved", 100.0, 50.0, 0.0, 9.0, 0.0, 0.325},
      {"at the edge of the range", 0.0, 50.0, 2.0, 0.0, 0.3, 0.5},
      {"beyond the range", 0.0, 50.0, 2.1, 0.0, 0.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a;
    Bird* chirper = a.add(ATTACKER);
    Bird* rival = a.add(ATTACKER + Vec3(1, 0, 0) * c.distance, 0.0, c.distance > 0.0);
    chirper->aura = c.chirper_aura;
    rival->aura = c.rival_aura;
    int flashes = 0;
    rival->flash_drained.connect([&] { ++flashes; });
    Pilot pc(chirper);
    pc.tick(press_chirp());
    EXPECT_TRUE(chirper->chirping);
    EXPECT_NEAR(100.0 - chirper->energy, c.cost, 1e-12);
    EXPECT_NEAR(c.rival_aura - rival->aura, c.take, 1e-12);
    EXPECT_NEAR(chirper->aura, std::min(100.0, c.chirper_aura + c.take * 0.5), 1e-12);
    EXPECT_NEAR(chirper->stats.aura_drained, c.take, 1e-12);
    EXPECT_EQ(flashes, c.take > 0.005 ? 1 : 0);
    EXPECT_NEAR(glm::distance(rival->velocity(), Vec3(c.shove, 0, 0)), 0.0, 1e-12);
  }
}

TEST(BirdChirp, EveryPressChirpsAgainAndAPerchedRivalIsShovedOff) {
  Arena a;
  const Vec3 lawn(3.0, 0.1, 3.0);
  Bird* rival = a.add(lawn, 0.0, false);
  Pilot pr(rival);
  pr.tick(hold_grip());
  ASSERT_TRUE(rival->perched);
  rival->aura = 50.0;
  Bird* chirper = a.add(rival->position() + Vec3(0, 0, 0.4), 0.0, false);
  Pilot pc(chirper);

  pc.tick(press_chirp());
  EXPECT_FALSE(rival->perched);
  EXPECT_LT(rival->velocity().z, -0.3);  // away from the chirper
  const double after_one = rival->aura;
  EXPECT_LT(after_one, 50.0);
  EXPECT_EQ(chirper->energy, 99.5);
  const double stolen = chirper->aura;
  pc.tick();
  pc.tick(press_chirp());  // no cooldown by default
  EXPECT_LT(rival->aura, after_one);
  // The second costs less: the stolen aura already makes the chirper more efficient.
  EXPECT_NEAR(chirper->energy, 99.5 - 0.5 * (1.0 - stolen / 100.0 * 0.35), 1e-12);
}

// A bird struck down falls, shortens its penalty by mashing, then flies home to the fountain.
TEST(BirdKnockOut, FallMashRetreatAndSeat) {
  Arena a;
  Bird* att = a.add(ATTACKER);
  Bird* def = a.add(ATTACKER + AHEAD * 0.25);
  def->energy = 5.0;
  def->aura = 40.0;
  // An acro defender pitched nose-down, winding up a strike of its own.
  Pilot pa(att), pd(def);
  BirdInputFrame toggle;
  toggle.mode_held = true;
  pd.tick(toggle);
  ASSERT_EQ(def->mode, Bird::Mode::ACRO);
  def->set_basis(basis_from_yaw(0.3) * basis_from_axis_angle(Vec3(1, 0, 0), -0.4));
  std::vector<Bird::Mode> modes;
  def->mode_changed.connect([&](Bird::Mode m) { modes.push_back(m); });

  pa.tick(press_beak());
  pd.tick();
  pa.ticks(5);
  pd.tick(press_beak());  // its own strike winds up
  ASSERT_TRUE(def->attacking);
  pa.tick();
  ASSERT_TRUE(def->ko);
  EXPECT_EQ(def->energy, 0.0);
  EXPECT_EQ(def->aura, 0.0);
  EXPECT_EQ(def->ko_left, 20.0);
  EXPECT_FALSE(def->attacking);
  EXPECT_EQ(def->attack_windup(), -1.0);
  EXPECT_EQ(def->mode, Bird::Mode::HOVER);
  EXPECT_EQ(modes, std::vector<Bird::Mode>{Bird::Mode::HOVER});
  EXPECT_NEAR(def->basis()[1].y, 1.0, 1e-12);  // levelled
  EXPECT_NEAR(FlightModel::get_yaw(def->basis()), 0.3, 1e-9);
  EXPECT_EQ(att->aura, 25.0);

  // Down: hits are refused and chirps pass it by.
  EXPECT_FALSE(def->take_hit(10.0, Vec3(0.0)));
  const Vec3 vel_before = def->velocity();
  pa.tick(press_chirp());
  EXPECT_EQ(def->velocity(), vel_before);
  EXPECT_EQ(att->stats.aura_drained, 0.0);

  // Two seconds of falling put it on the lawn.
  pd.ticks(120);
  EXPECT_LT(def->position().y, 0.2);
  EXPECT_NEAR(def->ko_left, 18.0, 1e-9);

  // Attack and chirp pressed together count two; only ten seconds come off.
  BirdInputFrame mash;
  mash.attack = true;
  mash.chirp_held = true;
  for (int i = 0; i < 8; ++i) {
    pd.tick(mash);
    pd.tick();
  }
  EXPECT_EQ(def->ko_reduced(), 10.0);
  EXPECT_NEAR(def->ko_left, 18.0 - 10.0 - 16 * DT, 1e-9);
  EXPECT_FALSE(def->retreating);

  int t = 0;
  while (def->ko && t < 600) {
    pd.tick();
    ++t;
  }
  EXPECT_FALSE(def->ko);
  EXPECT_TRUE(def->retreating);
  EXPECT_NEAR(t * DT, 8.0 - 16 * DT, 2 * DT);
  for (int i = 0; i < 1200 && !def->perched; ++i) pd.tick();
  EXPECT_TRUE(def->perched);
  EXPECT_TRUE(def->bathing);
  EXPECT_FALSE(def->retreating);
  EXPECT_EQ(def->stats.times_kod, 1);
}

// A bird flying itself home has no control; if it could be struck down on the way, it would
// come out of the knock-out at zero energy and fly home again, and again. It is protected
// until it sits on the fountain, with or without the safe zone.
TEST(BirdRetreat, AHomewardBirdCannotBeStruckDownOnTheWay) {
  for (const bool zone : {true, false}) {
    SCOPED_TRACE(zone ? "safe zone" : "no safe zone");
    Arena a;
    a.cfg->fountain_safe_zone = zone;
    Bird* att = a.add(ATTACKER);
    Bird* def = a.add(ATTACKER + AHEAD * 0.25);
    Pilot pa(att), pd(def);
    Landed landed(att);
    def->energy = 0.0;
    pd.tick();
    ASSERT_TRUE(def->retreating);
    EXPECT_TRUE(def->is_protected());

    const Vec3 vel = def->velocity();
    EXPECT_FALSE(def->take_hit(1000.0, Vec3(0.0, 0.0, -5.0)));
    EXPECT_FALSE(def->ko);
    EXPECT_EQ(def->velocity(), vel);
    pa.tick(press_beak());
    for (int i = 0; i < 8; ++i) {
      pd.tick();
      pa.tick();
    }
    EXPECT_TRUE(landed.hits.empty());
    EXPECT_EQ(def->stats.times_kod, 0);

    for (int i = 0; i < 1500 && !def->perched; ++i) pd.tick();
    ASSERT_TRUE(def->perched);
    EXPECT_FALSE(def->retreating);
    // Home: from here on only the safe zone protects.
    EXPECT_EQ(def->is_protected(), zone);
  }
}

// Inside the safe zone a bird can neither be hurt nor hurt anyone.
TEST(BirdSafeZone, SeatedBirdIsUntouchableAndAZoneBirdCannotFight) {
  Arena a;
  Bird* seated = a.add(Vec3(0.0, 1.3, 10.0));
  ASSERT_TRUE(seated->spawn_perched_at_fountain());
  const Vec3 centre = seated->fountain_pos();
  const Vec3 seat = seated->position();
  Vec3 out = seat - centre;
  out.y = 0.0;
  out = glm::normalize(out);
  seated->aura = 50.0;

  // A chirper outside the zone, within chirp range of the seat.
  Bird* chirper = a.add(seat + out * 1.7, 0.0, false);
  ASSERT_FALSE(chirper->is_protected());
  Pilot pc(chirper);
  pc.tick(press_chirp());
  EXPECT_TRUE(chirper->chirping);
  EXPECT_EQ(seated->aura, 50.0);
  EXPECT_TRUE(seated->perched);
  EXPECT_EQ(seated->velocity(), Vec3(0.0));
  EXPECT_FALSE(seated->take_hit(30.0, Vec3(1, 0, 0)));
  EXPECT_EQ(seated->energy, 100.0);
  EXPECT_EQ(seated->hit_glow_left, 0.0);

  // A bird just inside the zone's edge, facing a rival just outside it, 0.2 m apart.
  Arena b;
  const Vec3 c2 = centre + Vec3(0, 0.3, 0);
  Bird* inside = b.add(c2 + Vec3(0, 0, 1.9), PI, false);
  Bird* outside = b.add(c2 + Vec3(0, 0, 2.1), 0.0, false);
  outside->aura = 50.0;
  ASSERT_TRUE(inside->is_protected());
  ASSERT_FALSE(outside->is_protected());
  Pilot pi(inside);
  BirdInputFrame all;
  all.attack = true;
  all.chirp_held = true;
  all.grab_left = true;
  for (int i = 0; i < 30; ++i) {
    pi.tick(all);
    EXPECT_FALSE(inside->attacking);
    EXPECT_FALSE(inside->chirping);
    EXPECT_EQ(inside->grab_aim_s(), 0.0);
  }
  EXPECT_EQ(inside->energy, 100.0);
  EXPECT_EQ(outside->energy, 100.0);
  EXPECT_EQ(outside->aura, 50.0);
  EXPECT_EQ(outside->velocity(), Vec3(0.0));
  EXPECT_FALSE(inside->grabbing.is_set());
}

// A strike pending when the bird steps into the zone is dropped unresolved.
TEST(BirdSafeZone, EnteringTheZoneCancelsAPendingStrike) {
  Arena a;
  Bird* probe = a.add(ATTACKER);
  const Vec3 centre = probe->fountain_pos();
  Bird* att = a.add(centre + Vec3(0, 0.3, 2.05), PI, false);
  Bird* def = a.add(centre + Vec3(0, 0.3, 2.3), PI, false);
  probe->set_position(Vec3(-6, 10, -2));
  Pilot pa(att);
  pa.tick(press_beak());
  ASSERT_TRUE(att->attacking);
  att->set_position(centre + Vec3(0, 0.3, 1.9));  // drifted in
  def->set_position(centre + Vec3(0, 0.3, 2.1));
  pa.ticks(6);
  EXPECT_FALSE(att->attacking);
  EXPECT_EQ(att->attack_windup(), -1.0);
  EXPECT_EQ(def->energy, 100.0);
}

// With a zone smaller than the landing lock, a bird can be locked into landing unprotected:
// the autoland begun that tick leaves no room for a strike.
TEST(BirdSafeZone, NoStrikeStartsOnTheTickTheLandingLockEngages) {
  Arena a;
  a.cfg->safe_zone_radius_m = 0.5;
  Bird* probe = a.add(ATTACKER);
  Bird* b = a.add(probe->fountain_pos() + Vec3(0, 0.3, 0.8), 0.0, false);
  ASSERT_FALSE(b->is_protected());
  Pilot p(b);
  p.tick(press_beak());
  EXPECT_TRUE(b->landing);
  EXPECT_FALSE(b->attacking);
  EXPECT_EQ(b->energy, 100.0);
}

TEST(BirdMeters, ScalesFollowTheAuraFraction) {
  Bird b;
  for (double aura : {0.0, 50.0, 100.0, 250.0}) {
    b.aura = aura;
    const double f = std::min(aura / 100.0, 1.0);
    EXPECT_DOUBLE_EQ(b.aura01(), f);
    EXPECT_DOUBLE_EQ(b.damage_scale(), 1.0 + f);
    EXPECT_DOUBLE_EQ(b.energy_cost_scale(), 1.0 - 0.35 * f);
  }
}

// Settings arrive as given (a lobby's JSON, a settings file): signs the defaults never have
// must not carry either bird's meters past 0 or their maximums.
TEST(BirdMeters, StayInRangeUnderNegativeSettings) {
  struct Case {
    const char* what;
    void (*settings)(MatchConfig&);
    bool chirp;           // the attacker chirps instead of striking
    double def_yaw;       // PI faces the attacker: a parry
    double att_aura, def_energy, def_aura;
  };
  const Case cases[] = {
      {"strike cost refunds", [](MatchConfig& c) { c.attack_energy_cost = -50.0; }, false, 0.0, 0.0, 100.0, 0.0},
      {"strike damage heals", [](MatchConfig& c) { c.attack_damage = -50.0; }, false, 0.0, 0.0, 80.0, 0.0},
      {"parry reward takes", [](MatchConfig& c) { c.confrontation_aura_reward = -25.0; }, false, PI, 0.0, 100.0, 10.0},
      {"knock-out reward takes", [](MatchConfig& c) { c.confrontation_aura_reward = -25.0; }, false, 0.0, 10.0, 5.0,
       0.0},
      {"chirp cost refunds", [](MatchConfig& c) { c.chirp_energy_cost = -5.0; }, true, 0.0, 0.0, 100.0, 50.0},
      {"chirp steal gives away", [](MatchConfig& c) { c.chirp_steal_ratio = -1.0; }, true, 0.0, 0.0, 100.0, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena a;
    c.settings(*a.cfg);
    Bird* att = a.add(ATTACKER);
    Bird* def = a.add(ATTACKER + AHEAD * 0.25, c.def_yaw);
    att->aura = c.att_aura;
    def->energy = c.def_energy;
    def->aura = c.def_aura;
    Pilot pa(att), pd(def);
    pa.tick(c.chirp ? press_chirp() : press_beak());
    pd.tick();
    for (int t = 2; t <= 7; ++t) {
      pa.tick();
      pd.tick();
    }
    for (const Bird* b : {att, def}) {
      EXPECT_GE(b->energy, 0.0);
      EXPECT_LE(b->energy, 100.0);
      EXPECT_GE(b->aura, 0.0);
      EXPECT_LE(b->aura, 100.0);
    }
  }
}

}  // namespace
}  // namespace flink
