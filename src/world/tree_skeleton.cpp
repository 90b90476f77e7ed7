#include "world/tree_skeleton.h"

#include "core/rng.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

constexpr double GOLDEN_ANGLE = 2.399963229728653;  // radians

// How an axis bends while it grows.
struct GrowShape {
  double target_y;  // upward component the direction settles toward
  double settle;    // share of the gap closed per metre
  double wobble;    // random bend per metre (radians)
  double seg_len;   // metres per segment
};

// How child branches sprout along a parent.
struct SproutPlan {
  int count_base;
  double count_per_m;
  double t_from, t_to;           // share of the parent's length
  double angle_min, angle_max;   // degrees away from the parent's direction
  double roll_squash;            // < 1 keeps children to the sides rather than above/below
  double lift_min, lift_max;     // added to the upward component
  double len_min, len_max;       // metres, before shortening
  double shorten;                // children near the tip are shorter by this share
  double radius_ratio, radius_min, radius_max;
  double tip_radius;
  GrowShape grow;
  double leaf_from;
};

double rnd(Rng& rng, double lo, double hi) { return rng.randf_range(lo, hi); }

Vec3 horizontal_perp(const Vec3& d) {
  Vec3 u = glm::cross(d, Vec3(0, 1, 0));
  if (glm::length(u) < 1e-6) u = Vec3(1, 0, 0);
  return glm::normalize(u);
}

// Keeps the upward component at `y` and the heading of `d`.
Vec3 with_upward(const Vec3& d, double y, const Vec3& fallback) {
  y = clampd(y, -0.97, 0.985);
  Vec3 h(d.x, 0, d.z);
  double hl = glm::length(h);
  if (hl < 1e-6) {
    h = Vec3(fallback.x, 0, fallback.z);
    hl = glm::length(h);
    if (hl < 1e-6) return Vec3(0, 1, 0);
  }
  return h / hl * std::sqrt(1 - y * y) + Vec3(0, y, 0);
}

Vec3 random_unit(Rng& rng) {
  for (;;) {
    Vec3 v(rnd(rng, -1, 1), rnd(rng, -1, 1), rnd(rng, -1, 1));
    double l = glm::length(v);
    if (l > 0.05 && l <= 1.0) return v / l;
  }
}

int add_branch(TreeSkeleton& sk, Rng& rng, int parent, int level, Vec3 base, Vec3 dir, double length, double r0,
               double r_tip, const GrowShape& g, double leaf_from) {
  TreeBranch b;
  b.level = level;
  b.parent = parent;
  b.leaf_from = leaf_from;
  const int n = std::max(3, static_cast<int>(std::ceil(length / g.seg_len)));
  const double step = length / n;
  Vec3 p = base, d = glm::normalize(dir);
  const Vec3 heading = d;
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    b.points.push_back(p);
    b.radii.push_back(lerpd(r0, r_tip, t));
    if (i == n) break;
    Vec3 w = random_unit(rng);
    w -= d * glm::dot(w, d);
    d = glm::normalize(d + w * (g.wobble * step));
    const double y = d.y + (g.target_y - d.y) * std::min(1.0, g.settle * step);
    d = with_upward(d, y, heading);
    p += d * step;
  }
  sk.branches.push_back(std::move(b));
  return static_cast<int>(sk.branches.size()) - 1;
}

void sprout(TreeSkeleton& sk, Rng& rng, int parent, const SproutPlan& plan) {
  const TreeBranch& pb = sk.branches[static_cast<size_t>(parent)];
  const double plen = branch_length(pb);
  const int level = pb.level + 1;
  const int count = plan.count_base + static_cast<int>(std::floor(plen * plan.count_per_m + rnd(rng, 0, 1)));
  double roll = rnd(rng, 0, TAU);
  for (int i = 0; i < count; ++i) {
    const double t = lerpd(plan.t_from, plan.t_to, (i + rnd(rng, 0.25, 0.75)) / count);
    const BranchSample at = sample_branch(sk.branches[static_cast<size_t>(parent)], t);
    roll += GOLDEN_ANGLE + rnd(rng, -0.3, 0.3);
    const Vec3 u = horizontal_perp(at.tangent);
    const Vec3 v = glm::normalize(glm::cross(u, at.tangent));
    const Vec3 side = glm::normalize(u * std::cos(roll) + v * (std::sin(roll) * plan.roll_squash));
    const double a = deg_to_rad(rnd(rng, plan.angle_min, plan.angle_max));
    Vec3 dir = at.tangent * std::cos(a) + side * std::sin(a);
    dir.y += rnd(rng, plan.lift_min, plan.lift_max);
    dir = glm::normalize(dir);
    const double len = rnd(rng, plan.len_min, plan.len_max) * (1 - plan.shorten * t);
    const double r0 = clampd(at.radius * plan.radius_ratio, plan.radius_min, plan.radius_max);
    // Starts just inside the parent's skin so the joint shows no gap and hides little wood.
    const Vec3 base = at.point + dir * (at.radius * 0.6);
    add_branch(sk, rng, parent, level, base, dir, len, r0, plan.tip_radius, plan.grow, plan.leaf_from);
  }
}

// Radius of the trunk at height share t, with a slight flare at the ground.
double trunk_radius(double r0, double t, double y) {
  return r0 * (1 - 0.8 * t) + r0 * 0.2 * std::exp(-std::max(0.0, y) / 0.12);
}

int grow_trunk(TreeSkeleton& sk, Rng& rng, double height, double r0) {
  TreeBranch b;
  b.level = 0;
  b.leaf_from = 0.74;
  const double lean = rnd(rng, 0.0, 0.06), lean_dir = rnd(rng, 0, TAU);
  Vec3 d = glm::normalize(Vec3(lean * std::cos(lean_dir), 1, lean * std::sin(lean_dir)));
  // Close rings near the ground shape the flare; the rest is even.
  std::vector<double> heights = {-0.05, 0.1, 0.25};
  for (double y = 0.5; y < height - 0.01; y += 0.3) heights.push_back(y);
  heights.push_back(height);
  Vec3 p(0, heights[0], 0);
  for (size_t i = 0; i < heights.size(); ++i) {
    const double t = clampd(heights[i] / height, 0.0, 1.0);
    b.points.push_back(p);
    b.radii.push_back(std::max(0.012, trunk_radius(r0, t, p.y)));
    if (i + 1 == heights.size()) break;
    if (heights[i] > 0.6) {
      Vec3 w = random_unit(rng);
      w -= d * glm::dot(w, d);
      d = glm::normalize(d + w * 0.05);
      d = with_upward(d, std::max(d.y, 0.93), d);
    }
    p += d * ((heights[i + 1] - heights[i]) / d.y);
  }
  sk.branches.push_back(std::move(b));
  return static_cast<int>(sk.branches.size()) - 1;
}

// One limb off the trunk at height share t, heading `azimuth`, `elev` degrees above level.
int grow_limb(TreeSkeleton& sk, Rng& rng, int trunk, double t, double azimuth, double elev, double length,
              double r0, const GrowShape& g, double leaf_from) {
  const BranchSample at = sample_branch(sk.branches[static_cast<size_t>(trunk)], t);
  const double e = deg_to_rad(elev);
  const Vec3 dir(std::cos(e) * std::sin(azimuth), std::sin(e), std::cos(e) * std::cos(azimuth));
  const Vec3 base = at.point + Vec3(dir.x, 0, dir.z) * (at.radius * 0.6);
  return add_branch(sk, rng, trunk, 1, base, dir, length, std::min(r0, at.radius * 0.8), r0 * 0.3, g, leaf_from);
}

// Side branches climb steeply, so that birds find their seats mostly on the few long, nearly
// level limbs: a tree offers some hundreds of perch points, not thousands.
const SproutPlan NESTING_BRANCHES = {
    1, 2.0, 0.2, 0.95, 30, 55, 0.5, 0.9, 1.2, 0.8, 1.3, 0.4, 0.6, 0.014, 0.04, 0.006,
    {0.82, 2.0, 0.2, 0.18}, 0.4};
const SproutPlan NESTING_UPPER_BRANCHES = {
    1, 1.9, 0.25, 0.95, 30, 55, 0.5, 0.3, 0.6, 0.7, 1.1, 0.4, 0.6, 0.014, 0.035, 0.006,
    {0.82, 2.0, 0.2, 0.18}, 0.35};
const SproutPlan NESTING_TWIGS = {
    1, 2.5, 0.2, 0.98, 30, 60, 0.8, 0.05, 0.35, 0.3, 0.55, 0.2, 0.55, 0.006, 0.016, 0.003,
    {0.35, 0.6, 0.35, 0.12}, 0.0};

const SproutPlan FEEDER_LOW_BRANCHES = {
    1, 1.8, 0.4, 0.95, 30, 55, 0.5, 0.9, 1.2, 0.5, 0.8, 0.3, 0.6, 0.012, 0.032, 0.005,
    {0.82, 2.0, 0.2, 0.16}, 0.3};
// The hanging limb branches only near its end, leaving its middle bare.
constexpr double FEEDER_HANGING_LEAF_FROM = 0.85;
const SproutPlan FEEDER_HANGING_TIP = {
    1, 1.0, 0.72, 0.95, 30, 50, 0.5, 0.5, 0.8, 0.4, 0.6, 0.3, 0.6, 0.012, 0.026, 0.005,
    {0.6, 2.0, 0.2, 0.16}, 0.3};
const SproutPlan FEEDER_BRANCHES = {
    1, 2.0, 0.3, 0.95, 30, 55, 0.5, 0.3, 0.6, 0.5, 0.8, 0.35, 0.6, 0.012, 0.03, 0.005,
    {0.82, 2.0, 0.2, 0.16}, 0.3};
const SproutPlan FEEDER_TWIGS = {
    1, 2.5, 0.2, 0.98, 30, 60, 0.8, 0.05, 0.35, 0.25, 0.45, 0.2, 0.55, 0.006, 0.014, 0.003,
    {0.35, 0.6, 0.35, 0.12}, 0.0};

struct Limb {
  int branch;
  const SproutPlan* plan;
  const SproutPlan* twigs;
};

void sprout_limbs(TreeSkeleton& sk, Rng& rng, const std::vector<Limb>& limbs) {
  for (const Limb& l : limbs) {
    const size_t first = sk.branches.size();
    sprout(sk, rng, l.branch, *l.plan);
    const size_t last = sk.branches.size();
    for (size_t b = first; b < last; ++b) sprout(sk, rng, static_cast<int>(b), *l.twigs);
  }
}

// Broad and spreading: three or four long limbs reach out nearly level low on the trunk, the
// rest climb to a wide dome.
void grow_nesting(TreeSkeleton& sk, Rng& rng) {
  const double height = rnd(rng, 4.8, 5.3);
  const double r0 = rnd(rng, 0.2, 0.23);
  const int trunk = grow_trunk(sk, rng, height, r0);
  const double az0 = rnd(rng, 0, TAU);
  std::vector<Limb> limbs;
  const int level_limbs = 3;
  for (int i = 0; i < level_limbs; ++i) {
    const double y = lerpd(1.7, 2.6, (i + rnd(rng, 0.2, 0.8)) / level_limbs);
    const double az = az0 + i * TAU / level_limbs + rnd(rng, -0.35, 0.35);
    const GrowShape g{0.07, 0.45, 0.1, 0.25};
    const int b = grow_limb(sk, rng, trunk, y / height, az, rnd(rng, 4, 12), rnd(rng, 2.5, 2.9),
                            rnd(rng, 0.062, 0.072), g, 0.6);
    limbs.push_back({b, &NESTING_BRANCHES, &NESTING_TWIGS});
  }
  const int rising = 6 + static_cast<int>(rng.randi() % 2);
  for (int i = 0; i < rising; ++i) {
    const double s = static_cast<double>(i) / (rising - 1);
    const double y = lerpd(2.7, height * 0.86, s) + rnd(rng, -0.08, 0.08);
    const double az = az0 + PI / level_limbs + i * GOLDEN_ANGLE + rnd(rng, -0.25, 0.25);
    const double elev = lerpd(46, 64, s) + rnd(rng, -4, 4);
    const GrowShape g{std::sin(deg_to_rad(lerpd(46, 60, s))), 0.6, 0.12, 0.25};
    const int b = grow_limb(sk, rng, trunk, y / height, az, elev, lerpd(3.1, 1.7, s) * rnd(rng, 0.9, 1.1),
                            lerpd(0.075, 0.05, s), g, 0.6);
    limbs.push_back({b, &NESTING_UPPER_BRANCHES, &NESTING_TWIGS});
  }
  sprout_limbs(sk, rng, limbs);
}

// Smaller, with one clear hanging limb for the feeder: the lowest limb of the tree, reaching
// out nearly level and sinking a little toward its tip, so that its lowest perch points lie on
// its outer part, well away from the trunk. It is bare along its middle (the feeder hangs there,
// clear of leaves and wood) and leafs out only near its end. The other low limbs start higher
// on the trunk, under a climbing crown.
void grow_feeder(TreeSkeleton& sk, Rng& rng) {
  const double height = rnd(rng, 4.2, 4.7);
  const double r0 = rnd(rng, 0.12, 0.135);
  const int trunk = grow_trunk(sk, rng, height, r0);
  const double az0 = rnd(rng, 0, TAU);
  std::vector<Limb> limbs;

  const double hang_y = rnd(rng, 1.95, 2.05);
  const GrowShape hang_grow{-0.07, 0.8, 0.02, 0.2};
  const int hanging = grow_limb(sk, rng, trunk, hang_y / height, az0, rnd(rng, -5, -3), rnd(rng, 1.6, 1.8),
                                rnd(rng, 0.05, 0.056), hang_grow, FEEDER_HANGING_LEAF_FROM);
  limbs.push_back({hanging, &FEEDER_HANGING_TIP, &FEEDER_TWIGS});

  const int low = 2 + static_cast<int>(rng.randi() % 2);
  for (int i = 0; i < low; ++i) {
    const double y = lerpd(hang_y + 0.3, 2.7, (i + rnd(rng, 0.2, 0.8)) / low);
    const double az = az0 + (i + 1) * TAU / (low + 1) + rnd(rng, -0.25, 0.25);
    const GrowShape g{0.07, 0.5, 0.06, 0.22};
    const int b = grow_limb(sk, rng, trunk, y / height, az, rnd(rng, 3, 10), rnd(rng, 1.5, 1.9),
                            rnd(rng, 0.058, 0.066), g, 0.8);
    limbs.push_back({b, &FEEDER_LOW_BRANCHES, &FEEDER_TWIGS});
  }
  const int high = 5 + static_cast<int>(rng.randi() % 2);
  for (int i = 0; i < high; ++i) {
    const double s = static_cast<double>(i) / (high - 1);
    const double y = lerpd(2.85, height * 0.88, s) + rnd(rng, -0.05, 0.05);
    const double az = az0 + PI / (low + 1) + i * GOLDEN_ANGLE + rnd(rng, -0.2, 0.2);
    const GrowShape g{std::sin(deg_to_rad(lerpd(50, 62, s))), 0.8, 0.12, 0.2};
    const int b = grow_limb(sk, rng, trunk, y / height, az, rnd(rng, 50, 64), lerpd(1.6, 1.0, s),
                            lerpd(0.045, 0.032, s), g, 0.45);
    limbs.push_back({b, &FEEDER_BRANCHES, &FEEDER_TWIGS});
  }
  sprout_limbs(sk, rng, limbs);
}

}  // namespace

double branch_length(const TreeBranch& b) {
  double len = 0;
  for (size_t i = 1; i < b.points.size(); ++i) len += glm::length(b.points[i] - b.points[i - 1]);
  return len;
}

BranchSample sample_branch(const TreeBranch& b, double t) {
  if (b.points.size() < 2) return {b.points.empty() ? Vec3(0.0) : b.points[0], Vec3(0, 1, 0), b.radii.empty() ? 0 : b.radii[0]};
  const double target = clampd(t, 0.0, 1.0) * branch_length(b);
  double walked = 0;
  for (size_t i = 1; i < b.points.size(); ++i) {
    const Vec3 seg = b.points[i] - b.points[i - 1];
    const double len = glm::length(seg);
    if (walked + len >= target || i + 1 == b.points.size()) {
      const double f = len > 1e-12 ? clampd((target - walked) / len, 0.0, 1.0) : 0.0;
      return {b.points[i - 1] + seg * f, len > 1e-12 ? seg / len : Vec3(0, 1, 0),
              lerpd(b.radii[i - 1], b.radii[i], f)};
    }
    walked += len;
  }
  return {b.points.back(), Vec3(0, 1, 0), b.radii.back()};
}

TreeSkeleton grow_tree_skeleton(int64_t seed, TreeKind kind) {
  TreeSkeleton sk;
  sk.kind = kind;
  Rng rng(static_cast<uint64_t>(seed));
  if (kind == TreeKind::Nesting) {
    grow_nesting(sk, rng);
  } else {
    grow_feeder(sk, rng);
  }
  return sk;
}

}  // namespace flink
