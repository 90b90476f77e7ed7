// Perch sampling on small hand-built collision: what counts as a seat and what does not.
#include "engine/collision_world.h"
#include "world/tree_perch_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace flink {
namespace {

// Triangles of a convex solid, each turned to face away from `inside` (single-sided meshes are
// hit from the front only, so the orientation matters).
void add_quad(std::vector<Vec3>& tris, const Vec3& inside, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  for (auto [p, q, r] : {std::array<Vec3, 3>{a, b, c}, std::array<Vec3, 3>{a, c, d}}) {
    if (glm::dot(glm::cross(q - p, r - p), (p + q + r) / 3.0 - inside) < 0) std::swap(q, r);
    tris.insert(tris.end(), {p, q, r});
  }
}

// A box from `lo` to `hi`, tilted about the z axis through its centre by `tilt_deg`.
std::vector<Vec3> box(const Vec3& lo, const Vec3& hi, double tilt_deg = 0) {
  const Vec3 c = (lo + hi) * 0.5;
  const Basis rot = basis_from_axis_angle(Vec3(0, 0, 1), deg_to_rad(tilt_deg));
  auto at = [&](double x, double y, double z) { return c + rot * (Vec3(x, y, z) - c); };
  std::vector<Vec3> t;
  const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  add_quad(t, c, at(x0, y1, z0), at(x1, y1, z0), at(x1, y1, z1), at(x0, y1, z1));
  add_quad(t, c, at(x0, y0, z0), at(x1, y0, z0), at(x1, y0, z1), at(x0, y0, z1));
  add_quad(t, c, at(x0, y0, z0), at(x0, y1, z0), at(x0, y1, z1), at(x0, y0, z1));
  add_quad(t, c, at(x1, y0, z0), at(x1, y1, z0), at(x1, y1, z1), at(x1, y0, z1));
  add_quad(t, c, at(x0, y0, z0), at(x1, y0, z0), at(x1, y1, z0), at(x0, y1, z0));
  add_quad(t, c, at(x0, y0, z1), at(x1, y0, z1), at(x1, y1, z1), at(x0, y1, z1));
  return t;
}

// A round branch along x from x0 to x1, its axis at height y (z = 0), as a 16-sided prism.
std::vector<Vec3> branch(double x0, double x1, double y, double radius) {
  std::vector<Vec3> t;
  const int n = 16;
  const Vec3 mid((x0 + x1) / 2, y, 0);
  auto ring = [&](double x, int k) {
    const double a = TAU * k / n;
    return Vec3(x, y + radius * std::cos(a), radius * std::sin(a));
  };
  for (int k = 0; k < n; ++k) {
    add_quad(t, mid, ring(x0, k), ring(x1, k), ring(x1, k + 1), ring(x0, k + 1));
    add_quad(t, mid, Vec3(x0, y, 0), ring(x0, k), ring(x0, k + 1), Vec3(x0, y, 0));
    add_quad(t, mid, Vec3(x1, y, 0), ring(x1, k), ring(x1, k + 1), Vec3(x1, y, 0));
  }
  return t;
}

struct Scene {
  CollisionWorld world;
  Aabb area{Vec3(0.0), Vec3(0.0)};
  void add(std::vector<Vec3> tris) {
    for (const Vec3& p : tris) {
      if (area.size == Vec3(0.0) && area.position == Vec3(0.0)) area.position = p;
      const Vec3 lo = glm::min(area.position, p), hi = glm::max(area.end(), p);
      area = {lo, hi - lo};
    }
    const CollisionShape shape = CollisionShape::triangle_mesh(std::move(tris), false);
    world.add_body(Transform(), {shape});
    add_clearance_twin(world, Transform(), shape);
  }
  std::vector<Vec3> perches() const { return sample_perch_points(world, area); }
};

double min_spacing(const std::vector<Vec3>& pts) {
  double best = 1e9;
  for (size_t i = 0; i < pts.size(); ++i)
    for (size_t j = i + 1; j < pts.size(); ++j) best = std::min(best, glm::length(pts[i] - pts[j]));
  return best;
}

TEST(TreePerchSampler, ThinBranchGivesSeatsAlongItsTop) {
  Scene s;
  s.add(branch(-0.5, 0.5, 1.5, 0.025));  // 5 cm thick, top at 1.525
  const std::vector<Vec3> p = s.perches();
  ASSERT_GE(p.size(), 20u);
  for (const Vec3& q : p) {
    // 1 cm above the wood at that spot (the round top, up to its steepest allowed slope).
    const Vec3 surface = q - Vec3(0, PERCH_LIFT, 0);
    EXPECT_NEAR(std::hypot(surface.y - 1.5, surface.z), 0.025, 0.001) << q.y << " " << q.z;
    EXPECT_GT(surface.y, 1.5 + 0.025 * 0.4);
    EXPECT_LE(std::abs(q.x), 0.5);
  }
  EXPECT_GE(min_spacing(p), DEDUPE_RADIUS);
  // Seats run along the whole branch, not just one end of it.
  double lo = 1, hi = -1;
  for (const Vec3& q : p) lo = std::min(lo, q.x), hi = std::max(hi, q.x);
  EXPECT_LT(lo, -0.45);
  EXPECT_GT(hi, 0.45);
}

TEST(TreePerchSampler, SurfacesThatAreNoSeat) {
  struct Case {
    const char* what;
    std::vector<Vec3> tris;
    bool seats;
    double half_x;  // > 0: sample only |x| below this (keeps a tilted slab's ends out)
  };
  const Case cases[] = {
      {"thick trunk top", box({-0.2, 0.5, -0.2}, {0.2, 2.0, 0.2}), false, 0},
      {"thin slab below the lowest perch height", box({-0.3, 0.74, -0.3}, {0.3, 0.76, 0.3}), false, 0},
      {"thin slab above it", box({-0.3, 0.84, -0.3}, {0.3, 0.86, 0.3}), true, 0},
      {"slab tilted 70 degrees", box({-0.3, 1.49, -0.3}, {0.3, 1.51, 0.3}, 70), false, 0.06},
      {"slab tilted 30 degrees", box({-0.3, 1.49, -0.3}, {0.3, 1.51, 0.3}, 30), true, 0.06},
  };
  for (const Case& c : cases) {
    Scene s;
    s.add(c.tris);
    if (c.half_x > 0) {
      s.area.position.x = -c.half_x;
      s.area.size.x = 2 * c.half_x;
    }
    EXPECT_EQ(!s.perches().empty(), c.seats) << c.what;
  }
}

TEST(TreePerchSampler, GeometryInsideTheClearanceSphereBlocksASeat) {
  // A 5 cm branch with a small block hanging 10 cm above its middle: the block lies inside the
  // sphere of radius 0.09 centred 0.125 above the wood, so no seat within reach of it.
  Scene s;
  s.add(branch(-0.5, 0.5, 1.5, 0.025));
  s.add(box({-0.05, 1.625, -0.05}, {0.05, 1.64, 0.05}));
  const std::vector<Vec3> p = s.perches();
  int on_branch = 0;
  for (const Vec3& q : p) {
    if (q.y > 1.6) continue;  // seats on the block itself
    ++on_branch;
    // The block's edge lies |x| - 0.05 to the side of the sphere centre and just below it.
    EXPECT_GT(std::abs(q.x), 0.05 + 0.08) << q.x;
  }
  EXPECT_GT(on_branch, 10);
}

TEST(TreePerchSampler, TwoBranchesInOneColumnBothGiveSeats) {
  Scene s;
  s.add(branch(-0.3, 0.3, 1.5, 0.025));
  s.add(branch(-0.3, 0.3, 2.5, 0.025));
  const std::vector<Vec3> candidates = find_perch_candidates(s.world, s.area);
  // Some column yields both, the upper one first.
  bool both = false;
  for (size_t i = 0; i + 1 < candidates.size(); ++i) {
    const Vec3& a = candidates[i];
    const Vec3& b = candidates[i + 1];
    if (a.x == b.x && a.z == b.z && std::abs(a.y - 2.535) < 0.003 && std::abs(b.y - 1.535) < 0.003) both = true;
  }
  EXPECT_TRUE(both);
  int low = 0, high = 0;
  for (const Vec3& q : s.perches()) (q.y < 2 ? low : high)++;
  EXPECT_GE(low, 10);
  EXPECT_GE(high, 10);
}

TEST(TreePerchSampler, KeepsTheFirstFiveHundredInGridOrder) {
  Scene s;
  s.add(box({-0.6, 1.49, -0.6}, {0.6, 1.51, 0.6}));  // room for ~900 seats 4 cm apart
  const std::vector<Vec3> candidates = find_perch_candidates(s.world, s.area);
  const std::vector<Vec3> uncapped = thin_perch_points(candidates, DEDUPE_RADIUS, 100000);
  ASSERT_GT(uncapped.size(), MAX_PERCH_MARKERS);
  const std::vector<Vec3> kept = s.perches();
  ASSERT_EQ(kept.size(), MAX_PERCH_MARKERS);
  EXPECT_EQ(kept, std::vector<Vec3>(uncapped.begin(), uncapped.begin() + MAX_PERCH_MARKERS));
  EXPECT_EQ(kept, thin_perch_points(candidates));
  for (size_t i = 1; i < kept.size(); ++i) {
    EXPECT_TRUE(kept[i - 1].x < kept[i].x || (kept[i - 1].x == kept[i].x && kept[i - 1].z < kept[i].z));
  }
  EXPECT_GE(min_spacing(kept), DEDUPE_RADIUS);
}

TEST(TreePerchSampler, EmptyWorldAndEmptyAreaGiveNothing) {
  CollisionWorld world;
  EXPECT_TRUE(sample_perch_points(world, Aabb{Vec3(-1, 0, -1), Vec3(2, 3, 2)}).empty());
  Scene s;
  s.add(branch(-0.5, 0.5, 1.5, 0.025));
  EXPECT_TRUE(sample_perch_points(s.world, Aabb{Vec3(2, 0, 2), Vec3(0.5, 3, 0.5)}).empty());
}

}  // namespace
}  // namespace flink
