// Turns a tree skeleton into what is drawn and what is hit: tubes of bark around every branch,
// crossed leaf-cluster cards around the outer twigs, and the branches' collision triangles.
#pragma once

#include "engine/mesh.h"
#include "world/tree_skeleton.h"

#include <cstdint>
#include <vector>

namespace flink {

// Twigs finer than this level are drawn but not collided with: they sit inside the leaf cards,
// where a bird could neither see them to perch nor expect to be stopped by them.
constexpr int TREE_COLLISION_MAX_LEVEL = 2;

struct TreeMeshes {
  // Trunk and branches, one surface with smooth normals. Its triangles are wound so that the
  // outside of the bark faces away as back faces: it is drawn with front faces culled.
  MeshPtr wood;
  // Leaf cards, one surface with uvs over the whole leaf texture; drawn from both sides. The
  // normals bulge out from the crown's centre so the canopy shades like one mass.
  MeshPtr foliage;
  // Collision of the branches: three vertices per triangle, counter-clockwise seen from
  // outside, values exactly representable as floats (so a saved copy hits the same).
  std::vector<Vec3> collision;
};

// `seed` places the leaf cards; the same skeleton and seed give the same meshes.
TreeMeshes build_tree_meshes(const TreeSkeleton& skeleton, int64_t seed);

// Ring sides of a branch tube of base radius r.
int tube_sides(double radius);

}  // namespace flink
