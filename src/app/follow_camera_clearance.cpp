#include "app/follow_camera_clearance.h"

#include "engine/collision_world.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "world/yard_trees.h"

#include <algorithm>
#include <cmath>

namespace flink {

FoliageCrown FoliageCrown::of(MeshInstance3D& node) {
  FoliageCrown c;
  c.node = &node;
  c.own_override = node.material_override;
  if (!node.mesh) return c;
  c.box = node.mesh->aabb();
  for (const Surface& surface : node.mesh->surfaces) {
    const size_t n = surface.indices.empty() ? surface.positions.size() : surface.indices.size();
    auto corner = [&](size_t k) {
      const size_t i = surface.indices.empty() ? k : surface.indices[k];
      return i < surface.positions.size() ? Vec3(surface.positions[i]) : Vec3(0.0);
    };
    // A card is two triangles split along its diagonal, each triangle's longest edge; the
    // leaves drawn on it fill about the circle inside the card.
    for (size_t k = 0; k + 2 < n; k += 3) {
      const Vec3 p[3] = {corner(k), corner(k + 1), corner(k + 2)};
      size_t longest = 0;
      double best = -1.0;
      for (size_t e = 0; e < 3; ++e)
        if (const double l = glm::length(p[(e + 1) % 3] - p[e]); l > best) {
          best = l;
          longest = e;
        }
      const Vec3 middle = (p[longest] + p[(longest + 1) % 3]) * 0.5;
      if (!c.leaves.empty() && c.leaves.back().centre == middle) continue;  // the card's other half
      c.leaves.push_back({middle, best * 0.5 * 0.7071});
    }
  }
  return c;
}

bool FoliageCrown::leaves_near(const Vec3& a, const Vec3& b, double reach) const {
  if (leaves.empty() || !node) return false;
  const Transform to_local = node->global_transform().affine_inverse();
  const Vec3 la = to_local.xform(a), lb = to_local.xform(b);
  // The node's scale is uniform (trees are scaled as a whole).
  const double r = reach * glm::length(to_local.basis * Vec3(1, 0, 0));
  double widest = 0.0;
  for (const Leaf& l : leaves) widest = std::max(widest, l.radius);
  const Vec3 lo = glm::min(la, lb) - Vec3(r + widest), hi = glm::max(la, lb) + Vec3(r + widest);
  if (glm::any(glm::lessThan(hi, box.position)) || glm::any(glm::greaterThan(lo, box.end()))) return false;
  const Vec3 d = lb - la;
  const double dd = glm::dot(d, d);
  for (const Leaf& l : leaves) {
    const double t = dd > 0.0 ? std::clamp(glm::dot(l.centre - la, d) / dd, 0.0, 1.0) : 0.0;
    const Vec3 off = la + d * t - l.centre;
    const double within = l.radius + r;
    if (glm::dot(off, off) <= within * within) return true;
  }
  return false;
}

Vec3 CameraClearance::clear_eye(const CollisionWorld& world, const Vec3& look, const Vec3& eye) {
  const Vec3 span = eye - look;
  const double length = glm::length(span);
  if (!(length > MIN_DISTANCE_M)) return eye;
  const Vec3 dir = span / length;
  // The ray runs on past the eye by the margin, so the camera is never left on a surface.
  const RayHit hit = world.intersect_ray(look, eye + dir * MARGIN_M, LAYER_WORLD);
  if (!hit.hit) return eye;
  const double reach = glm::dot(hit.point - look, dir) - MARGIN_M;
  return look + dir * std::clamp(reach, MIN_DISTANCE_M, length);
}

Vec3 CameraClearance::update(SceneTree& tree, const Vec3& look, const Vec3& eye, double dt) {
  const Vec3 at = clear_eye(tree.collision_world(), look, eye);
  _collect(tree);
  const double step = std::max(dt, 0.0) * FADE_RATE;
  for (FoliageCrown& c : _crowns) {
    const double want = c.leaves_near(at, at, CAMERA_LEAF_M) ? 0.0 : c.leaves_near(look, at, LEAF_REACH_M) ? FADED_ALPHA : 1.0;
    const double alpha = c.alpha < want ? std::min(want, c.alpha + step) : std::max(want, c.alpha - step);
    _show(c, alpha);
  }
  return at;
}

void CameraClearance::restore_all() {
  for (FoliageCrown& c : _crowns) _show(c, 1.0);
}

void CameraClearance::_show(FoliageCrown& c, double alpha) {
  if (alpha == c.alpha) return;
  c.alpha = alpha;
  MeshInstance3D& n = *c.node;
  if (alpha >= 1.0) {
    n.material_override = c.own_override;
    n.set_visible(true);
    c.faded.reset();
    return;
  }
  if (!c.faded) {
    const MaterialPtr base = c.own_override ? c.own_override
                             : n.mesh && !n.mesh->surfaces.empty() ? n.mesh->surfaces.front().material
                                                                    : nullptr;
    c.faded = std::make_shared<Material>(base ? *base : Material());
    c.faded->transparency = Transparency::AlphaBlend;
  }
  c.faded->albedo.a = static_cast<float>(alpha);
  n.material_override = c.faded;
  // Nothing of a hidden crown is drawn, so none of its cards stand in front of the camera.
  n.set_visible(alpha > 0.0);
}

void CameraClearance::_collect(SceneTree& tree) {
  const std::vector<Node*>& group = tree.get_nodes_in_group(FOLIAGE_GROUP);
  if (group.size() == _collected.size() && std::equal(group.begin(), group.end(), _collected.begin())) return;
  // The scene changed: crowns still there keep their fade; the nodes of gone ones are gone too.
  std::vector<FoliageCrown> kept;
  _collected.assign(group.begin(), group.end());
  for (Node* n : group) {
    auto* mesh = dynamic_cast<MeshInstance3D*>(n);
    if (!mesh) continue;
    auto old = std::find_if(_crowns.begin(), _crowns.end(), [&](const FoliageCrown& c) { return c.node == mesh; });
    kept.push_back(old != _crowns.end() ? *old : FoliageCrown::of(*mesh));
  }
  _crowns = std::move(kept);
}

}  // namespace flink
