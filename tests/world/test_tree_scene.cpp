// Tree scene files: what is saved comes back, and broken files give an empty scene and one
// warning instead of a crash. Also the generic glTF pieces they rest on.
#include "engine/gltf_io.h"
#include "core/log.h"
#include "core/platform.h"
#include "world/tree_scene.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

// Saves hand-built tree scenes and glTF scenes, reads them back and compares the two, then does
// the same with damaged files and with scenes that must not be encoded. The tree tests go through
// files named by scene_path, while the glTF tests keep the encoded bytes in memory. The sample
// scene varies what its two meshes carry: the trunk has normals, indices and a plain colour, the
// foliage has texture coordinates, a texture and a rotated transform, and neither has the other's
// arrays. LogCapture objects are created just before a load, so the warnings they count belong to
// that load.
TreeScene sample_scene() {
  TreeScene t;
  t.name = "tree_9";
  auto bark = std::make_shared<Material>();
  bark->albedo = Color{0.38f, 0.27f, 0.16f, 1.0f};
  bark->cull = CullMode::Front;
  auto trunk = std::make_shared<Mesh>();
  Surface& s = trunk->surfaces.emplace_back();
  // Two triangles share the edge from vertex 0 to vertex 2, so six indices reuse four vertices.
  // Vertex 3 has a normal of its own, which makes a mixed-up vertex order visible.
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 1}};
  s.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
  s.indices = {0, 1, 2, 0, 2, 3};
  s.material = bark;
  t.meshes.push_back({"Trunk", Transform(), trunk});

  auto image = std::make_shared<Image>(4, 2);
  // Eight pixels of four bytes give i from 0 to 31 and values from 0 to 217. Nothing wraps and no
  // two bytes are equal, so a swapped channel, row or pixel fails the comparison.
  for (size_t i = 0; i < image->rgba.size(); ++i) image->rgba[i] = static_cast<uint8_t>(i * 7);
  auto leaf = std::make_shared<Material>();
  leaf->albedo_texture = image;
  leaf->transparency = Transparency::AlphaScissor;
  leaf->alpha_scissor = 0.5;
  leaf->cull = CullMode::Disabled;
  auto foliage = std::make_shared<Mesh>();
  Surface& f = foliage->surfaces.emplace_back();
  f.positions = {{0, 3, 0}, {1, 3, 0}, {1, 4, 0}};
  f.uvs = {{0, 0}, {1, 0}, {1, 1}};
  f.material = leaf;
  t.meshes.push_back({"Foliage", Transform(basis_from_yaw(0.3), Vec3(0, 0.1, 0)), foliage});

  // Six vertices without indices, three to a triangle; the shared corners are repeated. The
  // trailing true is read back as both_sided.
  t.colliders.push_back({"BranchShape", CollisionShape::triangle_mesh({{0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {0, 1, 1}, {1, 1, 0}, {1, 1.5, 1}}, true)});
  t.colliders.push_back({"TrunkBasePlug", CollisionShape::cylinder(0.21, 1.0, Transform(Basis(1.0), Vec3(0, 0.5, 0)))});
  // Neither 0.123456789 nor 1/3 has an exact 32-bit float form, so a position narrowed to float on
  // its way through the file would miss the exact comparison. The second marker has two groups, to
  // show that the list and its order survive.
  t.markers = {{"Perch_000", {0.123456789, 1.5, -0.25}, {"perch"}}, {"Perch_001", {1.0 / 3.0, 2.25, 0.0}, {"perch", "extra"}}};
  return t;
}

std::string scene_path(const std::string& name) { return user_path("scenes/" + name + ".glb"); }

TEST(TreeSceneFile, RoundTripKeepsEverything) {
  const TreeScene in = sample_scene();
  ASSERT_EQ(save_tree_scene(in, scene_path("round")), 0);
  LogCapture log;
  const TreeScene out = load_tree_scene(scene_path("round"));
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(out.name, "tree_9");
  ASSERT_EQ(out.meshes.size(), 2u);

  const TreeMeshNode* trunk = out.mesh("Trunk");
  ASSERT_TRUE(trunk);
  const Surface& s = trunk->mesh->surfaces.at(0);
  EXPECT_EQ(s.positions, in.meshes[0].mesh->surfaces[0].positions);
  EXPECT_EQ(s.normals, in.meshes[0].mesh->surfaces[0].normals);
  EXPECT_EQ(s.indices, in.meshes[0].mesh->surfaces[0].indices);
  ASSERT_TRUE(s.material);
  EXPECT_EQ(s.material->albedo, in.meshes[0].mesh->surfaces[0].material->albedo);
  EXPECT_EQ(s.material->cull, CullMode::Front);

  const TreeMeshNode* foliage = out.mesh("Foliage");
  ASSERT_TRUE(foliage);
  for (int c = 0; c < 3; ++c) {
    // The tolerance allows for rounding in the last digits of a double. A pass through 32-bit
    // float could be off by about 1e-8 and would fail.
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(foliage->transform.basis[c][r], in.meshes[1].transform.basis[c][r], 1e-12);
  }
  EXPECT_EQ(foliage->transform.origin, Vec3(0, 0.1, 0));
  const Surface& f = foliage->mesh->surfaces.at(0);
  EXPECT_EQ(f.positions, in.meshes[1].mesh->surfaces[0].positions);
  EXPECT_EQ(f.uvs, in.meshes[1].mesh->surfaces[0].uvs);
  ASSERT_TRUE(f.material && f.material->albedo_texture);
  EXPECT_EQ(f.material->transparency, Transparency::AlphaScissor);
  EXPECT_EQ(f.material->alpha_scissor, 0.5);
  EXPECT_EQ(f.material->cull, CullMode::Disabled);
  EXPECT_EQ(f.material->albedo_texture->width, 4);
  // Byte-for-byte equality means the texture has to be stored without loss.
  EXPECT_EQ(f.material->albedo_texture->rgba, in.meshes[1].mesh->surfaces[0].material->albedo_texture->rgba);

  ASSERT_EQ(out.colliders.size(), 2u);
  EXPECT_EQ(out.colliders[0].name, "BranchShape");
  EXPECT_EQ(out.colliders[0].shape.kind, CollisionShape::Kind::TriangleMesh);
  EXPECT_TRUE(out.colliders[0].shape.both_sided);
  EXPECT_EQ(out.colliders[0].shape.vertices, in.colliders[0].shape.vertices);
  EXPECT_EQ(out.colliders[1].shape.kind, CollisionShape::Kind::Cylinder);
  EXPECT_EQ(out.colliders[1].shape.radius, 0.21);
  EXPECT_EQ(out.colliders[1].shape.height, 1.0);
  EXPECT_EQ(out.colliders[1].shape.local.origin, Vec3(0, 0.5, 0));
  EXPECT_EQ(out.collision_shapes().size(), 2u);

  ASSERT_EQ(out.markers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(out.markers[i].name, in.markers[i].name);
    EXPECT_EQ(out.markers[i].position, in.markers[i].position);  // exact: positions decide the perch hash
    EXPECT_EQ(out.markers[i].groups, in.markers[i].groups);
  }
}

TEST(TreeSceneFile, BrokenFilesGiveAnEmptySceneAndOneWarning) {
  ASSERT_EQ(save_tree_scene(sample_scene(), scene_path("good")), 0);
  const std::string good = *read_file(scene_path("good"));
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
  };
  std::string flipped = good;
  // Damage starts after the 12-byte GLB header, so the magic, version and total length stay valid
  // and the reader gets as far as the chunks. The first byte hit, at 12, belongs to the length of
  // the JSON chunk. XOR with a non-zero value changes each byte it touches.
  for (size_t i = 12; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  // The damage reaches different depths of the reader. Twenty bytes, for example, are the 12-byte
  // file header and the 8-byte header of the first chunk, with none of the JSON it announces.
  const Case cases[] = {
      {"missing", ""},
      {"garbage", "this is not a model at all"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 20)},
      {"bytes flipped", flipped},
  };
  for (const Case& c : cases) {
    // The pointer difference is the case's index, so each case has its own path, broken_0 to
    // broken_4, and cannot load what an earlier case wrote.
    const std::string p = scene_path(std::string("broken_") + std::to_string(&c - cases));
    if (!c.bytes.empty()) {
      ASSERT_TRUE(write_file_atomic(p, c.bytes));
    }
    // A new capture for each case keeps the count at one load's warnings.
    LogCapture log;
    const TreeScene s = load_tree_scene(p);
    EXPECT_TRUE(s.empty()) << c.what;
    EXPECT_EQ(log.warnings().size(), 1u) << c.what;
    // The size check above does not stop the test, so an empty list must be kept away from the
    // index below.
    if (!log.warnings().empty()) {
      // rfind with start position 0 can match at the beginning alone, which makes this a prefix
      // test. The reason after the colon is left open, as it differs with the damage.
      EXPECT_EQ(log.warnings()[0].rfind("cannot load tree scene " + p + ": ", 0), 0u) << log.warnings()[0];
    }
  }
}

TEST(TreeSceneFile, SaveRefusesAMeshlessMeshNode) {
  TreeScene t = sample_scene();
  // This swaps the pointer in the local scene and leaves the foliage valid, so a single bad node
  // is enough to refuse the whole save.
  t.meshes[0].mesh = std::make_shared<Mesh>();  // no surfaces
  EXPECT_EQ(save_tree_scene(t, scene_path("meshless")), static_cast<int>(GltfError::EncodeFailed));
  EXPECT_FALSE(file_exists(scene_path("meshless")));
}

TEST(GltfScenes, NodeExtrasHierarchyAndSharedMaterialsSurvive) {
  GltfScene g;
  auto mat = std::make_shared<Material>();
  mat->unshaded = true;
  mat->render_priority = 3;
  auto mesh = std::make_shared<Mesh>();
  for (int i = 0; i < 2; ++i) {
    Surface& s = mesh->surfaces.emplace_back();
    // The last coordinate tells the surfaces apart: 0 in the first and 1 in the second. The check
    // of surface 1 at the end would notice if their order changed.
    s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, float(i)}};
    s.material = mat;
  }
  const int m = g.add_mesh(mesh, "two");
  const int root = g.add_node({"root", Transform(), -1, {}, nullptr});
  // The extras mix an integer, a fraction, a text and a nested object with a bool, so the equality
  // check covers nested values and their kinds.
  const int child = g.add_node({"child", Transform(Basis(2.0), Vec3(1, 2, 3)), m, {}, {{"a", {1, 2.5, "x"}}, {"b", {{"c", true}}}}}, root);
  // The empty name comes back as "node_2", made from the node's index. Its identity transform
  // means its global transform must equal its parent's, with origin (1, 2, 3) and scale 2.
  g.add_node({"", Transform(), -1, {}, nullptr}, child);

  std::string err;
  const std::string bytes = encode_glb(g, &err);
  ASSERT_FALSE(bytes.empty()) << err;
  const std::optional<GltfScene> back = decode_glb(bytes, &err);
  ASSERT_TRUE(back) << err;
  ASSERT_EQ(back->nodes.size(), 3u);
  EXPECT_EQ(back->roots, std::vector<int>{0});
  EXPECT_EQ(back->nodes[1].extras, g.nodes[1].extras);
  EXPECT_EQ(back->nodes[2].name, "node_2");
  EXPECT_EQ(back->parent_of(2), 1);
  EXPECT_EQ(back->global_transform(2).origin, Vec3(1, 2, 3));
  EXPECT_EQ(back->global_transform(2).basis, Basis(2.0));
  const MeshPtr& mb = back->meshes[static_cast<size_t>(back->nodes[1].mesh)];
  ASSERT_EQ(mb->surfaces.size(), 2u);
  // This compares pointers, so two equal copies of the material would fail.
  EXPECT_EQ(mb->surfaces[0].material, mb->surfaces[1].material);  // one material, shared again
  EXPECT_TRUE(mb->surfaces[0].material->unshaded);
  EXPECT_EQ(mb->surfaces[0].material->render_priority, 3);
  EXPECT_EQ(mb->surfaces[1].positions[2], glm::vec3(0, 1, 1));
}

// A file's extras of another kind than expected read as absent; they never throw.
TEST(GltfScenes, ExtrasOfAnotherKindAreIgnored) {
  GltfScene g;
  auto mat = std::make_shared<Material>();
  mat->cull = CullMode::Front;
  mat->blend = BlendMode::Add;
  auto mesh = std::make_shared<Mesh>();
  Surface& surface = mesh->surfaces.emplace_back();
  surface.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  surface.material = mat;
  // The shape is a number where a text is expected. The half extents are well formed, yet without
  // a readable shape they must not yield a collider.
  g.add_node({"box", Transform(), g.add_mesh(mesh), {}, {{"shape", 5}, {"half_extents", {1, 1, 1}}}});
  std::string err;
  std::string bytes = encode_glb(g, &err);
  ASSERT_FALSE(bytes.empty()) << err;
  // The material's texts become a number and an array, the JSON chunk keeping its length.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"front\"", "5      "}, {"\"add\"", "[1]  "}}) {
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // Each replacement is as long as the quoted text it covers, 7 and 5 bytes. The padding spaces
    // are legal JSON whitespace, so the file still parses and just the kind of the value is wrong.
    bytes.replace(at, from.size(), to);
  }
  const std::optional<GltfScene> back = decode_glb(bytes, &err);
  ASSERT_TRUE(back) << err;
  const MaterialPtr& read = back->meshes.at(0)->surfaces.at(0).material;
  ASSERT_NE(read, nullptr);
  // The material was written with Front and Add, so Back and Mix here can only come from the
  // fallback.
  EXPECT_EQ(read->cull, CullMode::Back);
  EXPECT_EQ(read->blend, BlendMode::Mix);
  EXPECT_FALSE(collision_shape_from_node(*back, 0));
}

TEST(GltfScenes, InconsistentScenesAreNotWritten) {
  struct Case {
    const char* what;
    GltfScene scene;
  };
  std::vector<Case> cases;
  {
    GltfScene g;
    g.add_node({"a", Transform(), -1, {}, nullptr});
    // Editing the children directly makes a link from node 0 to itself, which an encoder that
    // followed children blindly would walk without end.
    g.nodes[0].children = {0};
    cases.push_back({"node is its own child", g});
  }
  {
    GltfScene g;
    g.add_node({"a", Transform(), -1, {}, nullptr});
    g.add_node({"b", Transform(), -1, {}, nullptr}, 0);
    // With b added under a, this closes the loop 0, 1, 0, and no node is left that could serve as
    // a root.
    g.nodes[1].children = {0};
    cases.push_back({"cycle", g});
  }
  {
    GltfScene g;
    g.add_node({"a", Transform(), 4, {}, nullptr});
    cases.push_back({"missing mesh", g});
  }
  {
    GltfScene g;
    auto mesh = std::make_shared<Mesh>();
    mesh->surfaces.emplace_back().positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Three positions allow indices 0 to 2, so 7 points past the vertex data.
    mesh->surfaces[0].indices = {0, 1, 7};
    g.add_node({"a", Transform(), g.add_mesh(mesh), {}, nullptr});
    cases.push_back({"index out of range", g});
  }
  for (const Case& c : cases) {
    std::string err;
    EXPECT_TRUE(encode_glb(c.scene, &err).empty()) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
}

}  // namespace
}  // namespace flink
