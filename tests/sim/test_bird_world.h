// Worlds for bird tests. `YardWorld` is the real backyard with the landmarks the cases need (a
// tree branch, a feeder, a trunk); where the tree scenes are not installed it puts plain
// stand-ins for those three in their place. `BareWorld` is a floor with an optional fountain,
// for cases that need a world the backyard is not (no fountain, markers of a test's own).
#pragma once

#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "sim/bird.h"
#include "sim/input_edges.h"
#include "world/backyard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace flink::testing_bird {

constexpr double DT = 1.0 / 60.0;

inline Node3D* add_marker(Node* parent, const Vec3& p, std::vector<std::string> tags) {
  auto m = std::make_unique<Node3D>("Marker");
  m->set_position(p);
  for (const auto& t : tags) m->add_to_group(t);
  return parent->add(std::move(m));
}

inline StaticBody3D* add_body(Node* parent, const Vec3& at, CollisionShape shape) {
  auto b = std::make_unique<StaticBody3D>("Body", std::vector<CollisionShape>{std::move(shape)});
  b->set_position(at);
  return parent->add(std::move(b));
}

inline std::vector<Vec3> marker_points(SceneTree& tree, const std::string& tag, const std::string& except = "") {
  std::vector<Vec3> out;
  for (Node* n : tree.get_nodes_in_group(tag))
    if (auto* m = dynamic_cast<Node3D*>(n); m && (except.empty() || !n->is_in_group(except)))
      out.push_back(m->global_position());
  return out;
}

struct WorldBase {
  virtual ~WorldBase() = default;
  LogCapture quiet;  // layout warnings, e.g. tree scenes that are not installed
  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();

  Bird* add_bird(const Vec3& at, double yaw = 0.0) {
    auto b = std::make_unique<Bird>(cfg);
    b->set_transform(Transform(basis_from_yaw(yaw), at));
    return tree.root()->add(std::move(b));
  }
  // The same, first expecting no collider within 0.5 m of where it appears.
  Bird* add_bird_in_open_air(const Vec3& at, double yaw = 0.0) {
    EXPECT_TRUE(tree.collision_world().intersect_sphere(at, 0.5).empty()) << "not open air";
    return add_bird(at, yaw);
  }
};

// The yaw that faces along the horizontal direction `d`.
inline double yaw_facing(const Vec3& d) { return std::atan2(-d.x, -d.z); }

struct YardWorld : WorldBase {
  Backyard* yard = nullptr;
  bool stand_ins = false;  // no tree scenes: branch, feeder and trunk are stand-ins
  Vec3 branch{0.0};        // a tree perch 1 to 4 m up with no other perch within 0.1 m
  Vec3 feeder{0.0};        // the first feeder marker
  Vec3 feeder_side{0.0};   // horizontal unit direction with room for a bird 0.18 m out
  Vec3 trunk_face{0.0};    // a point on a nesting tree's trunk 1.5 m up
  Vec3 trunk_normal{0.0};  // the trunk's outward normal there

  YardWorld() {
    yard = tree.root()->add(std::make_unique<Backyard>());
    const std::vector<Vec3> perches = marker_points(tree, "perch", "fountain");
    const std::vector<Vec3> feeders = marker_points(tree, "feeder");
    stand_ins = feeders.empty() || perches.empty();
    if (stand_ins) _add_stand_ins();
    _find_landmarks();
  }

 private:
  void _add_stand_ins() {
    Node3D* s = yard->emplace_child<Node3D>("StandIns");
    add_marker(s, Vec3(5.0, 1.5, 4.4), {"perch"});
    add_marker(s, Vec3(-5.0, 1.5, -5.0), {"feeder"});
    const Vec3 base = Backyard::LAYOUT.nesting_trees[0].position;
    add_body(s, base + Vec3(0, 3, 0), CollisionShape::cylinder(0.45, 6.0));
  }

  void _find_landmarks() {
    const std::vector<Vec3> perches = marker_points(tree, "perch", "fountain");
    for (const Vec3& p : perches) {
      if (p.y < 1.0 || p.y > 4.0) continue;
      double nearest = std::numeric_limits<double>::infinity();
      for (const Vec3& o : perches)
        if (&o != &p) nearest = std::min(nearest, glm::distance(o, p));
      if (nearest < 0.1) continue;
      branch = p;
      break;
    }
    feeder = marker_points(tree, "feeder").front();
    const CollisionWorld& cw = tree.collision_world();
    for (int k = 0; k < 8; ++k) {
      const double a = TAU * k / 8;
      const Vec3 d(std::sin(a), 0.0, std::cos(a));
      if (cw.intersect_sphere(feeder + d * 0.18, Bird::COLLISION_RADIUS + 0.01).empty()) {
        feeder_side = d;
        break;
      }
    }
    const Vec3 base = Backyard::LAYOUT.nesting_trees[0].position;
    const RayHit hit = cw.intersect_ray(base + Vec3(3, 1.5, 0), base + Vec3(0, 1.5, 0));
    trunk_face = hit.point;
    trunk_normal = hit.normal;
  }
};

// A floor (top at y = 0) and, unless asked not to, the yard's fountain: its colliders and its
// three rings of seats.
struct BareWorld : WorldBase {
  Node* world = nullptr;

  explicit BareWorld(bool fountain = true) {
    world = tree.root()->emplace_child<Node3D>("World");
    add_body(world, Vec3(0, -0.1, 0), CollisionShape::box(Vec3(80, 0.1, 80)));
    if (!fountain) return;
    add_body(world, Vec3(0, 0.0625, 0), CollisionShape::cylinder(1.4, 0.125));
    add_body(world, Vec3(0, 0.575, 0), CollisionShape::cylinder(0.25, 0.9));
    add_body(world, Vec3(0, 1.125, 0), CollisionShape::cylinder(0.6, 0.2));
    struct Ring {
      int count;
      double radius, height;
    };
    for (Ring r : {Ring{12, 0.52, 1.23}, Ring{8, 0.32, 1.23}, Ring{6, 0.12, 1.24}})
      for (int i = 0; i < r.count; ++i) {
        const double a = TAU * i / r.count;
        add_marker(world, Vec3(std::cos(a) * r.radius, r.height, std::sin(a) * r.radius), {"perch", "fountain"});
      }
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
