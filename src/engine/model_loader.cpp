/*
 * Turns glTF bytes into a node subtree and copies such subtrees. decode_model parses the bytes and
 * hands the model to Builder, which checks the hierarchy, converts images, materials and meshes in
 * that order, nests the plain nodes, then adds skeletons, skinned meshes and an animation player
 * under the root. Accessor reads go through _floats, which notes the first failure in _fault;
 * build tests it after the meshes and again at the end, so a bad accessor gives null and not a
 * partial model. ModelCache keeps one master per path and hands out clones of it.
 */
#include "engine/model_loader.h"

#include "engine/animation_player.h"
#include "engine/gltf_accessor.h"
#include "engine/gltf_io.h"
#include "core/log.h"
#include "core/platform.h"
#include "engine/skeleton.h"
#include "engine/visual_nodes.h"

#include <tiny_gltf.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace flink {
namespace tg = tinygltf;
namespace {

// A full 16-value matrix takes precedence over separate translation, rotation and scale. glTF
// stores it column by column, so 0-2, 4-6 and 8-10 are the axes and 12-14 the origin; the bottom
// row (3, 7, 11, 15) is not read.
Transform node_transform(const tg::Node& n) {
  if (n.matrix.size() == 16) {
    const std::vector<double>& mm = n.matrix;
    Basis b(Vec3(mm[0], mm[1], mm[2]), Vec3(mm[4], mm[5], mm[6]), Vec3(mm[8], mm[9], mm[10]));
    return {b, Vec3(mm[12], mm[13], mm[14])};
  }
  Vec3 t = n.translation.size() == 3 ? Vec3(n.translation[0], n.translation[1], n.translation[2]) : Vec3(0.0);
  // glTF writes quaternions as x, y, z, w, while Quat takes w first.
  Quat r = n.rotation.size() == 4 ? Quat(n.rotation[3], n.rotation[0], n.rotation[1], n.rotation[2]) : Quat(1, 0, 0, 0);
  Vec3 s = n.scale.size() == 3 ? Vec3(n.scale[0], n.scale[1], n.scale[2]) : Vec3(1.0);
  // Normalizing a zero-length quaternion would divide by zero, so it becomes the identity first.
  if (glm::length(r) < 1e-12) r = Quat(1, 0, 0, 0);
  Basis rb = basis_from_quat(glm::normalize(r));
  // Scaling the rotated axes one by one gives rotation * scale: a point is scaled along the node's
  // own axes before it is turned.
  return {Basis(rb[0] * s.x, rb[1] * s.y, rb[2] * s.z), t};
}

// Holds the state of one build() call. The image, material and mesh tables use the glTF indices,
// so an entry that could not be converted stays as a null slot and later indices still match.
class Builder {
 public:
  explicit Builder(const tg::Model& m) : _m(m) {}

  std::unique_ptr<Node3D> build(const std::string& root_name, std::string& err) {
    size_t nn = _m.nodes.size();
    _parent.assign(nn, -1);
    for (size_t i = 0; i < nn; ++i) {
      for (int c : _m.nodes[i].children) {
        // A node may have only one parent, so a child listed twice is refused along with
        // out-of-range indices and self-references. This also lets every later loop index by child
        // without checking again.
        if (c < 0 || static_cast<size_t>(c) >= nn || _parent[static_cast<size_t>(c)] != -1 || c == static_cast<int>(i)) {
          err = "malformed node hierarchy";
          return nullptr;
        }
        _parent[static_cast<size_t>(c)] = static_cast<int>(i);
      }
    }
    // Cycles would recurse forever: every node must reach a root.
    for (size_t i = 0; i < nn; ++i) {
      int steps = 0;
      // A valid chain visits at most nn nodes. With two nodes that are each other's child, the
      // loop above finds nothing wrong, but this walk alternates between them until its fourth
      // step passes the limit of 3.
      for (int p = static_cast<int>(i); p != -1; p = _parent[static_cast<size_t>(p)])
        if (++steps > static_cast<int>(nn) + 1) {
          err = "malformed node hierarchy";
          return nullptr;
        }
    }
    _images.resize(_m.images.size());
    for (size_t i = 0; i < _m.images.size(); ++i) {
      const tg::Image& gi = _m.images[i];
      // Only 8-bit RGBA data of exactly the expected size is taken. Any other image leaves its
      // slot null, and materials that use it end up without a texture.
      if (gi.component == 4 && gi.bits == 8 && gi.width > 0 && gi.height > 0 &&
          gi.image.size() == static_cast<size_t>(gi.width) * gi.height * 4) {
        auto img = std::make_shared<Image>(gi.width, gi.height);
        img->rgba = gi.image;
        _images[i] = img;
      }
    }
    // The order matters: material() looks up _images, and mesh() looks up _materials.
    _materials.resize(_m.materials.size());
    for (size_t i = 0; i < _m.materials.size(); ++i) _materials[i] = material(_m.materials[i]);
    _meshes.resize(_m.meshes.size());
    for (size_t i = 0; i < _m.meshes.size(); ++i) _meshes[i] = mesh(_m.meshes[i]);
    // A null mesh alone is no error, since its nodes simply become plain Node3Ds; only a recorded
    // accessor fault stops the build.
    if (!_fault.empty()) {
      err = _fault;
      return nullptr;
    }

    auto root = std::make_unique<Node3D>(root_name);
    std::vector<int> roots;
    // Takes the default scene if its index is valid, else the first scene. With no scenes at all,
    // -1 makes every parentless node a root.
    int scene = _m.defaultScene >= 0 && _m.defaultScene < static_cast<int>(_m.scenes.size()) ? _m.defaultScene
                : _m.scenes.empty() ? -1 : 0;
    if (scene >= 0) {
      // Scene entries that have a parent are dropped, because add_node reaches them through that
      // parent and would otherwise add them twice.
      for (int r : _m.scenes[static_cast<size_t>(scene)].nodes)
        if (r >= 0 && static_cast<size_t>(r) < nn && _parent[static_cast<size_t>(r)] == -1) roots.push_back(r);
    } else {
      for (size_t i = 0; i < nn; ++i)
        if (_parent[i] == -1) roots.push_back(static_cast<int>(i));
    }
    // Must run before the skeletons are built: add_node fills _global and _rigid_of, which the
    // steps below read.
    _global.assign(nn, Transform());
    for (int r : roots) add_node(*root, r, Transform());

    // Skeletons, one per skin.
    std::vector<Skeleton3D*> skeletons;
    std::vector<std::map<int, int>> joint_bone(_m.skins.size());  // node -> bone
    for (size_t s = 0; s < _m.skins.size(); ++s) {
      std::string name = s == 0 ? "Skeleton3D" : "Skeleton3D_" + std::to_string(s + 1);
      auto* sk = root->emplace_child<Skeleton3D>(name);
      skeletons.push_back(sk);
      const tg::Skin& skin = _m.skins[s];
      // The set drops repeated joints and gives a fixed visiting order by node index; invalid
      // indices are left out and become bone -1 in the Skin below.
      std::set<int> joints;
      for (int j : skin.joints)
        if (j >= 0 && static_cast<size_t>(j) < nn) joints.insert(j);
      // Parents before children: add a joint after its nearest joint ancestor.
      std::function<int(int)> add = [&](int j) -> int {
        // A joint may already have been added as another's ancestor. If joint 5 is the parent of
        // joint 2, add(2) first makes 5 bone 0 and 2 bone 1, and the later add(5) just returns 0.
        auto f = joint_bone[s].find(j);
        if (f != joint_bone[s].end()) return f->second;
        int pj = _parent[static_cast<size_t>(j)];
        while (pj != -1 && !joints.count(pj)) pj = _parent[static_cast<size_t>(pj)];
        int pb = pj == -1 ? -1 : add(pj);
        // A root joint keeps the placement of the plain nodes above it.
        Transform rest = node_transform(_m.nodes[static_cast<size_t>(j)]);
        if (pj == -1) rest = parent_global(j) * rest;
        else {
          // Plain nodes between two joints get no bone, so their transforms are folded into the
          // child's rest. The walk goes upward and multiplies on the left: for joint A > X > Y >
          // joint B it yields Y, then X * Y, and the rest becomes X * Y * B.
          Transform between;
          for (int p = _parent[static_cast<size_t>(j)]; p != pj; p = _parent[static_cast<size_t>(p)])
            between = node_transform(_m.nodes[static_cast<size_t>(p)]) * between;
          rest = between * rest;
        }
        int b = sk->add_bone(node_name(j), pb, rest);
        joint_bone[s][j] = b;
        return b;
      };
      for (int j : joints) add(j);
    }
    // Skinned meshes follow their skeleton; their own placement does not count.
    for (size_t i = 0; i < nn; ++i) {
      const tg::Node& n = _m.nodes[i];
      if (n.skin < 0 || n.mesh < 0 || static_cast<size_t>(n.skin) >= _m.skins.size() ||
          static_cast<size_t>(n.mesh) >= _meshes.size() || !_meshes[static_cast<size_t>(n.mesh)])
        continue;
      const tg::Skin& skin = _m.skins[static_cast<size_t>(n.skin)];
      auto sk = std::make_shared<Skin>();
      std::vector<float> ibm = skin.inverseBindMatrices >= 0 ? _floats(skin.inverseBindMatrices, 16) : std::vector<float>();
      for (size_t j = 0; j < skin.joints.size(); ++j) {
        auto f = joint_bone[static_cast<size_t>(n.skin)].find(skin.joints[j]);
        // One entry is pushed per listed joint, even when it has no bone, because vertices refer
        // to joints by their position in this list. Skipping one would shift the rest.
        sk->joint_bones.push_back(f == joint_bone[static_cast<size_t>(n.skin)].end() ? -1 : f->second);
        Transform ib;
        // Joint j uses floats j * 16 to j * 16 + 15. Without enough data the default Transform is
        // kept, so inverse_binds stays as long as joint_bones.
        if (ibm.size() >= (j + 1) * 16) {
          const float* m = &ibm[j * 16];
          ib = Transform(Basis(Vec3(m[0], m[1], m[2]), Vec3(m[4], m[5], m[6]), Vec3(m[8], m[9], m[10])),
                         Vec3(m[12], m[13], m[14]));
        }
        sk->inverse_binds.push_back(ib);
      }
      auto* mi = root->emplace_child<MeshInstance3D>(node_name(static_cast<int>(i)) + "_skinned",
                                                     _meshes[static_cast<size_t>(n.mesh)]);
      mi->skin = sk;
      // The mesh instance and the skeleton are both children of the root, so the path goes up once
      // and down by name.
      mi->skeleton_path = "../" + skeletons[static_cast<size_t>(n.skin)]->name();
      // add_node already made an unskinned instance for this node; hiding it keeps the mesh from
      // showing twice. The entry is null if the node lies outside the chosen scene.
      if (MeshInstance3D* rigid = _rigid_of[i]) rigid->set_visible(false);
    }
    // Animations of the first skin's joints.
    if (!_m.animations.empty() && !skeletons.empty()) {
      auto* player = root->emplace_child<AnimationPlayer>("AnimationPlayer");
      // Matches the name given to skin 0 above; changing one without the other breaks the lookup.
      player->skeleton_path = "../Skeleton3D";
      for (size_t a = 0; a < _m.animations.size(); ++a) {
        AnimationClip clip = animation(_m.animations[a], joint_bone[0], *skeletons[0]);
        // The number is the animation's place in the file, so clips dropped for having no tracks
        // still use up theirs: if animation 0 is dropped, an unnamed second one is animation_1.
        if (clip.name.empty()) clip.name = "animation_" + std::to_string(a);
        if (!clip.tracks.empty()) player->add_clip(std::move(clip));
      }
    }
    // Inverse bind matrices and animation data are read after the first check, so faults found
    // there surface here, and the finished tree is destroyed on return.
    if (!_fault.empty()) {
      err = _fault;
      return nullptr;
    }
    return root;
  }

 private:
  std::string node_name(int i) const {
    const std::string& n = _m.nodes[static_cast<size_t>(i)].name;
    return n.empty() ? "node_" + std::to_string(i) : n;
  }

  Transform parent_global(int j) const {
    int p = _parent[static_cast<size_t>(j)];
    return p == -1 ? Transform() : _global[static_cast<size_t>(p)];
  }

  void add_node(Node3D& parent, int i, const Transform& parent_g) {
    const tg::Node& n = _m.nodes[static_cast<size_t>(i)];
    Transform local = node_transform(n);
    // Stored before the recursion, since the children are placed relative to it.
    _global[static_cast<size_t>(i)] = parent_g * local;
    std::unique_ptr<Node3D> node;
    if (n.mesh >= 0 && static_cast<size_t>(n.mesh) < _meshes.size() && _meshes[static_cast<size_t>(n.mesh)]) {
      auto mi = std::make_unique<MeshInstance3D>(node_name(i), _meshes[static_cast<size_t>(n.mesh)]);
      // Taken before the move; the pointer stays valid because only ownership moves, not the
      // object.
      _rigid_of[static_cast<size_t>(i)] = mi.get();
      node = std::move(mi);
    } else {
      node = std::make_unique<Node3D>(node_name(i));
    }
    node->set_transform(local);
    Node3D* raw = parent.add(std::move(node));
    for (int c : n.children) add_node(*raw, c, _global[static_cast<size_t>(i)]);
  }

  MaterialPtr material(const tg::Material& gm) {
    auto m = std::make_shared<Material>();
    const auto& pbr = gm.pbrMetallicRoughness;
    if (pbr.baseColorFactor.size() == 4)
      m->albedo = {static_cast<float>(pbr.baseColorFactor[0]), static_cast<float>(pbr.baseColorFactor[1]),
                   static_cast<float>(pbr.baseColorFactor[2]), static_cast<float>(pbr.baseColorFactor[3])};
    int tex = pbr.baseColorTexture.index;
    if (tex >= 0 && static_cast<size_t>(tex) < _m.textures.size()) {
      // A glTF texture is only a link to an image, so two indices are followed and each is
      // range-checked; a bad one leaves the material untextured.
      int src = _m.textures[static_cast<size_t>(tex)].source;
      if (src >= 0 && static_cast<size_t>(src) < _images.size()) m->albedo_texture = _images[static_cast<size_t>(src)];
    }
    m->metallic = pbr.metallicFactor;
    m->roughness = pbr.roughnessFactor;
    if (gm.alphaMode == "MASK") {
      m->transparency = Transparency::AlphaScissor;
      m->alpha_scissor = gm.alphaCutoff;
    } else if (gm.alphaMode == "BLEND") {
      m->transparency = Transparency::AlphaBlend;
    }
    if (gm.doubleSided) m->cull = CullMode::Disabled;
    if (gm.emissiveFactor.size() == 3 && (gm.emissiveFactor[0] > 0 || gm.emissiveFactor[1] > 0 || gm.emissiveFactor[2] > 0)) {
      m->emission = {static_cast<float>(gm.emissiveFactor[0]), static_cast<float>(gm.emissiveFactor[1]),
                     static_cast<float>(gm.emissiveFactor[2]), 1};
      // The energy defaults to 0 in Material, so it is raised together with the colour.
      m->emission_energy = 1.0;
    }
    if (gm.extensions.count("KHR_materials_unlit")) m->unshaded = true;
    return m;
  }

  // Each triangle primitive becomes one surface. Normals, UVs, colours and skin data are taken
  // only when their count matches the positions, so every filled array can be indexed by vertex.
  // Returns null if no primitive is usable.
  MeshPtr mesh(const tg::Mesh& gm) {
    auto mesh = std::make_shared<Mesh>();
    for (const tg::Primitive& p : gm.primitives) {
      // A mode of -1 means the file gave none, which glTF defines as triangles.
      if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES) continue;
      auto attr = [&](const char* name) {
        auto it = p.attributes.find(name);
        return it == p.attributes.end() ? -1 : it->second;
      };
      std::vector<float> pos = _floats(attr("POSITION"), 3);
      if (pos.empty()) continue;
      size_t nv = pos.size() / 3;
      Surface s;
      s.positions.resize(nv);
      // Relies on glm::vec3 being three tightly packed floats.
      std::memcpy(s.positions.data(), pos.data(), pos.size() * sizeof(float));
      std::vector<float> nrm = _floats(attr("NORMAL"), 3);
      if (nrm.size() == nv * 3) {
        s.normals.resize(nv);
        std::memcpy(s.normals.data(), nrm.data(), nrm.size() * sizeof(float));
      }
      std::vector<float> uv = _floats(attr("TEXCOORD_0"), 2);
      if (uv.size() == nv * 2) {
        s.uvs.resize(nv);
        std::memcpy(s.uvs.data(), uv.data(), uv.size() * sizeof(float));
      }
      int ci = attr("COLOR_0");
      if (ci >= 0 && static_cast<size_t>(ci) < _m.accessors.size()) {
        bool rgba = _m.accessors[static_cast<size_t>(ci)].type == TINYGLTF_TYPE_VEC4;
        std::vector<float> col = _floats(ci, rgba ? 4 : 3);
        if (col.size() == nv * (rgba ? 4 : 3)) {
          s.colors.resize(nv);
          for (size_t i = 0; i < nv; ++i)
            s.colors[i] = rgba ? glm::vec4(col[i * 4], col[i * 4 + 1], col[i * 4 + 2], col[i * 4 + 3])
                               : glm::vec4(col[i * 3], col[i * 3 + 1], col[i * 3 + 2], 1.0f);
        }
      }
      std::vector<float> joints = _floats(attr("JOINTS_0"), 4);
      std::vector<float> weights = _floats(attr("WEIGHTS_0"), 4);
      // Joints and weights are of use only together, so either both are filled or neither.
      if (joints.size() == nv * 4 && weights.size() == nv * 4) {
        s.joints.resize(nv);
        s.weights.resize(nv);
        for (size_t i = 0; i < nv; ++i) {
          for (int k = 0; k < 4; ++k) {
            float j = joints[i * 4 + static_cast<size_t>(k)];
            // The range test comes before the cast because converting an out-of-range float to an
            // integer is undefined. Negative values, NaN and anything from 65535 up become joint
            // 0.
            s.joints[i][k] = static_cast<uint16_t>(j >= 0 && j < 65535 ? j : 0);
            s.weights[i][k] = weights[i * 4 + static_cast<size_t>(k)];
          }
        }
      }
      if (p.indices >= 0) {
        std::vector<float> idx = _floats(p.indices, 1);
        // Empty indices in a Surface mean a plain triangle list, so a primitive whose index data
        // is missing must be skipped, not stored without indices.
        if (idx.empty()) continue;
        s.indices.reserve(idx.size());
        for (float f : idx) {
          // One bad index discards the whole primitive: with 4 vertices, 3 is accepted and 4
          // clears the list, which the check after the loop then skips.
          if (f < 0 || f >= static_cast<float>(nv)) {
            s.indices.clear();
            break;
          }
          s.indices.push_back(static_cast<uint32_t>(f));
        }
        if (s.indices.empty()) continue;
      }
      if (p.material >= 0 && static_cast<size_t>(p.material) < _materials.size()) s.material = _materials[static_cast<size_t>(p.material)];
      else s.material = std::make_shared<Material>();
      if (!s.colors.empty() && s.material) {
        // Vertex colours take part only where this primitive has them.
        auto m = std::make_shared<Material>(*s.material);
        m->vertex_color = true;
        s.material = m;
      }
      mesh->surfaces.push_back(std::move(s));
    }
    if (mesh->surfaces.empty()) return nullptr;
    return mesh;
  }

  AnimationClip animation(const tg::Animation& ga, const std::map<int, int>& joint_bone, const Skeleton3D& sk) {
    AnimationClip clip;
    clip.name = ga.name;
    for (const tg::AnimationChannel& ch : ga.channels) {
      auto jb = joint_bone.find(ch.target_node);
      // Channels that move a node which is not a joint of the given skeleton are ignored.
      if (jb == joint_bone.end()) continue;
      if (ch.sampler < 0 || static_cast<size_t>(ch.sampler) >= ga.samplers.size()) continue;
      const tg::AnimationSampler& sm = ga.samplers[static_cast<size_t>(ch.sampler)];
      AnimationTrack tr;
      tr.bone = sk.bone(jb->second).name;
      int comps;
      if (ch.target_path == "translation") tr.path = TrackPath::Position, comps = 3;
      else if (ch.target_path == "rotation") tr.path = TrackPath::Rotation, comps = 4;
      else if (ch.target_path == "scale") tr.path = TrackPath::Scale, comps = 3;
      else continue;
      // Cubic splines are played as linear: the loop below picks out their key values and leaves
      // the tangents.
      tr.interp = sm.interpolation == "STEP" ? TrackInterp::Step : TrackInterp::Linear;
      std::vector<float> times = _floats(sm.input, 1);
      std::vector<float> vals = _floats(sm.output, comps);
      bool cubic = sm.interpolation == "CUBICSPLINE";
      size_t per = cubic ? 3 : 1;  // cubic keys carry in- and out-tangents around each value
      // The exact size check keeps the pointer arithmetic below in range: 10 cubic rotation keys
      // need 10 * 3 * 4 = 120 floats.
      if (times.empty() || vals.size() != times.size() * per * static_cast<size_t>(comps)) continue;
      bool ascending = true;
      for (size_t i = 1; i < times.size(); ++i)
        if (times[i] < times[i - 1]) ascending = false;
      // Equal neighbouring times pass; only a step backwards drops the track. The length below
      // counts on the last key being the latest.
      if (!ascending) continue;
      for (size_t i = 0; i < times.size(); ++i) {
        tr.times.push_back(times[i]);
        // Skips the in-tangent of cubic keys. For rotation key 2 the value starts at (2 * 3 + 1) *
        // 4 = 28 when cubic, and at 2 * 4 = 8 otherwise.
        const float* v = &vals[(i * per + (cubic ? 1 : 0)) * static_cast<size_t>(comps)];
        if (tr.path == TrackPath::Rotation) {
          Quat q(v[3], v[0], v[1], v[2]);
          tr.rotations.push_back(glm::length(q) > 1e-9 ? glm::normalize(q) : Quat(1, 0, 0, 0));
        } else {
          tr.vectors.push_back(Vec3(v[0], v[1], v[2]));
        }
      }
      // The clip lasts as long as its longest track.
      clip.length = std::max(clip.length, tr.times.back());
      clip.tracks.push_back(std::move(tr));
    }
    return clip;
  }

  // Accessor `index` as `comps` floats per element. Empty when the index is -1 (nothing
  // there) or the accessor holds nothing; a bad accessor also notes the file's first fault.
  std::vector<float> _floats(int index, int comps) {
    std::vector<float> out;
    if (index < 0) return out;
    size_t count = 0;
    std::string why;
    if (!read_gltf_accessor(_m, index, GltfRows{comps, 0.0, comps, 16}, out, count, why)) {
      // Callers carry on with an empty result, so later faults may follow; the first is kept as
      // the one to report.
      if (_fault.empty()) _fault = strfmt("accessor %d: %s", index, why.c_str());
      out.clear();
    }
    return out;
  }

  // Held by reference, so the model must outlive the Builder.
  const tg::Model& _m;
  std::string _fault;  // the first bad accessor met
  // Parent index by node, -1 for roots.
  std::vector<int> _parent;
  std::vector<Transform> _global;
  std::vector<std::shared_ptr<const Image>> _images;
  std::vector<MaterialPtr> _materials;
  std::vector<MeshPtr> _meshes;
  // Node index to the unskinned instance made for it; the node tree owns these.
  std::map<size_t, MeshInstance3D*> _rigid_of;
};

}  // namespace

// The error string is written only on failure, and a null pointer for it is allowed.
std::unique_ptr<Node3D> decode_model(std::string_view bytes, std::string* error, const std::string& root_name) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Node3D> {
    if (error) *error = why;
    return nullptr;
  };
  tg::Model model;
  std::string why;
  if (!parse_glb(bytes, model, why)) return fail(why);
  Builder b(model);
  std::unique_ptr<Node3D> root = b.build(root_name, why);
  if (!root) return fail(why);
  return root;
}

std::unique_ptr<Node3D> load_model(const std::string& path, std::string* error, const std::string& root_name) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  return decode_model(*bytes, error, root_name);
}

namespace {

// Copies a node and, through recursion, everything below it. MeshInstance3D must be tested before
// Node3D, because it would match that as well and lose its mesh. Node types not named here come
// out as a plain Node3D or Node.
std::unique_ptr<Node> clone_node(const Node& src) {
  std::unique_ptr<Node> out;
  if (const auto* mi = dynamic_cast<const MeshInstance3D*>(&src)) {
    auto m = std::make_unique<MeshInstance3D>(mi->name(), mi->mesh);
    m->material_override = mi->material_override;
    m->material_overlay = mi->material_overlay;
    m->cast_shadow = mi->cast_shadow;
    m->skin = mi->skin;
    m->skeleton_path = mi->skeleton_path;
    out = std::move(m);
  } else if (const auto* sk = dynamic_cast<const Skeleton3D*>(&src)) {
    auto k = std::make_unique<Skeleton3D>(sk->name());
    // Bones are added in their old order, so parent indices and the index i used for the poses
    // stay valid.
    for (int i = 0; i < sk->bone_count(); ++i) {
      const Bone& b = sk->bone(i);
      k->add_bone(b.name, b.parent, b.rest);
      k->set_bone_pose_position(i, b.pose_position);
      k->set_bone_pose_rotation(i, b.pose_rotation);
      k->set_bone_pose_scale(i, b.pose_scale);
    }
    out = std::move(k);
  } else if (const auto* ap = dynamic_cast<const AnimationPlayer*>(&src)) {
    auto p = std::make_unique<AnimationPlayer>(ap->name());
    p->skeleton_path = ap->skeleton_path;
    p->speed_scale = ap->speed_scale;
    for (const std::string& name : ap->animation_names()) p->add_clip(*ap->find_clip(name));
    out = std::move(p);
  } else if (dynamic_cast<const Node3D*>(&src)) {
    out = std::make_unique<Node3D>(src.name());
  } else {
    out = std::make_unique<Node>(src.name());
  }
  if (const auto* s3 = dynamic_cast<const Node3D*>(&src)) {
    auto* o3 = static_cast<Node3D*>(out.get());
    o3->set_transform(s3->transform());
    // Visibility has to be copied too, or the hidden unskinned instances would appear in clones.
    o3->set_visible(s3->visible());
  }
  for (const std::string& g : src.groups()) out->add_to_group(g);
  for (const auto& c : src.children()) out->add_child(clone_node(*c));
  return out;
}

}  // namespace

std::unique_ptr<Node3D> clone_model(const Node3D& model, const std::string& root_name) {
  std::unique_ptr<Node> n = clone_node(model);
  n->set_name(root_name);
  // The cast holds because clone_node makes a Node3D or a class derived from it for any Node3D
  // source.
  return std::unique_ptr<Node3D>(static_cast<Node3D*>(n.release()));
}

std::unique_ptr<Node3D> ModelCache::instance(const std::string& path, std::string* error, const std::string& root_name) {
  auto it = _models.find(path);
  if (it == _models.end()) {
    Entry e;
    e.model = load_model(path, &e.error, root_name);
    // Failed loads are stored as well, with a null model and the reason, which is what prevents a
    // second attempt.
    it = _models.emplace(path, std::move(e)).first;
  }
  if (!it->second.model) {
    if (error) *error = it->second.error;
    return nullptr;
  }
  // The master itself is never handed out, so changes to one clone's transforms or poses do not
  // reach later ones. The clone is renamed, as the master carries the name from the first request.
  return clone_model(*it->second.model, root_name);
}

}  // namespace flink
