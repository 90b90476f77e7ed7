// Birds are deterministic: a fixed multi-bird scenario in the real backyard gives the same
// states twice over, and restoring captured states and replaying the applied frames lands on
// the same positions and meters to the last bit (the networked client's replay relies on it).
#include "core/hash.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "sim/input_edges.h"
#include "world/backyard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace flink {
namespace {

constexpr double DT = 1.0 / 60.0;
constexpr int BIRDS = 6;

// Each bird flies its own pattern: turns, climbs and dives, mode toggles, grip pulses (some
// with both grips), the beak held, and one bird that starts nearly dry.
BirdInputFrame pattern(int bird, int t) {
  const double s = 0.013 * (bird + 1);
  BirdInputFrame f;
  f.left = Vec2(std::sin(s * 3.1 * t + bird), 0.6 * std::sin(s * 1.7 * t));
  f.right = Vec2(0.5 * std::cos(s * 2.3 * t), 0.3 + 0.7 * std::sin(s * 0.9 * t + 1.0));
  f.mode_held = (t + 37 * bird) % 311 < 4;
  f.grab_left = (t + 11 * bird) % 89 < 25;
  f.grab_right = bird % 2 == 0 && (t + 11 * bird) % 89 < 12;
  f.attack = (t + 5 * bird) % 73 < 30;
  f.chirp_held = (t + bird) % 47 < 2;
  f.head_yaw = 1.5 * std::sin(s * 4.0 * t);
  f.head_pitch = std::cos(s * 2.0 * t);
  return f;
}

struct Scenario {
  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  std::vector<Bird*> birds;
  std::vector<InputEdges> edges = std::vector<InputEdges>(BIRDS);
  LogCapture quiet;  // the backyard's layout warnings

  Scenario() {
    tree.root()->add(std::make_unique<Backyard>());
    for (int i = 0; i < BIRDS; ++i) {
      Bird* b = tree.root()->emplace_child<Bird>(cfg);
      const double a = TAU * i / BIRDS;
      b->set_transform(Transform(basis_from_yaw(a), Vec3(6.0 * std::cos(a), 1.0 + 0.7 * i, 6.0 * std::sin(a))));
      birds.push_back(b);
    }
    birds[1]->spawn_perched_at_fountain();
    birds[3]->energy = 3.0;
    birds[4]->aura = 60.0;
  }

  // One tick of every bird in order; the applied frames are handed to `keep` when given.
  void tick(int t, std::vector<std::vector<BirdInputFrame>>* keep = nullptr) {
    for (int i = 0; i < BIRDS; ++i) {
      BirdInputFrame f = pattern(i, t);
      edges[i].apply(f);
      birds[i]->apply_input(f, DT);
      if (keep) (*keep)[i].push_back(f);
    }
  }
};

void mix(std::string& bytes, double v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
void mix(std::string& bytes, const Vec3& v) {
  mix(bytes, v.x);
  mix(bytes, v.y);
  mix(bytes, v.z);
}

// Statistics are the bird's own tally and are not part of a restored state.
uint64_t state_hash(const Bird& b, bool with_stats = true) {
  const BirdState s = b.capture_state();
  std::string bytes;
  mix(bytes, s.pos);
  for (int c = 0; c < 3; ++c) mix(bytes, s.basis[c]);
  mix(bytes, s.vel);
  mix(bytes, s.retreat_pt);
  for (double v : {s.energy, s.aura, s.ko_left, s.ko_red, s.att_cd, s.windup, s.chirp_cd, s.bathe_left, s.exit_left,
                   s.grab_left, s.grab_aim, s.grab_imm, s.grab_fall, b.head_yaw, b.head_pitch})
    mix(bytes, v);
  if (with_stats)
    for (double v : {b.stats.fed, b.stats.feeder_s, b.stats.uncontested_feeder_s}) mix(bytes, v);
  for (const Vec3& p : b.free_positions()) mix(bytes, p);
  mix(bytes, b.prev_contact_ny());
  mix(bytes, static_cast<double>(b.stuck_ticks() * 2 + b.prev_hit()));
  const int flags = (s.mode == Bird::Mode::ACRO) | s.perched << 1 | s.latched << 2 | s.regrab << 3 | s.ko << 4 |
                    s.attacking << 5 | s.retreating << 6 | s.landing << 7 | s.bathing << 8 | s.exiting << 9 |
                    b.drinking << 10 | s.grabbing.is_set() << 11 | s.grabbed_by.is_set() << 12;
  mix(bytes, static_cast<double>(flags));
  mix(bytes, static_cast<double>(s.waggles * 3 + s.waggle_sign));
  return hash_text(bytes);
}

struct RunSummary {
  uint64_t hash = 1469598103934665603ull;
  int perched_ticks = 0, acro_ticks = 0, autoland_ticks = 0, drinking_ticks = 0;
};

RunSummary run(int ticks) {
  Scenario sc;
  RunSummary r;
  for (int t = 0; t < ticks; ++t) {
    sc.tick(t);
    for (Bird* b : sc.birds) {
      r.hash = (r.hash ^ state_hash(*b)) * 1099511628211ull;
      r.perched_ticks += b->perched;
      r.acro_ticks += b->mode == Bird::Mode::ACRO;
      r.autoland_ticks += b->retreating || b->landing;
      r.drinking_ticks += b->drinking;
    }
  }
  return r;
}

TEST(BirdDeterminism, TwoRunsOfTheSameScenarioAgree) {
  const RunSummary a = run(3000);
  const RunSummary b = run(3000);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.perched_ticks, b.perched_ticks);
  // The scenario reaches the behaviours it is meant to cover.
  EXPECT_GT(a.perched_ticks, 0);
  EXPECT_GT(a.acro_ticks, 0);
  EXPECT_GT(a.autoland_ticks, 0);
}

TEST(BirdDeterminism, RestoringEveryBirdAndReplayingItsFramesIsExact) {
  Scenario sc;
  for (int t = 0; t < 900; ++t) sc.tick(t);
  std::vector<BirdState> saved;
  for (Bird* b : sc.birds) saved.push_back(b->capture_state());
  std::vector<std::vector<BirdInputFrame>> frames(BIRDS);
  for (int t = 900; t < 1500; ++t) sc.tick(t, &frames);
  std::vector<uint64_t> first;
  for (Bird* b : sc.birds) first.push_back(state_hash(*b, false));

  for (int i = 0; i < BIRDS; ++i) sc.birds[i]->restore_state(saved[i]);
  for (size_t k = 0; k < frames[0].size(); ++k)
    for (int i = 0; i < BIRDS; ++i) {
      BirdInputFrame f = frames[i][k];  // replayed as recorded, edges not derived again
      sc.birds[i]->apply_input(f, DT);
    }
  for (int i = 0; i < BIRDS; ++i) EXPECT_EQ(state_hash(*sc.birds[i], false), first[i]) << "bird " << i;
}

}  // namespace
}  // namespace flink
