#include "sim/bot_brain_markers.h"

#include "engine/node3d.h"
#include "engine/scene_tree.h"

#include <algorithm>

namespace flink {

void BotMarkerList::refresh(SceneTree& tree) {
  const std::vector<Node*>& now = tree.get_nodes_in_group(_tag);
  if (now == _nodes) return;
  _nodes = now;
  _points.clear();
  _tree_points.clear();
  for (Node* n : _nodes) {
    const auto* m = dynamic_cast<const Node3D*>(n);
    if (!m) continue;
    const Vec3 p = m->global_position();
    _points.push_back(p);
    if (_tag == "perch" && p.y > BotMarkers::TREE_POINT_MIN_Y && !n->is_in_group("fountain")) _tree_points.push_back(p);
  }
}

}  // namespace flink
