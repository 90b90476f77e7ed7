/*
 * Finds a mesh's bounding box by widening two corners over every surface position; a mesh with no
 * positions gives the default zero box.
 */
#include "engine/mesh.h"

#include <algorithm>
#include <limits>

namespace flink {

Aabb Mesh::aabb() const {
  const double inf = std::numeric_limits<double>::infinity();
  Vec3 lo(inf), hi(-inf);
  bool any = false;
  for (const Surface& s : surfaces) {
    for (const glm::vec3& p : s.positions) {
      Vec3 d(p);
      lo = glm::min(lo, d);
      hi = glm::max(hi, d);
      any = true;
    }
  }
  if (!any) return {};
  return {lo, hi - lo};
}

}  // namespace flink
