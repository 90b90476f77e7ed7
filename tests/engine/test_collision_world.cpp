/*
 * Checks the collision world through its three queries: rays, sphere overlaps and swept sphere
 * moves. Most tests are tables of cases with hand-worked answers, run against box, cylinder,
 * sphere and triangle mesh shapes; the later ones run many moves in a row and check limits that
 * must hold after each one. The helpers build transforms and meshes, and overlaps() serves as an
 * independent check on where move_sphere leaves a sphere. Bodies are added first and then
 * addressed by the id that add_body returned, with NO_BODY standing for a refusal.
 */
#include "engine/collision_world.h"

#include "core/log.h"
#include "core/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace flink {
namespace {

constexpr double R = 0.09;  // the bird's sphere
// The gap that a stopped sphere keeps from its contact, measured back along the motion and not
// along the surface normal.
constexpr double MARGIN = 0.001;

Transform at(const Vec3& origin, const Basis& basis = Basis(1.0)) { return Transform(basis, origin); }
// Scale sits on the basis columns, so a negative factor mirrors the body and a zero flattens it,
// which the tests use as a refused transform.
Basis scaled(const Vec3& s) { return Basis(Vec3(s.x, 0, 0), Vec3(0, s.y, 0), Vec3(0, 0, s.z)); }

// The tolerance applies to each component by itself, and a tolerance of 0 asks for exact equality.
void expect_vec(const Vec3& got, const Vec3& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// A square in the plane y = 0, counter-clockwise seen from above (front faces +Y), split into
// cells so that it has inner edges.
std::vector<Vec3> floor_grid(double half, int cells, double y = 0.0) {
  std::vector<Vec3> v;
  // For example half = 1 with 2 cells gives a step of 1 and 8 triangles, 24 vertices in all.
  const double step = 2 * half / cells;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      const double x0 = -half + i * step, z0 = -half + j * step, x1 = x0 + step, z1 = z0 + step;
      // Both triangles share the diagonal from (x0, z0) to (x1, z1). The vertex order decides the
      // front: (0, 0, 1) x (1, 0, 1) points to +Y, and swapping two vertices would turn a
      // single-sided floor upside down.
      v.insert(v.end(), {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}});
      v.insert(v.end(), {{x0, y, z0}, {x1, y, z1}, {x1, y, z0}});
    }
  return v;
}

// An open tube along X made of short segments (no caps), front faces outward, like a branch.
std::vector<Vec3> tube_x(double radius, double half_length, int sides, double segment, const Vec3& centre) {
  std::vector<Vec3> v;
  const int segments = static_cast<int>(std::ceil(2 * half_length / segment));
  for (int k = 0; k < segments; ++k) {
    // The far end is clamped, so a length that is no multiple of the segment gets a shorter last
    // ring instead of sticking out. A half length of 12 with segments of 0.1 gives 240 rings.
    const Vec3 l(-half_length + k * segment, 0, 0), h(std::min(half_length, -half_length + (k + 1) * segment), 0, 0);
    for (int i = 0; i < sides; ++i) {
      const double a0 = TAU * i / sides, a1 = TAU * (i + 1) / sides;
      const Vec3 p0(0, std::cos(a0) * radius, std::sin(a0) * radius), p1(0, std::cos(a1) * radius, std::sin(a1) * radius);
      // Counter-clockwise seen from outside.
      v.insert(v.end(), {centre + l + p0, centre + l + p1, centre + h + p1});
      v.insert(v.end(), {centre + l + p0, centre + h + p1, centre + h + p0});
    }
  }
  return v;
}

bool overlaps(const CollisionWorld& w, const Vec3& c, double r, uint32_t mask = LAYER_WORLD) {
  // The radius is cut by 1e-5 so that a sphere merely touching a surface, or off by rounding, does
  // not count as overlapping. One body is enough for the answer, hence the limit of 1.
  return !w.intersect_sphere(c, r - 1e-5, mask, 1).empty();
}

// The bird's use: sub-stepped moves that slide by dropping the velocity's part into the normal.
struct Slider {
  // Held by reference, so the world must outlive the slider.
  const CollisionWorld& w;
  Vec3 pos;
  Vec3 vel;
  int hits = 0;
  void tick(double dt) {
    // One move per tick, and the remainder of a stopped move is dropped. Sliding therefore starts
    // on the next tick, with the corrected velocity.
    SphereMove m = w.move_sphere(pos, R, vel * dt);
    pos = m.position;
    if (m.collided) {
      ++hits;
      const double into = glm::dot(vel, m.normal);
      // Only the part heading into the surface is removed: velocity (3, -1, 2) on a floor with
      // normal (0, 1, 0) gives into = -1 and leaves (3, 0, 2). Without the test for a negative
      // value, a sphere already leaving would be pulled back.
      if (into < 0) vel -= m.normal * into;
    }
  }
};

TEST(CollisionWorld, RayHitsEveryShapeKindWithPointAndNormal) {
  // A unit box turned by 0.3 shows the ray a face with normal (-c3, 0, s3). Along z = 0 that face
  // is met where -x * c3 = 1, so at x = -1 / c3, about -1.047.
  const double c3 = std::cos(0.3), s3 = std::sin(0.3);
  struct Case {
    const char* name;
    // As the expected points show, a box takes half extents, while a cylinder takes its radius and
    // full height: cylinder(0.5, 2) raised by 1 has its cap at y = 2.
    CollisionShape shape;
    // The body's scale also moves a shape placed inside it: a half-size box at y = 2 under scale 2
    // is centred at y = 4 and has its top at 5. A mirroring scale reverses the triangles' vertex
    // order, yet the mesh must keep its front at +Y.
    Transform body;
    Vec3 from, to;
    // False covers more than a plain miss: a ray that starts inside a solid, one that ends before
    // the surface, and one that meets a single-sided mesh from behind all report nothing.
    bool hit;
    // Normals do not follow the basis the way points do. In the sheared case the basis would carry
    // (0, 1, 0) to (0.5, 1, 0), although the floor still lies flat and its normal must stay +Y.
    Vec3 point, normal;
  } cases[] = {
      {"box face", CollisionShape::box(Vec3(1)), at(Vec3(0)), {-5, 0.3, 0.2}, {5, 0.3, 0.2}, true, {-1, 0.3, 0.2}, {-1, 0, 0}},
      {"box from above", CollisionShape::box(Vec3(1, 0.1, 1)), at(Vec3(0, -0.1, 0)), {0.4, 3, 0.4}, {0.4, -3, 0.4}, true, {0.4, 0, 0.4}, {0, 1, 0}},
      {"box scaled in basis", CollisionShape::box(Vec3(1)), at(Vec3(0), scaled({2, 1, 3})), {-5, 0.3, 0.2}, {5, 0.3, 0.2}, true, {-2, 0.3, 0.2}, {-1, 0, 0}},
      {"box rotated", CollisionShape::box(Vec3(1)), at(Vec3(0), basis_from_yaw(0.3)), {-5, 0.3, 0}, {5, 0.3, 0}, true,
       {-1 / c3, 0.3, 0}, {-c3, 0, s3}},
      {"box placed in body", CollisionShape::box(Vec3(0.5), at(Vec3(0, 2, 0))), at(Vec3(1, 0, 0), scaled({2, 2, 2})), {1, 10, 0}, {1, 0, 0}, true, {1, 5, 0}, {0, 1, 0}},
      {"box missed", CollisionShape::box(Vec3(1)), at(Vec3(0)), {-5, 1.2, 0}, {5, 1.2, 0}, false, {}, {}},
      {"ray starting inside a box", CollisionShape::box(Vec3(1)), at(Vec3(0)), {0, 0, 0}, {5, 0, 0}, false, {}, {}},
      {"ray ending short", CollisionShape::box(Vec3(1)), at(Vec3(0)), {-5, 0, 0}, {-1.1, 0, 0}, false, {}, {}},
      {"cylinder side", CollisionShape::cylinder(0.5, 2), at(Vec3(0)), {-5, 0.3, 0.3}, {5, 0.3, 0.3}, true, {-0.4, 0.3, 0.3}, {-0.8, 0, 0.6}},
      {"cylinder cap", CollisionShape::cylinder(0.5, 2), at(Vec3(0, 1, 0)), {0.2, 5, 0.1}, {0.2, -5, 0.1}, true, {0.2, 2, 0.1}, {0, 1, 0}},
      {"cylinder scaled", CollisionShape::cylinder(0.5, 2), at(Vec3(0), scaled({2, 1, 2})), {-5, 0.3, 0}, {5, 0.3, 0}, true, {-1, 0.3, 0}, {-1, 0, 0}},
      {"cylinder stretched tall", CollisionShape::cylinder(0.5, 2), at(Vec3(0), scaled({1, 3, 1})), {0, 9, 0}, {0, 0, 0}, true, {0, 3, 0}, {0, 1, 0}},
      {"cylinder elliptic", CollisionShape::cylinder(0.5, 2), at(Vec3(0), scaled({2, 1, 1})), {-5, 0, 0}, {5, 0, 0}, true, {-1, 0, 0}, {-1, 0, 0}},
      {"sphere", CollisionShape::sphere(1), at(Vec3(0)), {-5, 0.6, 0}, {5, 0.6, 0}, true, {-0.8, 0.6, 0}, {-0.8, 0.6, 0}},
      {"sphere scaled", CollisionShape::sphere(1), at(Vec3(3, 0, 0), scaled({2, 2, 2})), {3, 5, 0}, {3, -5, 0}, true, {3, 2, 0}, {0, 1, 0}},
      {"ellipsoid", CollisionShape::sphere(1), at(Vec3(0), scaled({2, 1, 1})), {-5, 0, 0}, {5, 0, 0}, true, {-2, 0, 0}, {-1, 0, 0}},
      {"mesh front", CollisionShape::triangle_mesh(floor_grid(1, 2)), at(Vec3(0)), {0.3, 1, 0.2}, {0.3, -1, 0.2}, true, {0.3, 0, 0.2}, {0, 1, 0}},
      {"single-sided mesh from behind", CollisionShape::triangle_mesh(floor_grid(1, 2)), at(Vec3(0)), {0.3, -1, 0.2}, {0.3, 1, 0.2}, false, {}, {}},
      {"both-sided mesh from behind", CollisionShape::triangle_mesh(floor_grid(1, 2), true), at(Vec3(0)), {0.3, -1, 0.2}, {0.3, 1, 0.2}, true, {0.3, 0, 0.2}, {0, -1, 0}},
      {"mesh scaled and raised", CollisionShape::triangle_mesh(floor_grid(1, 2)), at(Vec3(0, 2, 0), scaled({3, 1, 3})), {2.5, 5, -2.5}, {2.5, 0, -2.5}, true, {2.5, 2, -2.5}, {0, 1, 0}},
      {"mesh mirrored keeps its front", CollisionShape::triangle_mesh(floor_grid(1, 2)), at(Vec3(0), scaled({-1, 1, 1})), {0.3, 1, 0.2}, {0.3, -1, 0.2}, true, {0.3, 0, 0.2}, {0, 1, 0}},
      {"mesh mirrored, from behind", CollisionShape::triangle_mesh(floor_grid(1, 2)), at(Vec3(0), scaled({-1, 1, 1})), {0.3, -1, 0.2}, {0.3, 1, 0.2}, false, {}, {}},
      {"mesh sheared", CollisionShape::triangle_mesh(floor_grid(1, 2)), at(Vec3(0), Basis(Vec3(1, 0, 0), Vec3(0.5, 1, 0), Vec3(0, 0, 1))), {0.3, 1, 0.2}, {0.3, -1, 0.2}, true, {0.3, 0, 0.2}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    CollisionWorld w;
    LogCapture quiet;
    const BodyId id = w.add_body(c.body, {c.shape}, LAYER_WORLD, LAYER_BIRDS, 77);
    ASSERT_NE(id, NO_BODY) << c.name;
    const RayHit hit = w.intersect_ray(c.from, c.to);
    ASSERT_EQ(hit.hit, c.hit) << c.name;
    // After a miss there is no point, normal or body to compare.
    if (!c.hit) continue;
    const double tol = 1e-4;
    expect_vec(hit.point, c.point, tol, c.name);
    expect_vec(hit.normal, glm::normalize(c.normal), tol * 5, c.name);
    EXPECT_NEAR(glm::length(hit.normal), 1.0, 1e-9) << c.name;
    // The normal faces the side the ray came from, which is why a both-sided mesh hit from below
    // answers -Y.
    EXPECT_LT(glm::dot(hit.normal, c.to - c.from), 0.0) << c.name;
    EXPECT_EQ(hit.body, id) << c.name;
    EXPECT_EQ(hit.user, 77u) << c.name;
  }
}

TEST(CollisionWorld, RayTakesClosestAndHonoursMasksExclusionsAndState) {
  CollisionWorld w;
  const BodyId near = w.add_body(at(Vec3(2, 0, 0)), {CollisionShape::box(Vec3(0.5))}, LAYER_WORLD, LAYER_BIRDS, 1);
  const BodyId far = w.add_body(at(Vec3(6, 0, 0)), {CollisionShape::box(Vec3(0.5))}, LAYER_WORLD, LAYER_BIRDS, 2);
  // This body stands between the two others but on another layer bit, so it shows whether a ray
  // looks past what its mask leaves out.
  const BodyId other = w.add_body(at(Vec3(4, 0, 0)), {CollisionShape::sphere(0.5)}, 1u << 3, 0, 3);
  EXPECT_EQ(w.body_count(), 3u);
  const Vec3 a(0, 0, 0), b(10, 0, 0);

  EXPECT_EQ(w.intersect_ray(a, b).body, near);
  EXPECT_NEAR(w.intersect_ray(a, b).point.x, 1.5, 1e-6);
  EXPECT_EQ(w.intersect_ray(b, a).body, far);  // from the other end
  EXPECT_EQ(w.intersect_ray(a, b, LAYER_WORLD, {near}).body, far);
  EXPECT_FALSE(w.intersect_ray(a, b, LAYER_WORLD, {near, far}).hit);
  EXPECT_EQ(w.intersect_ray(a, b, 1u << 3, {}).body, other);
  // With the near box excluded, the sphere's surface at x = 3.5 comes before the far box at 5.5,
  // so both mask bits take part in finding the closest hit.
  EXPECT_EQ(w.intersect_ray(a, b, LAYER_WORLD | (1u << 3), {near}).body, other);
  // LAYER_BIRDS was given to both boxes as the argument after their layer. A query for it still
  // finds nothing, so only the layer makes a body visible to a ray.
  EXPECT_FALSE(w.intersect_ray(a, b, LAYER_BIRDS).hit);
  EXPECT_FALSE(w.intersect_ray(a, b, 0).hit);

  w.set_body_enabled(near, false);
  EXPECT_FALSE(w.body_enabled(near));
  EXPECT_EQ(w.intersect_ray(a, b).body, far);
  w.set_body_enabled(near, true);
  EXPECT_TRUE(w.body_enabled(near));
  EXPECT_EQ(w.intersect_ray(a, b).body, near);

  w.set_body_transform(near, at(Vec3(2, 5, 0)));
  EXPECT_EQ(w.intersect_ray(a, b).body, far);
  w.set_body_transform(near, at(Vec3(3, 0, 0), scaled({2, 1, 1})));  // grows to x = 2..4
  // The half width 0.5 doubles to 1 around x = 3, so the face must be met at 2; a scale left at
  // its old value would answer 2.5.
  EXPECT_NEAR(w.intersect_ray(a, b).point.x, 2.0, 1e-6);

  // A disabled body keeps its new transform when enabled again.
  w.set_body_enabled(near, false);
  w.set_body_transform(near, at(Vec3(1, 0, 0)));
  w.set_body_enabled(near, true);
  EXPECT_NEAR(w.intersect_ray(a, b).point.x, 0.5, 1e-6);

  w.remove_body(near);
  EXPECT_EQ(w.body_count(), 2u);
  EXPECT_FALSE(w.body_enabled(near));
  EXPECT_EQ(w.body_user(far), 2u);
  // A removed id answers 0, which a caller cannot tell from a live body whose user value is 0.
  EXPECT_EQ(w.body_user(near), 0u);
  EXPECT_EQ(w.intersect_ray(a, b).body, far);
  // Unknown ids are ignored.
  w.remove_body(near);
  w.set_body_enabled(12345, false);
  w.set_body_transform(12345, at(Vec3(0)));

  // A mesh is rebuilt for a new scale and only moved for a new place.
  const BodyId floor = w.add_body(at(Vec3(0, -3, 0)), {CollisionShape::triangle_mesh(floor_grid(1, 2))});
  // x = 1.5 lies outside the floor's half width of 1 and inside it once the scale is 2, so a hit
  // proves that the new scale took effect.
  const Vec3 above(1.5, 0, 0.3), below(1.5, -5, 0.3);
  EXPECT_FALSE(w.intersect_ray(above, below).hit);
  w.set_body_transform(floor, at(Vec3(0, -3, 0), scaled({2, 1, 2})));
  EXPECT_NEAR(w.intersect_ray(above, below).point.y, -3, 1e-9);
  w.set_body_transform(floor, at(Vec3(0, -4, 0), scaled({2, 1, 2})));
  // Had the mesh stayed at its former height, the ray would have met it first at y = -3.
  EXPECT_NEAR(w.intersect_ray(above, below).point.y, -4, 1e-9);
  EXPECT_FALSE(w.intersect_ray(above, below + Vec3(0, 3, 0)).hit);
}

TEST(CollisionWorld, BadBodiesAndQueriesAreRefusedWithoutHarm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CollisionWorld w;
  LogCapture log;
  EXPECT_EQ(w.add_body(at(Vec3(nan, 0, 0)), {CollisionShape::box(Vec3(1))}), NO_BODY);
  EXPECT_EQ(w.add_body(at(Vec3(0), scaled({1, 0, 1})), {CollisionShape::box(Vec3(1))}), NO_BODY);
  EXPECT_EQ(w.add_body(at(Vec3(0)), {}), NO_BODY);
  EXPECT_EQ(w.add_body(at(Vec3(0)), {CollisionShape::triangle_mesh({})}), NO_BODY);
  // Three points on one line make a triangle without area, so nothing usable is left in the mesh.
  EXPECT_EQ(w.add_body(at(Vec3(0)), {CollisionShape::triangle_mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})}), NO_BODY);
  EXPECT_EQ(w.add_body(at(Vec3(0)), {CollisionShape::sphere(0)}), NO_BODY);
  EXPECT_EQ(w.add_body(at(Vec3(0)), {CollisionShape::cylinder(nan, 1)}), NO_BODY);
  EXPECT_EQ(w.body_count(), 0u);
  // Seven bodies were refused and each must be reported; more lines are allowed, since one bad
  // body may give several.
  ASSERT_GE(log.warnings().size(), 7u);
  for (const std::string& line : log.warnings()) EXPECT_EQ(line.rfind("[collision] ", 0), 0u) << line;

  // A body keeps its good shapes; a mesh keeps its whole triangles.
  log.clear();
  std::vector<Vec3> mesh = floor_grid(1, 1);
  // Six vertices make two whole triangles and this seventh belongs to none, so it must be dropped
  // without losing the others.
  mesh.push_back({5, 5, 5});
  const BodyId id = w.add_body(at(Vec3(0)), {CollisionShape::sphere(-1, at(Vec3(0, 9, 0))), CollisionShape::triangle_mesh(mesh),
                                               CollisionShape::box(Vec3(0.1), at(Vec3(0, nan, 0)))});
  ASSERT_NE(id, NO_BODY);
  // The count is exact, so it also shows that the sphere's negative radius is accepted without a
  // warning.
  EXPECT_EQ(log.warnings().size(), 2u);  // the mesh's stray vertex, the box's placement
  EXPECT_TRUE(w.intersect_ray({0, 1, 0}, {0, -1, 0}).hit);
  EXPECT_TRUE(w.intersect_ray({0, 12, 0}, {0, 5, 0}).hit);  // radius taken by size

  // A refused transform leaves the body where it was.
  log.clear();
  w.set_body_transform(id, at(Vec3(0), scaled({0, 1, 1})));
  w.set_body_transform(id, at(Vec3(0, nan, 0)));
  EXPECT_EQ(log.warnings().size(), 2u);
  EXPECT_TRUE(w.intersect_ray({0, 1, 0}, {0, -1, 0}).hit);

  // Queries with unusable input answer "nothing".
  EXPECT_FALSE(w.intersect_ray({0, 1, 0}, {0, 1, 0}).hit);
  EXPECT_FALSE(w.intersect_ray({0, nan, 0}, {0, -1, 0}).hit);
  EXPECT_TRUE(w.intersect_sphere({0, 0, 0}, nan).empty());
  EXPECT_TRUE(w.intersect_sphere({0, 0, 0}, -1).empty());
  EXPECT_TRUE(w.intersect_sphere({0, 0, 0}, 1, LAYER_WORLD, 0).empty());
  // A bad motion, a zero radius and a NaN radius all give back the starting point unmoved. Callers
  // copy the position without checking, as Slider does, so a NaN here would spread into their own
  // state.
  for (const SphereMove& m : {w.move_sphere({0, 1, 0}, R, {nan, 0, 0}), w.move_sphere({0, 1, 0}, 0, {0, -1, 0}),
                              w.move_sphere({0, 1, 0}, nan, {0, -1, 0})}) {
    EXPECT_FALSE(m.collided);
    expect_vec(m.position, {0, 1, 0}, 0, "unchanged");
  }
}

TEST(CollisionWorld, SphereOverlapListsEachBodyOnceUpToTheLimit) {
  CollisionWorld w;
  const BodyId box = w.add_body(at(Vec3(0)), {CollisionShape::box(Vec3(1))});
  const BodyId cyl = w.add_body(at(Vec3(5, 0, 0)), {CollisionShape::cylinder(0.5, 2)});
  const BodyId ball = w.add_body(at(Vec3(10, 0, 0)), {CollisionShape::sphere(1)});
  const BodyId floor = w.add_body(at(Vec3(0, 0, 10)), {CollisionShape::triangle_mesh(floor_grid(2, 4))});
  const BodyId sheet = w.add_body(at(Vec3(0, 0, 20)), {CollisionShape::triangle_mesh(floor_grid(2, 4), true)});
  // The two boxes meet at x = -10, so a sphere there touches both shapes while its body must be
  // listed once.
  const BodyId pair = w.add_body(at(Vec3(-10, 0, 0)), {CollisionShape::box(Vec3(1), at(Vec3(-1, 0, 0))),
                                                        CollisionShape::box(Vec3(1), at(Vec3(1, 0, 0)))});
  struct Case {
    const char* name;
    // The corner cases need the true distance: 0.06 on three axes is 0.104, outside a radius of
    // 0.1, while 0.05 gives 0.087, inside. Likewise 0.08 out and 0.08 up from the cylinder's rim
    // is 0.113. Comparing axis by axis would wrongly report both clear cases.
    Vec3 centre;
    double radius;
    std::vector<BodyId> want;
  } cases[] = {
      {"box overlap", {0, 1.05, 0}, 0.1, {box}},
      {"box clear", {0, 1.11, 0}, 0.1, {}},
      {"box corner clear", {1.06, 1.06, 1.06}, 0.1, {}},
      {"box corner overlap", {1.05, 1.05, 1.05}, 0.1, {box}},
      {"inside a box", {0, 0, 0}, 0.1, {box}},
      {"cylinder side", {5.55, 0, 0}, 0.1, {cyl}},
      {"cylinder rim clear", {5.58, 1.08, 0}, 0.1, {}},
      {"sphere", {10, 1.09, 0}, 0.1, {ball}},
      {"mesh front", {0.3, 0.05, 10.2}, 0.1, {floor}},
      {"single-sided mesh from behind", {0.3, -0.05, 10.2}, 0.1, {}},
      {"both-sided mesh from behind", {0.3, -0.05, 20.2}, 0.1, {sheet}},
      {"two shapes of one body", {-10, 0, 0}, 0.5, {pair}},
  };
  for (const Case& c : cases) EXPECT_EQ(w.intersect_sphere(c.centre, c.radius), c.want) << c.name;

  // A big sphere sees several bodies; the limit and the mask cut the list.
  EXPECT_EQ(w.intersect_sphere({5, 0.5, 0}, 9).size(), 4u);
  // Four bodies are in reach: box, cylinder, ball and the floor, whose nearest corner (2, 0, 8) is
  // about 8.56 away.
  EXPECT_EQ(w.intersect_sphere({5, 0.5, 0}, 9, LAYER_WORLD, 2).size(), 2u);
  EXPECT_TRUE(w.intersect_sphere({5, 0.5, 0}, 9, LAYER_BIRDS).empty());
  w.set_body_enabled(cyl, false);
  EXPECT_TRUE(w.intersect_sphere({5.55, 0, 0}, 0.1).empty());
}

TEST(CollisionWorld, MoveStopsAMarginShortOfTheFirstContact) {
  const double c3 = std::cos(0.3), s3 = std::sin(0.3);
  // With the centre 1 mm lower than needed to pass over the edge, this is how far before the edge
  // the sphere touches: sqrt(0.09² - 0.089²), about 0.0134.
  const double graze = std::sqrt(R * R - (R - 0.001) * (R - 0.001));
  struct Case {
    const char* name;
    CollisionShape shape;
    Transform body;
    // Contacts follow from these two: starting at 0.3 and falling as fast as it advances, the
    // sphere drops 0.21 to reach height R and so touches at x = 0.21. In the edge cases a height
    // of 0.6 R leaves 0.8 R sideways.
    Vec3 from, motion;
    Vec3 contact;  // the centre where the sphere touches
    // Need not have unit length: the 1 mm graze gives a vector of length R, which is normalised
    // before comparing.
    Vec3 normal;
  } cases[] = {
      {"onto a box", CollisionShape::box(Vec3(1, 0.1, 1)), at(Vec3(0, -0.1, 0)), {0.2, 0.5, 0}, {0, -1, 0}, {0.2, R, 0}, {0, 1, 0}},
      {"slanting onto a box", CollisionShape::box(Vec3(1, 0.1, 1)), at(Vec3(0, -0.1, 0)), {0, 0.3, 0}, {0.4, -0.4, 0}, {0.21, R, 0}, {0, 1, 0}},
      {"grazing onto a box", CollisionShape::box(Vec3(5, 0.1, 5)), at(Vec3(0, -0.1, 0)), {0, R + 0.002, 0}, {1, -0.004, 0}, {0.5, R, 0}, {0, 1, 0}},
      {"against a rotated wall", CollisionShape::box(Vec3(0.05, 1, 1)), at(Vec3(1, 0, 0), basis_from_yaw(0.3)), {0, 0, 0}, {2, 0, 0},
       {1 - (0.05 + R) / c3, 0, 0}, {-c3, 0, s3}},
      {"box edge", CollisionShape::box(Vec3(1)), at(Vec3(0)), {-2, 1 + R * 0.6, 0}, {2, 0, 0}, {-1 - R * 0.8, 1 + R * 0.6, 0}, {-0.8, 0.6, 0}},
      {"grazing a box edge by 1 mm", CollisionShape::box(Vec3(1)), at(Vec3(0)), {-2, 1 + R - 0.001, 0}, {4, 0, 0},
       {-1 - graze, 1 + R - 0.001, 0}, {-graze, R - 0.001, 0}},
      {"cylinder side", CollisionShape::cylinder(0.3, 2), at(Vec3(0)), {-1, 0.5, 0}, {1, 0, 0}, {-0.3 - R, 0.5, 0}, {-1, 0, 0}},
      {"cylinder cap", CollisionShape::cylinder(0.3, 2), at(Vec3(0)), {0.1, 2, 0.1}, {0, -2, 0}, {0.1, 1 + R, 0.1}, {0, 1, 0}},
      {"sphere", CollisionShape::sphere(0.5), at(Vec3(0)), {-2, 0, 0}, {2, 0, 0}, {-0.5 - R, 0, 0}, {-1, 0, 0}},
      {"mesh front", CollisionShape::triangle_mesh(floor_grid(1, 4)), at(Vec3(0)), {0.1, 1, 0.1}, {0, -2, 0}, {0.1, R, 0.1}, {0, 1, 0}},
      {"mesh inner edge", CollisionShape::triangle_mesh(floor_grid(1, 4)), at(Vec3(0)), {0, 1, 0}, {0, -2, 0}, {0, R, 0}, {0, 1, 0}},
      {"both-sided mesh from behind", CollisionShape::triangle_mesh(floor_grid(1, 4), true), at(Vec3(0)), {0.1, -1, 0.1}, {0, 2, 0}, {0.1, -R, 0.1}, {0, -1, 0}},
      {"mesh outer edge", CollisionShape::triangle_mesh(floor_grid(1, 4), true), at(Vec3(0)), {-2, R * 0.6, 0.3}, {2, 0, 0}, {-1 - R * 0.8, R * 0.6, 0.3}, {-0.8, 0.6, 0}},
  };
  for (const Case& c : cases) {
    CollisionWorld w;
    const BodyId id = w.add_body(c.body, {c.shape}, LAYER_WORLD, LAYER_BIRDS, 5);
    const SphereMove m = w.move_sphere(c.from, R, c.motion, LAYER_WORLD, MARGIN);
    ASSERT_TRUE(m.collided) << c.name;
    const Vec3 dir = glm::normalize(c.motion);
    // Backing off along the motion makes the gap to the surface smaller on a slant. At 45 degrees
    // it is about 0.7 mm, and in the grazing case only some 4 micrometres.
    expect_vec(m.position, c.contact - dir * MARGIN, 2e-5, c.name);
    expect_vec(m.normal, glm::normalize(c.normal), 1e-3, c.name);
    expect_vec(m.travel, m.position - c.from, 1e-12, c.name);
    // This sum holds because each case starts clear of the surface; a sphere that first has to be
    // pushed out moves by more than its motion.
    expect_vec(m.remainder + m.travel, c.motion, 1e-9, c.name);
    EXPECT_EQ(m.body, id) << c.name;
    EXPECT_EQ(m.user, 5u) << c.name;
    EXPECT_FALSE(overlaps(w, m.position, R)) << c.name;
  }
}

TEST(CollisionWorld, MovePassesWhatItShouldNotMeet) {
  struct Case {
    const char* name;
    CollisionShape shape;
    // The margin must not fatten the sphere: passing an edge with 0.5 mm to spare is free, though
    // the margin is 1 mm. At the corner 0.72 R on two axes is 1.018 R away, just clear. Moving
    // down by 0.9 of the margin uses up the gap without touching, so it is no collision either.
    Vec3 from, motion;
    uint32_t mask;
  } cases[] = {
      {"open air", CollisionShape::box(Vec3(1)), {0, 3, 0}, {1, 0.5, 0}, LAYER_WORLD},
      {"past a box edge", CollisionShape::box(Vec3(1)), {-2, 1 + R + 0.0005, 0}, {4, 0, 0}, LAYER_WORLD},
      {"past a box corner", CollisionShape::box(Vec3(1)), {-2, 1 + R * 0.72, 1 + R * 0.72}, {4, 0, 0}, LAYER_WORLD},
      {"along a box top", CollisionShape::box(Vec3(1)), {-0.9, 1 + R + MARGIN, 0}, {1.8, 0, 0.3}, LAYER_WORLD},
      {"up away from a box top", CollisionShape::box(Vec3(1)), {0, 1 + R + MARGIN, 0}, {0, 1, 0}, LAYER_WORLD},
      {"into the margin of a box top", CollisionShape::box(Vec3(1)), {0, 1 + R + MARGIN, 0}, {0.2, -MARGIN * 0.9, 0}, LAYER_WORLD},
      {"single-sided mesh from behind", CollisionShape::triangle_mesh(floor_grid(1, 4)), {0.1, -1, 0.1}, {0, 2, 0}, LAYER_WORLD},
      {"through a single-sided mesh from inside it", CollisionShape::triangle_mesh(floor_grid(1, 4)), {0.1, -0.05, 0.1}, {0, 0.1, 0}, LAYER_WORLD},
      {"along a tessellated floor", CollisionShape::triangle_mesh(floor_grid(1, 8)), {-0.9, R + MARGIN, -0.8}, {1.8, 0, 1.7}, LAYER_WORLD},
      {"another layer", CollisionShape::box(Vec3(1)), {-2, 0, 0}, {4, 0, 0}, LAYER_BIRDS},
  };
  for (const Case& c : cases) {
    CollisionWorld w;
    w.add_body(at(Vec3(0)), {c.shape});
    const SphereMove m = w.move_sphere(c.from, R, c.motion, c.mask, MARGIN);
    EXPECT_FALSE(m.collided) << c.name;
    // The whole motion must be carried out, with no sideways nudge from the edges between a
    // floor's triangles.
    expect_vec(m.position, c.from + c.motion, 1e-9, c.name);
    expect_vec(m.remainder, Vec3(0), 1e-12, c.name);
  }
}

TEST(CollisionWorld, SphereStartingInsideIsPushedOutAndMovesFreelyAwayOrAlong) {
  CollisionWorld w;
  // The top face lies at y = 0, so a sphere pushed out of it rests at R + MARGIN = 0.091.
  w.add_body(at(Vec3(0, -0.1, 0)), {CollisionShape::box(Vec3(5, 0.1, 5))});
  struct Case {
    const char* name;
    Vec3 from, motion;
    bool collided;
    // An x of -1 marks an end that is not compared. That sphere is lifted to 0.091, sinks 0.002
    // over its slanted path and so meets the floor about halfway, which the bounds on y and x
    // below cover.
    Vec3 end;
  } cases[] = {
      {"1 mm in, out", {0, R - 0.001, 0}, {0, 0.1, 0}, false, {0, R + MARGIN + 0.1, 0}},
      {"1 mm in, along", {0, R - 0.001, 0}, {0.1, 0, 0.05}, false, {0.1, R + MARGIN, 0.05}},
      {"2 mm in, along and slightly down", {0, R - 0.002, 0}, {0.1, -0.002, 0}, true, {-1, R + MARGIN, 0}},
      {"1 mm in, into", {0, R - 0.001, 0}, {0, -0.1, 0}, true, {0, R + MARGIN, 0}},
      {"centre inside", {0, -0.03, 0}, {0.05, 0, 0}, false, {0.05, R + MARGIN, 0}},
      {"still", {0, R - 0.001, 0}, {0, 0, 0}, false, {0, R + MARGIN, 0}},
  };
  for (const Case& c : cases) {
    const SphereMove m = w.move_sphere(c.from, R, c.motion, LAYER_WORLD, MARGIN);
    EXPECT_EQ(m.collided, c.collided) << c.name;
    if (c.end.x != -1) expect_vec(m.position, c.end, 2e-5, c.name);
    EXPECT_GE(m.position.y, R - 1e-6) << c.name;
    // Pushing out goes straight up and must not carry the sphere further along than it asked to
    // go.
    EXPECT_LT(m.position.x, c.from.x + c.motion.x + 1e-9) << c.name;
    if (m.collided) expect_vec(m.normal, {0, 1, 0}, 1e-6, c.name);
  }
}

TEST(CollisionWorld, MovesAlongAndOntoFloorsGoExactlyToTheContact) {
  for (bool mesh : {false, true}) {
    CollisionWorld w;
    // Cells of 0.5 m put many inner edges in the sphere's way; the mesh must give the same results
    // as the flat box.
    if (mesh) w.add_body(at(Vec3(0)), {CollisionShape::triangle_mesh(floor_grid(10, 40))});
    else w.add_body(at(Vec3(0, -0.1, 0)), {CollisionShape::box(Vec3(10, 0.1, 10))});
    // Skimming moves, mostly a little into the floor, from wherever the last one stopped: each
    // goes on to the contact, so pressing into a floor does not stop a sphere sliding on it.
    Rng rng(3);
    // Starts 0.3 mm above contact, inside the margin, so the very first move needs the lift.
    Vec3 p(-5, R + 0.0003, -4);
    int contacts = 0;
    for (int i = 0; i < 400; ++i) {
      const Vec3 m(rng.randf_range(-0.02, 0.05), rng.randf_range(-0.003, 0.001), rng.randf_range(-0.02, 0.05));
      // Closer than the margin, the sphere is first lifted to it.
      const Vec3 start(p.x, R + std::max(p.y - R, MARGIN), p.z);
      // The share of the motion at which the sphere touches: 0.001 above contact and falling 0.002
      // gives 0.5. The value 2 stands for a move that does not fall and so never touches.
      const double t_contact = m.y < 0 ? (start.y - R) / -m.y : 2.0;
      const SphereMove mv = w.move_sphere(p, R, m, LAYER_WORLD, MARGIN);
      const std::string what = strfmt("mesh=%d move %d", mesh, i);
      // When contact falls right at the end of the move, rounding decides whether it counts, so
      // such moves are left out.
      if (std::abs(t_contact - 1) > 1e-6) {
        ASSERT_EQ(mv.collided, t_contact < 1) << what;
        // The margin is turned into a share of the motion: 0.001 of a 0.04 move is 0.025, so
        // contact at 0.5 stops at 0.475. The floor of 0 keeps a contact closer than the margin
        // from moving the sphere backwards.
        const double t = t_contact < 1 ? std::max(0.0, t_contact - MARGIN / glm::length(m)) : 1.0;
        expect_vec(mv.position, start + m * t, 2e-6, what);
        if (mv.collided) expect_vec(mv.normal, {0, 1, 0}, 1e-6, what);
      }
      contacts += mv.collided;
      ASSERT_GE(mv.position.y, R - 1e-9) << what;
      p = mv.position;
    }
    // Guards the test itself: with too few contacts the checks above would prove little.
    EXPECT_GT(contacts, 150) << "mesh=" << mesh;
    EXPECT_GT(p.x, -3.0) << "mesh=" << mesh;  // it got on
  }
}

TEST(CollisionWorld, CornersThinWallsAndBranchesHoldTheSphere) {
  CollisionWorld w;
  // A floor, two walls meeting in a corner at x = 2, z = 2.
  w.add_body(at(Vec3(0, -0.1, 0)), {CollisionShape::box(Vec3(5, 0.1, 5))});
  w.add_body(at(Vec3(2.05, 1, 0)), {CollisionShape::box(Vec3(0.05, 1, 5))});
  w.add_body(at(Vec3(0, 1, 2.05)), {CollisionShape::box(Vec3(5, 1, 0.05))});
  const double dt = 1.0 / 60;

  // Into the corner, pressed into both walls and the floor.
  Slider corner{w, {0, 0.5, 0}, {3, -1, 2}};
  for (int tick = 0; tick < 180; ++tick) {
    // The push is added again on each tick, because Slider removes the velocity into whatever it
    // hits and the sphere would otherwise stop pressing.
    corner.vel += Vec3(2, -2, 1.5) * dt;
    corner.tick(dt);
    ASSERT_FALSE(overlaps(w, corner.pos, R)) << tick;
  }
  // The gap is taken along the motion, so it differs a little from wall to wall; the tolerance of
  // 3 mm allows for that.
  expect_vec(corner.pos, {2 - R - MARGIN, R + MARGIN, 2 - R - MARGIN}, 0.003, "corner");

  // 15 m/s into a thin wall, a thin box and a single both-sided sheet, at 60 Hz, one move a tick.
  CollisionWorld thin;
  // The wall is 4 mm thick and a tick at 15 m/s covers 0.25 m, more than the sphere's width of
  // 0.18, so testing only the end positions could miss it.
  thin.add_body(at(Vec3(1, 0, 0)), {CollisionShape::box(Vec3(0.002, 1, 1))});
  std::vector<Vec3> sheet = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, -1}, {0, 1, 1}, {0, -1, 1}};
  thin.add_body(at(Vec3(1, 0, 3)), {CollisionShape::triangle_mesh(sheet, true)});
  for (double z : {0.0, 3.0}) {
    for (double angle : {0.0, 0.4, 1.0}) {
      // The sideways part is kept small so that the sphere is still in front of the 2 m wide wall
      // when it arrives, even at the steepest angle.
      const Vec3 vel = Vec3(std::cos(angle), 0, std::sin(angle) * 0.3) * 15.0;
      Vec3 p(-0.7, 0.1, z);
      for (int tick = 0; tick < 20; ++tick) {
        const SphereMove m = thin.move_sphere(p, R, vel * dt);
        // The velocity stays the same after contact, so the remaining ticks keep driving the
        // sphere at the wall and would show a slow creep through it.
        p = m.position;
      }
      EXPECT_LT(p.x, 1 - R) << "z=" << z << " angle " << angle;
      EXPECT_GT(p.x, 1 - R - 0.01) << "z=" << z << " angle " << angle;
    }
  }

  // A thin branch (a tube of 2 cm radius made of triangles) approached from every side.
  for (bool both_sided : {false, true}) {
    CollisionWorld tree;
    const Vec3 axis_at(0, 1, 0);
    tree.add_body(at(Vec3(0)), {CollisionShape::triangle_mesh(tube_x(0.02, 12, 8, 0.1, axis_at), both_sided)});
    Rng rng(7);
    int stopped = 0;
    for (int run = 0; run < 200; ++run) {
      const double a = rng.randf_range(0, TAU);
      const Vec3 offset(rng.randf_range(-0.5, 0.5), std::cos(a) * 0.3, std::sin(a) * 0.3);
      // The aim strays at most 0.03 on each axis across the branch, about 0.042 in all, well
      // within the 0.108 at which the sphere touches. So each run must hit.
      const Vec3 aim(rng.randf_range(-0.5, 0.5), rng.randf_range(-0.03, 0.03), rng.randf_range(-0.03, 0.03));
      Slider s{tree, axis_at + offset, glm::normalize(aim - offset) * rng.randf_range(2.0, 15.0)};
      // At the lowest speed, 2 m/s, 40 ticks cover 1.33 m, more than the longest approach of about
      // 1.06 m. At 15 m/s they cover 10 m, which stays short of the tube's open ends at 12.
      for (int tick = 0; tick < 40; ++tick) {
        s.tick(dt);
        const Vec3 radial(0, s.pos.y - axis_at.y, s.pos.z - axis_at.z);
        // Never closer to the axis than a sphere touching the tube's flat sides.
        ASSERT_GT(glm::length(radial), 0.02 * std::cos(PI / 8) + R - 1e-6) << "run " << run << " tick " << tick;
        ASSERT_FALSE(overlaps(tree, s.pos, R)) << "run " << run << " tick " << tick;
      }
      if (s.hits > 0) ++stopped;
    }
    EXPECT_EQ(stopped, 200) << "both_sided=" << both_sided;
  }
}

}  // namespace
}  // namespace flink
