// The baker's run: variants in order, the lines it prints, its verdict and exit status, and the
// scenes it writes — driven with hand-built generators so each case is small and quick.
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "engine/visual_nodes.h"
#include "world/tree_baker.h"
#include "world/tree_leaf_texture.h"
#include "world/tree_perch_sampler.h"
#include "world/tree_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

namespace flink {
namespace {

// Appends the box as 36 loose vertices: six faces of two triangles each. It adds to `tris` without
// clearing it, so several boxes can share one vector.
void add_box(std::vector<Vec3>& tris, const Vec3& lo, const Vec3& hi) {
  const Vec3 c = (lo + hi) * 0.5;
  auto quad = [&](Vec3 a, Vec3 b, Vec3 cc, Vec3 d) {
    for (auto [p, q, r] : {std::array<Vec3, 3>{a, b, cc}, std::array<Vec3, 3>{a, cc, d}}) {
      // Corner order decides the winding, so a triangle whose normal points at the box centre has
      // two corners swapped. The top face's first triangle comes out facing down, for example, and
      // is turned. Single-sided collision is hit from the front only, so an unturned plank top
      // would give no seats.
      if (glm::dot(glm::cross(q - p, r - p), (p + q + r) / 3.0 - c) < 0) std::swap(q, r);
      tris.insert(tris.end(), {p, q, r});
    }
  };
  const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  quad({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1});
  quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});
  quad({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1});
  quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1});
  quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0});
  quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});
}

// One surface without indices: every three positions make a triangle, narrowed from double to
// float.
MeshPtr mesh_of(const std::vector<Vec3>& tris) {
  auto m = std::make_shared<Mesh>();
  m->surfaces.emplace_back();
  for (const Vec3& p : tris) m->surfaces[0].positions.emplace_back(p);
  return m;
}

// A post with one thin plank across it. The seed picks how it goes wrong:
//   1 leaves out the foliage mesh, 2 leaves out the collision, 3 puts the plank below seat height.
class FixtureTree : public TreeGeneratorNode {
 public:
  FixtureTree() : TreeGeneratorNode("Tree3D") {}
  // The setters only store values. They must run before `_ready`, which builds everything from
  // them once.
  void set_seed(int64_t seed) override { _seed = seed; }
  void set_collision_enabled(bool on) override { _collision = on; }
  void set_collision_type(int type) override { _type = type; }

 protected:
  void _ready() override {
    const double plank_y = _seed == 3 ? 0.6 : 1.5;
    std::vector<Vec3> wood;
    // The post stops exactly at the plank's underside. With plank_y 1.5 it ends at 1.49 and the
    // plank fills 1.49 to 1.51.
    add_box(wood, {-0.06, 0.0, -0.06}, {0.06, plank_y - 0.01, 0.06});
    add_box(wood, {-0.4, plank_y - 0.01, -0.05}, {0.4, plank_y + 0.01, 0.05});
    emplace_child<MeshInstance3D>("Wood", mesh_of(wood));
    if (_seed != 1) {
      std::vector<Vec3> leaves;
      // The leaves start at 2.0 while the post stands at 0, which leaves the wood as the mesh that
      // reaches lowest.
      add_box(leaves, {-0.5, 2.0, -0.5}, {0.5, 2.1, 0.5});
      emplace_child<MeshInstance3D>("Leaves", mesh_of(leaves));
    }
    // A body appears only if the caller both switched collision on and asked for the triangle
    // mesh, so a baker that forgot either would fail like seed 2. The shape holds the wood alone,
    // single-sided.
    if (_seed != 2 && _collision && _type == TREE_COLLISION_TRIMESH) {
      emplace_child<StaticBody3D>("Body", std::vector<CollisionShape>{CollisionShape::triangle_mesh(wood, false)});
    }
  }

 private:
  int64_t _seed = 0;
  bool _collision = false;
  int _type = 0;
};

// Gives each test its own output folder, named after the test, so one test's scenes cannot satisfy
// another's file checks.
class TreeBakerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = user_path(std::string("bake-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    make_dirs(dir);
  }
  // Runs the baker as its own scene until it quits; returns the exit status.
  int run(std::vector<TreeVariant> variants, bool generator_exists = true, const std::string& out = "") {
    // With `generator_exists` false the factory stays an empty function, which stands for the
    // missing extension. An empty `out` means the test's own folder.
    SceneTree tree;
    TreeBaker::GeneratorFactory factory;
    if (generator_exists) factory = [] { return std::make_unique<FixtureTree>(); };
    const std::string target = out.empty() ? dir : out;
    tree.set_main_scene_factory([&] { return std::make_unique<TreeBaker>(factory, target, variants); });
    tree.load_main_scene();
    // The step limit turns a baker that never quits into a failed expectation instead of a hang.
    for (int i = 0; i < 1000 && !tree.quit_requested(); ++i) tree.step();
    EXPECT_TRUE(tree.quit_requested());
    return tree.exit_code();
  }
  std::string path(const std::string& name) const { return dir + "/" + name + ".glb"; }

  std::string dir;
};

TEST_F(TreeBakerRun, BakesEveryVariantInOrderAndSaysDone) {
  LogCapture log;
  EXPECT_EQ(run({{"a", 10, TreeKind::Nesting}, {"b", 20, TreeKind::Feeder}}), 0);
  ASSERT_EQ(log.lines().size(), 3u);
  // `rfind(text, 0) == 0` is a prefix test, which leaves the perch count open. Height and canopy
  // are those of the wood: its top is at 1.51 and the plank is 0.8 wide, whereas the leaves reach
  // 2.1 and are 1.0 wide.
  EXPECT_EQ(log.lines()[0].rfind("BAKE a: height=1.5m canopy=0.8m perches=", 0), 0u) << log.lines()[0];
  EXPECT_EQ(log.lines()[1].rfind("BAKE b: ", 0), 0u);
  EXPECT_EQ(log.lines()[2], "BAKE_DONE");
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_TRUE(file_exists(path("a")));
  EXPECT_TRUE(file_exists(path("b")));
}

TEST_F(TreeBakerRun, AFailedVariantDoesNotStopTheOthers) {
  LogCapture log;
  const int status = run({{"one_mesh", 1, TreeKind::Nesting},
                          {"no_collision", 2, TreeKind::Nesting},
                          {"too_low", 3, TreeKind::Nesting},
                          {"fine", 4, TreeKind::Nesting}});
  EXPECT_EQ(status, 1);
  // The whole list is compared, so this also proves the order of the warnings and that the healthy
  // variant adds none. Seeds 1 and 2 each spoil just one of the two reported values.
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                "one_mesh: unexpected generation output (1 meshes, concave=true)",
                                "no_collision: unexpected generation output (2 meshes, concave=false)",
                                "too_low: no perch samples — tree unusable for gameplay",
                            }));
  // The summary line is printed even for a tree that then fails for want of perches.
  EXPECT_TRUE(log.has_line("BAKE too_low: height=0.6m canopy=0.8m perches=0"));
  EXPECT_EQ(log.lines().back(), "BAKE_FAILED");
  EXPECT_FALSE(file_exists(path("one_mesh")));
  EXPECT_FALSE(file_exists(path("too_low")));
  EXPECT_TRUE(file_exists(path("fine")));
}

TEST_F(TreeBakerRun, MissingGeneratorWritesNothing) {
  LogCapture log;
  EXPECT_EQ(run({{"a", 10, TreeKind::Nesting}}, false), 1);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"Tree3D extension not loaded (this tool is desktop-only)"});
  // Without a generator not even the BAKE_FAILED verdict is printed; the warning and the exit
  // status are the only signs.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(file_exists(path("a")));
}

TEST_F(TreeBakerRun, UnwritableFolderFailsTheVariant) {
  const std::string blocker = dir + "/not_a_folder";
  // A plain file stands where the output folder should be, so nothing can be created beneath it.
  ASSERT_TRUE(write_file_atomic(blocker, "x"));
  LogCapture log;
  EXPECT_EQ(run({{"a", 10, TreeKind::Nesting}}, true, blocker), 1);
  EXPECT_TRUE(log.has_line_containing("BAKE a: "));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"a: save failed (2)"});
  EXPECT_EQ(log.lines().back(), "BAKE_FAILED");
}

TEST_F(TreeBakerRun, SavedSceneHoldsMeshesMaterialsCollisionAndMarkers) {
  LogCapture log;
  ASSERT_EQ(run({{"a", 77, TreeKind::Nesting}}), 0);
  const TreeScene s = load_tree_scene(path("a"));
  EXPECT_EQ(s.name, "a");
  ASSERT_EQ(s.meshes.size(), 2u);
  EXPECT_EQ(s.meshes[0].name, "Trunk");
  EXPECT_EQ(s.meshes[1].name, "Foliage");
  EXPECT_DOUBLE_EQ(s.meshes[0].mesh->aabb().position.y, 0.0);  // the post reaches lowest

  const MaterialPtr bark = s.meshes[0].mesh->surfaces[0].material;
  ASSERT_TRUE(bark);
  EXPECT_EQ(bark->albedo, (Color{0.38f, 0.27f, 0.16f, 1.0f}));
  EXPECT_EQ(bark->roughness, 1.0);
  EXPECT_EQ(bark->cull, CullMode::Front);
  const MaterialPtr leaf = s.meshes[1].mesh->surfaces[0].material;
  ASSERT_TRUE(leaf && leaf->albedo_texture);
  EXPECT_EQ(leaf->transparency, Transparency::AlphaScissor);
  EXPECT_EQ(leaf->alpha_scissor, 0.5);
  EXPECT_EQ(leaf->roughness, 1.0);
  EXPECT_EQ(leaf->cull, CullMode::Disabled);
  // The leaf picture is drawn from the variant's own seed, here 77.
  EXPECT_EQ(leaf->albedo_texture->rgba, make_leaf_cluster_texture(77).rgba);

  EXPECT_EQ(s.collision_layer, LAYER_WORLD);
  ASSERT_EQ(s.colliders.size(), 2u);
  const CollisionShape& branches = s.colliders[0].shape;
  EXPECT_EQ(branches.kind, CollisionShape::Kind::TriangleMesh);
  // The fixture's body was single-sided, so the baker changes this flag when it saves.
  EXPECT_TRUE(branches.both_sided);
  // Post and plank at 36 vertices each; the leaves must not become collision.
  EXPECT_EQ(branches.vertices.size(), 2u * 36u);
  EXPECT_EQ(s.colliders[1].name, "TrunkBasePlug");
  const CollisionShape& plug = s.colliders[1].shape;
  EXPECT_EQ(plug.kind, CollisionShape::Kind::Cylinder);
  // The plank's corners lie about 0.40 from the axis, but at 1.49 they are too high to widen the
  // plug, which stays near 0.095. The tolerance allows for float mesh vertices.
  EXPECT_NEAR(plug.radius, std::hypot(0.06, 0.06) + 0.01, 1e-6);  // the post's corner, below 0.8 m
  EXPECT_EQ(plug.height, 1.0);
  EXPECT_EQ(plug.local.origin, Vec3(0, 0.5, 0));

  ASSERT_GE(s.markers.size(), 15u);
  for (const TreeMarker& m : s.markers) {
    EXPECT_EQ(m.groups, std::vector<std::string>{"perch"});
    // Seats lie on the plank's top, 1.5 + 0.01. Floats near 1.5 are about 1e-7 apart, so this
    // tolerance requires heights to stay double through sampling, saving and loading.
    EXPECT_NEAR(m.position.y, 1.51 + PERCH_LIFT, 1e-9);
  }
  EXPECT_EQ(s.markers[0].name, "Perch_000");
}

TEST_F(TreeBakerRun, BakingTwiceGivesIdenticalFiles) {
  // Uses the real generator. Both passes keep one variant name and differ only by folder, because
  // the name is stored inside the scene.
  const std::vector<TreeVariant> real = {{"tree_x", 506, TreeKind::Feeder}};
  LogCapture log;
  SceneTree tree;
  for (int pass = 0; pass < 2; ++pass) {
    tree.set_main_scene_factory([&] {
      return std::make_unique<TreeBaker>([] { return std::make_unique<TreeGenerator>(); }, dir + "/" + std::to_string(pass),
                                         real);
    });
    tree.load_main_scene();
    // Asks the baker, not the tree, whether it is done: both passes share one tree, and a quit
    // request from the first could still stand in the second.
    for (int i = 0; i < 100 && !static_cast<TreeBaker*>(tree.main_scene())->finished(); ++i) tree.step();
  }
  const auto first = read_file(dir + "/0/tree_x.glb"), second = read_file(dir + "/1/tree_x.glb");
  ASSERT_TRUE(first && second);
  // The comparison of shipped scenes with a fresh bake relies on this byte-for-byte repeatability.
  EXPECT_EQ(*first, *second);
}

// The tool itself takes no arguments: asking for help, or a stray option, must print the usage
// and leave the scenes alone rather than bake over them.
TEST(TreeBakerTool, ArgumentsGiveTheUsageAndBakeNothing) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The tool is looked for one folder above the one holding this test program; if the link cannot
  // be read, the empty path leads to the skip below.
  const std::string tool = ec ? std::string() : (self.parent_path().parent_path() / "flink-bake-trees").string();
  if (tool.empty() || !file_exists(tool)) GTEST_SKIP() << "flink-bake-trees is not built";
  const std::string app = user_path("bake-tool-app");
  // The folder must exist beforehand, since `is_empty` throws on a missing path.
  ASSERT_TRUE(make_dirs(app + "/world/trees"));
  const std::string out = user_path("bake-tool.txt");
  struct Case {
    const char* args;
    int status;
  };
  for (const Case& c : {Case{"--help", 0}, Case{"-h", 0}, Case{"--seed 5", 2}, Case{"tree_1", 2}}) {
    SCOPED_TRACE(c.args);
    // `args` stays unquoted so that "--seed 5" arrives as two arguments. Both output streams go to
    // one file, which each case truncates, so the usage text found is that case's own.
    const std::string cmd = "FLINK_APP_DIR='" + app + "' '" + tool + "' " + c.args + " >'" + out + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    // `system` returns a wait status, whose exit code is meaningful only after a normal exit.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status);
    EXPECT_NE(read_file(out).value_or("").find("usage: flink-bake-trees"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(app + "/world/trees"));
  }
}

}  // namespace
}  // namespace flink
