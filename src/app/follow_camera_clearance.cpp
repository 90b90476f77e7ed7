#include "app/follow_camera_clearance.h"

#include "engine/collision_world.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "world/yard_trees.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// A world point in the crown's unit-sphere space.
Vec3 unit_space(const FoliageCrown& c, const Vec3& world_point) {
  const Vec3 local = c.node->global_transform().affine_inverse().xform(world_point);
  return (local - c.centre) / c.radii;
}

}  // namespace

FoliageCrown FoliageCrown::of(MeshInstance3D& node) {
  FoliageCrown c;
  c.node = &node;
  if (node.mesh) {
    const Aabb box = node.mesh->aabb();
    c.centre = box.position + box.size * 0.5;
    c.radii = glm::max(box.size * 0.5, Vec3(1e-3));
  }
  c.own_override = node.material_override;
  return c;
}

bool FoliageCrown::contains(const Vec3& world_point) const {
  const Vec3 p = unit_space(*this, world_point);
  return glm::dot(p, p) <= 1.0;
}

bool FoliageCrown::crosses(const Vec3& a, const Vec3& b) const {
  const Vec3 p = unit_space(*this, a);
  const Vec3 d = unit_space(*this, b) - p;
  // |p + t d|^2 = 1 for some t in [0, 1], or an end inside.
  const double qa = glm::dot(d, d), qb = 2.0 * glm::dot(p, d), qc = glm::dot(p, p) - 1.0;
  if (qc <= 0.0 || glm::dot(p + d, p + d) <= 1.0) return true;
  if (qa < 1e-18) return false;
  const double disc = qb * qb - 4.0 * qa * qc;
  if (disc < 0.0) return false;
  const double t = (-qb - std::sqrt(disc)) / (2.0 * qa);  // the entry: both ends are outside
  return t >= 0.0 && t <= 1.0;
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
    const double want = c.contains(at) ? 0.0 : c.crosses(look, at) ? FADED_ALPHA : 1.0;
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
