// Choosing where a feeder hangs, and what hanging it builds.
#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "world/backyard.h"
#include "world/feeder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace flink {
namespace {

// A cloud of foliage points filling a horizontal disc of `radius` at height `y`.
std::vector<Vec3> foliage_disc(double y, double radius) {
  std::vector<Vec3> out;
  for (double x = -radius; x <= radius; x += 0.05)
    for (double z = -radius; z <= radius; z += 0.05)
      if (x * x + z * z <= radius * radius) out.emplace_back(x, y, z);
  return out;
}

TEST(FeederSpot, ChoosesPerTheSearchRules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<Vec3> foliage;
    std::vector<Vec3> branches;
    double wanted;
    bool acceptable;
    Vec3 branch;
    double length;
    double clearance;  // NaN: not checked
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"no foliage: the lowest branch on the shortest wire", {}, {{0, 3, 0}, {1, 2, 0}, {2, 2.5, 0}}, 0.4, true,
       {1, 2, 0}, 0.55, inf},
      {"equal heights: the first", {}, {{0, 2, 0}, {1, 2, 0}}, 0.4, true, {0, 2, 0}, 0.55, inf},
      // Foliage 0.3 m below the wire end of a 0.55 wire at g=(0,3,0): too close on 0.55 and 0.85,
      // clear on 1.15 (centre 1.83, probes up to 2.25; foliage at y 2.6).
      {"leaves around the short wire: a longer one", {{0, 2.6, 0}}, {{0, 3, 0}}, 0.3, true, {0, 3, 0}, 1.15, nan},
      // The far branch is clear on the shortest wire although the near one is lower.
      {"a clear higher branch beats a blocked lower one at the same length",
       {{0, 1.6, 0}, {0, 0.9, 0}, {0, 0.6, 0}, {0, 0.3, 0}},
       {{0, 2.0, 0}, {5, 2.5, 0}}, 0.4, true, {5, 2.5, 0}, 0.55, nan},
      // Nothing meets 10 m: the greatest clearance wins (the branch farthest from the leaves).
      {"unreachable clearance: the best spot", {{0, 2, 0}}, {{0.5, 2, 0}, {3, 2, 0}, {1, 2, 0}}, 10.0, false,
       {3, 2, 0}, 1.15, nan},
      {"centres below half a metre are skipped", {}, {{1, 2, 0}, {0, 1.0, 0}}, 0.4, true, {1, 2, 0}, 0.55, inf},
      // 0.24² + 0.32² rounds below 0.4², yet its square root is exactly 0.4: "at least" holds, even
      // for a lower branch met after an acceptable one was chosen.
      {"clearance exactly the wanted one is acceptable", {{0.24, 2.0 - (0.55 + 0.02), 0.32}},
       {{5, 3.0, 0}, {0, 2.0, 0}}, 0.4, true, {0, 2.0, 0}, 0.55, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FeederSpot s = find_feeder_spot(c.foliage, c.branches, c.wanted);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.acceptable, c.acceptable);
    EXPECT_EQ(s.branch, c.branch);
    EXPECT_DOUBLE_EQ(s.wire_length, c.length);
    if (!std::isnan(c.clearance)) {
      EXPECT_EQ(s.clearance, c.clearance);
    }
  }
}

// The pruned search must agree with comparing every probe with every point.
TEST(FeederSpot, AgreesWithTheExhaustiveSearch) {
  std::vector<Vec3> foliage = foliage_disc(2.2, 1.2);
  for (Vec3& p : foliage) p.y += 0.3 * std::sin(p.x * 3.1) * std::cos(p.z * 2.3);
  std::vector<Vec3> branches;
  for (int i = 0; i < 40; ++i) branches.emplace_back(std::cos(i * 0.7) * 1.3, 1.4 + 0.05 * i, std::sin(i * 0.7) * 1.3);
  for (double wanted : {0.05, 0.2, 0.4, 0.9}) {
    SCOPED_TRACE(wanted);
    // The rules, spelled out without shortcuts.
    bool have = false;
    FeederSpot want;
    double best = -1.0;
    FeederSpot fallback;
    for (double L : FEEDER_WIRE_LENGTHS) {
      for (const Vec3& g : branches) {
        const Vec3 c = g - Vec3(0, L + 0.02, 0);
        if (c.y < 0.5) continue;
        double cl = std::numeric_limits<double>::infinity();
        for (const Vec3& p : foliage)
          for (double r : {0.42, 0.2, 0.0}) cl = std::min(cl, glm::length(p - (c + Vec3(0, r, 0))));
        if (cl >= wanted) {
          if (!have || g.y < want.branch.y) want = {true, true, g, L, cl};
          have = true;
        } else if (!have && cl > best) {
          best = cl;
          fallback = {true, false, g, L, cl};
        }
      }
      if (have) break;
    }
    if (!have) want = fallback;
    const FeederSpot got = find_feeder_spot(foliage, branches, wanted);
    EXPECT_EQ(got.acceptable, want.acceptable);
    EXPECT_EQ(got.branch, want.branch);
    EXPECT_EQ(got.wire_length, want.wire_length);
    EXPECT_NEAR(got.clearance, want.clearance, 1e-12);
  }
}

// A hand-made feeder tree under a yard node: perch markers at `perches` (tree-local) and an
// optional foliage mesh.
struct TreeFixture {
  SceneTree tree;
  Node3D* yard = tree.root()->emplace_child<Node3D>("Yard");
  Node3D* t = nullptr;

  void make_tree(const Vec3& at, double yaw, const std::vector<Vec3>& perches, const std::vector<Vec3>& foliage) {
    t = yard->emplace_child<Node3D>("Tree");
    t->set_transform(Transform(basis_from_yaw(yaw), at));
    if (!foliage.empty()) {
      auto mesh = std::make_shared<Mesh>();
      mesh->surfaces.emplace_back();
      for (const Vec3& p : foliage) mesh->surfaces[0].positions.emplace_back(p);
      t->emplace_child<MeshInstance3D>("Foliage", mesh);
    }
    for (const Vec3& p : perches) {
      auto* m = t->emplace_child<Node3D>("Perch");
      m->set_position(p);
      m->add_to_group("perch");
    }
  }
};

TEST(HangFeeder, BuildsWireModelMarkerColliderAndRimPerches) {
  TreeFixture f;
  // Branch 0.6 m out from the trunk at 2 m; turned a quarter so tree-local +x lands on world -z.
  f.make_tree({8, 0, 0}, PI / 2, {{0.6, 2.0, 0}, {0.1, 0.5, 0}}, {});
  LogCapture log;
  int model_calls = 0;
  Node3D* feeder = hang_feeder(*f.yard, *f.t, 0.4, [&] {
    ++model_calls;
    return std::make_unique<Node3D>("Model");
  }, "Feeder1");
  ASSERT_NE(feeder, nullptr);
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(model_calls, 1);
  const Vec3 origin(8, 2.0 - 0.55 - 0.02, -0.6);
  EXPECT_NEAR(glm::length(feeder->global_position() - origin), 0.0, 1e-9);

  auto* wire = feeder->find_child_as<MeshInstance3D>("Wire");
  ASSERT_NE(wire, nullptr);
  EXPECT_NEAR(wire->global_position().y, 2.0 - 0.55 / 2, 1e-9);
  EXPECT_NEAR(wire->mesh->aabb().size.y, 0.55, 1e-6);
  EXPECT_NE(feeder->find_child("Model"), nullptr);

  const auto& points = f.tree.get_nodes_in_group("feeder");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_NEAR(static_cast<Node3D*>(points[0])->global_position().y, origin.y + 0.05, 1e-9);

  // The fluid collider stands in the feeder: a ray down its axis hits its top at origin + 0.2.
  const RayHit hit = f.tree.collision_world().intersect_ray(origin + Vec3(0, 1, 0), origin - Vec3(0, 1, 0));
  ASSERT_TRUE(hit.hit);
  EXPECT_NEAR(hit.point.y, origin.y + 0.2, 1e-6);

  int rims = 0;
  for (Node* n : f.tree.get_nodes_in_group("perch")) {
    if (n->parent() != feeder) continue;
    ++rims;
    const Vec3 p = static_cast<Node3D*>(n)->global_position();
    EXPECT_NEAR(glm::length(Vec2(p.x - origin.x, p.z - origin.z)), Backyard::FEEDER_RIM_RADIUS, 1e-9);
    EXPECT_NEAR(p.y, origin.y + Backyard::FEEDER_RIM_Y, 1e-9);
  }
  EXPECT_EQ(rims, 6);
}

TEST(HangFeeder, DropsRimPerchesNearTheTrunkAxis) {
  TreeFixture f;
  // Branch 0.2 m from the trunk: rim points on the trunk's side fall within 0.25 m of its axis.
  f.make_tree({0, 0, -8}, 0.0, {{0.2, 2.0, 0}}, {});
  Node3D* feeder = hang_feeder(*f.yard, *f.t, 0.4, nullptr, "Feeder");
  ASSERT_NE(feeder, nullptr);
  int rims = 0;
  for (Node* n : f.tree.get_nodes_in_group("perch")) {
    if (n->parent() != feeder) continue;
    ++rims;
    const Vec3 p = static_cast<Node3D*>(n)->global_position();
    EXPECT_GE(std::hypot(p.x, p.z + 8), 0.25);
  }
  EXPECT_GT(rims, 0);
  EXPECT_LT(rims, 6);
}

TEST(HangFeeder, WarnsAboutMissingBranchesAndPoorClearance) {
  {
    TreeFixture f;
    f.make_tree({0, 0, 8}, 0.0, {{0.5, 1.2, 0}, {0.5, 3.6, 0}}, {{0.5, 1.0, 0}});
    LogCapture log;
    EXPECT_EQ(hang_feeder(*f.yard, *f.t, 0.4, nullptr, "Feeder"), nullptr);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0], "feeder tree at (0.00, 0.00, 8.00) has no branch at hanging height");
    EXPECT_TRUE(f.tree.get_nodes_in_group("feeder").empty());
    EXPECT_EQ(f.yard->child_count(), 1u);
  }
  {
    TreeFixture f;
    f.make_tree({-8, 0, 0}, 0.0, {{0.5, 2.0, 0}}, foliage_disc(2.0, 1.0));
    LogCapture log;
    Node3D* feeder = hang_feeder(*f.yard, *f.t, 5.0, nullptr, "Feeder");
    ASSERT_NE(feeder, nullptr);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(log.warnings()[0].starts_with("feeder tree at (-8.00, 0.00, 0.00): best clearance "));
    EXPECT_TRUE(log.warnings()[0].ends_with(" m < 5.00 m wanted"));
    EXPECT_EQ(f.tree.get_nodes_in_group("feeder").size(), 1u);
  }
}

}  // namespace
}  // namespace flink
