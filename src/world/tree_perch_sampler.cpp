/*
 * Finds places to perch by casting rays down a grid of columns over a box and testing each surface
 * hit for height, slope, thickness and free space above. sample_perch_column does the testing for
 * one column; the functions above it differ in whether they keep every candidate or thin them on
 * the way. Results follow grid order, x in the outer loop and z in the inner one.
 */
#include "world/tree_perch_sampler.h"

namespace flink {

namespace {

// Kept points within `radius` of p? The kept list never exceeds the marker cap, so a plain
// scan is cheap enough.
bool near_kept(const std::vector<Vec3>& kept, const Vec3& p, double radius) {
  const double r2 = radius * radius;
  for (const Vec3& k : kept) {
    Vec3 d = k - p;
    if (glm::dot(d, d) < r2) return true;
  }
  return false;
}

// Positions are computed from the index, so rounding errors do not add up over a long row. A
// column returning false ends the whole walk, not just its row.
template <typename Fn>
void walk_grid(const Aabb& box, Fn&& column) {
  const Vec3 lo = box.position, hi = box.end();
  for (int i = 0;; ++i) {
    const double x = lo.x + i * SAMPLE_STEP;
    if (x > hi.x) break;
    for (int k = 0;; ++k) {
      const double z = lo.z + k * SAMPLE_STEP;
      if (z > hi.z) break;
      if (!column(x, z)) return;
    }
  }
}

}  // namespace

BodyId add_clearance_twin(CollisionWorld& world, const Transform& transform, const CollisionShape& shape) {
  CollisionShape twin = shape;
  twin.both_sided = true;
  return world.add_body(transform, {twin}, PERCH_TWIN_LAYER, 0);
}

void sample_perch_column(const CollisionWorld& world, double x, double z, double box_top, std::vector<Vec3>& out) {
  const double floor_y = MIN_PERCH_HEIGHT - 0.3;
  double search_y = box_top + PERCH_SEARCH_ABOVE;
  for (int hop = 0; hop < PERCH_COLUMN_HOPS; ++hop) {
    // A hop that would start below the end of the ray would cast upward: the column is done.
    if (search_y <= floor_y) return;
    RayHit down = world.intersect_ray(Vec3(x, search_y, z), Vec3(x, floor_y, z), PERCH_RAY_MASK);
    if (!down.hit) return;
    const Vec3 h = down.point;
    // Moved below this surface before any test can skip it; otherwise the next hop would hit the
    // same spot again and use up the column's hops.
    search_y = h.y - PERCH_HOP_DROP;
    if (h.y < MIN_PERCH_HEIGHT || down.normal.y < MIN_NORMAL_Y) continue;
    // An underside close below means the wood is thin enough to grip.
    RayHit up = world.intersect_ray(h - Vec3(0, MAX_BRANCH_THICKNESS, 0), h - Vec3(0, 0.005, 0), PERCH_RAY_MASK);
    // The ray goes upward and stops 5 mm short of the top surface, so it can only meet the
    // underside. No hit means the wood is too thick.
    if (!up.hit) continue;
    // The gap lifts the sphere off the wood it stands on, which would otherwise count as an
    // obstacle.
    const Vec3 centre = h + Vec3(0, CLEARANCE_RADIUS + PERCH_CLEARANCE_GAP, 0);
    if (!world.intersect_sphere(centre, CLEARANCE_RADIUS, PERCH_CLEARANCE_MASK, 1).empty()) continue;
    out.push_back(h + Vec3(0, PERCH_LIFT, 0));
  }
}

std::vector<Vec3> find_perch_candidates(const CollisionWorld& world, const Aabb& box) {
  std::vector<Vec3> out;
  const double top = box.end().y;
  walk_grid(box, [&](double x, double z) {
    sample_perch_column(world, x, z, top, out);
    return true;
  });
  return out;
}

// First come, first kept: a point is dropped if an earlier kept one lies closer than the radius,
// so the input order decides the result.
std::vector<Vec3> thin_perch_points(const std::vector<Vec3>& points, double radius, size_t max_kept) {
  std::vector<Vec3> kept;
  for (const Vec3& p : points) {
    if (kept.size() >= max_kept) break;
    if (!near_kept(kept, p, radius)) kept.push_back(p);
  }
  return kept;
}

// Gives the same points as thinning all candidates afterwards, but stops casting rays once the cap
// is reached.
std::vector<Vec3> sample_perch_points(const CollisionWorld& world, const Aabb& box) {
  std::vector<Vec3> kept, column;
  const double top = box.end().y;
  walk_grid(box, [&](double x, double z) {
    column.clear();
    sample_perch_column(world, x, z, top, column);
    for (const Vec3& p : column) {
      // Checked per point too, since one column can yield several.
      if (kept.size() >= MAX_PERCH_MARKERS) return false;
      if (!near_kept(kept, p, DEDUPE_RADIUS)) kept.push_back(p);
    }
    return kept.size() < MAX_PERCH_MARKERS;
  });
  return kept;
}

}  // namespace flink
