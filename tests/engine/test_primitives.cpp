/*
 * Builds shapes, merges surfaces and generates normals, then checks the results against geometry
 * worked out by hand. The helpers at the top read a Surface as a run of triangles, with or without
 * indices, and the tests rest their checks on them. Winding, vertex normals and signed volume have
 * to agree, so a flipped face shows up as a wrong sign. Curved shapes get a wider volume tolerance
 * because flat facets stand in for the curve.
 */
#include "engine/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace flink {
namespace {

// Without indices three positions in a row make a triangle, so 36 positions give 12; with indices
// the index count decides, however many vertices are shared.
size_t triangles(const Surface& s) { return (s.indices.empty() ? s.positions.size() : s.indices.size()) / 3; }

// Corner k (0 to 2) of an unindexed triangle sits at tri * 3 + k, so corner 1 of triangle 2 is
// position 7. The index must be in range, which expect_well_formed tests before it calls this.
Vec3 corner(const Surface& s, size_t tri, int k) {
  const size_t i = s.indices.empty() ? tri * 3 + k : s.indices[tri * 3 + k];
  return Vec3(s.positions[i]);
}
Vec3 corner_normal(const Surface& s, size_t tri, int k) {
  const size_t i = s.indices.empty() ? tri * 3 + k : s.indices[tri * 3 + k];
  return Vec3(s.normals[i]);
}

// Enclosed volume by the divergence theorem: positive only for a closed surface whose
// counter-clockwise faces look outward.
double signed_volume(const Surface& s) {
  double v = 0;
  // Each face spans a tetrahedron with the origin, and this triple product is six times its signed
  // volume. Faces seen from behind count as negative, so a closed surface gives the same sum
  // wherever the origin lies.
  for (size_t t = 0; t < triangles(s); ++t) v += glm::dot(corner(s, t, 0), glm::cross(corner(s, t, 1), corner(s, t, 2)));
  return v / 6;
}

// Well-formed: matching channels, indices in range, finite unit normals, UVs in 0..1, and every
// triangle's winding agreeing with its vertex normals.
void expect_well_formed(const Surface& s, const std::string& what) {
  // A failed ASSERT leaves this helper but not the calling test, which goes on to its own checks.
  // Order matters: sizes are matched before normals and UVs are indexed, and indices are
  // range-checked before corner uses them.
  ASSERT_FALSE(s.positions.empty()) << what;
  ASSERT_EQ(s.normals.size(), s.positions.size()) << what;
  ASSERT_EQ(s.uvs.size(), s.positions.size()) << what;
  ASSERT_EQ(s.indices.size() % 3, 0u) << what;
  for (uint32_t i : s.indices) ASSERT_LT(i, s.positions.size()) << what;
  for (size_t i = 0; i < s.positions.size(); ++i) {
    ASSERT_TRUE(std::isfinite(s.positions[i].x) && std::isfinite(s.positions[i].y) && std::isfinite(s.positions[i].z)) << what;
    ASSERT_NEAR(glm::length(s.normals[i]), 1.0f, 1e-5f) << what << " vertex " << i;
    ASSERT_GE(s.uvs[i].x, -1e-6f) << what;
    ASSERT_LE(s.uvs[i].x, 1 + 1e-6f) << what;
    ASSERT_GE(s.uvs[i].y, -1e-6f) << what;
    ASSERT_LE(s.uvs[i].y, 1 + 1e-6f) << what;
  }
  for (size_t t = 0; t < triangles(s); ++t) {
    // By the right-hand rule g points to the side from which the corners run counter-clockwise.
    // Its length is twice the area, so zero means that corners coincide or lie on one line.
    const Vec3 g = glm::cross(corner(s, t, 1) - corner(s, t, 0), corner(s, t, 2) - corner(s, t, 0));
    ASSERT_GT(glm::length(g), 0.0) << what << ": degenerate triangle " << t;
    const Vec3 n = corner_normal(s, t, 0) + corner_normal(s, t, 1) + corner_normal(s, t, 2);
    ASSERT_GT(glm::dot(g, n), 0.0) << what << ": triangle " << t << " winds against its normals";
  }
}

// A regular n-gon with corners at distance r is n triangles of r * r * sin(TAU / n) / 2. For r =
// 0.5 and n = 16 that is about 0.765, against 0.785 for the circle.
double polygon_area(double r, int n) { return 0.5 * n * r * r * std::sin(TAU / n); }

TEST(Primitives, ShapesHaveTheirBoundsCountsOrientationAndVolume) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto origin = [](const Vec3&) { return Vec3(0.0); };
  // The torus tube's centre line is inside it.
  auto tube_centre = [](const Vec3& p) { return glm::normalize(Vec3(p.x, 0, p.z)) * 0.75; };
  // The surfaces are built while the array is initialised, before the first check. Some rows pin
  // down odd input: negative box sizes count by magnitude, swapped torus radii give the same
  // torus, and segment counts of 0 and -4 rise to 3 around and 1 along.
  struct Case {
    const char* name;
    Surface surface;
    Vec3 lo, hi;
    // A 16-sided cylinder has 32 side triangles and 16 in each cap, 64 together. A 16 by 8 sphere
    // has 16 * 8 * 2 less the 32 that would have no area at the poles, 224. 0 marks a shape
    // collapsed by its input.
    size_t tris;
    // The capsule is a cylinder of length 1 - 2 * 0.25 = 0.5 plus one whole ball. The torus has
    // inner and outer radii 0.5 and 1, so its tube has radius 0.25 around a circle of radius 0.75.
    double volume;  // 0: open surface
    // A fraction of the volume. Facets of a sphere, capsule or torus lose some volume to the true
    // curve, while prisms and cones are compared with exact polygon areas.
    double volume_tol;
    std::function<Vec3(const Vec3&)> inside;  // a point inside near p; empty: no check
  } cases[] = {
      {"box", make_box_surface({1, 2, 3}), {-0.5, -1, -1.5}, {0.5, 1, 1.5}, 12, 6.0, 1e-9, origin},
      {"box from negative sizes", make_box_surface({-1, 2, -3}), {-0.5, -1, -1.5}, {0.5, 1, 1.5}, 12, 6.0, 1e-9, origin},
      {"cylinder", make_cylinder_surface(0.5, 0.5, 2, 16), {-0.5, -1, -0.5}, {0.5, 1, 0.5}, 64, polygon_area(0.5, 16) * 2, 1e-6, origin},
      {"open cylinder in rings", make_cylinder_surface(0.5, 0.5, 2, 16, 3, false, false), {-0.5, -1, -0.5}, {0.5, 1, 0.5}, 96, 0, 0, origin},
      {"frustum", make_cylinder_surface(0.2, 0.6, 1, 24), {-0.6, -0.5, -0.6}, {0.6, 0.5, 0.6}, 96,
       (polygon_area(0.2, 24) + polygon_area(0.6, 24) + std::sqrt(polygon_area(0.2, 24) * polygon_area(0.6, 24))) / 3, 1e-6, origin},
      {"cone", make_cone_surface(0.5, 1, 16), {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, 32, polygon_area(0.5, 16) / 3, 1e-6, origin},
      {"cone in rings", make_cone_surface(0.5, 1, 16, 2), {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, 64, polygon_area(0.5, 16) / 3, 1e-6, origin},
      {"upside-down cone", make_cylinder_surface(0.5, 0, 1, 16), {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, 32, polygon_area(0.5, 16) / 3, 1e-6, origin},
      {"sphere", make_sphere_surface(1, 2, 16, 8), {-1, -1, -1}, {1, 1, 1}, 224, 4.0 / 3 * PI, 0.08, origin},
      {"squashed sphere", make_sphere_surface(0.5, 0.2, 32, 16), {-0.5, -0.1, -0.5}, {0.5, 0.1, 0.5}, 960, 4.0 / 3 * PI * 0.025, 0.03, origin},
      {"capsule", make_capsule_surface(0.25, 1, 16, 4), {-0.25, -0.5, -0.25}, {0.25, 0.5, 0.25}, 256,
       PI * 0.0625 * 0.5 + 4.0 / 3 * PI * 0.015625, 0.08, origin},
      {"capsule shorter than its caps", make_capsule_surface(0.25, 0.1, 16, 4), {-0.25, -0.25, -0.25}, {0.25, 0.25, 0.25}, 224,
       4.0 / 3 * PI * 0.015625, 0.08, origin},
      {"torus", make_torus_surface(0.5, 1, 24, 12), {-1, -0.25, -1}, {1, 0.25, 1}, 576, 2 * PI * PI * 0.75 * 0.0625, 0.08, tube_centre},
      {"torus with radii swapped", make_torus_surface(1, 0.5, 24, 12), {-1, -0.25, -1}, {1, 0.25, 1}, 576, 2 * PI * PI * 0.75 * 0.0625, 0.08,
       tube_centre},
      {"quad", make_quad_surface(2, 1), {-1, -0.5, 0}, {1, 0.5, 0}, 2, 0, 0, [](const Vec3& p) { return p - Vec3(0, 0, 1); }},
      {"plane", make_plane_surface(4, 2, 3, 1), {-2, 0, -1}, {2, 0, 1}, 16, 0, 0, [](const Vec3& p) { return p - Vec3(0, 1, 0); }},
      {"segments raised to the least", make_cylinder_surface(1, 1, 1, 0, -4), {-std::sqrt(0.75), -0.5, -0.5}, {std::sqrt(0.75), 0.5, 1}, 12,
       polygon_area(1, 3), 1e-6, origin},
      {"sizes that are not numbers", make_sphere_surface(nan, 1, 8, 4), {0, -0.5, 0}, {0, 0.5, 0}, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    const Surface& s = c.surface;
    // A shape collapsed by its input still comes out without stray values.
    if (c.tris == 0) {
      for (const glm::vec3& p : s.positions) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.name;
      for (const glm::vec3& n : s.normals) EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f) << c.name;
      // expect_well_formed refuses empty surfaces and triangles without area, so a collapsed shape
      // must not reach it.
      continue;
    }
    expect_well_formed(s, c.name);
    EXPECT_EQ(triangles(s), c.tris) << c.name;
    Mesh m;
    m.surfaces.push_back(s);
    const Aabb box = m.aabb();
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(box.position[k], c.lo[k], 1e-6) << c.name << " axis " << k;
      EXPECT_NEAR(box.end()[k], c.hi[k], 1e-6) << c.name << " axis " << k;
    }
    if (c.volume > 0) {
      // The tolerance has a floor of 1e-6 of the volume, as positions are stored as floats: the
      // box asks for 1e-9 but is held to 6 * 1e-6.
      EXPECT_NEAR(signed_volume(s), c.volume, c.volume * std::max(c.volume_tol, 1e-6)) << c.name;
    }
    if (c.inside) {
      // The normal must point the same way as the line from the inside point to the vertex. At the
      // torus's inner rim, p = (0.5, 0, 0) has its tube centre at (0.75, 0, 0), so the normal has
      // to face the axis; measured from the origin it would seem to point in.
      for (size_t i = 0; i < s.positions.size(); ++i) {
        const Vec3 p(s.positions[i]);
        EXPECT_GT(glm::dot(Vec3(s.normals[i]), p - c.inside(p)), 0.0) << c.name << " vertex " << i << " normal points in";
      }
    }
  }
}

TEST(Primitives, NormalsFollowTheSurface) {
  // The sphere's normals are its radial directions; a stretched one's follow its gradient.
  const Surface ball = make_sphere_surface(2, 4, 24, 12);
  for (size_t i = 0; i < ball.positions.size(); ++i)
    EXPECT_GT(glm::dot(ball.normals[i], glm::normalize(ball.positions[i])), 0.99999f) << i;
  const Surface flat = make_sphere_surface(1, 0.5, 24, 12);
  for (size_t i = 0; i < flat.positions.size(); ++i) {
    const glm::vec3 p = flat.positions[i];
    // Height 0.5 gives a half-height of 0.25, so the surface is x*x + y*y / 0.0625 + z*z = 1 and
    // its gradient divides y by 0.0625. The plain radial direction would have too little y.
    const glm::vec3 gradient = glm::normalize(glm::vec3(p.x, p.y / 0.0625f, p.z));
    EXPECT_GT(glm::dot(flat.normals[i], gradient), 0.9999f) << i;
  }
  // A frustum's side normals lean up by its slope: perpendicular to the side's lines.
  const Surface frustum = make_cylinder_surface(0.2, 0.6, 1, 24, 1, false, false);
  for (size_t i = 0; i < frustum.positions.size(); ++i) {
    const glm::vec3 n = frustum.normals[i];
    // The radius grows by 0.4 over a height of 1, so a side line runs along (0.4, -1) and its
    // normal is (1, 0.4) / sqrt(1.16), with y about 0.371. With no caps, one value fits the whole
    // loop.
    EXPECT_NEAR(n.y, 0.4 / std::sqrt(1.16), 1e-5) << i;
  }
  // Open tubes come from the mesh helper too.
  EXPECT_EQ(triangles(make_cylinder_mesh(0.6, 0.68, 1.1, false).surfaces.at(0)), 64u);
  EXPECT_EQ(triangles(make_cylinder_mesh(0.6, 0.68, 1.1, true).surfaces.at(0)), 128u);
  EXPECT_EQ(triangles(make_cylinder_mesh(0.6, 0.68, 1.1).surfaces.at(0)), 128u);
}

TEST(Primitives, MergingPlacesPartsAndKeepsFrontFaces) {
  const Surface box = make_box_surface({1, 1, 1});
  const Surface plane = make_plane_surface(2, 2);
  Surface loose;  // a bare triangle list without normals or UVs, with colours
  loose.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  loose.colors = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
  loose.material = std::make_shared<Material>();
  // Scales by (2, 0.5, 1) and then turns, so normals cannot be carried over like positions without
  // their length being put right.
  const Transform turned(basis_from_axis_angle(glm::normalize(Vec3(1, 2, 3)), 0.7) * Basis(Vec3(2, 0, 0), Vec3(0, 0.5, 0), Vec3(0, 0, 1)),
                         Vec3(5, 0, 0));
  // Negating x turns a shape inside out; unless the winding is swapped too, the box's signed
  // volume comes out negative.
  const Transform mirrored(Basis(Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)), Vec3(0, 3, 0));
  const Surface merged = merge_surfaces({{&box, Transform()}, {&box, turned}, {&plane, mirrored}, {&loose, Transform()}, {nullptr, Transform()}});

  // Each of a box's six faces has four vertices of its own, which flat normals need. The null part
  // adds nothing.
  ASSERT_EQ(merged.positions.size(), 24u + 24u + 4u + 3u);
  EXPECT_EQ(triangles(merged), 12u + 12u + 2u + 1u);
  ASSERT_EQ(merged.uvs.size(), merged.positions.size());
  ASSERT_EQ(merged.colors.size(), merged.positions.size());
  EXPECT_EQ(merged.colors.front(), glm::vec4(1));           // filled in for the box
  EXPECT_EQ(merged.colors.back(), glm::vec4(1, 0, 0, 1));    // the part's own
  EXPECT_EQ(merged.uvs.back(), glm::vec2(0));
  EXPECT_EQ(merged.material, loose.material);
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(merged.positions[i], box.positions[i]);
    const glm::vec3 want = glm::vec3(turned.xform(Vec3(box.positions[i])));
    EXPECT_NEAR(glm::length(merged.positions[24 + i] - want), 0.0f, 1e-5f) << i;
  }
  EXPECT_NEAR(merged.positions[48].y, 3.0f, 1e-6f);
  // Every face, placed however, still winds with its normals, and those stay flat-face
  // normals: the transformed box's normals are perpendicular to its transformed faces.
  for (size_t t = 0; t < triangles(merged); ++t) {
    // g has unit length, so the dot product also catches a shortened normal: one left at length
    // 0.5 by an inverse scale could not pass 0.9999.
    const Vec3 g = glm::normalize(glm::cross(corner(merged, t, 1) - corner(merged, t, 0), corner(merged, t, 2) - corner(merged, t, 0)));
    for (int k = 0; k < 3; ++k) EXPECT_GT(glm::dot(g, corner_normal(merged, t, k)), 0.9999) << "triangle " << t;
  }
  EXPECT_GT(signed_volume(merge_surfaces({{&box, turned}})), 0.0);
  EXPECT_GT(signed_volume(merge_surfaces({{&box, mirrored}})), 0.0);

  // Appending to a surface without normals gives both flat normals.
  Surface bare;
  // (0, 0, 1) x (1, 0, 0) = (0, 1, 0), so this triangle faces up. The plane brings normals, so the
  // bare part must gain some too, or normals and positions would no longer line up.
  bare.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
  append_surface(bare, plane, Transform());
  ASSERT_EQ(bare.normals.size(), bare.positions.size());
  EXPECT_NEAR(glm::length(bare.normals[0] - glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
  // Surfaces that never had normals are left for the renderer.
  Surface a = loose, b = loose;
  // Neither part has normals, so none are made up. The plain list does become indexed, with three
  // indices for each of the two triangles.
  append_surface(a, b, Transform(Basis(1.0), Vec3(0, 0, 1)));
  EXPECT_TRUE(a.normals.empty());
  EXPECT_EQ(a.indices.size(), 6u);
}

TEST(Primitives, FlatAndSmoothNormals) {
  // One triangle faces +y, one faces +z, and the last has two equal corners, so its cross product
  // is zero and cannot be normalised.
  const std::vector<glm::vec3> list = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}, {2, 2, 2}, {3, 3, 3}};
  const std::vector<glm::vec3> flat = flat_normals(list);
  ASSERT_EQ(flat.size(), list.size());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(flat[k], glm::vec3(0, 1, 0));
  for (int k = 3; k < 6; ++k) EXPECT_EQ(flat[k], glm::vec3(0, 0, 1));
  for (int k = 6; k < 9; ++k) EXPECT_NEAR(glm::length(flat[k]), 1.0f, 1e-6f);  // no area: still a unit vector

  // A triangle list shades smooth across corners it shares by position: an octahedron's
  // vertex normals point at its vertices.
  std::vector<glm::vec3> octa;
  // One face per octant, with its corners on the signed axes. Four equal faces meet at (1, 0, 0);
  // their y and z parts cancel, which leaves the axis itself.
  const glm::vec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  for (float sx : {-1.0f, 1.0f})
    for (float sy : {-1.0f, 1.0f})
      for (float sz : {-1.0f, 1.0f}) {
        glm::vec3 a = X * sx, b = Y * sy, c = Z * sz;
        if (sx * sy * sz < 0) std::swap(b, c);  // counter-clockwise from outside
        octa.insert(octa.end(), {a, b, c});
      }
  const std::vector<glm::vec3> smooth = smooth_normals(octa);
  for (size_t i = 0; i < octa.size(); ++i) EXPECT_NEAR(glm::length(smooth[i] - octa[i]), 0.0f, 1e-6f) << i;

  // Indexed: shared by index only; the sphere's vertices come out nearly radial.
  Surface ball = make_sphere_surface(1, 2, 32, 16);
  ball.normals.clear();
  generate_normals(ball, true);
  ASSERT_EQ(ball.normals.size(), ball.positions.size());
  // Walking the indices leaves out vertices that no triangle uses.
  for (uint32_t i : ball.indices)
    EXPECT_GT(glm::dot(ball.normals[i], glm::normalize(ball.positions[i])), 0.98f) << i;

  // Flat on an indexed surface expands it to a triangle list of face normals.
  Surface box = make_box_surface({1, 1, 1});
  generate_normals(box, false);
  EXPECT_TRUE(box.indices.empty());
  ASSERT_EQ(box.positions.size(), 36u);
  ASSERT_EQ(box.uvs.size(), 36u);
  expect_well_formed(box, "flat box");
  EXPECT_NEAR(signed_volume(box), 1.0, 1e-9);

  // Indices past the end are dropped, not read.
  Surface broken = make_quad_surface(1, 1);
  // The added triangle names vertex 99 of a quad that has 4. It is dropped whole, so the two good
  // triangles give 6 positions, while smooth_normals still returns one normal per vertex.
  broken.indices.insert(broken.indices.end(), {0, 1, 99});
  EXPECT_EQ(unindexed(broken).positions.size(), 6u);
  EXPECT_EQ(smooth_normals(broken.positions, broken.indices).size(), 4u);
}

}  // namespace
}  // namespace flink
