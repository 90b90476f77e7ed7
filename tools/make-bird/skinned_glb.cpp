/*
 * Turns a rigged model into the bytes of a binary glTF file. The encoder first checks the bones,
 * then fills one tinygltf model in a fixed order: bone nodes, mesh primitives with their
 * materials, the mesh node, the skin, the animations and the scene. Bone nodes go in first, so a
 * bone's index serves unchanged as node index, skin joint index and animation target. Numeric data
 * goes through accessors, and their indices tie the parts together. Any failed check ends the work
 * with an empty string and a reason.
 */
#include "skinned_glb.h"

#include "engine/gltf_io.h"

#include <tiny_gltf.h>

#include <map>

namespace flink::birdmodel {
namespace tg = tinygltf;
namespace {

// Appends the floats as one accessor and returns its index. The data length must be a multiple of
// `comps`, since the element count is their quotient. Bounds are asked for positions and key
// times, where glTF requires them.
int add_floats(tg::Model& m, const std::vector<float>& data, int type, int comps, bool bounds, int target = 0) {
  int a = add_glb_accessor(m, data, TINYGLTF_COMPONENT_TYPE_FLOAT, type, data.size() / static_cast<size_t>(comps), target);
  if (bounds && !data.empty()) {
    std::vector<double> lo(static_cast<size_t>(comps), 1e30), hi(static_cast<size_t>(comps), -1e30);
    for (size_t i = 0; i < data.size(); ++i) {
      // The values are interleaved, so the remainder picks the component: with three components,
      // value 7 is the y of the third element.
      size_t c = i % static_cast<size_t>(comps);
      lo[c] = std::min(lo[c], static_cast<double>(data[i]));
      hi[c] = std::max(hi[c], static_cast<double>(data[i]));
    }
    m.accessors.back().minValues = lo;
    m.accessors.back().maxValues = hi;
  }
  return a;
}

std::vector<double> vec(const Vec3& v) { return {v.x, v.y, v.z}; }
// glTF stores quaternions as x, y, z, w, while the Quat constructor takes w first; the identity
// {1, 0, 0, 0} is written as 0, 0, 0, 1.
std::vector<double> quat(const Quat& q) { return {q.x, q.y, q.z, q.w}; }

}  // namespace

// Walks from the bone up to its root, putting each parent's placement on the left: for a head
// under a neck the result is neck * head. The walk ends because parents have smaller indices than
// their children, which encode_rigged_glb checks before it calls this.
Transform bone_global(const RiggedModel& model, int bone) {
  Transform t;
  for (int b = bone; b >= 0; b = model.bones[static_cast<size_t>(b)].parent) {
    const ModelBone& mb = model.bones[static_cast<size_t>(b)];
    t = Transform(basis_from_quat(mb.rotation), mb.position) * t;
  }
  return t;
}

std::string encode_rigged_glb(const RiggedModel& model, std::string* error) {
  // Lets every check report and return in one step; callers that pass no `error` still get the
  // empty string.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (model.bones.empty() || model.surfaces.empty()) return fail("a rigged model needs bones and surfaces");
  std::map<std::string, int> bone_of;
  for (size_t i = 0; i < model.bones.size(); ++i) {
    const ModelBone& b = model.bones[i];
    if (b.name.empty() || bone_of.count(b.name)) return fail("bones need distinct names");
    // Also catches a bone that names itself as its parent. A root's -1 passes for every index.
    if (b.parent >= static_cast<int>(i)) return fail("bone " + b.name + " comes before its parent");
    bone_of[b.name] = static_cast<int>(i);
  }

  tg::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "flink-make-bird";
  m.buffers.resize(1);

  // Nodes: the bones first (node index = bone index), then the mesh node.
  for (const ModelBone& b : model.bones) {
    tg::Node n;
    n.name = b.name;
    n.translation = vec(b.position);
    n.rotation = quat(glm::normalize(b.rotation));
    m.nodes.push_back(n);
  }
  // glTF links nodes from parent to child, the reverse of the model's parent indices, so each bone
  // is entered in its parent's list.
  for (size_t i = 0; i < model.bones.size(); ++i)
    if (model.bones[i].parent >= 0) m.nodes[static_cast<size_t>(model.bones[i].parent)].children.push_back(static_cast<int>(i));

  tg::Mesh mesh;
  mesh.name = model.mesh_name;
  for (size_t si = 0; si < model.surfaces.size(); ++si) {
    const Surface& s = model.surfaces[si];
    const size_t nv = s.positions.size();
    if (nv == 0 || s.normals.size() != nv || s.joints.size() != nv || s.weights.size() != nv || s.indices.empty())
      return fail("surface " + std::to_string(si) + " lacks normals, joints, weights or indices");
    std::vector<float> pos, nrm, col, wts;
    std::vector<uint16_t> jts;
    for (size_t i = 0; i < nv; ++i) {
      pos.insert(pos.end(), {s.positions[i].x, s.positions[i].y, s.positions[i].z});
      nrm.insert(nrm.end(), {s.normals[i].x, s.normals[i].y, s.normals[i].z});
      // Without one colour per vertex the surface gets white, which leaves the material's base
      // colour unchanged when the two are multiplied.
      glm::vec4 c = s.colors.size() == nv ? s.colors[i] : glm::vec4(1.0f);
      col.insert(col.end(), {c.x, c.y, c.z, c.w});
      for (int k = 0; k < 4; ++k) {
        // All four slots are checked, even those with zero weight, so unused ones must name an
        // existing bone too; 0 will do.
        if (s.joints[i][k] >= model.bones.size()) return fail("a vertex names a missing bone");
        jts.push_back(s.joints[i][k]);
        wts.push_back(s.weights[i][k]);
      }
    }
    tg::Primitive p;
    p.attributes["POSITION"] = add_floats(m, pos, TINYGLTF_TYPE_VEC3, 3, true, TINYGLTF_TARGET_ARRAY_BUFFER);
    p.attributes["NORMAL"] = add_floats(m, nrm, TINYGLTF_TYPE_VEC3, 3, false, TINYGLTF_TARGET_ARRAY_BUFFER);
    p.attributes["COLOR_0"] = add_floats(m, col, TINYGLTF_TYPE_VEC4, 4, false, TINYGLTF_TARGET_ARRAY_BUFFER);
    p.attributes["JOINTS_0"] = add_glb_accessor(m, jts, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, nv,
                                            TINYGLTF_TARGET_ARRAY_BUFFER);
    p.attributes["WEIGHTS_0"] = add_floats(m, wts, TINYGLTF_TYPE_VEC4, 4, false, TINYGLTF_TARGET_ARRAY_BUFFER);
    p.indices = add_glb_accessor(m, s.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, s.indices.size(),
                             TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    p.mode = TINYGLTF_MODE_TRIANGLES;

    // A surface without a material is written with the values of a default Material, so each
    // primitive has a material of its own at the surface's index.
    Material mat = s.material ? *s.material : Material{};
    tg::Material gm;
    gm.name = "material_" + std::to_string(si);
    gm.pbrMetallicRoughness.baseColorFactor = {mat.albedo.r, mat.albedo.g, mat.albedo.b, mat.albedo.a};
    gm.pbrMetallicRoughness.roughnessFactor = mat.roughness;
    gm.pbrMetallicRoughness.metallicFactor = mat.metallic;
    // Only disabled culling makes the material double-sided; any other cull mode is written as
    // single-sided.
    gm.doubleSided = mat.cull == CullMode::Disabled;
    m.materials.push_back(gm);
    p.material = static_cast<int>(m.materials.size()) - 1;
    mesh.primitives.push_back(p);
  }
  m.meshes.push_back(mesh);

  tg::Node mesh_node;
  mesh_node.name = model.mesh_name;
  mesh_node.mesh = 0;
  mesh_node.skin = 0;
  m.nodes.push_back(mesh_node);
  const int mesh_node_index = static_cast<int>(m.nodes.size()) - 1;

  tg::Skin skin;
  skin.name = model.mesh_name + "_skin";
  std::vector<float> ibm;
  for (size_t i = 0; i < model.bones.size(); ++i) {
    skin.joints.push_back(static_cast<int>(i));
    // The inverse bind matrix takes a vertex from model space into the bone's own space: for an
    // unturned root at (0, 2, 0) it moves by (0, -2, 0). At rest it cancels the bone's placement,
    // so the mesh appears as it was modelled.
    Transform inv = bone_global(model, static_cast<int>(i)).affine_inverse();
    // glTF matrices are stored column by column: three basis columns ending in 0, then the origin
    // ending in 1.
    for (int c = 0; c < 3; ++c)
      ibm.insert(ibm.end(), {static_cast<float>(inv.basis[c].x), static_cast<float>(inv.basis[c].y),
                             static_cast<float>(inv.basis[c].z), 0.0f});
    ibm.insert(ibm.end(), {static_cast<float>(inv.origin.x), static_cast<float>(inv.origin.y),
                           static_cast<float>(inv.origin.z), 1.0f});
  }
  skin.inverseBindMatrices = add_floats(m, ibm, TINYGLTF_TYPE_MAT4, 16, false);
  for (size_t i = 0; i < model.bones.size(); ++i)
    if (model.bones[i].parent < 0) skin.skeleton = static_cast<int>(i);
  m.skins.push_back(skin);

  for (const AnimationClip& clip : model.clips) {
    tg::Animation anim;
    anim.name = clip.name;
    for (const AnimationTrack& tr : clip.tracks) {
      // Tracks name their bones, and the map turns that name into the node index the channel
      // targets.
      auto b = bone_of.find(tr.bone);
      if (b == bone_of.end()) return fail("clip " + clip.name + " moves a missing bone " + tr.bone);
      std::vector<float> times(tr.times.begin(), tr.times.end());
      std::vector<float> vals;
      if (tr.path == TrackPath::Rotation) {
        if (tr.rotations.size() != tr.times.size()) return fail("clip " + clip.name + ": keys and times differ");
        for (const Quat& q : tr.rotations) {
          // Keys are normalized because glTF expects unit quaternions for rotations.
          Quat n = glm::normalize(q);
          vals.insert(vals.end(), {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z),
                                   static_cast<float>(n.w)});
        }
      } else {
        if (tr.vectors.size() != tr.times.size()) return fail("clip " + clip.name + ": keys and times differ");
        for (const Vec3& v : tr.vectors)
          vals.insert(vals.end(), {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
      }
      tg::AnimationSampler smp;
      // Every track gets its own sampler with its own key times, so tracks of one clip may have
      // different numbers of keys.
      smp.input = add_floats(m, times, TINYGLTF_TYPE_SCALAR, 1, true);
      smp.output = add_floats(m, vals, tr.path == TrackPath::Rotation ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3,
                              tr.path == TrackPath::Rotation ? 4 : 3, false);
      smp.interpolation = tr.interp == TrackInterp::Step ? "STEP" : "LINEAR";
      anim.samplers.push_back(smp);
      tg::AnimationChannel ch;
      // Sampler indices count within this animation, so they start again at 0 for each clip.
      ch.sampler = static_cast<int>(anim.samplers.size()) - 1;
      ch.target_node = b->second;
      ch.target_path = tr.path == TrackPath::Rotation ? "rotation" : tr.path == TrackPath::Position ? "translation" : "scale";
      anim.channels.push_back(ch);
    }
    m.animations.push_back(anim);
  }

  tg::Scene scene;
  scene.name = "Scene";
  // Only root bones are listed, as the others are reached through their parents. The mesh node
  // stands beside them as a root of its own.
  for (size_t i = 0; i < model.bones.size(); ++i)
    if (model.bones[i].parent < 0) scene.nodes.push_back(static_cast<int>(i));
  scene.nodes.push_back(mesh_node_index);
  m.scenes.push_back(scene);
  m.defaultScene = 0;

  return write_glb(m, error);
}

}  // namespace flink::birdmodel
