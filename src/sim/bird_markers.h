// The world points birds (and their bots) look up: the positions of the markers of one group
// tag, taken once and kept while the tree's listing of that tag stays the same, with a grid for
// the short radius queries of perching. Markers do not move once listed (the backyard never
// moves them), so the snapshot is only retaken when markers come or go.
#pragma once

#include "core/math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flink {

class Node;
class SceneTree;

class BirdMarkerIndex {
 public:
  explicit BirdMarkerIndex(std::string tag) : _tag(std::move(tag)) {}

  // Brings the snapshot up to date with the tree's listing; cheap when nothing changed.
  void refresh(SceneTree& tree);
  // The listed nodes and their positions, index for index, in listing order.
  const std::vector<Node*>& nodes() const { return _nodes; }
  const std::vector<Vec3>& points() const { return _points; }
  // Calls f(index, point) for every marker in the grid cells that the sphere touches (in no
  // particular order; callers test distances and break ties by index themselves). A sphere
  // wider than the markers are many (a reach from the settings may be anything), or one
  // beyond the grid's range, visits every marker instead.
  template <typename F>
  void visit_near(const Vec3& p, double radius, F&& f) const;

 private:
  static constexpr double CELL_M = 0.5;
  static constexpr double GRID_REACH_M = 500000.0;  // within the cell keys' range
  static int64_t _cell_of(double v) { return static_cast<int64_t>(std::floor(v / CELL_M)); }
  static uint64_t _key(int64_t x, int64_t y, int64_t z);

  std::string _tag;
  std::vector<Node*> _nodes;
  std::vector<Vec3> _points;
  std::vector<std::pair<uint64_t, int>> _cells;  // (cell key, marker index), sorted
};

// The three tags a bird reads, shared by the birds of one tree.
struct BirdMarkers {
  BirdMarkerIndex perch{"perch"};
  BirdMarkerIndex fountain{"fountain"};
  BirdMarkerIndex feeder{"feeder"};
};

template <typename F>
void BirdMarkerIndex::visit_near(const Vec3& p, double radius, F&& f) const {
  if (!(radius >= 0.0) || !is_set(p)) return;
  const double across = 2.0 * radius / CELL_M + 2.0;  // cells along each axis, at most
  const double reach = std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z)}) + radius;
  if (!(reach < GRID_REACH_M) || !(across * across * across <= 8.0 * static_cast<double>(_cells.size()) + 64.0)) {
    for (const auto& [key, i] : _cells) f(i, _points[i]);
    return;
  }
  const int64_t x0 = _cell_of(p.x - radius), x1 = _cell_of(p.x + radius);
  const int64_t y0 = _cell_of(p.y - radius), y1 = _cell_of(p.y + radius);
  const int64_t z0 = _cell_of(p.z - radius), z1 = _cell_of(p.z + radius);
  for (int64_t x = x0; x <= x1; ++x)
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t z = z0; z <= z1; ++z) {
        const uint64_t k = _key(x, y, z);
        auto it = std::lower_bound(_cells.begin(), _cells.end(), std::pair<uint64_t, int>(k, -1));
        for (; it != _cells.end() && it->first == k; ++it) f(it->second, _points[it->second]);
      }
}

}  // namespace flink
