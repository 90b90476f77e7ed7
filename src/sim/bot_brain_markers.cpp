#include "sim/bot_brain_markers.h"

#include "engine/node3d.h"
#include "sim/bird_markers.h"

namespace flink {

bool is_tree_point(const Node& n, const Vec3& p) { return p.y > TREE_POINT_MIN_Y && !n.is_in_group("fountain"); }

const std::vector<Vec3>& BotTreePoints::of(const BirdMarkerIndex& perches) {
  if (perches.nodes() == _nodes) return _points;
  _nodes = perches.nodes();
  _points.clear();
  for (size_t i = 0; i < _nodes.size(); ++i) {
    // Nodes not placed in space hold a slot at infinity in the index; they are no tree point.
    const Node* n = _nodes[i];
    const Vec3& p = perches.points()[i];
    if (dynamic_cast<const Node3D*>(n) && is_tree_point(*n, p)) _points.push_back(p);
  }
  return _points;
}

}  // namespace flink
