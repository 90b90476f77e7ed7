// The procedural tree generator and the leaf texture: what the baker relies on of their output.
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "engine/visual_nodes.h"
#include "world/tree_baker.h"
#include "world/tree_generator.h"
#include "world/tree_leaf_texture.h"
#include "world/tree_mesher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flink {
namespace {

TEST(TreeGenerator, OutputIsWhatTheBakerNeeds) {
  for (const TreeVariant& v : tree_variants()) {
    SCOPED_TRACE(v.name);
    SceneTree tree;
    auto gen = std::make_unique<TreeGenerator>();
    gen->set_seed(v.seed);
    gen->set_kind(v.kind);
    gen->set_collision_enabled(true);
    gen->set_collision_type(TREE_COLLISION_TRIMESH);
    TreeGenerator* g = tree.root()->add(std::move(gen));
    ASSERT_EQ(g->child_count(), 3u);
    auto* wood = dynamic_cast<MeshInstance3D*>(g->child(0));
    auto* leaves = dynamic_cast<MeshInstance3D*>(g->child(1));
    auto* body = dynamic_cast<StaticBody3D*>(g->child(2));
    ASSERT_TRUE(wood && wood->mesh && leaves && leaves->mesh && body);
    ASSERT_EQ(wood->mesh->surfaces.size(), 1u);
    ASSERT_EQ(leaves->mesh->surfaces.size(), 1u);
    EXPECT_LT(wood->mesh->aabb().position.y, leaves->mesh->aabb().position.y);  // trunk reaches lowest
    EXPECT_FALSE(leaves->mesh->surfaces[0].uvs.empty());
    ASSERT_EQ(body->shapes().size(), 1u);
    EXPECT_EQ(body->shapes()[0].kind, CollisionShape::Kind::TriangleMesh);
    EXPECT_FALSE(body->shapes()[0].both_sided);
    // The collision is in the world and faces outward: a ray down onto the trunk's foot hits it
    // from outside, one from inside the trunk does not see the wall it starts behind.
    const CollisionWorld& w = tree.collision_world();
    RayHit side = w.intersect_ray(Vec3(3, 0.3, 0), Vec3(0, 0.3, 0));
    ASSERT_TRUE(side.hit);
    EXPECT_GT(side.normal.x, 0.5);
    EXPECT_FALSE(w.intersect_ray(Vec3(0, 0.3, 0), Vec3(3, 0.3, 0)).hit);

    const Aabb box = wood->mesh->aabb();
    if (v.kind == TreeKind::Nesting) {
      EXPECT_GT(std::max(box.size.x, box.size.z), 4.5);  // broad: about 8 m across once planted
    } else {
      EXPECT_GT(box.size.y, 4.0);
      EXPECT_LT(box.size.y, 6.0);
    }
  }
}

TEST(TreeGenerator, SameSeedSameTreeOtherSeedOtherTree) {
  auto wood = [](int64_t seed) {
    return build_tree_meshes(grow_tree_skeleton(seed, TreeKind::Feeder), seed).wood->surfaces[0].positions;
  };
  EXPECT_EQ(wood(506), wood(506));
  EXPECT_NE(wood(506), wood(617));
}

TEST(TreeGenerator, NoCollisionUnlessAskedForTheTriangleMesh) {
  for (auto [enabled, type] : {std::pair{false, TREE_COLLISION_TRIMESH}, std::pair{true, 0}}) {
    SceneTree tree;
    auto gen = std::make_unique<TreeGenerator>();
    gen->set_seed(102);
    gen->set_collision_enabled(enabled);
    gen->set_collision_type(type);
    TreeGenerator* g = tree.root()->add(std::move(gen));
    EXPECT_EQ(g->child_count(), 2u);
    EXPECT_EQ(tree.collision_world().body_count(), 0u);
  }
}

TEST(TreeLeafTexture, ClusterOfShadedGreenEllipses) {
  const Image a = make_leaf_cluster_texture(102);
  ASSERT_EQ(a.width, 128);
  ASSERT_EQ(a.height, 128);
  EXPECT_EQ(a.rgba, make_leaf_cluster_texture(102).rgba);
  EXPECT_NE(a.rgba, make_leaf_cluster_texture(203).rgba);
  int opaque = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const uint8_t* p = a.pixel(x, y);
      ASSERT_TRUE(p[3] == 0 || p[3] == 255);
      if (p[3] == 0) {
        EXPECT_EQ(p[0] + p[1] + p[2], 0);
        continue;
      }
      ++opaque;
      // Colour (0.45 g, g, 0.3 g) for a shade g in 0.3 .. 0.55.
      EXPECT_GE(p[1], 76);
      EXPECT_LE(p[1], 141);
      EXPECT_NEAR(p[0], 0.45 * p[1], 1.0);
      EXPECT_NEAR(p[2], 0.3 * p[1], 1.0);
    }
  }
  // The ellipses cover a good part of the square, never its corners.
  EXPECT_GT(opaque, 128 * 128 / 5);
  EXPECT_EQ(a.pixel(0, 0)[3], 0);
  EXPECT_EQ(a.pixel(127, 127)[3], 0);
}

}  // namespace
}  // namespace flink
