// The backyard built from small hand-made tree scenes: fountain seats, marker order, feeder
// trees without branches or foliage, walls, dome, cypress wall, broken model files.
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "world/backyard.h"
#include "world/tree_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

namespace flink {
namespace {

// A small tree: a trunk collider, a foliage crown well above hanging height and three
// perches, two of them in the hanging band.
TreeScene small_tree(const std::string& name) {
  TreeScene t;
  t.name = name;
  auto trunk = std::make_shared<Mesh>();
  trunk->surfaces.emplace_back();
  trunk->surfaces[0].positions = {{-0.1f, 0, 0}, {0.1f, 0, 0}, {0, 3, 0}};
  t.meshes.push_back({"Trunk", Transform(), trunk});
  auto foliage = std::make_shared<Mesh>();
  foliage->surfaces.emplace_back();
  for (int i = 0; i < 24; ++i) {
    const float a = static_cast<float>(TAU * i / 24);
    foliage->surfaces[0].positions.emplace_back(std::cos(a) * 1.5f, 4.0f, std::sin(a) * 1.5f);
  }
  // Foliage has to stay the last mesh, because the test without foliage removes it with
  // pop_back().
  t.meshes.push_back({"Foliage", Transform(), foliage});
  t.colliders.push_back({"TrunkBasePlug", CollisionShape::cylinder(0.15, 1.0, Transform(Basis(1.0), Vec3(0, 0.5, 0)))});
  // Before scaling, the perches at 2.6 and 2.2 can carry a feeder and the one at 4.6 is too high.
  // The short-wire test relies on Perch_001 being the lowest.
  t.markers = {{"Perch_000", {0.8, 2.6, 0.1}, {"perch"}},
               {"Perch_001", {-0.7, 2.2, 0.3}, {"perch"}},
               {"Perch_002", {0.3, 4.6, 0.2}, {"perch"}}};
  return t;
}

// A test calls write_trees() first, which sets dir, and then build(), which reads the files from
// there. The yard constructs itself while it is added to the scene tree, so its settings must be
// in place before that, and a test that counts warnings must create its LogCapture before build().
// gtest makes a new fixture for each test, so no nodes carry over.
class BackyardTest : public ::testing::Test {
 protected:
  // Writes tree_1..tree_8, each passed through `edit` first.
  void write_trees(const std::function<void(TreeScene&)>& edit = {}) {
    // The test's own name keeps the folders apart, so files edited or deleted by one test do not
    // reach another.
    dir = user_path(std::string("trees-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    make_dirs(dir);
    for (int i = 1; i <= 8; ++i) {
      // Nesting trees 0 to 3 load tree_1 to tree_4, and feeder trees 0 to 3 load tree_5 to tree_8.
      // The tests below choose files by this mapping, such as tree_6 for FeederTree1.
      TreeScene t = small_tree("tree_" + std::to_string(i));
      if (edit) edit(t);
      // A failed ASSERT leaves just this helper; the calling test carries on with the files
      // written so far.
      ASSERT_EQ(save_tree_scene(t, dir + "/" + t.name + ".glb"), 0);
    }
  }
  Backyard* build(double clearance = 0.4) {
    auto yard = std::make_unique<Backyard>();
    yard->trees_dir = dir;
    yard->feeder_foliage_clearance_m = clearance;
    return tree.root()->add(std::move(yard));
  }
  std::vector<Node3D*> group(const char* tag) {
    std::vector<Node3D*> out;
    // The cast is unchecked, so the tag must be one that is given to Node3D nodes alone. The
    // group's order is passed on unchanged, and the order tests depend on it.
    for (Node* n : tree.get_nodes_in_group(tag)) out.push_back(static_cast<Node3D*>(n));
    return out;
  }

  std::string dir;
  SceneTree tree;
};

TEST_F(BackyardTest, FountainHasItsThreeRingsOfSeats) {
  write_trees();
  build();
  const auto seats = group("fountain");
  ASSERT_EQ(seats.size(), 26u);
  const auto perches = group("perch");
  struct Ring {
    int count;
    double radius, height;
  };
  const Ring rings[] = {{12, 0.52, 1.23}, {8, 0.32, 1.23}, {6, 0.12, 1.24}};
  size_t k = 0;
  for (const Ring& r : rings) {
    for (int i = 0; i < r.count; ++i, ++k) {
      SCOPED_TRACE(k);
      const Vec3 p = seats[k]->global_position();
      // Seats are spaced evenly from +x towards +z: in the ring of 12, seat 3 is a quarter turn
      // round, at x 0 and z 0.52.
      const double a = TAU * i / r.count;
      EXPECT_NEAR(p.x, std::cos(a) * r.radius, 1e-12);
      EXPECT_NEAR(p.z, std::sin(a) * r.radius, 1e-12);
      EXPECT_DOUBLE_EQ(p.y, r.height);
      EXPECT_EQ(seats[k]->groups(), (std::vector<std::string>{"perch", "fountain"}));
      // The seats lead the perch listing.
      EXPECT_EQ(perches[k], seats[k]);
    }
  }
  EXPECT_EQ(tree.get_first_node_in_group("backyard"), tree.root()->child(0));
}

TEST_F(BackyardTest, MarkersFollowConstructionOrder) {
  write_trees();
  build();
  // Owner of each perch after the fountain: each tree's own markers, and right after a feeder
  // tree its feeder's rim perches.
  std::vector<std::string> owners;
  for (Node3D* p : group("perch")) {
    const std::string& o = p->parent()->name();
    // Neighbouring perches with the same parent fold into one entry. An owner whose perches were
    // split by another's would appear twice and fail the comparison.
    if (owners.empty() || owners.back() != o) owners.push_back(o);
  }
  EXPECT_EQ(owners, (std::vector<std::string>{"Fountain", "NestingTree0", "NestingTree1", "NestingTree2",
                                              "NestingTree3", "FeederTree0", "Feeder0", "FeederTree1", "Feeder1",
                                              "FeederTree2", "Feeder2", "FeederTree3", "Feeder3"}));
  const auto feeders = group("feeder");
  ASSERT_EQ(feeders.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(feeders[i]->parent()->name(), "Feeder" + std::to_string(i));
}

TEST_F(BackyardTest, TreesArePlacedTurnedAndScaledPerTheLayout) {
  write_trees();
  Backyard* yard = build();
  for (int i = 0; i < 8; ++i) {
    const LayoutEntry& e = i < 4 ? Backyard::LAYOUT.nesting_trees[i] : Backyard::LAYOUT.feeder_trees[i - 4];
    const std::string name = i < 4 ? strfmt("NestingTree%d", i) : strfmt("FeederTree%d", i - 4);
    auto* t = yard->find_child_as<Node3D>(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->position(), e.position);
    EXPECT_NEAR(basis_scale(t->basis()).y, e.scale, 1e-12);
    // Each tree's own yaw: the perch at tree-local (0.8, 2.6, 0.1) lands at its own bearing.
    auto* perch = t->find_child_as<Node3D>("Perch_000");
    ASSERT_NE(perch, nullptr);
    // Yaw does not change height, so for a tree standing at height 0 the scale alone acts on the
    // perch's 2.6 m.
    EXPECT_NEAR(perch->global_position().y, 2.6 * e.scale, 1e-9);
  }
  // The trunk plugs collide: a ray down onto the first nesting tree hits its plug at 1.7 m.
  const Vec3 at = Backyard::LAYOUT.nesting_trees[0].position;
  // The ray starts 1.8 m above the tree's position, just over the plug. A hit at 1.7 m shows that
  // the collider is scaled with its tree, since the unscaled plug ends lower.
  const RayHit hit = tree.collision_world().intersect_ray(at + Vec3(0, 1.8, 0), at - Vec3(0, 0.5, 0));
  ASSERT_TRUE(hit.hit);
  EXPECT_NEAR(hit.point.y, 1.7, 1e-6);
}

TEST_F(BackyardTest, FeederTreeWithoutHangingBranchGetsNoFeeder) {
  write_trees([](TreeScene& t) {
    // The one perch left, at 3.9 m, is above the hanging band.
    if (t.name == "tree_6") t.markers = {{"Perch_000", {0.5, 3.9, 0}, {"perch"}}};
  });
  LogCapture log;
  Backyard* yard = build();
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(log.warnings()[0], "feeder tree at (8.00, 0.00, 0.00) has no branch at hanging height");
  EXPECT_EQ(group("feeder").size(), 3u);
  EXPECT_EQ(yard->find_child("Feeder1"), nullptr);
  // Feeders are numbered after their trees, so a tree without one leaves a gap instead of shifting
  // the later numbers.
  for (const char* f : {"Feeder0", "Feeder2", "Feeder3"}) EXPECT_NE(yard->find_child(f), nullptr) << f;
}

TEST_F(BackyardTest, WithoutFoliageTheFeederHangsFromTheLowestBranchOnTheShortWire) {
  write_trees([](TreeScene& t) {
    if (t.name == "tree_5") t.meshes.pop_back();
  });
  Backyard* yard = build();
  auto* tree5 = yard->find_child_as<Node3D>("FeederTree0");
  auto* low = tree5->find_child_as<Node3D>("Perch_001");  // the lower of the two in the band
  auto* feeder = yard->find_child_as<Node3D>("Feeder0");
  ASSERT_NE(feeder, nullptr);
  // The 0.57 m wire is measured in world metres straight down from the perch, not multiplied by
  // the tree's scale.
  EXPECT_NEAR(glm::length(feeder->global_position() - (low->global_position() - Vec3(0, 0.57, 0))), 0.0, 1e-9);
}

TEST_F(BackyardTest, UnreachableClearanceWarnsOncePerFeederTree) {
  write_trees();
  LogCapture log;
  // No place under a crown of this size is 50 m from the foliage, so each feeder tree warns, yet
  // each still gets its feeder.
  build(50.0);
  ASSERT_EQ(log.warnings().size(), 4u);
  for (const std::string& w : log.warnings()) {
    EXPECT_TRUE(w.starts_with("feeder tree at (")) << w;
    EXPECT_TRUE(w.ends_with(" m < 50.00 m wanted")) << w;
  }
  EXPECT_EQ(group("feeder").size(), 4u);
}

TEST_F(BackyardTest, WallsStopBirdsAt21MetresAndFencesDoNot) {
  write_trees();
  build();
  const double r = 0.08;
  struct Case {
    Vec3 start, dir;
  };
  // Each start is 2 m inside a wall and the 5 m move would end at 24 m, so a move that passes the
  // wall is plain to see.
  const Case cases[] = {{{19.0, 0, 5}, {1, 0, 0}}, {{-19.0, 0, 5}, {-1, 0, 0}},
                        {{5, 0, -19.0}, {0, 0, -1}}, {{10, 0, 19.0}, {0, 0, 1}}};
  for (const Case& c : cases) {
    for (double y : {0.5, 12.0, 29.5}) {
      SCOPED_TRACE(testing::Message() << "dir " << c.dir.x << "," << c.dir.z << " y " << y);
      const Vec3 start = c.start + Vec3(0, y, 0);
      const SphereMove m = tree.collision_world().move_sphere(start, r, c.dir * 5.0);
      EXPECT_TRUE(m.collided);
      // The dot product measures distance along the outward direction, so one formula serves all
      // four sides. The sphere's centre stops near 20.92 m, its radius of 0.08 short of the wall.
      EXPECT_NEAR(glm::dot(m.position, c.dir) + r, 21.0, 0.01);
      EXPECT_NEAR(glm::dot(m.normal, c.dir), -1.0, 1e-6);
    }
    // Above the walls there is nothing to stop a bird.
    const SphereMove over = tree.collision_world().move_sphere(c.start + Vec3(0, 31, 0), r, c.dir * 5.0);
    EXPECT_FALSE(over.collided);
  }
}

TEST_F(BackyardTest, DomeResizesOnlyToPositiveRadii) {
  write_trees();
  Backyard* yard = build();
  ASSERT_NE(yard->dome(), nullptr);
  EXPECT_DOUBLE_EQ(yard->safe_zone_radius(), 2.0);
  // The cases run in order on one yard, so a rejected value must leave the earlier radius: 0 and
  // -1 keep 3.0, and NaN keeps 1.5. NaN fails every ordering comparison, so a check for radius <=
  // 0 would let it through.
  const struct {
    double set, want;
  } cases[] = {{3.0, 3.0}, {0.0, 3.0}, {-1.0, 3.0}, {1.5, 1.5}, {std::nan(""), 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    yard->set_safe_zone_radius(c.set);
    EXPECT_DOUBLE_EQ(yard->safe_zone_radius(), c.want);
    const Aabb box = yard->dome()->mesh->aabb();
    // The mesh has to follow the stored radius: at 3.0 the box is 6.0 wide and 6.0 high, a full
    // sphere about its own origin.
    EXPECT_NEAR(box.size.x, 2 * c.want, 1e-5);
    EXPECT_NEAR(box.size.y, 2 * c.want, 1e-5);
    EXPECT_NEAR(box.center().y, 0.0, 1e-5);
  }
  // A backyard that was never built has no dome and ignores the call.
  Backyard loose;
  loose.set_safe_zone_radius(3.0);
  EXPECT_EQ(loose.dome(), nullptr);
}

TEST_F(BackyardTest, CypressWallIs72InOneBatchWithAGapBehindTheHouse) {
  write_trees();
  Backyard* yard = build();
  auto* wall = yard->find_child_as<MultiMeshInstance3D>("CypressWall");
  ASSERT_NE(wall, nullptr);
  ASSERT_EQ(wall->instances.size(), 72u);
  int behind_house = 0;
  for (const Transform& t : wall->instances) {
    const Vec3 p = t.origin;
    // On the outline of a square the larger of |x| and |z| is constant, so this places each
    // cypress on that outline, 1.5 m beyond the walls.
    EXPECT_NEAR(std::max(std::abs(p.x), std::abs(p.z)), 22.5, 1e-9);
    if (std::abs(p.z - 22.5) < 1e-9) {
      ++behind_house;
      // On the side at z = +22.5, a strip at least 8.4 m wide around x = 0 stays free of trees.
      EXPECT_GE(std::abs(p.x), 4.2);
    }
    const Vec3 s = basis_scale(t.basis);
    EXPECT_GE(s.x, 0.82);
    EXPECT_LE(s.x, 1.15);
    EXPECT_NEAR(s.x, s.z, 1e-12);
  }
  EXPECT_EQ(behind_house, 15);
}

TEST_F(BackyardTest, BrokenModelFilesLeaveTheFeedersWithoutVisualsOnly) {
  write_trees();
  const std::string assets = user_path("broken-assets");
  ASSERT_TRUE(write_file_atomic(assets + "/feeder.glb", "glTF but not really"));
  LogCapture log;
  // build() does not set assets_dir, so the yard is assembled here, again with its folders set
  // before it is added.
  auto yard = std::make_unique<Backyard>();
  yard->trees_dir = dir;
  yard->assets_dir = assets;
  Backyard* y = tree.root()->add(std::move(yard));
  // One warning stands for the model of all four feeders; a warning per feeder would make the
  // count 5.
  EXPECT_EQ(log.warnings().size(), 2u);  // the unreadable feeder, the missing house
  EXPECT_EQ(group("feeder").size(), 4u);
  EXPECT_EQ(y->find_child("Feeder0")->find_child("Model"), nullptr);
  EXPECT_EQ(y->find_child("House"), nullptr);
  // The collider does not depend on the model, so the house remains an obstacle without its
  // visuals.
  EXPECT_NE(y->find_child("HouseCollider"), nullptr);
}

TEST_F(BackyardTest, MissingTreeScenesSkipOnlyThoseTrees) {
  write_trees();
  std::filesystem::remove(dir + "/tree_2.glb");
  std::filesystem::remove(dir + "/tree_7.glb");
  LogCapture log;
  Backyard* yard = build();
  EXPECT_EQ(log.warnings().size(), 2u);
  EXPECT_EQ(yard->find_child("NestingTree1"), nullptr);
  EXPECT_EQ(yard->find_child("FeederTree2"), nullptr);
  // The lost FeederTree2 takes its feeder with it, while the lost nesting tree does not affect
  // this count.
  EXPECT_EQ(group("feeder").size(), 3u);
}

}  // namespace
}  // namespace flink
