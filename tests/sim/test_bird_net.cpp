// The networked client's tools: capture and restore, snapshots, hidden corrections; and the
// match reset.
#include "test_bird_world.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

namespace flink {
namespace {

using namespace testing_bird;
using Mode = Bird::Mode;

// Exact equality of positions and meters, bit for bit.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Stricter than ==, which treats 0.0 and -0.0 as equal; here they differ.
bool same_bits(const Vec3& a, const Vec3& b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

// A frame pattern that exercises flight, a mode change, perching and release.
BirdInputFrame pattern(int t) {
  // The sticks run on unrelated periods, so their combinations keep changing over the run.
  BirdInputFrame f = sticks(std::sin(0.05 * t), 0.4 * std::sin(0.031 * t), 0.3 * std::cos(0.07 * t), 0.8);
  f.mode_held = t % 97 < 3;
  f.grab_left = t % 53 < 20;
  // 106 is twice 53, so the right grip joins every second press of the left one: at t = 53 the
  // left grips alone, at t = 106 both grip for ten ticks. That covers both a held perch and a
  // latched one.
  f.grab_right = t % 106 < 10;
  f.attack = t % 41 < 5;
  f.head_yaw = std::sin(0.11 * t);
  return f;
}

TEST(BirdNet, RestoreAndReplayGivesTheSameStateToTheLastBit) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 1.0, -3));
  Bird* rival = w.add_bird(Vec3(-3, 1.0, 3));
  // Edges come from comparing a frame with the one before it, so the two birds need separate
  // trackers.
  InputEdges edges, rival_edges;
  std::vector<BirdInputFrame> applied;
  BirdState at_120;
  for (int t = 0; t < 600; ++t) {
    // Taken before the input of tick 120 is applied, so the replay has to begin with that same
    // frame. Capturing after it would apply the frame twice.
    if (t == 120) at_120 = b->capture_state();
    BirdInputFrame f = pattern(t);
    edges.apply(f);
    b->apply_input(f, DT);
    // Stored after apply_input, which can write the chosen perch point into the frame. The replay
    // therefore gets that point as well as the computed edges.
    if (t >= 120) applied.push_back(f);
    // The offset of 500 keeps the rival from mirroring the first bird.
    BirdInputFrame g = pattern(t + 500);
    rival_edges.apply(g);
    rival->apply_input(g, DT);
  }
  const BirdState first = b->capture_state();
  const double energy = b->energy, aura = b->aura;
  const Vec3 pos = b->position();

  b->restore_state(at_120);
  EXPECT_EQ(b->capture_state(), at_120);
  // Copies each frame, since apply_input may write to it. The edges are not computed again, and
  // the rival is neither rewound nor replayed.
  for (BirdInputFrame f : applied) b->apply_input(f, DT);  // as recorded, edges and all
  EXPECT_EQ(b->capture_state(), first);
  EXPECT_TRUE(same_bits(b->position(), pos));
  EXPECT_TRUE(same_bits(b->energy, energy));
  EXPECT_TRUE(same_bits(b->aura, aura));
}

TEST(BirdNet, RestoreTakesDefaultsAndSwitchesCollisionsByAutoland) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 2, -3));
  // Fields not set below keep their defaults, which the restore must apply too: regrab armed, no
  // strike winding up, no retreat point and no grab link.
  BirdState s;
  s.pos = Vec3(1, 2, 3);
  s.vel = Vec3(0, 1, 0);
  s.mode = Mode::ACRO;
  s.energy = 42;
  s.aura = 7;
  s.landing = true;
  int events = 0;
  b->mode_changed.connect([&](Mode) { ++events; });
  b->perched_changed.connect([&](bool) { ++events; });
  b->restore_state(s);
  // The mode went from hover to acro, but a restore is silent: listeners hear nothing of a
  // correction.
  EXPECT_EQ(events, 0);
  EXPECT_EQ(b->position(), Vec3(1, 2, 3));
  EXPECT_EQ(b->mode, Mode::ACRO);
  EXPECT_FALSE(b->collisions_enabled());
  EXPECT_TRUE(b->regrab_armed());
  EXPECT_DOUBLE_EQ(b->attack_windup(), -1.0);
  EXPECT_FALSE(is_set(b->retreat_point()));
  EXPECT_FALSE(b->grabbing.is_set());
  // The same record with landing off must switch the collisions back on; they follow the record
  // and not the bird's earlier state.
  s.landing = false;
  b->restore_state(s);
  EXPECT_TRUE(b->collisions_enabled());

  // Without flight bookkeeping in the record the bird keeps its own; with it, it is replaced.
  Pilot p(b);
  p.ticks(3);
  // Three ticks without contact recorded three positions. The record s was never captured from a
  // bird, so it carries no flight bookkeeping and leaves these alone.
  ASSERT_EQ(b->free_positions().size(), 3u);
  b->restore_state(s);
  EXPECT_EQ(b->free_positions().size(), 3u);
  const BirdState captured = b->capture_state();
  ASSERT_TRUE(captured.flight.has_value());
  // These ticks move the history on past the capture, so the checks below show that the restore
  // brought the captured one back.
  p.ticks(3);
  b->restore_state(captured);
  EXPECT_EQ(b->free_positions().size(), 3u);
  EXPECT_EQ(b->capture_state(), captured);
}

TEST(BirdNet, GrabLinksInAStateNoticeABirdThatIsGone) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 2, -3));
  // Kept outside the tree and owned by the test, so that it can be destroyed while the link still
  // names it.
  auto owned = std::make_unique<Bird>(w.cfg);
  BirdState s = b->capture_state();
  s.grabbing = BirdRef(owned.get());
  b->restore_state(s);
  EXPECT_EQ(b->grabbing.get(), owned.get());
  owned.reset();
  // The link still counts as set although it yields no bird. That difference lets the holder tell
  // a vanished partner from never having had one, and end the hold.
  EXPECT_TRUE(b->grabbing.is_set());
  EXPECT_EQ(b->grabbing.get(), nullptr);
}

// The wire's snapshot record, by field name.
struct WireState {
  Vec3 pos{0.0};
  Quat quat{1, 0, 0, 0};
  Vec3 vel{0.0};
  bool perched = false, drinking = false, acro = false, ko = false, attacking = false, retreating = false,
       chirping = false, latched = false, landing = false, exiting = false, grabbing = false, grabbed = false;
  // Energy and aura travel as fractions of their maximum: 0.5 arrives as 50 of 100.
  double energy01 = 0, aura01 = 0, ko_left = 0, bathe_left = 0, grab_left = 0;
  int grab_target = 255;
  double head_yaw = 0, head_pitch = 0;
};

TEST(BirdNet, SnapshotUpdatesAPuppetAndRecomputesBathing) {
  YardWorld w;
  Bird* puppet = w.add_bird(Vec3(3, 2, -3));
  puppet->remote = true;
  int events = 0;
  puppet->mode_changed.connect([&](Mode) { ++events; });
  WireState s;
  s.pos = Vec3(0.52, 1.28, 0);  // a fountain seat
  s.quat = quat_from_basis(basis_from_yaw(1.0));
  s.vel = Vec3(0.5, 0, 0);
  s.perched = true;
  s.acro = true;
  s.energy01 = 0.5;
  s.aura01 = 0.25;
  s.ko_left = 3.5;
  s.ko = true;
  s.bathe_left = 1.5;
  s.head_yaw = 0.3;
  s.grab_left = 2.0;
  puppet->apply_snapshot_state(s);
  EXPECT_EQ(puppet->position(), s.pos);
  EXPECT_NEAR(FlightModel::get_yaw(puppet->basis()), 1.0, 1e-12);
  EXPECT_EQ(puppet->velocity(), s.vel);
  EXPECT_EQ(puppet->mode, Mode::ACRO);
  EXPECT_EQ(events, 0);
  EXPECT_DOUBLE_EQ(puppet->energy, 50.0);
  EXPECT_DOUBLE_EQ(puppet->aura, 25.0);
  EXPECT_TRUE(puppet->ko);
  EXPECT_DOUBLE_EQ(puppet->ko_left, 3.5);
  // The record has no bathing field; the puppet works it out from being perched at a fountain
  // seat.
  EXPECT_TRUE(puppet->bathing);
  EXPECT_DOUBLE_EQ(puppet->bathe_left, 1.5);
  EXPECT_DOUBLE_EQ(puppet->grab_left, 2.0);
  EXPECT_DOUBLE_EQ(puppet->head_yaw, 0.3);
  EXPECT_FALSE(puppet->perch_latched());  // the client's to set
  // Still perched in the record, but away from the fountain: the place alone ends the bathing.
  s.pos = Vec3(3, 2, 3);
  puppet->apply_snapshot_state(s);
  EXPECT_FALSE(puppet->bathing);
}

TEST(BirdNet, SmallCorrectionsGlideAndLargeOnesJump) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 2, -3));
  // Half a metre is too far to glide, so no offset is kept; the 0.3 m correction below is small
  // enough.
  b->hide_correction(Vec3(0.5, 0, 0));
  EXPECT_EQ(b->visual_offset(), Vec3(0.0));
  b->correct_to(Vec3(3.3, 2, -3));
  EXPECT_EQ(b->position(), Vec3(3.3, 2, -3));
  EXPECT_NEAR(b->visual_offset().x, -0.3, 1e-12);  // shown where it was
  w.tree.step();
  // One step takes off 8 * DT, about 13 percent, so -0.3 becomes -0.26.
  EXPECT_NEAR(b->visual_offset().x, -0.3 * (1 - 8.0 * DT), 1e-12);
  double last = b->visual_offset().x;
  // Shrinking by a fixed share never reaches zero by itself. Leaving with exactly zero within 120
  // steps means that a tiny remainder is dropped.
  for (int i = 0; i < 120 && b->visual_offset() != Vec3(0.0); ++i) {
    w.tree.step();
    EXPECT_GT(b->visual_offset().x, last);
    last = b->visual_offset().x;
  }
  EXPECT_EQ(b->visual_offset(), Vec3(0.0));
}

TEST(BirdMatch, ResetForMatchClearsEverythingButPlaceAndHeading) {
  YardWorld w;
  Bird* b = w.add_bird(Vec3(3, 2, -3), 0.7);
  // Fills the bird with values a reset has to undo, so that no check below passes merely because a
  // field was still at its default.
  BirdState s = b->capture_state();
  s.ko = true;
  s.ko_left = 12;
  s.ko_red = 3;
  s.mode = Mode::ACRO;
  s.energy = 0;
  s.aura = 55;
  s.att_cd = 0.2;
  s.windup = 0.05;
  s.attacking = true;
  s.retreat_pt = Vec3(1, 1, 1);
  s.vel = Vec3(1, 2, 3);
  s.grab_imm = 2;
  s.waggles = 3;
  b->restore_state(s);
  b->stats.damage_dealt = 10;
  b->stats.kos_dealt = 2;
  std::vector<Mode> modes;
  b->mode_changed.connect([&](Mode m) { modes.push_back(m); });
  b->reset_for_match();
  EXPECT_FALSE(b->ko);
  EXPECT_DOUBLE_EQ(b->ko_left, 0);
  EXPECT_DOUBLE_EQ(b->ko_reduced(), 0);
  EXPECT_EQ(b->mode, Mode::HOVER);
  // Unlike a restore, the reset announces the change of mode, and does so exactly once.
  EXPECT_EQ(modes, std::vector<Mode>{Mode::HOVER});
  EXPECT_DOUBLE_EQ(b->energy, w.cfg->energy_max);
  // Aura goes back to the configured starting value, so neither the 55 from before nor a full
  // meter remains.
  EXPECT_DOUBLE_EQ(b->aura, w.cfg->spawn_aura);
  EXPECT_FALSE(b->attacking);
  EXPECT_DOUBLE_EQ(b->attack_windup(), -1);
  EXPECT_DOUBLE_EQ(b->attack_cooldown(), 0);
  EXPECT_FALSE(is_set(b->retreat_point()));
  EXPECT_EQ(b->velocity(), Vec3(0.0));
  EXPECT_DOUBLE_EQ(b->grab_immunity(), 0);
  EXPECT_EQ(b->escape_waggles(), 0);
  EXPECT_EQ(b->stats, BirdStats{});
  EXPECT_EQ(b->position(), Vec3(3, 2, -3));
  EXPECT_NEAR(FlightModel::get_yaw(b->basis()), 0.7, 1e-12);

  // A bathing bird is let go of without an exit grace.
  Bird* bather = w.add_bird(Vec3(0, 1.4, 0));
  ASSERT_TRUE(bather->spawn_perched_at_fountain());
  std::vector<bool> perch_events;
  bather->perched_changed.connect([&](bool on) { perch_events.push_back(on); });
  bather->reset_for_match();
  EXPECT_FALSE(bather->perched);
  EXPECT_FALSE(bather->exiting);
  EXPECT_EQ(perch_events, std::vector<bool>{false});
  // Perching again straight away succeeds, which an exit grace would have prevented.
  EXPECT_TRUE(bather->spawn_perched_at_fountain());
}

TEST(BirdMatch, StatsListInScoringOrder) {
  BirdStats s;
  s.fed = 1.5;
  s.bugs = 2;
  const auto d = s.to_dict();
  std::vector<std::string> keys;
  // Walks the keys in the object's own order. A plain nlohmann::json object sorts its keys
  // alphabetically and would put aura_drained first, so the order depends on the type to_dict
  // returns.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"damage_dealt", "fed", "feeder_s", "uncontested_feeder_s", "aura_drained",
                                            "bugs", "kos_dealt", "times_kod", "fledglings"}));
  EXPECT_TRUE(d["fed"].is_number_float());
  EXPECT_TRUE(d["bugs"].is_number_integer());
  // Never set, so its value is 0, yet it must still be written as a float: the number type follows
  // the field and not whether the value is whole.
  EXPECT_TRUE(d["damage_dealt"].is_number_float());
}

}  // namespace
}  // namespace flink
