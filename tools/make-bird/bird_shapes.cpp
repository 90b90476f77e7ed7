/*
 * Builds closed shapes and appends them to one growing surface of painted, skinned vertices. A
 * loft or panel lays its vertices ring by ring into a temporary part, notes for the painter where
 * each one lies, stitches neighbouring rings and closes both ends with a fan. The part then goes
 * to _commit, which settles the winding, computes normals for that part alone, asks for colours
 * and bone weights, and copies it over with shifted indices. Positions and points are pushed in
 * pairs, so one index must mean the same vertex in both.
 */
#include "bird_shapes.h"

#include "engine/primitives.h"

#include <cmath>

namespace flink::birdmodel {

// The default weights put everything on the first joint, so the three zeros after it carry no
// influence.
Skinner rigid(int bone) {
  return [bone](const Vec3&) {
    JointWeights w;
    w.joints = {bone, 0, 0, 0};
    return w;
  };
}

// The edges must differ, since their difference is the divisor; e0 above e1 gives a falling ramp.
// For edges 0 and 2, x = 0.5 gives t = 0.25 and a result of 0.15625.
double smoothstep(double e0, double e1, double x) {
  double t = clampd((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

Color mix(const Color& a, const Color& b, double t) {
  float f = static_cast<float>(clampd(t, 0.0, 1.0));
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

namespace {

// Rings of `n` vertices starting at `first`, joined ring to ring; `closed_first`/`last` add
// fans to the given apex vertices.
void join_rings(std::vector<uint32_t>& idx, uint32_t first, int rings, int n) {
  for (int i = 0; i + 1 < rings; ++i) {
    for (int k = 0; k < n; ++k) {
      uint32_t a = first + static_cast<uint32_t>(i * n + k);
      // The modulo joins the last vertex of a ring to its first, so no seam vertex is duplicated
      // and the normals can run smoothly round.
      uint32_t b = first + static_cast<uint32_t>(i * n + (k + 1) % n);
      uint32_t c = a + static_cast<uint32_t>(n);
      uint32_t d = b + static_cast<uint32_t>(n);
      idx.insert(idx.end(), {a, b, c, b, d, c});
    }
  }
}

void fan(std::vector<uint32_t>& idx, uint32_t apex, uint32_t ring, int n, bool at_start) {
  for (int k = 0; k < n; ++k) {
    uint32_t a = ring + static_cast<uint32_t>(k);
    uint32_t b = ring + static_cast<uint32_t>((k + 1) % n);
    // The start fan runs its ring edge backwards to agree with the side triangles. _commit can
    // only flip a part as a whole, so the winding must already be consistent here.
    if (at_start) idx.insert(idx.end(), {apex, b, a});
    else idx.insert(idx.end(), {a, b, apex});
  }
}

}  // namespace

void ShapeBuilder::add_loft(const Loft& loft, const Painter& paint, const Skinner& skin) {
  Part part;
  const int n = std::max(3, loft.around);
  const int st = std::max(2, loft.stations);
  auto frame_at = [&](double t, Vec3& x, Vec3& y) {
    double h = 1e-3;
    // A central difference gives the axis direction; at the ends the clamping makes it one-sided.
    // A centre that does not move falls back to +z.
    Vec3 d = loft.centre(std::min(1.0, t + h)) - loft.centre(std::max(0.0, t - h));
    if (glm::length(d) < 1e-12) d = Vec3(0, 0, 1);
    d = glm::normalize(d);
    x = glm::cross(loft.up_hint, d);
    // An axis parallel to up_hint leaves no cross product. With up +y and the axis pointing along
    // -y, this fallback gives x = (0, 0, -1) and y = (1, 0, 0).
    if (glm::length(x) < 1e-9) x = glm::cross(Vec3(1, 0, 0), d);
    x = glm::normalize(x);
    y = glm::cross(d, x);
  };
  // Rounded ends skip the rings at t = 0 and 1, which would collapse onto the apex points. With 24
  // stations that leaves 23 rings instead of 25.
  const int i0 = loft.round_ends ? 1 : 0;
  const int i1 = loft.round_ends ? st - 1 : st;
  for (int i = i0; i <= i1; ++i) {
    double t = static_cast<double>(i) / st;
    Vec3 x, y;
    frame_at(t, x, y);
    Vec3 c = loft.centre(t), r = loft.radii(t);
    for (int k = 0; k < n; ++k) {
      double phi = TAU * k / n;
      double s = std::sin(phi);
      // The upper and lower heights may differ without a step, because the sine is zero where the
      // halves meet.
      Vec3 p = c + x * (r.x * std::cos(phi)) + y * (s * (s > 0 ? r.y : r.z));
      part.positions.push_back(p);
      part.points.push_back({p, t, phi, s});
    }
  }
  const int rings = i1 - i0 + 1;
  join_rings(part.indices, 0, rings, n);
  const uint32_t last_ring = static_cast<uint32_t>((rings - 1) * n);
  auto apex = [&](double t, double top) {
    part.positions.push_back(loft.centre(t));
    part.points.push_back({loft.centre(t), t, 0.0, top});
    return static_cast<uint32_t>(part.positions.size() - 1);
  };
  // Apex vertices are added after all the rings, so the ring indices stay as computed.
  fan(part.indices, apex(0.0, 0.0), 0, n, true);
  fan(part.indices, apex(1.0, 0.0), last_ring, n, false);
  _commit(part, paint, skin);
}

void ShapeBuilder::add_panel(const Panel& panel, const Painter& paint, const Skinner& skin) {
  Part part;
  const int cs = std::max(2, panel.chord_steps);
  const int n = 2 * cs;  // around the airfoil: leading edge, over the top, trailing edge, under
  const int ss = std::max(1, panel.span_steps);
  for (int i = 0; i <= ss; ++i) {
    double s = static_cast<double>(i) / ss;
    for (int k = 0; k < n; ++k) {
      double v = TAU * k / n;
      // Cosine spacing crowds the points toward both edges of the chord: with 10 chord steps, k =
      // 1 lies at c = 0.024 and k = 5 at 0.5.
      double c = 0.5 * (1.0 - std::cos(v));
      double sv = std::sin(v);
      double h = sv * panel.thickness(s, c) * (sv > 0 ? 1.0 : panel.under);
      Vec3 p = panel.mid(s, c) + panel.up * h;
      part.positions.push_back(p);
      part.points.push_back({p, s, c, sv > 0 ? 1.0 : -1.0});
    }
  }
  join_rings(part.indices, 0, ss + 1, n);
  auto apex = [&](double s) {
    Vec3 p = panel.mid(s, 0.4);
    part.positions.push_back(p);
    part.points.push_back({p, s, 0.4, 1.0});
    return static_cast<uint32_t>(part.positions.size() - 1);
  };
  fan(part.indices, apex(0.0), 0, n, true);
  fan(part.indices, apex(1.0), static_cast<uint32_t>(ss * n), n, false);
  _commit(part, paint, skin);
}

void ShapeBuilder::_commit(Part& part, const Painter& paint, const Skinner& skin) {
  // Outward winding: a closed shape wound inside out has a negative volume.
  double vol = 0.0;
  // Each term is six times a signed tetrahedron volume from the origin; only the sign of the sum
  // counts, so the factor stays in.
  for (size_t i = 0; i + 2 < part.indices.size(); i += 3) {
    const Vec3& a = part.positions[part.indices[i]];
    const Vec3& b = part.positions[part.indices[i + 1]];
    const Vec3& c = part.positions[part.indices[i + 2]];
    vol += glm::dot(a, glm::cross(b, c));
  }
  if (vol < 0.0)
    for (size_t i = 0; i + 2 < part.indices.size(); i += 3) std::swap(part.indices[i + 1], part.indices[i + 2]);

  std::vector<glm::vec3> pos;
  pos.reserve(part.positions.size());
  for (const Vec3& p : part.positions) pos.emplace_back(p);
  std::vector<glm::vec3> nrm = smooth_normals(pos, part.indices);
  const auto base = static_cast<uint32_t>(_surface.positions.size());
  for (size_t i = 0; i < pos.size(); ++i) {
    _surface.positions.push_back(pos[i]);
    _surface.normals.push_back(nrm[i]);
    Color c = paint(part.points[i]);
    _surface.colors.emplace_back(c.r, c.g, c.b, c.a);
    JointWeights w = skin(part.positions[i]);
    _surface.joints.emplace_back(w.joints[0], w.joints[1], w.joints[2], w.joints[3]);
    float sum = w.weights[0] + w.weights[1] + w.weights[2] + w.weights[3];
    // Weights that sum to nothing go wholly to the first joint; others are scaled to sum to one,
    // so {2, 1, 1, 0} becomes {0.5, 0.25, 0.25, 0}.
    if (sum <= 0.0f) sum = 1.0f, w.weights = {1, 0, 0, 0};
    _surface.weights.emplace_back(w.weights[0] / sum, w.weights[1] / sum, w.weights[2] / sum, w.weights[3] / sum);
  }
  for (uint32_t i : part.indices) _surface.indices.push_back(base + i);
}

}  // namespace flink::birdmodel
