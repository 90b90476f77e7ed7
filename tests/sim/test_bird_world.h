// Small worlds for bird tests: a tree with a floor, a fountain of seat markers with its
// colliders, a trunk, branch markers and a feeder, all laid out like the backyard's so the
// same cases read the same in either.
#pragma once

#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "sim/bird.h"
#include "sim/input_edges.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace flink::testing_bird {

constexpr double DT = 1.0 / 60.0;

inline Node3D* add_marker(Node* parent, const Vec3& p, std::vector<std::string> tags) {
  auto* m = parent->emplace_child<Node3D>("Marker");
  m->set_position(p);
  for (const auto& t : tags) m->add_to_group(t);
  return m;
}

inline StaticBody3D* add_body(Node* parent, const Vec3& at, CollisionShape shape) {
  auto* b = parent->add(std::make_unique<StaticBody3D>("Body", std::vector<CollisionShape>{std::move(shape)}));
  b->set_position(at);
  b->sync_transform();
  return b;
}

// The fountain of the yard: basin, column and bowl colliders and three rings of seats.
inline void add_fountain(Node* parent) {
  add_body(parent, Vec3(0, 0.0625, 0), CollisionShape::cylinder(1.4, 0.125));
  add_body(parent, Vec3(0, 0.575, 0), CollisionShape::cylinder(0.25, 0.9));
  add_body(parent, Vec3(0, 1.125, 0), CollisionShape::cylinder(0.6, 0.2));
  struct Ring {
    int count;
    double radius, height;
  };
  for (Ring r : {Ring{12, 0.52, 1.23}, Ring{8, 0.32, 1.23}, Ring{6, 0.12, 1.24}}) {
    for (int i = 0; i < r.count; ++i) {
      const double a = TAU * i / r.count;
      add_marker(parent, Vec3(std::cos(a) * r.radius, r.height, std::sin(a) * r.radius), {"perch", "fountain"});
    }
  }
}

// Where the fixture's pieces stand.
struct Layout {
  static inline const Vec3 TRUNK{5.0, 0.0, 5.0};     // a trunk of radius 0.2, 4 m high
  static inline const Vec3 BRANCH{5.0, 1.5, 4.4};    // a branch marker off that trunk
  static inline const Vec3 FEEDER{-5.0, 1.5, -5.0};  // a feeder marker in the open
  static inline const Vec3 WALL_X{-8.0, 0.0, 8.0};   // a low wall, 1 m thick, face at x = -7.5
};

// A floor (top at y = 0), optionally the fountain, a trunk with a branch marker, a feeder and a
// wall. Birds are added after the world, as in the game.
struct BirdWorld {
  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  Node* world = nullptr;

  explicit BirdWorld(bool fountain = true) {
    world = tree.root()->emplace_child<Node3D>("World");
    add_body(world, Vec3(0, -0.1, 0), CollisionShape::box(Vec3(80, 0.1, 80)));
    if (fountain) add_fountain(world);
    add_body(world, Layout::TRUNK + Vec3(0, 2, 0), CollisionShape::cylinder(0.2, 4.0));
    add_marker(world, Layout::BRANCH, {"perch"});
    add_marker(world, Layout::FEEDER, {"feeder"});
    add_body(world, Layout::WALL_X + Vec3(0, 1, 0), CollisionShape::box(Vec3(0.5, 1, 2)));
  }

  Bird* add_bird(const Vec3& at, double yaw = 0.0) {
    auto* b = tree.root()->emplace_child<Bird>(cfg);
    b->set_transform(Transform(basis_from_yaw(yaw), at));
    return b;
  }
};

// A pilot: one edge detector, frames applied for one tick each.
struct Pilot {
  explicit Pilot(Bird* b) : bird(b) {}
  Bird* bird;
  InputEdges edges;

  void tick(BirdInputFrame f = {}) {
    edges.apply(f);
    bird->apply_input(f, DT);
  }
  void ticks(int n, const BirdInputFrame& f = {}) {
    for (int i = 0; i < n; ++i) tick(f);
  }
};

inline BirdInputFrame sticks(double lx, double ly, double rx, double ry) {
  BirdInputFrame f;
  f.left = Vec2(lx, ly);
  f.right = Vec2(rx, ry);
  return f;
}

inline BirdInputFrame grips(bool left, bool right) {
  BirdInputFrame f;
  f.grab_left = left;
  f.grab_right = right;
  return f;
}

}  // namespace flink::testing_bird
