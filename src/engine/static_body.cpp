/*
 * Mirrors a node's shapes into the collision world. _body is NO_BODY outside the tree or without
 * shapes, and the methods test it before reaching for tree().
 */
#include "engine/static_body.h"

#include "engine/scene_tree.h"

namespace flink {

void StaticBody3D::add_shape(CollisionShape s) {
  _shapes.push_back(std::move(s));
  if (_body != NO_BODY) _rebuild();
}

void StaticBody3D::set_collision_enabled(bool on) {
  _enabled = on;
  if (_body != NO_BODY) tree()->collision_world().set_body_enabled(_body, on);
}

void StaticBody3D::sync_transform() {
  if (_body != NO_BODY) tree()->collision_world().set_body_transform(_body, global_transform());
}

void StaticBody3D::_rebuild() {
  CollisionWorld& w = tree()->collision_world();
  if (_body != NO_BODY) w.remove_body(_body);
  _body = _shapes.empty() ? NO_BODY : w.add_body(global_transform(), _shapes, _layer, _mask, user_value());
  // The new body knows nothing of an earlier set_collision_enabled(false), so the remembered flag
  // is applied again.
  if (_body != NO_BODY && !_enabled) w.set_body_enabled(_body, false);
}

void StaticBody3D::_enter_tree() { _rebuild(); }

void StaticBody3D::_exit_tree() {
  if (_body != NO_BODY) tree()->collision_world().remove_body(_body);
  _body = NO_BODY;
}

}  // namespace flink
