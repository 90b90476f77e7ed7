// The backyard built from the shipped tree scenes and models.
#include "engine/log.h"
#include "engine/platform.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "world/backyard.h"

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

}  // namespace
}  // namespace flink
