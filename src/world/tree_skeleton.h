// The branching skeleton of a procedural tree: a trunk, limbs off the trunk and finer branches
// off those, each an axis polyline with a radius per point. Grown from a seed; the same seed
// and kind give the same skeleton.
#pragma once

#include "core/math.h"

#include <cstdint>
#include <vector>

namespace flink {

// Nesting trees are broad and spreading (planted at 1.7 times size); feeder trees are smaller,
// and their lowest limb is a hanging limb: nearly level, sinking a little toward its tip and
// bare along its middle, so that a feeder hung from its lowest perch points hangs well out from
// the trunk, clear of wood and leaves.
enum class TreeKind { Nesting, Feeder };

struct TreeBranch {
  std::vector<Vec3> points;   // axis, base to tip
  std::vector<double> radii;  // one per point
  int level = 0;              // 0 trunk, 1 limbs, 2 branches, 3 twigs
  int parent = -1;            // index of the branch it grows from
  double leaf_from = 2.0;     // share of the length (0..1) from which leaf clusters grow; > 1: none
};

struct TreeSkeleton {
  TreeKind kind = TreeKind::Nesting;
  std::vector<TreeBranch> branches;  // parents before their children
};

TreeSkeleton grow_tree_skeleton(int64_t seed, TreeKind kind);

// Length of a branch's axis.
double branch_length(const TreeBranch& b);
// Point, unit tangent and radius at share `t` (0..1) of the branch's length.
struct BranchSample {
  Vec3 point;
  Vec3 tangent;
  double radius;
};
BranchSample sample_branch(const TreeBranch& b, double t);

}  // namespace flink
