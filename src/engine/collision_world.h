// Static world collision over Bullet's collision module (double precision), with the queries
// the simulation needs: rays, sphere overlaps and the kinematic sphere collide-and-stop move.
// The world holds static bodies only; moving birds are spheres swept through it.
#pragma once

#include "core/math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace flink {

// Collision layers are bit masks: the world's static colliders are on layer 1 (bit 0),
// birds on layer 2 (bit 1).
constexpr uint32_t LAYER_WORLD = 1u << 0;
constexpr uint32_t LAYER_BIRDS = 1u << 1;

struct CollisionShape {
  enum class Kind { Box, Cylinder, Sphere, TriangleMesh };
  Kind kind = Kind::Box;
  Transform local;             // placement of the shape in its body
  Vec3 half_extents{0.5};      // box
  double radius = 0.5;         // sphere, cylinder (the cylinder's axis is local Y)
  double height = 1.0;         // cylinder, full height
  std::vector<Vec3> vertices;  // triangle mesh: three per triangle, counter-clockwise seen from the front
  bool both_sided = false;     // triangle mesh: collide from the back side too

  static CollisionShape box(const Vec3& half_extents, const Transform& local = {});
  static CollisionShape cylinder(double radius, double height, const Transform& local = {});
  static CollisionShape sphere(double radius, const Transform& local = {});
  static CollisionShape triangle_mesh(std::vector<Vec3> triangle_vertices, bool both_sided = false,
                                      const Transform& local = {});
};

using BodyId = uint32_t;  // 0 is never a valid body
constexpr BodyId NO_BODY = 0;

struct RayHit {
  bool hit = false;
  Vec3 point{0.0};
  Vec3 normal{0.0};   // unit, facing against the ray
  BodyId body = NO_BODY;
  uint64_t user = 0;  // the body's user value
};

struct SphereMove {
  bool collided = false;
  Vec3 travel{0.0};     // position - centre: the motion made (stops a safe margin short of the contact)
  Vec3 remainder{0.0};  // the part of the requested motion not made
  Vec3 normal{0.0};     // contact normal, pointing away from the surface hit
  Vec3 position{0.0};   // centre after the move
  BodyId body = NO_BODY;
  uint64_t user = 0;
};

class CollisionWorld {
 public:
  CollisionWorld();
  ~CollisionWorld();
  CollisionWorld(const CollisionWorld&) = delete;
  CollisionWorld& operator=(const CollisionWorld&) = delete;

  // Adds a static body made of `shapes` placed at `transform` (scale in the basis is honoured;
  // shear is exact for meshes and approximated for the other shapes). A query sees a body when
  // its `layer` shares a bit with the query's mask. A transform that is not finite or collapses
  // a dimension is refused with a warning (NO_BODY); so is a body with no usable shape.
  BodyId add_body(const Transform& transform, const std::vector<CollisionShape>& shapes,
                  uint32_t layer = LAYER_WORLD, uint32_t mask = LAYER_BIRDS, uint64_t user = 0);
  void remove_body(BodyId id);
  void set_body_transform(BodyId id, const Transform& transform);
  // A disabled body is skipped by every query until enabled again.
  void set_body_enabled(BodyId id, bool enabled);
  bool body_enabled(BodyId id) const;
  size_t body_count() const;  // enabled or not
  uint64_t body_user(BodyId id) const;  // 0 for an unknown body

  // Closest hit of the segment from -> to against bodies on any layer in `mask`. A ray starting
  // inside a box, cylinder or sphere does not see that shape; single-sided meshes are seen
  // from the front only.
  RayHit intersect_ray(const Vec3& from, const Vec3& to, uint32_t mask = LAYER_WORLD,
                       const std::vector<BodyId>& exclude = {}) const;
  // Bodies on `mask` overlapping or touching the sphere, each once, at most `max_results`. A
  // single-sided mesh counts only when the centre is in front of the face it overlaps (so also
  // for moves: what comes at such a face from behind passes through it).
  std::vector<BodyId> intersect_sphere(const Vec3& centre, double radius, uint32_t mask = LAYER_WORLD,
                                       size_t max_results = 32) const;
  // Sweeps a sphere from `centre` along `motion` until first contact against `mask`, stopping
  // `safe_margin` short of it along the motion. A sphere that starts inside geometry or nearer
  // to it than `safe_margin` is first pushed out to `safe_margin` clear of it (included in
  // `travel`; that alone reports no contact), so it is free to move away from or along the
  // surface and cannot tunnel through it. A zero motion only does that push.
  SphereMove move_sphere(const Vec3& centre, double radius, const Vec3& motion, uint32_t mask = LAYER_WORLD,
                         double safe_margin = 0.001) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace flink
