// A small world for bot tests: a floor, optionally a fountain of seat markers, and whatever
// walls, perches and feeders a case adds. Bots are driven like local play drives them.
#pragma once

#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "sim/bird.h"
#include "sim/bot_brain.h"
#include "sim/input_edges.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace flink {

// The brain's private helpers, for the cases that pin one rule down.
struct BotBrainTestAccess {
  static Vec3 keep_out(BotBrain& b, Bird& bird, const Vec3& p) { return b._keep_out_of_dome(bird, p); }
  static Vec3 nearest_feeder(BotBrain& b, Bird& bird) { return b._nearest_feeder(bird); }
  static Vec3 stand_dir(BotBrain& b, Bird& bird, const Vec3& feeder) { return b._feeder_stand_dir(bird, feeder); }
  static Vec3 random_tree_point(BotBrain& b, Bird& bird) { return b._random_tree_point(bird, bird.config()); }
  static void avoid(BotBrain& b, const Vec3& feeder, double seconds) {
    b._avoid_feeder = feeder;
    b._avoid_timer = seconds;
  }
  static void set_waypoint(BotBrain& b, const Vec3& p) { b._waypoint = p; }
  static void set_escape(BotBrain& b, double seconds) { b._escape_time = seconds; }
  static void set_stuck(BotBrain& b, int streak, double recent) {
    b._stuck_streak = streak;
    b._stuck_recent = recent;
  }
  static void set_feeder_target(BotBrain& b, const Vec3& p) { b._feeder_target = p; }
  static void fight(BotBrain& b, Bird* rival) {
    b.state = BotBrain::State::FIGHT;
    b._target = BirdRef(rival);
  }
};

namespace testing_bot {

constexpr double DT = 1.0 / 60.0;

struct BotWorld {
  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  Node* world = nullptr;

  // The fountain stands at the origin: one ring of seats at 1.2 m (centre (0, 1.2, 0)).
  explicit BotWorld(bool fountain = true) {
    world = tree.root()->emplace_child<Node3D>("World");
    add_box(Vec3(0, -0.1, 0), Vec3(80, 0.1, 80));
    if (fountain)
      for (int i = 0; i < 8; ++i) {
        const double a = TAU * i / 8;
        marker(Vec3(0.5 * std::cos(a), 1.2, 0.5 * std::sin(a)), {"perch", "fountain"});
      }
  }

  Node3D* marker(const Vec3& p, const std::vector<std::string>& tags) {
    auto m = std::make_unique<Node3D>("Marker");
    m->set_position(p);
    for (const auto& t : tags) m->add_to_group(t);
    return world->add(std::move(m));
  }
  StaticBody3D* add_box(const Vec3& centre, const Vec3& half) {
    auto b = std::make_unique<StaticBody3D>("Box", std::vector<CollisionShape>{CollisionShape::box(half)});
    b->set_position(centre);
    return world->add(std::move(b));
  }
  Bird* bird(const Vec3& at, double yaw = 0.0) {
    auto* b = tree.root()->emplace_child<Bird>(cfg);
    b->set_transform(Transform(basis_from_yaw(yaw), at));
    return b;
  }
};

// One bot: a bird, its brain seeded with `seed`, its edge detector.
struct Bot {
  Bot(BotWorld& w, const Vec3& at, uint64_t seed = 12345, double yaw = 0.0) : bird(w.bird(at, yaw)) {
    brain.rng.seed(seed);
  }
  Bird* bird;
  BotBrain brain;
  InputEdges edges;

  // The brain's frame, applied to the bird.
  BirdInputFrame tick() {
    BirdInputFrame f = brain.think(*bird, DT);
    BirdInputFrame applied = f;
    edges.apply(applied);
    bird->apply_input(applied, DT);
    return f;
  }
  // The brain's frame only: the bird does not move.
  BirdInputFrame think() { return brain.think(*bird, DT); }
};

inline bool neutral(const BirdInputFrame& f) {
  const BirdInputFrame n;
  return f.left == n.left && f.right == n.right && !f.grab_left && !f.grab_right && !f.attack && !f.mode_held &&
         !f.chirp_held && f.head_yaw == 0.0 && f.head_pitch == 0.0 && !is_set(f.perch_point);
}

inline bool any_button(const BirdInputFrame& f) {
  return f.attack || f.chirp_held || f.grab_left || f.grab_right || f.mode_held;
}

}  // namespace testing_bot

}  // namespace flink
