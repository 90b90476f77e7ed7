// What the birds sound like, read frame by frame from what they show: real duels between
// simulated birds, and puppets updated only by snapshot records, must give the same sounds.
#include "app/bird_sounds.h"
#include "app/bird_visuals.h"
#include "sim/test_bird_world.h"

#include <gtest/gtest.h>

#include <vector>

namespace flink {
namespace {

using testing_bird::DT;
using testing_bird::Pilot;

const Vec3 ATTACKER(0.0, 10.0, 8.0);
const Vec3 AHEAD(0.0, 0.0, -1.0);

// Open air over a bare floor, no fountain (so nobody is protected), no flight drain.
struct Yard : testing_bird::BareWorld {
  BirdSounds sounds;
  std::vector<SoundCue> cues;
  std::vector<LoopCue> loops;

  Yard() : BareWorld(false) {
    cfg->energy_drain_hover_per_s = 0.0;
    cfg->energy_drain_flight_per_s = 0.0;
  }
  // One rendered frame: what is heard of the birds as they stand now.
  std::vector<Sfx> hear() {
    cues.clear();
    loops.clear();
    sounds.update(tree.get_nodes_in_group("birds"), DT, cues, loops);
    std::vector<Sfx> out;
    for (const SoundCue& c : cues) out.push_back(c.sfx);
    return out;
  }
  const SoundCue* cue(Sfx s) const {
    for (const SoundCue& c : cues)
      if (c.sfx == s) return &c;
    return nullptr;
  }
};

BirdInputFrame beak() {
  BirdInputFrame f;
  f.attack = true;
  return f;
}
BirdInputFrame look(double yaw) {
  BirdInputFrame f;
  f.head_yaw = yaw;
  return f;
}

TEST(BirdSounds, StrikesSoundByHowTheyEnd) {
  const struct {
    const char* name;
    double defender_yaw;   // 0: its back to the attacker; PI: facing it
    double defender_head;  // head yaw while facing
    double defender_energy;
    std::vector<Sfx> ending;  // heard when the windup resolves
  } cases[] = {
      {"from behind", 0.0, 0.0, 100.0, {Sfx::STRIKE_HIT}},
      {"parried", PI, 0.0, 100.0, {Sfx::PARRY}},
      {"on the neck", PI, 1.2, 100.0, {Sfx::NECK_HIT}},
      {"knocked out", 0.0, 0.0, 5.0, {Sfx::STRIKE_HIT, Sfx::KNOCK_OUT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Yard y;
    Bird* att = y.add_bird_in_open_air(ATTACKER);
    Bird* def = y.add_bird_in_open_air(ATTACKER + AHEAD * 0.25, c.defender_yaw);
    def->energy = c.defender_energy;
    Pilot pa(att), pd(def);
    pd.tick(look(c.defender_head));
    EXPECT_TRUE(y.hear().empty());  // first sight: only noted

    pa.tick(beak());
    pd.tick(look(c.defender_head));
    EXPECT_EQ(y.hear(), std::vector<Sfx>{Sfx::STRIKE_WINDUP});
    EXPECT_EQ(y.cues[0].pos, att->global_position());
    std::vector<Sfx> later;
    for (int t = 0; t < 20; ++t) {
      pa.tick();
      pd.tick(look(c.defender_head));
      for (Sfx s : y.hear()) later.push_back(s);
      if (const SoundCue* hit = y.cue(c.ending[0])) {
        EXPECT_EQ(hit->pos, def->global_position());
      }
    }
    EXPECT_EQ(later, c.ending);
  }
}

TEST(BirdSounds, JabsChirpsAndGrabs) {
  Yard y;
  Bird* att = y.add_bird_in_open_air(ATTACKER);
  Bird* def = y.add_bird_in_open_air(ATTACKER + AHEAD * 0.2);
  Pilot pa(att), pd(def);
  y.hear();

  BirdInputFrame chirp;
  chirp.chirp_held = true;
  pa.tick(chirp);
  EXPECT_EQ(y.hear(), std::vector<Sfx>{Sfx::CHIRP});
  EXPECT_FLOAT_EQ(y.cues[0].pitch, BirdSounds::chirp_pitch(*att));
  pa.tick();
  EXPECT_TRUE(y.hear().empty());

  // A grip press jabs at once; held on, the grab latches; let go, the rival breaks free. The
  // rival is kept in place against the chirp's and the jab's shoves.
  BirdInputFrame grip;
  grip.grab_left = true;
  def->set_velocity(Vec3(0.0));
  pa.tick(grip);
  def->set_velocity(Vec3(0.0));
  pd.tick();
  EXPECT_EQ(y.hear(), std::vector<Sfx>{Sfx::CLAW_JAB});
  std::vector<Sfx> held;
  for (int t = 0; t < 30; ++t) {
    pa.tick(grip);
    if (!def->grabbed_by.get()) def->set_velocity(Vec3(0.0));
    pd.tick();
    for (Sfx s : y.hear()) held.push_back(s);
  }
  EXPECT_EQ(held, std::vector<Sfx>{Sfx::GRAB});
  ASSERT_TRUE(def->grabbed_by.get() == att);
  pa.tick();
  pd.tick();
  EXPECT_EQ(y.hear(), std::vector<Sfx>{Sfx::ESCAPE});

  // Another bird's pitch differs by its id.
  att->net_id = 1;
  def->net_id = 2;
  EXPECT_NE(BirdSounds::chirp_pitch(*att), BirdSounds::chirp_pitch(*def));
}

// The wire's snapshot record, by field name.
struct WireState {
  Vec3 pos{0.0};
  Quat quat{1, 0, 0, 0};
  Vec3 vel{0.0};
  bool perched = false, drinking = false, acro = false, ko = false, attacking = false, retreating = false,
       chirping = false, landing = false, exiting = false;
  double energy01 = 1.0, aura01 = 0.0, ko_left = 0.0, bathe_left = 0.0, grab_left = 0.0;
  double head_yaw = 0.0, head_pitch = 0.0;
};

TEST(BirdSounds, PuppetsSoundLikeSimulatedBirds) {
  Yard y;
  Bird* a = y.add_bird(ATTACKER);
  Bird* d = y.add_bird(ATTACKER + AHEAD * 0.25);
  a->remote = d->remote = true;
  WireState sa, sd;
  sa.pos = a->position();
  sd.pos = d->position();
  // Each step: the two records as one snapshot brings them, and what is heard.
  const struct {
    const char* what;
    void (*change)(WireState& a, WireState& d);
    std::vector<Sfx> heard;
  } steps[] = {
      {"first sight", [](WireState&, WireState&) {}, {}},
      {"windup", [](WireState& a, WireState&) { a.attacking = true; }, {Sfx::STRIKE_WINDUP}},
      {"hit", [](WireState& a, WireState& d) { a.attacking = false, d.energy01 = 0.8; }, {Sfx::STRIKE_HIT}},
      {"windup", [](WireState& a, WireState&) { a.attacking = true; }, {Sfx::STRIKE_WINDUP}},
      {"parried", [](WireState& a, WireState& d) { a.attacking = false, d.aura01 = 0.25; }, {Sfx::PARRY}},
      {"neck", [](WireState& a, WireState&) { a.attacking = true; }, {Sfx::STRIKE_WINDUP}},
      {"neck hit", [](WireState& a, WireState& d) { a.attacking = false, d.energy01 = 0.4; }, {Sfx::NECK_HIT}},
      {"chirp", [](WireState& a, WireState&) { a.chirping = true; }, {Sfx::CHIRP}},
      {"jab", [](WireState& a, WireState& d) { a.chirping = false, d.energy01 = 0.2; }, {Sfx::CLAW_JAB}},
      {"knock-out", [](WireState& a, WireState&) { a.attacking = true; }, {Sfx::STRIKE_WINDUP}},
      {"down", [](WireState& a, WireState& d) { a.attacking = false, d.energy01 = 0.0, d.ko = true; },
       {Sfx::STRIKE_HIT, Sfx::KNOCK_OUT}},
  };
  for (const auto& s : steps) {
    s.change(sa, sd);
    a->apply_snapshot_state(sa);
    d->apply_snapshot_state(sd);
    EXPECT_EQ(y.hear(), s.heard) << s.what;
  }
  sd.ko = false;
  sd.energy01 = 0.5;
  d->apply_snapshot_state(sd);
  EXPECT_TRUE(y.hear().empty());  // waking up and refilling make no sound
  // The client links held birds itself.
  d->grabbed_by = BirdRef(a);
  EXPECT_EQ(y.hear(), std::vector<Sfx>{Sfx::GRAB});
  d->grabbed_by.reset();
  EXPECT_EQ(y.hear(), std::vector<Sfx>{Sfx::ESCAPE});
}

TEST(BirdSounds, WingsBuzzInFlightAndDrinkingSips) {
  Yard y;
  Bird* flying = y.add_bird_in_open_air(ATTACKER);
  Bird* sitting = y.add_bird_in_open_air(ATTACKER + Vec3(3, 0, 0));
  Bird* down = y.add_bird_in_open_air(ATTACKER + Vec3(-3, 0, 0));
  sitting->perched = true;
  down->ko = true;
  y.hear();
  y.hear();
  ASSERT_EQ(y.loops.size(), 1u);
  const LoopCue wings = y.loops[0];
  EXPECT_EQ(wings.sfx, Sfx::WING_BUZZ);
  EXPECT_FLOAT_EQ(wings.p1, static_cast<float>(wing_beats_per_s(0.0, 1.0)));  // at rest, full energy
  EXPECT_NEAR(glm::distance(wings.pos, flying->global_position()), 0.0, 1e-9);

  // Faster and drinking: the buzz rises, sips join it; the ids stay the bird's own.
  flying->set_velocity(Vec3(0, 0, -flying->config().flight_max_speed));
  flying->drinking = true;
  y.hear();
  ASSERT_EQ(y.loops.size(), 2u);
  EXPECT_EQ(y.loops[0].id, wings.id);
  EXPECT_GT(y.loops[0].p1, wings.p1);
  EXPECT_GT(y.loops[0].p2, wings.p2);
  EXPECT_EQ(y.loops[1].sfx, Sfx::DRINK);
  EXPECT_NE(y.loops[1].id, wings.id);
}

}  // namespace
}  // namespace flink
