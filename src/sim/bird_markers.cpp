#include "sim/bird_markers.h"

#include "engine/node3d.h"
#include "engine/scene_tree.h"

#include <algorithm>
#include <cstring>

namespace flink {

uint64_t BirdMarkerIndex::_key(int64_t x, int64_t y, int64_t z) {
  // 21 bits an axis: half a metre cells reach a million metres either way.
  constexpr int64_t BIAS = int64_t{1} << 20;
  constexpr uint64_t MASK = (uint64_t{1} << 21) - 1;
  return (static_cast<uint64_t>(x + BIAS) & MASK) << 42 | (static_cast<uint64_t>(y + BIAS) & MASK) << 21 |
         (static_cast<uint64_t>(z + BIAS) & MASK);
}

void BirdMarkerIndex::refresh(SceneTree& tree) {
  const std::vector<Node*>& now = tree.get_nodes_in_group(_tag);
  if (now.size() == _nodes.size() &&
      (now.empty() || std::memcmp(now.data(), _nodes.data(), now.size() * sizeof(Node*)) == 0))
    return;
  _nodes = now;
  _points.clear();
  _cells.clear();
  // Nodes that are not placed in space carry no point; they keep a slot at infinity so that
  // indices stay those of the listing, and the grid leaves them out.
  for (Node* n : _nodes) {
    const auto* m = dynamic_cast<const Node3D*>(n);
    _points.push_back(m ? m->global_position() : unset_point());
  }
  for (int i = 0; i < static_cast<int>(_points.size()); ++i) {
    const Vec3& p = _points[i];
    if (is_set(p)) _cells.emplace_back(_key(_cell_of(p.x), _cell_of(p.y), _cell_of(p.z)), i);
  }
  std::sort(_cells.begin(), _cells.end());
}

}  // namespace flink
