/*
 * Flattens the scene tree into draw items in two steps. The first walks the tree and stores raw
 * pointers and world matrices in member lists; the second, run once the view is known, turns those
 * lists into items, sending opaque mergeable surfaces to the batcher and the rest through material
 * pass expansion and culling. The lists carry the state between the steps, so the nodes must stay
 * alive from one to the other.
 */
#include "render/draw_list.h"

#include "core/log.h"
#include "engine/skeleton.h"
#include "render/gl_backend.h"
#include "render/renderer.h"
#include "render/shader_sources.h"

#include <algorithm>
#include <map>

namespace flink {
namespace {

constexpr int MAX_PASS_DEPTH = 4;  // next_pass chains longer than this are cut

}  // namespace

// Clears both the output and the member lists. `build` only appends to `out.items`, so each build
// needs a fresh collect before it or items would appear twice.
void SceneExtractor::collect(Node* root, DrawList& out) {
  out.items.clear();
  out.bone_sets.clear();
  out.camera = nullptr;
  out.light = nullptr;
  out.env = nullptr;
  out.screen_overlays.clear();
  _pending.clear();
  _multis.clear();
  _label_nodes.clear();
  visit(root, Transform(), out);
}

// The draw kind decides which static_cast is valid, so a node must report a kind that matches its
// class. A hidden 3D node returns before its children are visited, which hides the whole subtree,
// including cameras and lights. Nodes that are not 3D drawables hand their parent's transform on
// unchanged.
void SceneExtractor::visit(Node* n, const Transform& parent, DrawList& out) {
  const Node::DrawKind kind = n->draw_kind();
  if (kind == Node::DrawKind::Environment) {
    if (!out.env) out.env = static_cast<const WorldEnvironment*>(n);
  } else if (kind == Node::DrawKind::ScreenOverlay) {
    auto* so = static_cast<const ScreenOverlay*>(n);
    if (so->visible && !so->items.empty()) out.screen_overlays.push_back(so);
  }
  Transform g = parent;
  if (kind != Node::DrawKind::None && kind != Node::DrawKind::Environment && kind != Node::DrawKind::ScreenOverlay) {
    auto* n3 = static_cast<Node3D*>(n);
    if (!n3->visible()) return;
    g = parent * n3->display_transform();
    switch (kind) {
      case Node::DrawKind::Mesh: {
        auto* mi = static_cast<MeshInstance3D*>(n3);
        if (mi->mesh) {
          glm::dmat4 w = to_dmat4(g);
          for (size_t s = 0; s < mi->mesh->surfaces.size(); ++s) {
            // An override replaces the material of every surface. The result may still be null,
            // and `build` then falls back to the default material.
            MaterialPtr mat = mi->material_override ? mi->material_override : mi->mesh->surfaces[s].material;
            _pending.push_back({mi, s, mat, w});
          }
        }
        break;
      }
      case Node::DrawKind::MultiMesh: {
        auto* mm = static_cast<MultiMeshInstance3D*>(n3);
        if (mm->mesh && !mm->instances.empty()) _multis.emplace_back(mm, to_dmat4(g));
        break;
      }
      case Node::DrawKind::Label: {
        auto* lb = static_cast<Label3D*>(n3);
        if (!lb->text.empty()) _label_nodes.emplace_back(lb, to_dmat4(g));
        break;
      }
      case Node::DrawKind::Camera: {
        auto* cam = static_cast<Camera3D*>(n3);
        if (cam->current && !out.camera) {
          out.camera = cam;
          out.camera_xform = g;
        }
        break;
      }
      case Node::DrawKind::Light:
        if (!out.light) {
          out.light = static_cast<DirectionalLight3D*>(n3);
          out.light_xform = g;
        }
        break;
      default:
        break;
    }
  }
  for (const auto& c : n->children()) visit(c.get(), g, out);
}

// Adds a material's passes (itself, then its next passes) for one piece of geometry.
void SceneExtractor::add_passes(GlBackend& gl, DrawList& out, RenderStats& stats, Item base, const Material* m,
                                const Material* overlay, float radius, const glm::vec3& centre) {
  glm::vec3 c = glm::vec3(base.model * glm::vec4(centre, 1.0f));
  // The longest axis is used so that the sphere still encloses the mesh under uneven scaling:
  // scales of 1, 3 and 2 with radius 2 give a test radius of 6.
  float scale = std::max({glm::length(glm::vec3(base.model[0])), glm::length(glm::vec3(base.model[1])),
                          glm::length(glm::vec3(base.model[2]))});
  bool custom_vertex = false;
  for (const Material* p = m; p; p = p->next_pass.get())
    if (!p->shader.empty()) custom_vertex = true;
  if (overlay && !overlay->shader.empty()) custom_vertex = true;
  // Custom shaders may move vertices anywhere (full-view overlays): never cull those.
  if (!custom_vertex && base.bones < 0 && !sphere_visible(*_planes, c, radius * scale + 0.01f)) {
    ++stats.culled;
    return;
  }
  base.distance = glm::length(c - _cam_pos);
  int depth = 0;
  bool first = true;
  auto push = [&](const Material* pm) {
    Item it = base;
    it.material = pm;
    it.state = gl.state_of(*pm);
    it.phase = GlBackend::phase_of(it.state);
    it.priority = pm->render_priority;
    it.overlay = !first;
    // Later passes of the same geometry get a slightly smaller distance so that they do not tie
    // with the first. At distance 10 the third pass has depth 2 and is stored as 9.998.
    if (!first) it.distance -= 0.001f * static_cast<float>(depth);
    it.order = static_cast<uint32_t>(out.items.size());
    out.items.push_back(it);
    first = false;
    ++depth;
  };
  // Both loops share `depth`. The material chain stops at 4 passes and the overlay chain may go on
  // to 8 in total, so a long material chain cannot crowd out the overlay.
  for (const Material* p = m; p && depth < MAX_PASS_DEPTH; p = p->next_pass.get()) push(p);
  for (const Material* p = overlay; p && depth < MAX_PASS_DEPTH * 2; p = p->next_pass.get()) push(p);
}

// Adds one bone set to the list and returns its index, or -1 when the mesh has to be drawn
// unskinned. Missing skeletons and too many joints are reported through warn_once, keyed by node
// name, since this runs for every build.
int SceneExtractor::skin_bones(GlBackend& gl, DrawList& out, const MeshInstance3D& mi) {
  if (!mi.skin) return -1;
  auto* sk = dynamic_cast<Skeleton3D*>(mi.get_node(mi.skeleton_path));
  if (!sk) {
    gl.warn_once("skel:" + mi.name(), strfmt("[render] %s: no skeleton at '%s'; drawing unskinned", mi.name().c_str(),
                                          mi.skeleton_path.c_str()));
    return -1;
  }
  const Skin& skin = *mi.skin;
  // The shorter of the two arrays sets the count, so both can be indexed by j below.
  size_t joints = std::min(skin.joint_bones.size(), skin.inverse_binds.size());
  if (joints > static_cast<size_t>(MAX_BONES)) {
    gl.warn_once("bones:" + mi.name(), strfmt("[render] %s has %zu joints (at most %d are drawn)", mi.name().c_str(), joints,
                                           MAX_BONES));
    joints = MAX_BONES;
  }
  std::vector<Transform> poses = sk->global_poses();
  glm::dmat4 base = to_dmat4(sk->global_display_transform());
  std::vector<glm::mat4> bones(joints, glm::mat4(1.0f));
  for (size_t j = 0; j < joints; ++j) {
    int b = skin.joint_bones[j];
    glm::dmat4 pose = b >= 0 && b < static_cast<int>(poses.size()) ? to_dmat4(poses[static_cast<size_t>(b)]) : glm::dmat4(1.0);
    // Read right to left: mesh space to bone space, through the bone's pose to skeleton space,
    // then to the world. Because the result is already in world space, the item's model matrix
    // must stay identity. A bone index out of range gets an identity pose.
    bones[j] = glm::mat4(base * pose * to_dmat4(skin.inverse_binds[j]));
  }
  out.bone_sets.push_back(std::move(bones));
  return static_cast<int>(out.bone_sets.size()) - 1;
}

void SceneExtractor::build(GlBackend& gl, const std::array<Plane, 6>& planes, const glm::vec3& cam_pos, uint64_t frame,
                           DrawList& out, RenderStats& stats) {
  _planes = &planes;
  _cam_pos = cam_pos;
  // For items that need no pass expansion; `order` records the position in the list, as add_passes
  // does.
  auto add_item = [&out](Item it) {
    it.order = static_cast<uint32_t>(out.items.size());
    out.items.push_back(it);
  };
  _candidates.clear();
  std::vector<size_t> cand_of;  // _pending index of each candidate
  std::vector<bool> skinned(_pending.size(), false);
  for (size_t i = 0; i < _pending.size(); ++i) {
    const Pending& p = _pending[i];
    const Material& m = p.material ? *p.material : default_material();
    // A surface counts as skinned only if it has one joint entry per vertex; otherwise it is
    // treated as static, even when the node has a skin.
    bool sk = p.mi->skin && p.mi->mesh->surfaces[p.surface].joints.size() == p.mi->mesh->surfaces[p.surface].positions.size();
    skinned[i] = sk;
    // Only static surfaces with a mergeable material of their own, no overlay and some vertices
    // may be merged. Surfaces on the default material are drawn singly.
    if (!sk && !p.mi->material_overlay && p.material && StaticBatcher::mergeable(m) &&
        !p.mi->mesh->surfaces[p.surface].positions.empty()) {
      _candidates.push_back({p.mi, p.mi->mesh, p.surface, p.material, p.world, p.mi->cast_shadow && m.cast_shadow});
      cand_of.push_back(i);
    }
  }
  std::vector<size_t> loose;
  std::vector<StaticBatch> batches = _batcher.update(_candidates, loose);
  std::vector<bool> in_batch(_pending.size(), false);
  {
    // `loose` holds indices into `_candidates`, not `_pending`, so `cand_of` translates them. If
    // candidates 0, 1, 2 came from pending 0, 3, 4 and `loose` is {1}, pending 0 and 4 are marked
    // as batched and pending 3 is drawn singly below.
    std::vector<bool> loose_c(_candidates.size(), false);
    for (size_t l : loose) loose_c[l] = true;
    for (size_t c = 0; c < _candidates.size(); ++c)
      if (!loose_c[c]) in_batch[cand_of[c]] = true;
  }
  for (const StaticBatch& b : batches) {
    // Batches bypass add_passes: the model matrix stays identity, the distance stays 0 and no
    // frustum test is made here.
    Item it;
    it.mesh = b.mesh;
    it.material = b.material.get();
    it.state = gl.state_of(*b.material);
    it.state.cast_shadow = b.cast_shadow;
    it.phase = Phase::Opaque;
    add_item(it);
    stats.batched_pieces += static_cast<int>(b.pieces);
  }
  // Surfaces of one mesh instance share a bone set, so its matrices are computed once per build. A
  // result of -1 is remembered too.
  std::map<const MeshInstance3D*, int> bones_of;
  for (size_t i = 0; i < _pending.size(); ++i) {
    if (in_batch[i]) continue;
    const Pending& p = _pending[i];
    GpuMesh* gm = gl.mesh(p.mi->mesh, p.surface);
    if (!gm) continue;
    Item it;
    it.mesh = gm;
    if (skinned[i] && gm->has_skin) {
      auto f = bones_of.find(p.mi);
      it.bones = f != bones_of.end() ? f->second : (bones_of[p.mi] = skin_bones(gl, out, *p.mi));
    }
    it.model = it.bones >= 0 ? glm::mat4(1.0f) : glm::mat4(p.world);
    // A negative determinant means a mirrored transform, such as scale (-1, 1, 1), which reverses
    // the triangles' winding. Skinned items have an identity model and are left out.
    it.flip = it.bones < 0 && glm::determinant(glm::mat3(it.model)) < 0.0f;
    const Material* m = p.material ? p.material.get() : &default_material();
    size_t before = out.items.size();
    add_passes(gl, out, stats, it, m, p.mi->material_overlay.get(), gm->radius, gm->centre);
    // add_passes may have added several items or, when culled, none, so the range from `before`
    // covers exactly this surface's items.
    if (!p.mi->cast_shadow)
      for (size_t k = before; k < out.items.size(); ++k) out.items[k].state.cast_shadow = false;
  }
  for (auto& [mm, world] : _multis) {
    InstanceBuffer* ib = gl.instance_buffer(*mm, frame);
    for (size_t s = 0; s < mm->mesh->surfaces.size(); ++s) {
      GpuMesh* gm = gl.mesh(mm->mesh, s);
      if (!gm) continue;
      Item it;
      it.mesh = gm;
      it.inst = ib;
      it.model = glm::mat4(world);
      MaterialPtr mat = mm->material_override ? mm->material_override : mm->mesh->surfaces[s].material;
      const Material* m = mat ? mat.get() : &default_material();
      // One sphere stands for the whole batch: the middle of the instance origins' box shifted by
      // the mesh's centre, with half the box diagonal plus 1.5 mesh radii. An 8 by 6 box (diagonal
      // 10) and mesh radius 2 give 5 + 3 = 8.
      glm::vec3 centre = (ib->lo + ib->hi) * 0.5f + gm->centre;
      float radius = glm::length(ib->hi - ib->lo) * 0.5f + gm->radius * 1.5f;
      size_t before = out.items.size();
      add_passes(gl, out, stats, it, m, nullptr, radius, centre);
      if (!mm->cast_shadow)
        for (size_t k = before; k < out.items.size(); ++k) out.items[k].state.cast_shadow = false;
    }
  }
  // The font is only asked for when there is a label to draw; without one, labels are skipped and
  // the rest of the list stands.
  if (!_label_nodes.empty() && gl.ensure_font()) {
    for (auto& [lb, world] : _label_nodes) {
      LabelMesh* lm = gl.label_mesh(*lb, frame);
      if (!lm) continue;
      Item it;
      it.label = lm;
      it.label_node = lb;
      it.model = glm::mat4(world);
      it.state.blend = Blend::Mix;
      it.state.depth_test = !lb->no_depth_test;
      it.state.depth_write = false;
      it.state.cull = CullMode::Disabled;
      it.state.cast_shadow = false;
      it.phase = lb->no_depth_test ? Phase::NoDepth : Phase::Transparent;
      it.priority = lb->render_priority;
      // Labels are not frustum culled, and their distance is taken from the node's origin, which
      // is the model matrix's last column.
      it.distance = glm::length(glm::vec3(it.model[3]) - cam_pos);
      add_item(it);
    }
  }
}

}  // namespace flink
