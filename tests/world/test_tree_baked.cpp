// The shipped tree scenes in world/trees/: complete, perchable, a feeder can hang in every
// feeder tree, and they are what the baker makes today.
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "world/tree_baker.h"
#include "world/tree_perch_sampler.h"
#include "world/tree_scene.h"

#include <gtest/gtest.h>

#include <limits>

namespace flink {
namespace {

std::string shipped(const std::string& name) { return app_path("world/trees/" + name + ".glb"); }

// Whether some perch at hanging height leaves room for a feeder below it: the feeder on a wire
// of 0.55, 0.85 or 1.15 m keeps 0.4 m from every foliage vertex (probes at its centre and 0.2 m
// and 0.42 m above it), as the yard asks when it hangs one.
bool feeder_fits(const TreeScene& s) {
  const TreeMeshNode* foliage = s.mesh("Foliage");
  if (!foliage) return false;
  const auto& leaves = foliage->mesh->surfaces.at(0).positions;
  for (double wire : {0.55, 0.85, 1.15}) {
    for (const TreeMarker& m : s.markers) {
      if (m.position.y < 1.4 || m.position.y > 3.4) continue;
      const Vec3 centre = m.position - Vec3(0, wire + 0.02, 0);
      if (centre.y < 0.5) continue;
      double clearance = std::numeric_limits<double>::infinity();
      for (const glm::vec3& v : leaves) {
        for (double up : {0.42, 0.2, 0.0}) clearance = std::min(clearance, glm::length(Vec3(v) - centre - Vec3(0, up, 0)));
      }
      if (clearance >= 0.4) return true;
    }
  }
  return false;
}

TEST(TreeBakedScenes, EveryTreeIsCompleteAndPerchable) {
  for (const TreeVariant& v : tree_variants()) {
    SCOPED_TRACE(v.name);
    LogCapture log;
    const TreeScene s = load_tree_scene(shipped(v.name));
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_EQ(s.name, v.name);
    const TreeMeshNode* trunk = s.mesh("Trunk");
    const TreeMeshNode* foliage = s.mesh("Foliage");
    ASSERT_TRUE(trunk && foliage);
    EXPECT_LT(trunk->mesh->aabb().position.y, foliage->mesh->aabb().position.y);
    ASSERT_EQ(s.colliders.size(), 2u);
    EXPECT_EQ(s.colliders[0].shape.kind, CollisionShape::Kind::TriangleMesh);
    EXPECT_TRUE(s.colliders[0].shape.both_sided);
    EXPECT_EQ(s.colliders[1].name, "TrunkBasePlug");
    EXPECT_NEAR(s.colliders[1].shape.radius, trunk_base_radius(*trunk->mesh) + 0.01, 1e-6);

    ASSERT_GE(s.markers.size(), v.kind == TreeKind::Nesting ? 48u : 12u);
    EXPECT_LE(s.markers.size(), MAX_PERCH_MARKERS);
    int hanging_height = 0;
    for (size_t i = 0; i < s.markers.size(); ++i) {
      const Vec3& p = s.markers[i].position;
      EXPECT_EQ(s.markers[i].groups, std::vector<std::string>{"perch"});
      EXPECT_GE(p.y, MIN_PERCH_HEIGHT + PERCH_LIFT);
      if (p.y >= 1.4 && p.y <= 3.4) ++hanging_height;
      for (size_t j = 0; j < i; ++j) EXPECT_GE(glm::length(p - s.markers[j].position), DEDUPE_RADIUS);
    }
    if (v.kind == TreeKind::Feeder) {
      EXPECT_GT(hanging_height, 0);
      EXPECT_TRUE(feeder_fits(s));
    }
  }
}

TEST(TreeBakedScenes, ShippedFilesMatchAFreshBake) {
  // One feeder tree is enough to notice a generator or baker change that was not re-baked.
  const std::string dir = user_path("rebake");
  const TreeVariant v = tree_variants()[4];
  SceneTree tree;
  tree.set_main_scene_factory([&] {
    return std::make_unique<TreeBaker>([] { return std::make_unique<TreeGenerator>(); }, dir,
                                       std::vector<TreeVariant>{v});
  });
  LogCapture log;
  tree.load_main_scene();
  for (int i = 0; i < 100 && !tree.quit_requested(); ++i) tree.step();
  ASSERT_EQ(tree.exit_code(), 0);
  const auto fresh = read_file(dir + "/" + v.name + ".glb");
  const auto committed = read_file(shipped(v.name));
  ASSERT_TRUE(fresh && committed);
  EXPECT_TRUE(*fresh == *committed) << "re-run build/flink-bake-trees and commit data/world/trees/";
}

}  // namespace
}  // namespace flink
