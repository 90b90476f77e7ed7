// The bird's stand-in body when its model file is missing: a capsule body, a head with a red
// throat and a beak on a pivot, two wing boxes on pivots and a tail, all plainly lit.
// Forward is -z, up is +y, left is -x.
#pragma once

#include "engine/node3d.h"

#include <memory>

namespace flink {

struct BirdBlockout {
  std::unique_ptr<Node3D> root;
  // Owned by `root`.
  Node3D* head_pivot = nullptr;
  Node3D* wing_pivot_l = nullptr;
  Node3D* wing_pivot_r = nullptr;
};

BirdBlockout make_bird_blockout();

}  // namespace flink
