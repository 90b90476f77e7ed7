/*
 * Stores a node's local transform and derives global and displayed ones by walking up to the
 * nearest 3D ancestor. The setters save the old value through one shared step before they write,
 * and the display methods blend from that saved value. No global transform is cached, so a
 * parent's move shows in its descendants' next query.
 */
#include "engine/node3d.h"

#include "engine/scene_tree.h"

namespace flink {

// Runs before `_local` is written, or `_previous` would hold the new value. Only the first change
// in a tick saves it, so three moves in one tick still blend from where the tick began.
void Node3D::_before_change() {
  SceneTree* t = tree();
  if (t && t->in_tick()) {
    if (_stamp != t->tick_count()) {
      _previous = _local;
      _stamp = t->tick_count();
    }
  } else {
    _stamp = 0;
  }
}

void Node3D::set_transform(const Transform& tr) {
  _before_change();
  _local = tr;
}

void Node3D::set_position(const Vec3& p) {
  _before_change();
  _local.origin = p;
}

void Node3D::set_basis(const Basis& b) {
  _before_change();
  _local.basis = b;
}

Node3D* Node3D::parent_3d() const {
  for (Node* p = parent(); p; p = p->parent())
    if (auto* n = dynamic_cast<Node3D*>(p)) return n;
  return nullptr;
}

Transform Node3D::global_transform() const {
  Node3D* p = parent_3d();
  return p ? p->global_transform() * _local : _local;
}

void Node3D::set_global_transform(const Transform& t) {
  Node3D* p = parent_3d();
  set_transform(p ? p->global_transform().affine_inverse() * t : t);
}

void Node3D::set_global_position(const Vec3& pos) {
  Transform g = global_transform();
  g.origin = pos;
  set_global_transform(g);
}

Transform Node3D::display_transform() const {
  SceneTree* t = tree();
  // Blends only for a change made in the tree's current tick; a stamp of 0 means none.
  if (!t || _stamp == 0 || _stamp != t->tick_count()) return _local;
  double f = clampd(t->tick_fraction(), 0.0, 1.0);
  Transform out;
  out.origin = glm::mix(_previous.origin, _local.origin, f);
  Vec3 s0 = basis_scale(_previous.basis), s1 = basis_scale(_local.basis);
  // Slerp needs pure rotations, so scale is divided out first, which a zero scale does not allow.
  if (glm::length(s0) < 1e-12 || glm::length(s1) < 1e-12) {
    out.basis = _local.basis;
    return out;
  }
  Basis r0(_previous.basis[0] / s0.x, _previous.basis[1] / s0.y, _previous.basis[2] / s0.z);
  Basis r1(_local.basis[0] / s1.x, _local.basis[1] / s1.y, _local.basis[2] / s1.z);
  Quat q = glm::slerp(quat_from_basis(r0), quat_from_basis(r1), f);
  Vec3 s = glm::mix(s0, s1, f);
  Basis r = basis_from_quat(q);
  out.basis = Basis(r[0] * s.x, r[1] * s.y, r[2] * s.z);
  return out;
}

Transform Node3D::global_display_transform() const {
  Node3D* p = parent_3d();
  return p ? p->global_display_transform() * display_transform() : display_transform();
}

void Node3D::reset_physics_interpolation() { _previous = _local; }

bool Node3D::is_visible_in_tree() const {
  for (const Node3D* n = this; n; n = n->parent_3d())
    if (!n->_visible) return false;
  return true;
}

}  // namespace flink
