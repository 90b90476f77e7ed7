/*
 * Builds indexed triangle surfaces for basic shapes, computes normals for given triangles, and
 * joins placed surfaces into one. Cylinders, cones, spheres and capsules are described as rows
 * from top to bottom, which one routine sweeps around Y and stitches into triangles; the torus,
 * box, quad and plane lay out their own vertices. Generated triangles wind counter-clockwise seen
 * from the side their normals point to. Merging appends the parts one by one and brings both sides
 * to the same set of channels before their triangles are joined.
 */
#include "engine/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace flink {

namespace {

// Makes any dimension usable: -2 becomes 2, and NaN or infinity becomes 0, so no vertex position
// is built from a non-finite size.
double size_of(double v) { return std::isfinite(v) ? std::abs(v) : 0.0; }

glm::vec3 unit_or_up(const Vec3& v) {
  const double len = glm::length(v);
  // The negated comparison also catches NaN, for which `len > 1e-300` is false. Zero-length and
  // non-finite input gives +Y, so a degenerate triangle still gets a unit normal.
  if (!(len > 1e-300) || !std::isfinite(len)) return {0, 1, 0};
  return glm::vec3(v / len);
}

void add_vertex(Surface& s, const Vec3& p, const Vec3& n, const Vec2& uv) {
  s.positions.emplace_back(p);
  s.normals.push_back(unit_or_up(n));
  s.uvs.emplace_back(uv);
}

void add_triangle(Surface& s, uint32_t a, uint32_t b, uint32_t c) { s.indices.insert(s.indices.end(), {a, b, c}); }

// A grid of (rows + 1) × (columns + 1) vertices already added from `first`, row by row, rows
// running down (or, seen from outside, up toward row 0) and columns running to the right.
// `skip_top` / `skip_bottom` drop the triangles that collapse where a row is a single point.
void stitch_grid(Surface& s, uint32_t first, int rows, int columns, bool skip_top, bool skip_bottom) {
  const uint32_t stride = static_cast<uint32_t>(columns + 1);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      const uint32_t a = first + j * stride + i;  // upper left
      const uint32_t b = a + 1;                   // upper right
      const uint32_t d = a + stride;              // lower left
      const uint32_t c = d + 1;                   // lower right
      // On a bottom point d and c coincide, which flattens this triangle; on a top point a and b
      // do, which flattens the next one.
      if (!(skip_bottom && j == rows - 1)) add_triangle(s, d, c, b);
      if (!(skip_top && j == 0)) add_triangle(s, d, b, a);
    }
  }
}

// A flat disc at height y facing up or down.
void add_cap(Surface& s, double radius, double y, int segments, bool up) {
  const uint32_t centre = static_cast<uint32_t>(s.positions.size());
  const Vec3 n(0, up ? 1 : -1, 0);
  add_vertex(s, {0, y, 0}, n, {0.5, 0.5});
  // The rim's first point is added again at the end, so the last triangle can use q = p + 1
  // without wrapping.
  for (int i = 0; i <= segments; ++i) {
    const double a = TAU * i / segments;
    const double x = std::sin(a), z = std::cos(a);
    add_vertex(s, {radius * x, y, radius * z}, n, {0.5 + 0.5 * x, 0.5 - 0.5 * z * (up ? 1 : -1)});
  }
  for (int i = 0; i < segments; ++i) {
    const uint32_t p = centre + 1 + i, q = p + 1;
    if (up) add_triangle(s, centre, p, q);
    else add_triangle(s, centre, q, p);
  }
}

// Sphere-like rows around Y: each row has a radius, a height and an outward normal direction
// in the (radial, y) plane.
struct Row {
  double radius;
  double y;
  double normal_radial;
  double normal_y;
  double v;
};

// Expects at least one row, ordered top to bottom. Each row gets segments + 1 vertices, since the
// seam needs both u = 0 and u = 1 at the same place: 32 segments give 33.
Surface revolve(const std::vector<Row>& rows, int segments) {
  Surface s;
  for (const Row& r : rows) {
    for (int i = 0; i <= segments; ++i) {
      const double a = TAU * i / segments;
      const double x = std::sin(a), z = std::cos(a);
      add_vertex(s, {r.radius * x, r.y, r.radius * z}, {r.normal_radial * x, r.normal_y, r.normal_radial * z},
                 {static_cast<double>(i) / segments, r.v});
    }
  }
  // The test is exact, so a radius of 1e-17 would count as a ring; this is why the sphere and
  // capsule builders write 0.0 at their poles.
  const bool top_point = rows.front().radius == 0.0;
  const bool bottom_point = rows.back().radius == 0.0;
  stitch_grid(s, 0, static_cast<int>(rows.size()) - 1, segments, top_point, bottom_point);
  return s;
}

Mesh one_surface(Surface s) {
  Mesh m;
  m.surfaces.push_back(std::move(s));
  return m;
}

// Holds the bit patterns of the three floats, so points weld only when exactly equal, with no
// tolerance.
struct PositionKey {
  uint32_t x, y, z;
  bool operator==(const PositionKey&) const = default;
};
struct PositionHash {
  size_t operator()(const PositionKey& k) const {
    return (static_cast<size_t>(k.x) * 73856093u) ^ (static_cast<size_t>(k.y) * 19349663u) ^
           (static_cast<size_t>(k.z) * 83492791u);
  }
};
PositionKey key_of(const glm::vec3& p) {
  PositionKey k;
  // +0.0f folds -0 into 0 so that both weld.
  const glm::vec3 q = p + glm::vec3(0.0f);
  std::memcpy(&k.x, &q.x, 4);
  std::memcpy(&k.y, &q.y, 4);
  std::memcpy(&k.z, &q.z, 4);
  return k;
}

}  // namespace

// Each face has four vertices of its own, 24 in all, because a corner shared by three faces would
// need three normals.
Surface make_box_surface(const Vec3& size) {
  const Vec3 h(size_of(size.x) * 0.5, size_of(size.y) * 0.5, size_of(size.z) * 0.5);
  Surface s;
  // Each face: outward normal, right and up as seen from outside (right × up = normal).
  const Vec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  const Vec3 faces[6][3] = {{X, -Z, Y}, {-X, Z, Y}, {Y, X, -Z}, {-Y, X, Z}, {Z, X, Y}, {-Z, -X, Y}};
  for (const auto& f : faces) {
    const Vec3 &n = f[0], &r = f[1], &u = f[2];
    const uint32_t first = static_cast<uint32_t>(s.positions.size());
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      // In units of half the size, the face's centre plus its two side directions gives a corner.
      // For size (2, 4, 6) the first corner of the +X face is (1, -1, 1) * (1, 2, 3) = (1, -2, 3).
      const Vec3 p = (n + r * c[0] + u * c[1]) * h;
      add_vertex(s, p, n, {(c[0] + 1) * 0.5, (1 - c[1]) * 0.5});
    }
    add_triangle(s, first, first + 1, first + 2);
    add_triangle(s, first, first + 2, first + 3);
  }
  return s;
}

Surface make_cylinder_surface(double top_radius, double bottom_radius, double height, int radial_segments, int rings,
                              bool cap_top, bool cap_bottom) {
  const double rt = size_of(top_radius), rb = size_of(bottom_radius), h = size_of(height);
  const int segments = std::max(3, radial_segments);
  rings = std::max(1, rings);
  // The side's outward normal in the (radial, y) plane is perpendicular to its slope.
  const double nr = h, ny = rb - rt;
  std::vector<Row> rows;
  for (int j = 0; j <= rings; ++j) {
    const double t = static_cast<double>(j) / rings;
    // For top radius 0, bottom radius 1 and height 2 the normal is (2, 1), at right angles to the
    // slope (1, -2). Every row shares it, because the side is straight.
    rows.push_back({lerpd(rt, rb, t), h * 0.5 - h * t, nr, ny, t});
  }
  Surface s = revolve(rows, segments);
  // Caps bring their own rim vertices, so the edge to the side stays sharp. A zero radius leaves
  // no disc to draw.
  if (cap_top && rt > 0) add_cap(s, rt, h * 0.5, segments, true);
  if (cap_bottom && rb > 0) add_cap(s, rb, -h * 0.5, segments, false);
  return s;
}

Surface make_cone_surface(double radius, double height, int radial_segments, int rings, bool cap_bottom) {
  return make_cylinder_surface(0.0, radius, height, radial_segments, rings, false, cap_bottom);
}

Surface make_sphere_surface(double radius, double height, int radial_segments, int rings) {
  const double r = size_of(radius), hh = size_of(height) * 0.5;
  const int segments = std::max(3, radial_segments);
  rings = std::max(2, rings);
  std::vector<Row> rows;
  for (int j = 0; j <= rings; ++j) {
    const double phi = PI * j / rings;
    // sin(PI) in floating point is not quite 0, so the last row is set to an exact 0 for `revolve`
    // to see a pole.
    const double sr = j == rings ? 0.0 : std::sin(phi), cy = std::cos(phi);
    // The normal of a stretched sphere is its gradient: (x / r², y / hh²) scaled.
    const double nrad = r > 0 ? sr / r : sr, ny = hh > 0 ? cy / hh : cy;
    // With radius 1 and height 4, the row at 45 degrees has the normal (0.71, 0.35): on a tall
    // shape it leans outward more than the direction from the centre does.
    rows.push_back({j == 0 ? 0.0 : r * sr, hh * cy, nrad, ny, static_cast<double>(j) / rings});
  }
  return revolve(rows, segments);
}

Surface make_capsule_surface(double radius, double height, int radial_segments, int rings) {
  const double r = size_of(radius);
  // A height too small for two hemispheres is raised: radius 1 with height 1 becomes 2, which is a
  // plain sphere.
  const double h = std::max(size_of(height), 2 * r);
  const double mid = h * 0.5 - r;  // half the straight part
  const int segments = std::max(3, radial_segments);
  rings = std::max(1, rings);
  std::vector<Row> rows;
  // Top hemisphere down to its equator, then the bottom one from its equator: the two equator
  // rows bound the straight part.
  for (int half = 0; half < 2; ++half) {
    for (int k = 0; k <= rings; ++k) {
      if (half == 1 && k == 0 && !(mid > 0)) continue;  // no straight part: one equator
      const double phi = PI * 0.5 * (half + static_cast<double>(k) / rings);
      const bool pole = (half == 0 && k == 0) || (half == 1 && k == rings);
      const double sr = pole ? 0.0 : std::sin(phi), cy = std::cos(phi);
      const double y = r * cy + (half == 0 ? mid : -mid);
      // v follows the height, not the angle. Radius 0.5 and height 2 put the upper equator at y =
      // 0.5, so its v is (1 - 0.5) / 2 = 0.25.
      rows.push_back({r * sr, y, sr, cy, h > 0 ? (h * 0.5 - y) / h : 0.0});
    }
  }
  return revolve(rows, segments);
}

Surface make_torus_surface(double inner_radius, double outer_radius, int rings, int ring_segments) {
  double ri = size_of(inner_radius), ro = size_of(outer_radius);
  // The radii may come in either order. Inner 1 and outer 3 give a tube of radius 1 whose centre
  // line lies at radius 2.
  if (ri > ro) std::swap(ri, ro);
  const double major = (ri + ro) * 0.5, minor = (ro - ri) * 0.5;
  rings = std::max(3, rings);
  ring_segments = std::max(3, ring_segments);
  Surface s;
  for (int i = 0; i <= rings; ++i) {
    const double a = TAU * i / rings;
    const Vec3 out(std::sin(a), 0, std::cos(a));
    for (int k = 0; k <= ring_segments; ++k) {
      const double b = TAU * k / ring_segments;
      const Vec3 n = out * std::cos(b) + Vec3(0, std::sin(b), 0);
      add_vertex(s, out * major + n * minor, n,
                 {static_cast<double>(i) / rings, static_cast<double>(k) / ring_segments});
    }
  }
  const uint32_t stride = static_cast<uint32_t>(ring_segments + 1);
  for (int i = 0; i < rings; ++i) {
    for (int k = 0; k < ring_segments; ++k) {
      // a and d are neighbours around the tube, b and c the same two on the next ring; the
      // repeated seam vertices keep b in range on the last ring.
      const uint32_t a = i * stride + k, b = a + stride, c = b + 1, d = a + 1;
      // Around Y and then around the tube turns counter-clockwise seen from outside.
      add_triangle(s, a, b, c);
      add_triangle(s, a, c, d);
    }
  }
  return s;
}

// Faces +Z, and v runs downward, so texture coordinate (0, 0) is the upper left corner.
Surface make_quad_surface(double width, double height) {
  const double hw = size_of(width) * 0.5, hh = size_of(height) * 0.5;
  Surface s;
  const Vec3 n(0, 0, 1);
  add_vertex(s, {-hw, -hh, 0}, n, {0, 1});
  add_vertex(s, {hw, -hh, 0}, n, {1, 1});
  add_vertex(s, {hw, hh, 0}, n, {1, 0});
  add_vertex(s, {-hw, hh, 0}, n, {0, 0});
  add_triangle(s, 0, 1, 2);
  add_triangle(s, 0, 2, 3);
  return s;
}

Surface make_plane_surface(double width, double depth, int subdivide_width, int subdivide_depth) {
  const double w = size_of(width), d = size_of(depth);
  // Subdivisions count the extra cuts: 0 gives one cell and two vertices along a side, 3 gives
  // four cells and five vertices.
  const int nx = std::max(0, subdivide_width) + 1, nz = std::max(0, subdivide_depth) + 1;
  Surface s;
  const Vec3 n(0, 1, 0);
  for (int j = 0; j <= nz; ++j) {
    for (int i = 0; i <= nx; ++i) {
      const double u = static_cast<double>(i) / nx, v = static_cast<double>(j) / nz;
      add_vertex(s, {(u - 0.5) * w, 0, (v - 0.5) * d}, n, {u, v});
    }
  }
  const uint32_t stride = static_cast<uint32_t>(nx + 1);
  for (int j = 0; j < nz; ++j) {
    for (int i = 0; i < nx; ++i) {
      const uint32_t p00 = j * stride + i, p10 = p00 + 1, p01 = p00 + stride, p11 = p01 + 1;
      add_triangle(s, p00, p01, p11);
      add_triangle(s, p00, p11, p10);
    }
  }
  return s;
}

Mesh make_box_mesh(const Vec3& size) { return one_surface(make_box_surface(size)); }
Mesh make_cylinder_mesh(double top_radius, double bottom_radius, double height, int radial_segments, int rings,
                        bool cap_top, bool cap_bottom) {
  return one_surface(make_cylinder_surface(top_radius, bottom_radius, height, radial_segments, rings, cap_top, cap_bottom));
}
Mesh make_cylinder_mesh(double top_radius, double bottom_radius, double height, bool caps) {
  return one_surface(make_cylinder_surface(top_radius, bottom_radius, height, 32, 1, caps, caps));
}
Mesh make_cone_mesh(double radius, double height, int radial_segments, int rings, bool cap_bottom) {
  return one_surface(make_cone_surface(radius, height, radial_segments, rings, cap_bottom));
}
Mesh make_sphere_mesh(double radius, double height, int radial_segments, int rings) {
  return one_surface(make_sphere_surface(radius, height, radial_segments, rings));
}
Mesh make_capsule_mesh(double radius, double height, int radial_segments, int rings) {
  return one_surface(make_capsule_surface(radius, height, radial_segments, rings));
}
Mesh make_torus_mesh(double inner_radius, double outer_radius, int rings, int ring_segments) {
  return one_surface(make_torus_surface(inner_radius, outer_radius, rings, ring_segments));
}
Mesh make_quad_mesh(double width, double height) { return one_surface(make_quad_surface(width, height)); }
Mesh make_plane_mesh(double width, double depth, int subdivide_width, int subdivide_depth) {
  return one_surface(make_plane_surface(width, depth, subdivide_width, subdivide_depth));
}

// Expects three consecutive vertices per triangle. One or two left over at the end keep the +Y
// they were filled with, so the result is as long as the input.
std::vector<glm::vec3> flat_normals(const std::vector<glm::vec3>& triangle_list) {
  std::vector<glm::vec3> out(triangle_list.size(), glm::vec3(0, 1, 0));
  for (size_t i = 0; i + 2 < triangle_list.size(); i += 3) {
    const Vec3 a(triangle_list[i]), b(triangle_list[i + 1]), c(triangle_list[i + 2]);
    const glm::vec3 n = unit_or_up(glm::cross(b - a, c - a));
    out[i] = out[i + 1] = out[i + 2] = n;
  }
  return out;
}

std::vector<glm::vec3> smooth_normals(const std::vector<glm::vec3>& positions, const std::vector<uint32_t>& indices) {
  // Corners that share a slot share a normal: the index, or else the position.
  std::vector<uint32_t> slot(positions.size());
  // Without indices, equal positions weld to the first one seen: if vertices 0 and 3 coincide,
  // slot[3] is 0. With indices each vertex keeps its own slot, so vertices duplicated for a seam
  // or hard edge keep separate normals.
  if (indices.empty()) {
    std::unordered_map<PositionKey, uint32_t, PositionHash> seen;
    seen.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
      slot[i] = seen.emplace(key_of(positions[i]), static_cast<uint32_t>(i)).first->second;
  } else {
    for (size_t i = 0; i < positions.size(); ++i) slot[i] = static_cast<uint32_t>(i);
  }
  std::vector<Vec3> sum(positions.size(), Vec3(0.0));
  auto corner = [&](size_t k) -> uint32_t { return indices.empty() ? static_cast<uint32_t>(k) : indices[k]; };
  const size_t count = indices.empty() ? positions.size() : indices.size();
  for (size_t k = 0; k + 2 < count; k += 3) {
    const uint32_t ia = corner(k), ib = corner(k + 1), ic = corner(k + 2);
    if (ia >= positions.size() || ib >= positions.size() || ic >= positions.size()) continue;
    const Vec3 a(positions[ia]), b(positions[ib]), c(positions[ic]);
    const Vec3 n = glm::cross(b - a, c - a);  // its length weighs by area
    sum[slot[ia]] += n;
    sum[slot[ib]] += n;
    sum[slot[ic]] += n;
  }
  std::vector<glm::vec3> out(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) out[i] = unit_or_up(sum[slot[i]]);
  return out;
}

// Gives each triangle corner its own vertex: 4 vertices with indices {0, 1, 2, 0, 2, 3} become 6
// vertices and no indices. A surface without indices is returned as a copy.
Surface unindexed(const Surface& surface) {
  if (surface.indices.empty()) return surface;
  const size_t n = surface.positions.size();
  // Only whole triangles with corners in range: others would read past the channels.
  std::vector<uint32_t> corners;
  corners.reserve(surface.indices.size());
  for (size_t k = 0; k + 2 < surface.indices.size(); k += 3) {
    const uint32_t a = surface.indices[k], b = surface.indices[k + 1], c = surface.indices[k + 2];
    if (a < n && b < n && c < n) corners.insert(corners.end(), {a, b, c});
  }
  Surface out;
  out.material = surface.material;
  auto expand = [&](const auto& from, auto& to) {
    // A channel without one entry per vertex cannot be read by vertex index, so it comes out
    // empty.
    if (from.size() != n) return;
    to.reserve(corners.size());
    for (uint32_t i : corners) to.push_back(from[i]);
  };
  expand(surface.positions, out.positions);
  expand(surface.normals, out.normals);
  expand(surface.uvs, out.uvs);
  expand(surface.colors, out.colors);
  expand(surface.joints, out.joints);
  expand(surface.weights, out.weights);
  return out;
}

void generate_normals(Surface& surface, bool smooth) {
  if (smooth) {
    surface.normals = smooth_normals(surface.positions, surface.indices);
    return;
  }
  // A flat normal belongs to one triangle, so shared vertices are split first; this can change the
  // vertex count and drops the indices. The smooth branch leaves both alone.
  if (!surface.indices.empty()) surface = unindexed(surface);
  surface.normals = flat_normals(surface.positions);
}

void append_surface(Surface& into, const Surface& part, const Transform& transform) {
  // The result has normals when either side has them; a side without gets the flat ones the
  // renderer would have drawn for it.
  const bool into_normals = !into.positions.empty() && into.normals.size() == into.positions.size();
  const bool part_normals = !part.positions.empty() && part.normals.size() == part.positions.size();
  const bool normals = into_normals || part_normals;
  if (normals && !into.positions.empty() && !into_normals) generate_normals(into, false);
  Surface flat;
  const Surface* src = &part;
  if (normals && !part_normals) {
    flat = part;
    generate_normals(flat, false);
    src = &flat;
  }
  if (!normals) into.normals.clear();
  // Once `into` has indices, its old vertices are drawn only through them, so an unindexed one
  // first gets 0, 1, 2 and so on.
  if (into.indices.empty())
    for (uint32_t i = 0; i < into.positions.size(); ++i) into.indices.push_back(i);
  if (!into.material) into.material = part.material;

  // Read only after normals are generated, because splitting shared vertices changes the count
  // that the new indices are offset by.
  const size_t base = into.positions.size();
  const size_t n = src->positions.size();
  const bool part_uvs = n > 0 && src->uvs.size() == n, part_colors = n > 0 && src->colors.size() == n;
  // A channel is kept when either side has it in full; the other side is then filled, with 0 for
  // texture coordinates and 1 for colours, so the lengths match the vertex count.
  const bool uvs = (base > 0 && into.uvs.size() == base) || part_uvs;
  const bool colors = (base > 0 && into.colors.size() == base) || part_colors;

  const glm::mat3 basis(transform.basis);
  // Normals need the inverse transpose to stay perpendicular under uneven scale: stretching x by 2
  // turns (1, 1, 0) into (0.5, 1, 0) before scaling to unit length.
  const glm::mat3 normal_matrix = glm::transpose(glm::inverse(basis));
  const glm::vec3 origin(transform.origin);
  for (size_t i = 0; i < n; ++i) {
    into.positions.push_back(basis * src->positions[i] + origin);
    if (normals) {
      const glm::vec3 nn = normal_matrix * src->normals[i];
      const float len = glm::length(nn);
      into.normals.push_back(len > 0 && std::isfinite(len) ? nn / len : glm::vec3(0, 1, 0));
    }
  }
  if (uvs) {
    into.uvs.resize(base, glm::vec2(0));
    if (part_uvs) into.uvs.insert(into.uvs.end(), src->uvs.begin(), src->uvs.end());
    else into.uvs.resize(base + n, glm::vec2(0));
  } else {
    into.uvs.clear();
  }
  if (colors) {
    into.colors.resize(base, glm::vec4(1));
    if (part_colors) into.colors.insert(into.colors.end(), src->colors.begin(), src->colors.end());
    else into.colors.resize(base + n, glm::vec4(1));
  } else {
    into.colors.clear();
  }
  // Joints and weights are not carried over, so the result has no skinning data, even if `into`
  // had some.
  into.joints.clear();
  into.weights.clear();

  // A mirroring transform turns the winding over; swapping two corners turns it back.
  append_triangles(into.indices, *src, static_cast<uint32_t>(base), glm::determinant(transform.basis) < 0);
}

void append_triangles(std::vector<uint32_t>& indices, const Surface& part, uint32_t base, bool flip) {
  const size_t n = part.positions.size();
  // Indices are checked against the part's own vertex count before the offset is added. With base
  // 100 and `flip`, (0, 1, 2) becomes (100, 102, 101).
  auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
    if (a >= n || b >= n || c >= n) return;
    if (flip) std::swap(b, c);
    indices.insert(indices.end(), {base + a, base + b, base + c});
  };
  if (part.indices.empty()) {
    for (uint32_t k = 0; k + 2 < n; k += 3) add(k, k + 1, k + 2);
  } else {
    for (size_t k = 0; k + 2 < part.indices.size(); k += 3) add(part.indices[k], part.indices[k + 1], part.indices[k + 2]);
  }
}

// Vertices follow the order of `parts`, and the first material found is used for the whole. Null
// surfaces are skipped; no parts give an empty surface.
Surface merge_surfaces(const std::vector<PlacedSurface>& parts) {
  Surface out;
  for (const PlacedSurface& p : parts)
    if (p.surface) append_surface(out, *p.surface, p.transform);
  return out;
}

}  // namespace flink
