// The world points a bot looks up: perch markers (with the tree points among them) and feeder
// markers, snapshotted from the tree's listings and retaken only when a listing changes.
// Markers never move once placed, so positions taken once stay right.
#pragma once

#include "engine/math.h"

#include <string>
#include <vector>

namespace flink {

class Node;
class SceneTree;

class BotMarkerList {
 public:
  explicit BotMarkerList(std::string tag) : _tag(std::move(tag)) {}

  // Cheap when the listing is unchanged (one comparison of the node list).
  void refresh(SceneTree& tree);
  // Positions in listing order; nodes without a place are left out.
  const std::vector<Vec3>& points() const { return _points; }
  // Perch markers only: those higher than 1.5 m that are not fountain seats, in listing order.
  const std::vector<Vec3>& tree_points() const { return _tree_points; }

 private:
  std::string _tag;
  std::vector<Node*> _nodes;
  std::vector<Vec3> _points;
  std::vector<Vec3> _tree_points;
};

struct BotMarkers {
  static constexpr double TREE_POINT_MIN_Y = 1.5;
  BotMarkerList perch{"perch"};
  BotMarkerList feeder{"feeder"};
};

}  // namespace flink
