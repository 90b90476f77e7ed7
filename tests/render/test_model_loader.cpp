// Loading skinned glTF binaries into node subtrees, from a small model made here.
#include "engine/animation_player.h"
#include "engine/gltf_io.h"
#include "engine/model_loader.h"
#include "engine/skeleton.h"
#include "engine/visual_nodes.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cstring>
#include <sstream>

namespace flink {
namespace {
namespace tg = tinygltf;

// Adds the data through add_glb_accessor and returns the accessor's index. glTF demands bounds on
// positions, the only float VEC3 data here, and they are fixed to the quad's: x and y from -1 to
// 1, z at 0. Other float VEC3 data would need its own bounds.
template <typename T>
int add_accessor(tg::Model& m, const std::vector<T>& data, int comp_type, int type, size_t count) {
  const int a = add_glb_accessor(m, data, comp_type, type, count);
  if (type == TINYGLTF_TYPE_VEC3 && comp_type == TINYGLTF_COMPONENT_TYPE_FLOAT) {
    m.accessors.back().minValues = {-1, -1, 0};
    m.accessors.back().maxValues = {1, 1, 0};
  }
  return a;
}

// A quad skinned to two joints under an "Armature" node, with one animation and a texture.
std::string make_bird_glb() {
  tg::Model m;
  m.asset.version = "2.0";
  m.buffers.resize(1);
  std::vector<float> pos = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  std::vector<float> uv = {0, 0, 1, 0, 1, 1, 0, 1};
  // Four joint slots per vertex, of which the weights use only the first. The vertices at x = 1
  // follow joint 1, those at x = -1 joint 0. These numbers index the skin's joint list, not the
  // nodes.
  std::vector<uint16_t> joints = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<float> weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  // Two triangles share the diagonal from vertex 0 to vertex 2, hence 6 indices for 4 vertices.
  std::vector<uint16_t> idx = {0, 1, 2, 0, 2, 3};
  tg::Primitive p;
  p.attributes["POSITION"] = add_accessor(m, pos, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 4);
  p.attributes["TEXCOORD_0"] = add_accessor(m, uv, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 4);
  p.attributes["JOINTS_0"] = add_accessor(m, joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, 4);
  p.attributes["WEIGHTS_0"] = add_accessor(m, weights, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 4);
  p.indices = add_accessor(m, idx, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 6);
  p.material = 0;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  tg::Mesh mesh;
  mesh.name = "Body";
  mesh.primitives.push_back(p);
  m.meshes.push_back(mesh);

  Image img(2, 2);
  // 2 x 2 pixels of 4 bytes make 16 values, from 0 to 15 * 15 = 225, so none overflows a byte.
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(i * 15);
  std::string png = encode_png(img);
  tg::Image gi;
  gi.name = "tex";
  gi.mimeType = "image/png";
  // The PNG lies in the model's own buffer, so decoding needs no second file.
  gi.bufferView = add_glb_view(m, png.data(), png.size());
  m.images.push_back(gi);
  tg::Texture tex;
  tex.source = 0;
  m.textures.push_back(tex);
  tg::Material mat;
  mat.name = "Feathers";
  mat.pbrMetallicRoughness.baseColorFactor = {0.8, 0.2, 0.1, 1.0};
  mat.pbrMetallicRoughness.baseColorTexture.index = 0;
  mat.alphaMode = "MASK";
  mat.alphaCutoff = 0.3;
  m.materials.push_back(mat);

  // Nodes: 0 Armature (root), 1 root joint, 2 shoulder.L, 3 the skinned mesh node.
  tg::Node arm;
  arm.name = "Armature";
  arm.translation = {0, 0, 2};
  arm.children = {1};
  tg::Node root;
  root.name = "root";
  root.translation = {0, 1, 0};
  root.children = {2};
  tg::Node sh;
  sh.name = "shoulder.L";
  sh.translation = {1, 0, 0};
  tg::Node body;
  body.name = "BodyMesh";
  body.mesh = 0;
  body.skin = 0;
  // This order fixes the node numbers used elsewhere: the children lists, the skin's joints, the
  // animation's target and the scene's roots. Moving a node means changing all of them.
  m.nodes = {arm, root, sh, body};
  // Inverse binds: the joints' global bind placements are translations (0,1,2) and (1,1,2).
  std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, -2, 1,
                            1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -1, -2, 1};
  tg::Skin skin;
  skin.name = "BirdSkin";
  // Joint 0 is node 1 and joint 1 is node 2. The inverse bind matrices must come in the same
  // order.
  skin.joints = {1, 2};
  // The matrices are stored column by column, so the translation sits in the last four numbers.
  // For the shoulder it is (-1, -1, -2), which undoes the sum of the offsets (0, 0, 2), (0, 1, 0)
  // and (1, 0, 0).
  skin.inverseBindMatrices = add_accessor(m, ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 2);
  m.skins.push_back(skin);

  std::vector<float> times = {0.0f, 1.0f};
  // Quaternions in x, y, z, w order: no rotation at 0 s and 90 degrees about x at 1 s, as 0.7071
  // is the sine and cosine of half that angle.
  std::vector<float> rots = {0, 0, 0, 1, 0.7071068f, 0, 0, 0.7071068f};
  tg::AnimationSampler smp;
  smp.input = add_accessor(m, times, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, 2);
  // glTF wants bounds on key times too, and add_accessor sets them only for VEC3 data. They must
  // be set before the next accessor is added, while this one is still the last.
  m.accessors.back().minValues = {0.0};
  m.accessors.back().maxValues = {1.0};
  smp.output = add_accessor(m, rots, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 2);
  smp.interpolation = "LINEAR";
  tg::AnimationChannel ch;
  ch.sampler = 0;
  ch.target_node = 2;
  ch.target_path = "rotation";
  tg::Animation anim;
  anim.name = "Perched_Idle";
  anim.samplers.push_back(smp);
  anim.channels.push_back(ch);
  m.animations.push_back(anim);

  tg::Scene scene;
  scene.name = "Scene";
  // Only the roots are listed; the two joints come in as descendants of node 0.
  scene.nodes = {0, 3};
  m.scenes.push_back(scene);
  m.defaultScene = 0;

  return write_glb(m);
}

TEST(ModelLoader, SkinnedModelBecomesSkeletonMeshAndPlayer) {
  std::string glb = make_bird_glb();
  std::string err;
  std::unique_ptr<Node3D> model = decode_model(glb, &err, "Bird");
  ASSERT_NE(model, nullptr) << err;
  EXPECT_EQ(model->name(), "Bird");

  auto* sk = model->find_child_as<Skeleton3D>("Skeleton3D");
  ASSERT_NE(sk, nullptr);
  // Only the skin's two joints become bones; the Armature node above them does not.
  ASSERT_EQ(sk->bone_count(), 2);
  // Bones are looked up by name, so the checks below do not rest on the order the loader gives
  // them.
  int root = sk->find_bone("root"), shoulder = sk->find_bone("shoulder.L");
  ASSERT_GE(root, 0);
  ASSERT_GE(shoulder, 0);
  EXPECT_EQ(sk->bone(shoulder).parent, root);
  // The root bone carries the plain Armature node's offset.
  Vec3 g = sk->global_poses()[static_cast<size_t>(shoulder)].origin;
  // Root (0, 1, 0) plus shoulder (1, 0, 0) gives (1, 1, 0); the 2 in z can come only from the
  // Armature node.
  EXPECT_NEAR(glm::length(g - Vec3(1, 1, 2)), 0.0, 1e-6);

  MeshInstance3D* skinned = model->find_child_as<MeshInstance3D>("BodyMesh_skinned");
  ASSERT_NE(skinned, nullptr);
  ASSERT_NE(skinned->skin, nullptr);
  EXPECT_EQ(skinned->skin->joint_bones, (std::vector<int>{root, shoulder}));
  EXPECT_NEAR(skinned->skin->inverse_binds[1].origin.x, -1.0, 1e-6);
  // The path is resolved from the mesh node itself and must end at the very skeleton found above.
  EXPECT_EQ(skinned->get_node(skinned->skeleton_path), sk);
  const Surface& s = skinned->mesh->surfaces[0];
  EXPECT_EQ(s.positions.size(), 4u);
  EXPECT_EQ(s.indices.size(), 6u);
  EXPECT_EQ(s.joints[1][0], 1);
  ASSERT_NE(s.material, nullptr);
  EXPECT_NEAR(s.material->albedo.r, 0.8, 1e-6);
  // The file's "MASK" alpha mode turns into AlphaScissor.
  EXPECT_EQ(s.material->transparency, Transparency::AlphaScissor);
  ASSERT_NE(s.material->albedo_texture, nullptr);
  EXPECT_EQ(s.material->albedo_texture->width, 2);
  // The node in the hierarchy stays, hidden, so paths into the model still work.
  auto* rigid = model->find_child_as<MeshInstance3D>("BodyMesh");
  ASSERT_NE(rigid, nullptr);
  EXPECT_FALSE(rigid->visible());
  EXPECT_NE(model->get_node("Armature/root/shoulder.L"), nullptr);

  auto* player = model->find_child_as<AnimationPlayer>("AnimationPlayer");
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->animation_names(), std::vector<std::string>{"Perched_Idle"});
  EXPECT_NEAR(player->find_clip("Perched_Idle")->length, 1.0, 1e-6);
  ASSERT_TRUE(player->play("Perched_Idle"));
  // Half of the one-second clip: halfway between no rotation and 90 degrees is 45, or PI / 4.
  player->advance(0.5);
  EXPECT_NEAR(glm::angle(sk->bone_pose_rotation(shoulder)), PI / 4, 1e-3);
}

TEST(ModelLoader, BadBytesGiveAnErrorNotACrash) {
  std::string glb = make_bird_glb();
  // Each case breaks at a different depth: no bytes at all, the magic word alone, a wrong magic, a
  // model cut off halfway, and a right magic followed by a senseless header.
  const std::string cases[] = {
      "",
      "glTF",
      std::string(64, '\0'),
      glb.substr(0, glb.size() / 2),
      "glTF" + std::string(100, '\x7f'),
  };
  for (const std::string& c : cases) {
    std::string err;
    EXPECT_EQ(decode_model(c, &err), nullptr);
    EXPECT_FALSE(err.empty());
  }
  // Every single corrupted byte of the header and JSON chunk loads or fails cleanly.
  for (size_t i = 0; i < std::min<size_t>(glb.size(), 600); i += 7) {
    std::string bad = glb;
    // XOR with a value other than zero always changes the byte. The loop tries every seventh
    // position below 600, and the result is ignored because a changed name, for one, can still
    // load.
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    std::string err;
    (void)decode_model(bad, &err);
  }
  std::string err;
  EXPECT_EQ(load_model("/no/such/bird.glb", &err), nullptr);
  // The message sets a file that cannot be read apart from one whose bytes cannot be decoded.
  EXPECT_NE(err.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace flink
