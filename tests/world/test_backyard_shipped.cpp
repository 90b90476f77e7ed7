// The backyard built from the shipped tree scenes and models.
#include "engine/gltf_io.h"
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "engine/visual_nodes.h"
#include "world/backyard.h"
#include "world/feeder.h"
#include "world/yard_grounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace flink {
namespace {

bool shipped_trees_present() {
  for (int i = 1; i <= 8; ++i)
    if (!file_exists(app_path(strfmt("world/trees/tree_%d.glb", i)))) return false;
  return true;
}

struct MarkerRow {
  std::vector<std::string> groups;
  Vec3 position;
  bool operator==(const MarkerRow&) const = default;
};

std::vector<MarkerRow> markers_of(SceneTree& tree) {
  std::vector<MarkerRow> out;
  for (const char* tag : {"perch", "fountain", "feeder"})
    for (Node* n : tree.get_nodes_in_group(tag)) out.push_back({n->groups(), static_cast<Node3D*>(n)->global_position()});
  return out;
}

class ShippedBackyard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shipped_trees_present()) GTEST_SKIP() << "the baked tree scenes are not in " << app_path("world/trees");
    yard = tree.root()->add(std::make_unique<Backyard>());
  }
  SceneTree tree;
  Backyard* yard = nullptr;
  LogCapture log;  // created before the build, so it sees every warning
};

TEST_F(ShippedBackyard, BuildsWithoutWarningsAndWithItsModels) {
  EXPECT_TRUE(log.warnings().empty()) << log.warnings()[0];
  for (const char* name : {"House", "Feeder0"}) {
    Node* n = yard->find_child(name);
    ASSERT_NE(n, nullptr) << name;
  }
  EXPECT_GT(yard->find_child("House")->child_count(), 0u);
  EXPECT_NE(yard->find_child("Feeder0")->find_child("Model"), nullptr);
}

TEST_F(ShippedBackyard, EveryTreeHasPerchesAndEveryFeederTreeItsFeeder) {
  for (int i = 0; i < 8; ++i) {
    const std::string name = i < 4 ? strfmt("NestingTree%d", i) : strfmt("FeederTree%d", i - 4);
    Node* t = yard->find_child(name);
    ASSERT_NE(t, nullptr) << name;
    int perches = 0;
    for (const auto& c : t->children()) perches += c->is_in_group("perch");
    EXPECT_GT(perches, 0) << name;
  }
  EXPECT_EQ(tree.get_nodes_in_group("feeder").size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto* feeder = yard->find_child_as<Node3D>(strfmt("Feeder%d", i));
    ASSERT_NE(feeder, nullptr);
    int rims = 0;
    const Vec3 trunk = Backyard::LAYOUT.feeder_trees[i].position;
    for (const auto& c : feeder->children()) {
      if (!c->is_in_group("perch")) continue;
      ++rims;
      const Vec3 p = static_cast<Node3D*>(c.get())->global_position();
      EXPECT_GE(std::hypot(p.x - trunk.x, p.z - trunk.z), 0.25);
    }
    EXPECT_GT(rims, 0);
    // The feeder hangs clear of the ground, under a branch in the hanging band.
    EXPECT_GE(feeder->global_position().y, 0.5);
    EXPECT_LE(feeder->global_position().y, 3.4);
  }
}

TEST_F(ShippedBackyard, TwoBuildsGiveTheSameMarkers) {
  SceneTree other;
  other.root()->add(std::make_unique<Backyard>());
  const auto a = markers_of(tree), b = markers_of(other);
  EXPECT_GT(a.size(), 26u + 4u);
  EXPECT_EQ(a, b);
}

// Bounds of every mesh of a model, in the model's space.
Aabb model_bounds(const GltfScene& scene) {
  Vec3 lo(1e9), hi(-1e9);
  for (size_t i = 0; i < scene.nodes.size(); ++i) {
    const GltfNode& n = scene.nodes[i];
    if (n.mesh < 0) continue;
    const Transform t = scene.global_transform(static_cast<int>(i));
    for (const Surface& s : scene.meshes[n.mesh]->surfaces)
      for (const glm::vec3& p : s.positions) {
        lo = glm::min(lo, t.xform(Vec3(p)));
        hi = glm::max(hi, t.xform(Vec3(p)));
      }
  }
  return {lo, hi - lo};
}

TEST(ShippedModels, HouseFillsItsColliderAndTheFeederSitsOnItsOrigin) {
  const auto house = load_glb(app_path("assets/house.glb"));
  const auto feeder = load_glb(app_path("assets/feeder.glb"));
  ASSERT_TRUE(house && feeder);
  const Aabb h = model_bounds(*house);
  EXPECT_NEAR(h.size.x, HOUSE_FOOTPRINT_X, 1e-4);
  EXPECT_NEAR(h.size.y, HOUSE_HEIGHT, 1e-4);
  EXPECT_NEAR(h.size.z, HOUSE_FOOTPRINT_Z, 1e-4);
  EXPECT_NEAR(h.position.y, 0.0, 1e-6);
  EXPECT_NEAR(h.center().x, 0.0, 1e-6);
  EXPECT_NEAR(h.center().z, 0.0, 1e-6);
  // The feeder's rim (perches at 0.13 m) is its widest part; it stands on its origin and stays
  // below the probe 0.42 m above it that the clearance search keeps free of leaves.
  const Aabb f = model_bounds(*feeder);
  EXPECT_NEAR(f.position.y, 0.0, 1e-6);
  EXPECT_NEAR(f.end().x, 0.14, 0.01);
  EXPECT_LT(f.end().y, 0.42);
  EXPECT_GT(f.end().y, 0.2);  // the reservoir reaches the top of the fluid collider
}

// Whether a sphere touches the wood of `tree` (its branch and trunk collision).
bool touches_wood(const SceneTree& tree, const StaticBody3D& wood, const Vec3& centre, double radius) {
  for (BodyId b : tree.collision_world().intersect_sphere(centre, radius)) {
    if (b == wood.body_id()) return true;
  }
  return false;
}

// Each feeder hangs from the outer part of a clear limb: its wire and its body keep 5 cm from
// every branch and the trunk, and none of its rim perches is lost to the trunk.
TEST_F(ShippedBackyard, FeedersHangClearOfTheWood) {
  constexpr double GAP = 0.05;
  const auto model = load_glb(app_path("assets/feeder.glb"));
  ASSERT_TRUE(model);
  const Aabb body = model_bounds(*model);
  const double body_radius = std::max({-body.position.x, -body.position.z, body.end().x, body.end().z});
  EXPECT_EQ(tree.get_nodes_in_group("feeder").size(), 4u);
  int rims_in_yard = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto* feeder = yard->find_child_as<Node3D>(strfmt("Feeder%d", i));
    auto* wire = feeder ? feeder->find_child_as<MeshInstance3D>("Wire") : nullptr;
    auto* wood = yard->find_child(strfmt("FeederTree%d", i))->find_child_as<StaticBody3D>("BranchCollision");
    ASSERT_TRUE(feeder && wire && wood);
    int rims = 0;
    for (const auto& c : feeder->children()) rims += c->is_in_group("perch");
    EXPECT_EQ(rims, 6);
    rims_in_yard += rims;

    const Vec3 origin = feeder->global_position();
    const double wire_length = wire->mesh->aabb().size.y;
    const Vec3 hook = origin + Vec3(0, FEEDER_HOOK_DROP, 0);
    const Vec3 branch = hook + Vec3(0, wire_length, 0);
    const Vec3 trunk = Backyard::LAYOUT.feeder_trees[i].position;
    EXPECT_GE(std::hypot(branch.x - trunk.x, branch.z - trunk.z), 0.45);

    // The wire's top is tied round its limb (some 7 cm thick at the hanging point): below that
    // and the gap, the wire touches nothing.
    constexpr double TIE = 0.12;
    const double wire_probe = FEEDER_WIRE_RADIUS + GAP;
    for (double y = branch.y - TIE - wire_probe; y >= hook.y; y -= 0.005) {
      ASSERT_FALSE(touches_wood(tree, *wood, Vec3(hook.x, y, hook.z), wire_probe)) << "wire at y=" << y;
    }
    // The body's bounding cylinder, sampled every 2 cm over its surface and its axis; each
    // sample's probe reaches the gap plus the farthest a surface point can lie from a sample.
    const double step = 0.02, probe = GAP + step / std::sqrt(2.0);
    const double top_y = body.end().y;
    std::vector<Vec3> samples;
    for (double y = 0; y <= top_y + 1e-9; y += std::min(step, top_y - y + 1e-9)) {
      const int around = static_cast<int>(std::ceil(TAU * body_radius / step));
      for (int k = 0; k < around; ++k) {
        const double a = TAU * k / around;
        samples.push_back(Vec3(std::cos(a) * body_radius, y, std::sin(a) * body_radius));
      }
      samples.push_back(Vec3(0, y, 0));
      if (top_y - y < 1e-9) break;
    }
    for (double y : {0.0, top_y}) {
      for (double r = step; r < body_radius; r += step) {
        const int around = static_cast<int>(std::ceil(TAU * r / step));
        for (int k = 0; k < around; ++k) samples.push_back(Vec3(std::cos(TAU * k / around) * r, y, std::sin(TAU * k / around) * r));
      }
    }
    for (const Vec3& s : samples) {
      ASSERT_FALSE(touches_wood(tree, *wood, origin + s, probe))
          << "feeder body at (" << s.x << ", " << s.y << ", " << s.z << ")";
    }
  }
  EXPECT_EQ(rims_in_yard, 24);
}

}  // namespace
}  // namespace flink
