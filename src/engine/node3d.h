// A node placed in 3D space, in double precision.
//
// Transforms changed during a tick are shown blended between their value at the end of the
// previous tick and the current one (by the tree's tick fraction), so motion at 60 Hz looks
// smooth at any display rate. Changes made outside a tick show at once.
// `reset_physics_interpolation` drops the blend ("no blending across the jump").
#pragma once

#include "core/math.h"
#include "engine/node.h"

namespace flink {

class Node3D : public Node {
 public:
  explicit Node3D(std::string name = "") : Node(std::move(name)) { _draw_kind = DrawKind::Spatial; }

  const Transform& transform() const { return _local; }
  void set_transform(const Transform& t);
  Vec3 position() const { return _local.origin; }
  void set_position(const Vec3& p);
  const Basis& basis() const { return _local.basis; }
  void set_basis(const Basis& b);

  Transform global_transform() const;
  void set_global_transform(const Transform& t);
  Vec3 global_position() const { return global_transform().origin; }
  void set_global_position(const Vec3& p);

  // The transform to show now, between ticks.
  Transform display_transform() const;
  Transform global_display_transform() const;
  void reset_physics_interpolation();

  bool visible() const { return _visible; }
  void set_visible(bool v) { _visible = v; }
  // Visible and every 3D ancestor visible.
  bool is_visible_in_tree() const;

  // Nearest 3D ancestor, or nullptr.
  Node3D* parent_3d() const;

 private:
  void _before_change();
  Transform _local;
  Transform _previous;  // local transform at the end of the tick before `_stamp`
  uint64_t _stamp = 0;  // tick during which `_local` last changed
  bool _visible = true;
};

}  // namespace flink
