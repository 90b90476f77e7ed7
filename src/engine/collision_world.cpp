#include "engine/collision_world.h"

#include "core/log.h"

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace flink {

namespace {

// Bullet's sweep advances until the shapes are within 1 mm, so from a start closer than that
// to a surface it proposes a hit at once for any slightly inward motion (and on the shared
// edges of a tessellated floor). Sweeping with allowed penetration that makes every start look
// at least this far clear avoids that; the exact first contact is then found from the distance
// to each piece proposed. Only starts within this reach of a surface need any slack.
constexpr double SLACK_REACH = 0.002;
constexpr double PENETRATION_TOLERANCE = 1e-6;  // deeper than this counts as inside
constexpr double CONTACT_TOLERANCE = 1e-7;      // contact search stops this close
constexpr int PUSH_OUT_ROUNDS = 4;
constexpr int CONTACT_SEARCH_STEPS = 32;
constexpr int END_CHECK_ROUNDS = 3;
constexpr size_t MAX_CONTACTS = 32;

btVector3 to_bt(const Vec3& v) { return {v.x, v.y, v.z}; }
Vec3 to_vec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btMatrix3x3 to_bt(const Basis& b) {
  // glm is column-major (b[column][row]); btMatrix3x3 takes rows.
  return btMatrix3x3(b[0][0], b[1][0], b[2][0], b[0][1], b[1][1], b[2][1], b[0][2], b[1][2], b[2][2]);
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Transform& t) { return finite(t.basis[0]) && finite(t.basis[1]) && finite(t.basis[2]) && finite(t.origin); }

// A basis split into a rotation and an upper-triangular stretch (basis = rotation * stretch).
// The stretch is diagonal unless the basis shears; its last entry is negative for a mirror.
struct Split {
  Basis rotation{1.0};
  Basis stretch{1.0};
  bool ok = false;
};

Split split_basis(const Basis& m) {
  Split s;
  const double l0 = glm::length(m[0]);
  if (!(l0 > 1e-12) || !std::isfinite(l0)) return s;
  const Vec3 q0 = m[0] / l0;
  const Vec3 c1 = m[1] - glm::dot(m[1], q0) * q0;
  const double l1 = glm::length(c1);
  if (!(l1 > 1e-12 * std::max(1.0, l0))) return s;
  const Vec3 q1 = c1 / l1;
  const Vec3 q2 = glm::cross(q0, q1);
  s.rotation = Basis(q0, q1, q2);
  s.stretch = glm::transpose(s.rotation) * m;
  if (!(std::abs(s.stretch[2][2]) > 1e-12 * std::max(1.0, l0))) return s;
  s.ok = true;
  return s;
}

bool sheared(const Basis& u) {
  const double scale = std::max({std::abs(u[0][0]), std::abs(u[1][1]), std::abs(u[2][2])});
  const double tol = 1e-9 * scale;
  return std::abs(u[1][0]) > tol || std::abs(u[2][0]) > tol || std::abs(u[2][1]) > tol;
}

bool same_basis(const Basis& a, const Basis& b) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      if (std::abs(a[c][r] - b[c][r]) > 1e-12 * (1.0 + std::abs(a[c][r]))) return false;
  return true;
}

const char* kind_name(CollisionShape::Kind k) {
  switch (k) {
    case CollisionShape::Kind::Box: return "box";
    case CollisionShape::Kind::Cylinder: return "cylinder";
    case CollisionShape::Kind::Sphere: return "sphere";
    case CollisionShape::Kind::TriangleMesh: return "triangle mesh";
  }
  return "shape";
}

// A sphere or an upright cylinder stretched differently along its local axes: an ellipsoid
// or an elliptic cylinder, which Bullet has no primitive for. Exact support mapping, no margin.
class StretchedRoundShape : public btConvexInternalShape {
 public:
  StretchedRoundShape(const btVector3& radii, bool cylinder) : _radii(radii), _cylinder(cylinder) {
    m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE;
    setMargin(0);
  }
  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& d) const override {
    if (_cylinder) {
      const btVector3 sd(d.x() * _radii.x(), 0, d.z() * _radii.z());
      const double l = sd.length();
      const double y = d.y() < 0 ? -_radii.y() : _radii.y();
      if (!(l > 1e-300)) return {0, y, 0};
      return {_radii.x() * sd.x() / l, y, _radii.z() * sd.z() / l};
    }
    const btVector3 sd = d * _radii;
    const double l = sd.length();
    if (!(l > 1e-300)) return {_radii.x(), 0, 0};
    return _radii * sd / l;
  }
  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* dirs, btVector3* out, int n) const override {
    for (int i = 0; i < n; ++i) out[i] = localGetSupportingVertexWithoutMargin(dirs[i]);
  }
  void calculateLocalInertia(btScalar, btVector3& inertia) const override { inertia.setZero(); }
  const char* getName() const override { return "StretchedRound"; }

 private:
  btVector3 _radii;
  bool _cylinder;
};

struct Body;

// One shape of a body as one Bullet object, so that every hit names its shape (and, for a
// mesh, its triangle) without compound bookkeeping.
struct Piece {
  Body* body = nullptr;
  size_t shape_index = 0;
  btCollisionObject object;
  std::unique_ptr<btCollisionShape> shape;
  Basis stretch{0.0};  // the stretch `shape` was built for
  bool in_world = false;
  // Primitives: the kind and its size in the piece's frame (half extents; or radius, half
  // height, radius; or the three radii), for exact surface normals.
  CollisionShape::Kind kind = CollisionShape::Kind::Box;
  btVector3 size{0, 0, 0};
  // Triangle meshes: the vertices with the stretch applied, in the piece's frame.
  bool mesh = false;
  bool single_sided = false;
  std::vector<double> vertices;  // xyz, three vertices per triangle
  std::vector<int> indices;
  std::unique_ptr<btTriangleIndexVertexArray> mesh_data;

  int triangle_count() const { return static_cast<int>(indices.size() / 3); }
  btVector3 vertex(int tri, int corner) const {
    const double* v = &vertices[(static_cast<size_t>(tri) * 3 + corner) * 3];
    return {v[0], v[1], v[2]};
  }
  // Whether a world point lies on the front side of a triangle's plane.
  bool in_front(int tri, const btVector3& world_point) const {
    if (tri < 0 || tri >= triangle_count()) return true;
    const btVector3 a = vertex(tri, 0);
    const btVector3 n = (vertex(tri, 1) - a).cross(vertex(tri, 2) - a);
    return n.dot(object.getWorldTransform().invXform(world_point) - a) > 0.0;
  }
  btVector3 front_normal_world(int tri) const {
    const btVector3 a = vertex(tri, 0);
    btVector3 n = (vertex(tri, 1) - a).cross(vertex(tri, 2) - a);
    n = object.getWorldTransform().getBasis() * n;
    const double len = n.length();
    return len > 0 ? n / len : btVector3(0, 1, 0);
  }
  // The outward normal of a primitive at a world point on (or near) its surface.
  btVector3 surface_normal_world(const btVector3& world_point) const {
    const btVector3 p = object.getWorldTransform().invXform(world_point);
    btVector3 n(0, 1, 0);
    switch (kind) {
      case CollisionShape::Kind::Box: {
        int axis = 0;
        double best = -1;
        for (int i = 0; i < 3; ++i) {
          const double f = size[i] > 0 ? std::abs(p[i]) / size[i] : 0.0;
          if (f > best) best = f, axis = i;
        }
        n.setZero();
        n[axis] = p[axis] < 0 ? -1 : 1;
        break;
      }
      case CollisionShape::Kind::Cylinder: {
        const double rho = std::hypot(p.x() / size.x(), p.z() / size.z());
        const double side_gap = std::abs(1 - rho) * std::min(size.x(), size.z());
        const double cap_gap = std::abs(size.y() - std::abs(p.y()));
        if (cap_gap < side_gap || rho < 1e-12) n = btVector3(0, p.y() < 0 ? -1 : 1, 0);
        else n = btVector3(p.x() / (size.x() * size.x()), 0, p.z() / (size.z() * size.z()));
        break;
      }
      case CollisionShape::Kind::Sphere:
        n = btVector3(p.x() / (size.x() * size.x()), p.y() / (size.y() * size.y()), p.z() / (size.z() * size.z()));
        break;
      case CollisionShape::Kind::TriangleMesh: break;
    }
    n = object.getWorldTransform().getBasis() * n;
    const double len = n.length();
    return len > 1e-300 ? n / len : btVector3(0, 1, 0);
  }
  // Back-side contacts of a single-sided mesh do not exist.
  bool accepts(int tri, const btVector3& centre) const { return !single_sided || in_front(tri, centre); }
};

struct Body {
  BodyId id = NO_BODY;
  Transform transform;
  std::vector<CollisionShape> shapes;
  uint32_t layer = LAYER_WORLD;
  uint32_t mask = LAYER_BIRDS;
  uint64_t user = 0;
  bool enabled = true;
  std::vector<std::unique_ptr<Piece>> pieces;
};

const Piece* piece_of(const btCollisionObject* o) { return static_cast<const Piece*>(o->getUserPointer()); }

bool on_layers(const btBroadphaseProxy* proxy, uint32_t mask) {
  return (static_cast<uint32_t>(proxy->m_collisionFilterGroup) & mask) != 0;
}

struct RayGatherer : btCollisionWorld::RayResultCallback {
  uint32_t mask = 0;
  const std::vector<BodyId>* exclude = nullptr;
  btVector3 from;
  btVector3 direction;
  btVector3 normal;

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!on_layers(proxy, mask)) return false;
    if (exclude->empty()) return true;
    const BodyId id = piece_of(static_cast<const btCollisionObject*>(proxy->m_clientObject))->body->id;
    return std::find(exclude->begin(), exclude->end(), id) == exclude->end();
  }

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
    const Piece* piece = piece_of(r.m_collisionObject);
    btVector3 n = normal_in_world ? r.m_hitNormalLocal
                                  : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    if (piece->mesh && r.m_localShapeInfo) {
      const int tri = r.m_localShapeInfo->m_triangleIndex;
      if (tri >= 0 && tri < piece->triangle_count()) {
        n = piece->front_normal_world(tri);
        if (piece->single_sided && n.dot(direction) >= 0) return m_closestHitFraction;
      }
    } else if (!piece->mesh) {
      n = piece->surface_normal_world(from + direction * r.m_hitFraction);
    }
    if (n.dot(direction) > 0) n = -n;
    const double len = n.length();
    normal = len > 1e-12 ? n / len : -direction.normalized();
    m_closestHitFraction = r.m_hitFraction;
    m_collisionObject = r.m_collisionObject;
    return r.m_hitFraction;
  }
};

// Closest point of a triangle to p (by the triangle's Voronoi regions).
btVector3 closest_on_triangle(const btVector3& p, const btVector3& a, const btVector3& b, const btVector3& c) {
  const btVector3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const btVector3 bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const btVector3 cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// Exact clearance for the shapes that have a closed form, in the piece's frame: the closest
// surface point, or for a point inside, how deep it is and which way is out.
bool closest_local(const Piece& piece, int tri, const btVector3& p, btVector3& q, bool& inside, double& depth,
                   btVector3& out) {
  inside = false;
  if (piece.mesh) {
    if (tri < 0 || tri >= piece.triangle_count()) return false;
    q = closest_on_triangle(p, piece.vertex(tri, 0), piece.vertex(tri, 1), piece.vertex(tri, 2));
    return true;
  }
  const btVector3& s = piece.size;
  switch (piece.kind) {
    case CollisionShape::Kind::Box: {
      q = p;
      bool in = true;
      for (int i = 0; i < 3; ++i) {
        if (q[i] > s[i]) q[i] = s[i], in = false;
        if (q[i] < -s[i]) q[i] = -s[i], in = false;
      }
      if (in) {
        inside = true;
        depth = BT_LARGE_FLOAT;
        for (int i = 0; i < 3; ++i) {
          const double d = s[i] - std::abs(p[i]);
          if (d < depth) {
            depth = d;
            out = btVector3(0, 0, 0);
            out[i] = p[i] < 0 ? -1 : 1;
          }
        }
      }
      return true;
    }
    case CollisionShape::Kind::Cylinder: {
      if (s.x() != s.z()) return false;
      const double d = std::hypot(p.x(), p.z());
      if (d <= s.x() && std::abs(p.y()) <= s.y()) {
        inside = true;
        const double side = s.x() - d, cap = s.y() - std::abs(p.y());
        if (cap <= side || d < 1e-12) {
          depth = cap;
          out = btVector3(0, p.y() < 0 ? -1 : 1, 0);
        } else {
          depth = side;
          out = btVector3(p.x() / d, 0, p.z() / d);
        }
        return true;
      }
      const double k = d > s.x() ? s.x() / d : 1.0;
      q = btVector3(p.x() * k, std::clamp(p.y(), -s.y(), s.y()), p.z() * k);
      return true;
    }
    case CollisionShape::Kind::Sphere: {
      if (s.x() != s.y() || s.x() != s.z()) return false;
      const double d = p.length();
      if (d < s.x()) {
        inside = true;
        depth = s.x() - d;
        out = d > 1e-12 ? p / d : btVector3(0, 1, 0);
        return true;
      }
      q = p * (s.x() / d);
      return true;
    }
    case CollisionShape::Kind::TriangleMesh: break;
  }
  return false;
}

// Signed clearance between a sphere and one piece (one triangle of a mesh) and the direction
// from the piece to the sphere.
bool clearance(const Piece& piece, int tri, const btVector3& centre, double radius, double& gap, btVector3& normal) {
  const btTransform& xf = piece.object.getWorldTransform();
  const btVector3 p = xf.invXform(centre);
  btVector3 q, out;
  bool inside = false;
  double depth = 0;
  if (closest_local(piece, tri, p, q, inside, depth, out)) {
    if (inside) {
      gap = -depth - radius;
      normal = xf.getBasis() * out;
      return true;
    }
    const btVector3 d = p - q;
    const double len = d.length();
    if (len > 1e-9) {
      gap = len - radius;
      normal = xf.getBasis() * (d / len);
      return true;
    }
    if (piece.mesh) {  // on the triangle itself: out is the front
      gap = -radius;
      normal = piece.front_normal_world(tri);
      return true;
    }
  }
  if (piece.mesh) return false;
  btSphereShape sphere(radius);
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver epa;
  btGjkPairDetector::ClosestPointInput input;
  input.m_transformA.setIdentity();
  input.m_transformA.setOrigin(centre);
  input.m_transformB = xf;
  btPointCollector result;
  // The stretched shapes have no closed form: Bullet's distance algorithm measures them.
  btGjkPairDetector gjk(&sphere, static_cast<const btConvexShape*>(piece.shape.get()), &simplex, &epa);
  gjk.getClosestPoints(input, result, nullptr);
  if (!result.m_hasResult || !std::isfinite(result.m_distance)) return false;
  gap = result.m_distance;
  normal = result.m_normalOnBInWorld;
  const double len = normal.length();
  if (!(len > 1e-12)) return false;
  normal /= len;
  return true;
}

// A sphere's clearance to one piece (one triangle of a mesh) that it overlaps or nearly does:
// `gap` is negative inside, `normal` points from the piece to the sphere.
struct Contact {
  const Piece* piece = nullptr;
  int triangle = -1;
  btVector3 normal{0, 0, 0};
  double gap = 0.0;
};

// Calls visit(const Contact&) -> bool (false: enough) for every piece on `mask` within `reach`
// of the sphere's surface. Bullet's broadphase and mesh trees find the candidates; the pair
// tests are exact (Bullet's own contact queries would run its general distance algorithm even
// for a sphere and a box, and report near misses unevenly).
template <class Visit>
void for_each_contact(btBroadphaseInterface& broadphase, const btVector3& centre, double radius, double reach,
                      uint32_t mask, Visit&& visit) {
  struct TriangleVisitor : btTriangleCallback {
    const Piece* piece;
    btVector3 local;
    double radius, reach;
    Visit* visit;
    bool* stop;
    void processTriangle(btVector3* t, int, int index) override {
      if (*stop) return;
      const btVector3 q = closest_on_triangle(local, t[0], t[1], t[2]);
      const btVector3 d = local - q;
      const double len = d.length();
      if (len - radius > reach) return;
      if (piece->single_sided && (t[1] - t[0]).cross(t[2] - t[0]).dot(local - t[0]) <= 0) return;
      Contact c;
      c.piece = piece;
      c.triangle = index;
      c.gap = len - radius;
      c.normal = len > 1e-9 ? piece->object.getWorldTransform().getBasis() * (d / len) : piece->front_normal_world(index);
      if (!(*visit)(c)) *stop = true;
    }
  };
  struct PieceVisitor : btBroadphaseAabbCallback {
    btVector3 centre;
    double radius, reach;
    uint32_t mask;
    Visit* visit;
    bool stop = false;
    bool process(const btBroadphaseProxy* proxy) override {
      if (stop) return false;
      if (!on_layers(proxy, mask)) return true;
      const Piece* piece = piece_of(static_cast<const btCollisionObject*>(proxy->m_clientObject));
      if (piece->mesh) {
        TriangleVisitor tv;
        tv.piece = piece;
        tv.local = piece->object.getWorldTransform().invXform(centre);
        tv.radius = radius;
        tv.reach = reach;
        tv.visit = visit;
        tv.stop = &stop;
        const btVector3 extent(radius + reach, radius + reach, radius + reach);
        static_cast<const btConcaveShape*>(piece->shape.get())->processAllTriangles(&tv, tv.local - extent, tv.local + extent);
      } else {
        Contact c;
        c.piece = piece;
        if (clearance(*piece, -1, centre, radius, c.gap, c.normal) && c.gap <= reach && !(*visit)(c)) stop = true;
      }
      return !stop;
    }
  };
  PieceVisitor pv;
  pv.centre = centre;
  pv.radius = radius;
  pv.reach = reach;
  pv.mask = mask;
  pv.visit = &visit;
  const btVector3 extent(radius + reach, radius + reach, radius + reach);
  broadphase.aabbTest(centre - extent, centre + extent, pv);
}

// Calls visit(const Piece&, int triangle) for every piece on `mask` (every triangle of a mesh)
// whose bounds meet the box around a sphere swept from `from` along `motion`, grown by `reach`.
// Only bounds are looked at: the caller settles each candidate exactly.
template <class Visit>
void for_each_swept_candidate(btBroadphaseInterface& broadphase, const btVector3& from, const btVector3& motion,
                              double radius, double reach, uint32_t mask, Visit&& visit) {
  struct TriangleVisitor : btTriangleCallback {
    const Piece* piece;
    Visit* visit;
    void processTriangle(btVector3*, int, int index) override { (*visit)(*piece, index); }
  };
  struct PieceVisitor : btBroadphaseAabbCallback {
    btVector3 from, to;
    double grow;
    uint32_t mask;
    Visit* visit;
    bool process(const btBroadphaseProxy* proxy) override {
      if (!on_layers(proxy, mask)) return true;
      const Piece* piece = piece_of(static_cast<const btCollisionObject*>(proxy->m_clientObject));
      if (!piece->mesh) {
        (*visit)(*piece, -1);
        return true;
      }
      // A rigid move keeps a sphere a sphere: the segment's ends in the mesh's frame bound it.
      const btTransform& x = piece->object.getWorldTransform();
      const btVector3 a = x.invXform(from), b = x.invXform(to);
      btVector3 lo = a, hi = a;
      lo.setMin(b);
      hi.setMax(b);
      const btVector3 g(grow, grow, grow);
      TriangleVisitor tv;
      tv.piece = piece;
      tv.visit = visit;
      static_cast<const btConcaveShape*>(piece->shape.get())->processAllTriangles(&tv, lo - g, hi + g);
      return true;
    }
  };
  PieceVisitor pv;
  pv.from = from;
  pv.to = from + motion;
  pv.grow = radius + reach;
  pv.mask = mask;
  pv.visit = &visit;
  btVector3 lo = pv.from, hi = pv.from;
  lo.setMin(pv.to);
  hi.setMax(pv.to);
  const btVector3 g(pv.grow, pv.grow, pv.grow);
  broadphase.aabbTest(lo - g, hi + g, pv);
}

// The contacts of a sphere nearer than `reach`, deepest kept when there are very many.
struct ContactList {
  std::array<Contact, MAX_CONTACTS> items;
  size_t count = 0;
  bool add(const Contact& c) {
    if (count < items.size()) {
      items[count++] = c;
    } else {
      auto shallowest = std::max_element(items.begin(), items.end(), [](const Contact& a, const Contact& b) { return a.gap < b.gap; });
      if (c.gap < shallowest->gap) *shallowest = c;
    }
    return true;
  }
};

// Earliest t in [0, limit] at which the sphere moving from `from` along `motion` touches the
// piece, approached from the clear side. The clearance along a line is convex for a convex
// piece, so Newton steps from the left never overshoot the contact.
bool first_contact(const Piece& piece, int tri, const btVector3& from, const btVector3& motion, double radius,
                   double limit, double& t_out, btVector3& normal_out) {
  // A single-sided face only stops what comes at it from the front.
  if (piece.single_sided && !piece.in_front(tri, from)) return false;
  double t = 0.0;
  double gap = 0.0;
  btVector3 n;
  for (int i = 0; i < CONTACT_SEARCH_STEPS; ++i) {
    if (!clearance(piece, tri, from + motion * t, radius, gap, n)) return false;
    if (gap <= CONTACT_TOLERANCE) break;
    const double approach = -n.dot(motion);
    if (!(approach > 1e-12)) return false;
    t += gap / approach;
    if (t > limit) return false;
  }
  if (t == 0.0 && n.dot(motion) >= 0) return false;  // in contact already, but not moving into it
  t_out = t;
  normal_out = n;
  return true;
}

// The first piece a swept sphere really meets. Bullet's sweep proposes candidates (its
// fractions are only as good as its 1 mm tolerance and the slack); each is settled by
// `first_contact`, and none is allowed to hide a later candidate that is met earlier.
struct SweepGatherer : btCollisionWorld::ConvexResultCallback {
  uint32_t mask = 0;
  btVector3 from;
  btVector3 motion;
  double radius = 0;
  const Piece* piece = nullptr;
  int triangle = -1;
  double t = 1.0;
  btVector3 normal{0, 0, 0};

  bool needsCollision(btBroadphaseProxy* proxy) const override { return on_layers(proxy, mask); }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override {
    const Piece* p = piece_of(r.m_hitCollisionObject);
    const int tri = (p->mesh && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : -1;
    double when;
    btVector3 n;
    if (first_contact(*p, tri, from, motion, radius, piece ? t : 1.0, when, n) && (!piece || when < t)) {
      piece = p;
      triangle = tri;
      t = when;
      normal = n;
    }
    return m_closestHitFraction;  // stays 1: every candidate is looked at
  }
};

}  // namespace

CollisionShape CollisionShape::box(const Vec3& half_extents, const Transform& local) {
  CollisionShape s;
  s.kind = Kind::Box;
  s.half_extents = half_extents;
  s.local = local;
  return s;
}

CollisionShape CollisionShape::cylinder(double radius, double height, const Transform& local) {
  CollisionShape s;
  s.kind = Kind::Cylinder;
  s.radius = radius;
  s.height = height;
  s.local = local;
  return s;
}

CollisionShape CollisionShape::sphere(double radius, const Transform& local) {
  CollisionShape s;
  s.kind = Kind::Sphere;
  s.radius = radius;
  s.local = local;
  return s;
}

CollisionShape CollisionShape::triangle_mesh(std::vector<Vec3> triangle_vertices, bool both_sided,
                                             const Transform& local) {
  CollisionShape s;
  s.kind = Kind::TriangleMesh;
  s.vertices = std::move(triangle_vertices);
  s.both_sided = both_sided;
  s.local = local;
  return s;
}

struct CollisionWorld::Impl {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::unordered_map<BodyId, std::unique_ptr<Body>> bodies;
  BodyId next_id = 1;
  // Bodies added, moved or removed since the broadphase tree was last rebalanced: inserts keep
  // it usable, a rebuild after many makes it tight.
  size_t tree_changes = 0;
  // The sphere swept by moves, resized per query.
  btSphereShape probe_shape{1.0};

  ~Impl() {
    for (auto& [id, body] : bodies)
      for (auto& piece : body->pieces)
        if (piece->in_world) world.removeCollisionObject(&piece->object);
  }

  Body* find(BodyId id) const {
    auto it = bodies.find(id);
    return it == bodies.end() ? nullptr : it->second.get();
  }

  void prepare() {
    if (tree_changes >= 16) {
      broadphase.optimize();
      tree_changes = 0;
    }
  }

  void attach(Body& body, Piece& piece) {
    if (piece.in_world || !body.enabled || !piece.shape) return;
    world.addCollisionObject(&piece.object, static_cast<int>(body.layer), static_cast<int>(body.mask));
    piece.in_world = true;
    ++tree_changes;
  }
  void detach(Piece& piece) {
    if (!piece.in_world) return;
    world.removeCollisionObject(&piece.object);
    piece.in_world = false;
    ++tree_changes;
  }

  // Builds the Bullet shape of a piece for `stretch`; false when the shape has nothing usable.
  bool build_shape(Piece& piece, const CollisionShape& src, const Basis& stretch, bool warn) {
    const Vec3 scale(std::abs(stretch[0][0]), std::abs(stretch[1][1]), std::abs(stretch[2][2]));
    if (warn && src.kind != CollisionShape::Kind::TriangleMesh && sheared(stretch))
      log_warning(strfmt("[collision] sheared scale is approximated on a %s shape", kind_name(src.kind)));
    std::unique_ptr<btCollisionShape> shape;
    switch (src.kind) {
      case CollisionShape::Kind::Box: {
        const Vec3 he = glm::abs(src.half_extents) * scale;
        if (!finite(he)) return false;
        piece.size = to_bt(he);
        auto box = std::make_unique<btBoxShape>(to_bt(he));
        box->setMargin(0);
        shape = std::move(box);
        break;
      }
      case CollisionShape::Kind::Cylinder: {
        const double r = std::abs(src.radius), h = std::abs(src.height) * 0.5 * scale.y;
        if (!std::isfinite(r) || !std::isfinite(h) || !(r > 0)) return false;
        const double rx = r * scale.x, rz = r * scale.z;
        piece.size = btVector3(rx, h, rz);
        if (std::abs(rx - rz) <= 1e-9 * std::max(rx, rz)) {
          auto cyl = std::make_unique<btCylinderShape>(btVector3(rx, h, rx));
          cyl->setMargin(0);
          shape = std::move(cyl);
        } else {
          shape = std::make_unique<StretchedRoundShape>(btVector3(rx, h, rz), true);
        }
        break;
      }
      case CollisionShape::Kind::Sphere: {
        const double r = std::abs(src.radius);
        if (!std::isfinite(r) || !(r > 0)) return false;
        piece.size = to_bt(scale * r);
        const double smax = std::max({scale.x, scale.y, scale.z});
        const double smin = std::min({scale.x, scale.y, scale.z});
        if (smax - smin <= 1e-9 * smax) {
          shape = std::make_unique<btSphereShape>(r * smax);
        } else {
          shape = std::make_unique<StretchedRoundShape>(to_bt(scale * r), false);
        }
        break;
      }
      case CollisionShape::Kind::TriangleMesh: {
        const size_t n = src.vertices.size() / 3;
        if (warn && src.vertices.size() % 3 != 0)
          log_warning(strfmt("[collision] triangle mesh with %zu vertices: the last %zu are ignored",
                             src.vertices.size(), src.vertices.size() % 3));
        // A mirroring stretch turns the winding over; swapping two corners keeps the front.
        const bool mirror = glm::determinant(stretch) < 0;
        std::vector<double> verts;
        verts.reserve(n * 9);
        for (size_t i = 0; i < n; ++i) {
          Vec3 a = stretch * src.vertices[i * 3], b = stretch * src.vertices[i * 3 + 1],
               c = stretch * src.vertices[i * 3 + 2];
          if (mirror) std::swap(b, c);
          if (!finite(a) || !finite(b) || !finite(c)) continue;
          const Vec3 cr = glm::cross(b - a, c - a);
          const double extent = std::max({glm::length(b - a), glm::length(c - a), 1e-300});
          if (!(glm::length(cr) > 1e-12 * extent * extent)) continue;  // no area: no face to hit
          for (const Vec3& v : {a, b, c}) {
            verts.push_back(v.x);
            verts.push_back(v.y);
            verts.push_back(v.z);
          }
        }
        if (verts.empty()) {
          if (warn) log_warning("[collision] triangle mesh has no usable triangle");
          return false;
        }
        piece.vertices = std::move(verts);
        const int tri_count = static_cast<int>(piece.vertices.size() / 9);
        piece.indices.resize(static_cast<size_t>(tri_count) * 3);
        for (size_t i = 0; i < piece.indices.size(); ++i) piece.indices[i] = static_cast<int>(i);
        piece.mesh = true;
        piece.single_sided = !src.both_sided;
        piece.mesh_data = std::make_unique<btTriangleIndexVertexArray>(
            tri_count, piece.indices.data(), static_cast<int>(3 * sizeof(int)), tri_count * 3,
            piece.vertices.data(), static_cast<int>(3 * sizeof(double)));
        shape = std::make_unique<btBvhTriangleMeshShape>(piece.mesh_data.get(), true, true);
        break;
      }
    }
    piece.object.setCollisionShape(shape.get());
    piece.shape = std::move(shape);
    piece.kind = src.kind;
    if (src.kind != CollisionShape::Kind::TriangleMesh) {
      piece.mesh_data.reset();
      piece.vertices.clear();
      piece.indices.clear();
      piece.mesh = false;
    }
    piece.stretch = stretch;
    return true;
  }

  // Places a piece for its body's transform, rebuilding its shape when the scale changed.
  bool place(Body& body, Piece& piece, bool warn) {
    const CollisionShape& src = body.shapes[piece.shape_index];
    const Split split = split_basis(body.transform.basis * src.local.basis);
    if (!split.ok) return false;
    if (!piece.shape || !same_basis(piece.stretch, split.stretch)) {
      detach(piece);
      // The shape goes before the mesh data it reads.
      piece.object.setCollisionShape(nullptr);
      piece.shape.reset();
      piece.mesh_data.reset();
      if (!build_shape(piece, src, split.stretch, warn)) return false;
    }
    btTransform t(to_bt(split.rotation), to_bt(body.transform.xform(src.local.origin)));
    piece.object.setWorldTransform(t);
    if (piece.in_world) {
      world.updateSingleAabb(&piece.object);
      ++tree_changes;
    } else {
      attach(body, piece);
    }
    return true;
  }
};

CollisionWorld::CollisionWorld() : _impl(std::make_unique<Impl>()) {}
CollisionWorld::~CollisionWorld() = default;

BodyId CollisionWorld::add_body(const Transform& transform, const std::vector<CollisionShape>& shapes,
                                uint32_t layer, uint32_t mask, uint64_t user) {
  if (!finite(transform) || !split_basis(transform.basis).ok) {
    log_warning("[collision] body refused: its transform is not finite or collapses a dimension");
    return NO_BODY;
  }
  auto body = std::make_unique<Body>();
  body->enabled = false;  // pieces are placed first and attached once the body is whole
  body->transform = transform;
  body->shapes = shapes;
  body->layer = layer;
  body->mask = mask;
  body->user = user;
  for (size_t i = 0; i < body->shapes.size(); ++i) {
    const CollisionShape& src = body->shapes[i];
    if (!finite(src.local)) {
      log_warning(strfmt("[collision] %s shape skipped: its placement is not finite", kind_name(src.kind)));
      continue;
    }
    auto piece = std::make_unique<Piece>();
    piece->body = body.get();
    piece->shape_index = i;
    piece->object.setUserPointer(piece.get());
    piece->object.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    if (!_impl->place(*body, *piece, true)) {
      log_warning(strfmt("[collision] %s shape skipped: nothing to collide with", kind_name(src.kind)));
      continue;
    }
    body->pieces.push_back(std::move(piece));
  }
  if (body->pieces.empty()) {
    log_warning("[collision] body refused: no usable shape");
    return NO_BODY;
  }
  BodyId id = _impl->next_id;
  while (id == NO_BODY || _impl->bodies.count(id)) ++id;
  _impl->next_id = id + 1;
  body->id = id;
  body->enabled = true;
  for (auto& piece : body->pieces) _impl->attach(*body, *piece);
  _impl->bodies.emplace(id, std::move(body));
  return id;
}

void CollisionWorld::remove_body(BodyId id) {
  Body* body = _impl->find(id);
  if (!body) return;
  for (auto& piece : body->pieces) _impl->detach(*piece);
  _impl->bodies.erase(id);
}

void CollisionWorld::set_body_transform(BodyId id, const Transform& transform) {
  Body* body = _impl->find(id);
  if (!body) return;
  if (!finite(transform) || !split_basis(transform.basis).ok) {
    log_warning(strfmt("[collision] body %u keeps its place: the new transform is not finite or collapses a dimension", id));
    return;
  }
  const Transform previous = body->transform;
  body->transform = transform;
  // Check every piece first so that a refused transform leaves the body whole.
  for (auto& piece : body->pieces) {
    const CollisionShape& src = body->shapes[piece->shape_index];
    if (!split_basis(transform.basis * src.local.basis).ok) {
      body->transform = previous;
      log_warning(strfmt("[collision] body %u keeps its place: the new transform collapses a shape", id));
      return;
    }
  }
  for (auto& piece : body->pieces) _impl->place(*body, *piece, false);
}

void CollisionWorld::set_body_enabled(BodyId id, bool enabled) {
  Body* body = _impl->find(id);
  if (!body || body->enabled == enabled) return;
  body->enabled = enabled;
  for (auto& piece : body->pieces) {
    if (enabled) _impl->attach(*body, *piece);
    else _impl->detach(*piece);
  }
}

bool CollisionWorld::body_enabled(BodyId id) const {
  const Body* body = _impl->find(id);
  return body && body->enabled;
}

size_t CollisionWorld::body_count() const { return _impl->bodies.size(); }

uint64_t CollisionWorld::body_user(BodyId id) const {
  const Body* body = _impl->find(id);
  return body ? body->user : 0;
}

RayHit CollisionWorld::intersect_ray(const Vec3& from, const Vec3& to, uint32_t mask,
                                     const std::vector<BodyId>& exclude) const {
  RayHit hit;
  if (!finite(from) || !finite(to) || !(glm::length(to - from) > 1e-12) || mask == 0) return hit;
  _impl->prepare();
  const btVector3 a = to_bt(from), b = to_bt(to);
  RayGatherer cb;
  cb.mask = mask;
  cb.exclude = &exclude;
  cb.from = a;
  cb.direction = b - a;
  _impl->world.rayTest(a, b, cb);
  if (!cb.m_collisionObject) return hit;
  const Piece* piece = piece_of(cb.m_collisionObject);
  hit.hit = true;
  hit.point = from + (to - from) * static_cast<double>(cb.m_closestHitFraction);
  hit.normal = to_vec(cb.normal);
  hit.body = piece->body->id;
  hit.user = piece->body->user;
  return hit;
}

std::vector<BodyId> CollisionWorld::intersect_sphere(const Vec3& centre, double radius, uint32_t mask,
                                                     size_t max_results) const {
  std::vector<BodyId> out;
  if (!finite(centre) || !std::isfinite(radius) || !(radius > 0) || max_results == 0 || mask == 0) return out;
  _impl->prepare();
  for_each_contact(_impl->broadphase, to_bt(centre), radius, 0.0, mask, [&](const Contact& c) {
    const BodyId id = c.piece->body->id;
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out.size() < max_results;
  });
  return out;
}

SphereMove CollisionWorld::move_sphere(const Vec3& centre, double radius, const Vec3& motion, uint32_t mask,
                                       double safe_margin) const {
  SphereMove result;
  result.position = centre;
  result.remainder = motion;
  if (!finite(centre) || !finite(motion) || !std::isfinite(radius) || !(radius > 0)) return result;
  if (!std::isfinite(safe_margin) || safe_margin < 0) safe_margin = 0;
  _impl->prepare();
  Impl& im = *_impl;
  btVector3 start = to_bt(centre);

  // Push out to `safe_margin` clear of whatever the sphere starts in or nearer than that. Moves
  // then start from a clearance of their own, so that pressing lightly into a surface one rests
  // on still moves along it.
  // How near the nearest surface is once pushed out, for the sweep's slack.
  double nearest = BT_LARGE_FLOAT;
  if (mask != 0) {
    const double reach = std::max(safe_margin, SLACK_REACH);
    for (int round = 0; round <= PUSH_OUT_ROUNDS; ++round) {
      ContactList near;
      nearest = BT_LARGE_FLOAT;
      for_each_contact(im.broadphase, start, radius, reach, mask, [&](const Contact& c) {
        nearest = std::min(nearest, c.gap);
        return c.gap < safe_margin - PENETRATION_TOLERANCE ? near.add(c) : true;
      });
      if (near.count == 0) break;
      if (round == PUSH_OUT_ROUNDS) {
        nearest = 0;  // still pressed in after every round: assume the worst
        break;
      }
      std::sort(near.items.begin(), near.items.begin() + near.count,
                [](const Contact& a, const Contact& b) { return a.gap < b.gap; });
      // Each contact needs only what the pushes so far have not already given it (a
      // tessellated floor reports the same plane many times).
      btVector3 push(0, 0, 0);
      for (size_t i = 0; i < near.count; ++i) {
        const Contact& c = near.items[i];
        const double need = safe_margin - c.gap - c.normal.dot(push);
        if (need > 0) push += c.normal * need;
      }
      start += push;
    }
  }

  const btVector3 m = to_bt(motion);
  const double length = m.length();
  double t_stop = 1.0;
  const Piece* hit_piece = nullptr;
  int hit_triangle = -1;
  btVector3 hit_normal(0, 0, 0);
  if (length > 1e-12 && mask != 0) {
    // Every piece whose bounds the sweep meets is settled exactly by `first_contact`: cheaper
    // than a general convex cast, and no candidate is missed by a cast's tolerance.
    for_each_swept_candidate(im.broadphase, start, m, radius, SLACK_REACH, mask, [&](const Piece& p, int tri) {
      double when;
      btVector3 n;
      if (first_contact(p, tri, start, m, radius, hit_piece ? t_stop : 1.0, when, n) && (!hit_piece || when < t_stop)) {
        t_stop = when;
        hit_piece = &p;
        hit_triangle = tri;
        hit_normal = n;
      }
    });
    // The slack lets the sweep pass pieces that the sphere itself grazes by less than the
    // slack: whatever the sphere overlaps where it would stop was met earlier on the way.
    for (int round = 0; round < END_CHECK_ROUNDS; ++round) {
      const btVector3 end = start + m * t_stop;
      ContactList inside;
      for_each_contact(im.broadphase, end, radius, 0.0, mask, [&](const Contact& c) {
        return c.gap < -PENETRATION_TOLERANCE ? inside.add(c) : true;
      });
      bool moved = false;
      for (size_t i = 0; i < inside.count; ++i) {
        const Contact& c = inside.items[i];
        if (c.piece == hit_piece && c.triangle == hit_triangle) continue;
        double t;
        btVector3 n;
        if (!first_contact(*c.piece, c.triangle, start, m, radius, t_stop, t, n)) continue;
        if (t < t_stop || !hit_piece) {
          t_stop = t;
          hit_piece = c.piece;
          hit_triangle = c.triangle;
          hit_normal = n;
          moved = true;
        }
      }
      if (!moved) break;
    }
  }

  double t_final = 1.0;
  if (hit_piece) {
    t_final = std::max(0.0, t_stop - safe_margin / length);
    result.collided = true;
    result.normal = to_vec(hit_normal);
    result.body = hit_piece->body->id;
    result.user = hit_piece->body->user;
  }
  const btVector3 end = start + m * t_final;
  result.position = to_vec(end);
  result.travel = result.position - centre;
  result.remainder = motion * (1.0 - t_final);
  return result;
}

}  // namespace flink
