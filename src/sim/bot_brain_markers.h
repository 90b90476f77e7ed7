// The tree points a bot flies between and flees to: the perch markers higher than 1.5 m that
// are not fountain seats. The bot reads them off its bird's shared perch index and retakes
// them only when that index's listing changes.
#pragma once

#include "core/math.h"

#include <vector>

namespace flink {

class BirdMarkerIndex;
class Node;

constexpr double TREE_POINT_MIN_Y = 1.5;

// Whether the perch marker `n` at `p` counts as a tree point.
bool is_tree_point(const Node& n, const Vec3& p);

class BotTreePoints {
 public:
  // The tree points among `perches`, in listing order; cheap when the listing is unchanged.
  const std::vector<Vec3>& of(const BirdMarkerIndex& perches);

 private:
  std::vector<Node*> _nodes;
  std::vector<Vec3> _points;
};

}  // namespace flink
