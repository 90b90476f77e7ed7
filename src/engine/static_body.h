// A static collider in the node tree: its shapes join the tree's collision world while the
// node is inside the tree, at the node's global placement.
#pragma once

#include "engine/collision_world.h"
#include "engine/node3d.h"

#include <vector>

namespace flink {

class StaticBody3D : public Node3D {
 public:
  explicit StaticBody3D(std::string name = "", std::vector<CollisionShape> shapes = {},
                        uint32_t layer = LAYER_WORLD, uint32_t mask = LAYER_BIRDS)
      : Node3D(std::move(name)), _shapes(std::move(shapes)), _layer(layer), _mask(mask) {}

  void add_shape(CollisionShape s);
  const std::vector<CollisionShape>& shapes() const { return _shapes; }
  uint32_t layer() const { return _layer; }
  // Switches the body's collisions off and on.
  void set_collision_enabled(bool on);
  bool collision_enabled() const { return _enabled; }
  // Re-reads the node's global placement after it moved.
  void sync_transform();
  BodyId body_id() const { return _body; }
  // The value queries report as `user` for this body: the node's address.
  uint64_t user_value() const { return reinterpret_cast<uint64_t>(this); }

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  void _rebuild();
  std::vector<CollisionShape> _shapes;
  uint32_t _layer, _mask;
  bool _enabled = true;
  BodyId _body = NO_BODY;
};

}  // namespace flink
