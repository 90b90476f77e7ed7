// CPU mesh builders for the basic shapes, batching of static geometry and normal generation.
// Every shape is centred at the origin with +Y up, has counter-clockwise front faces (seen from
// outside), outward unit normals and UVs in 0..1. Sizes are taken by magnitude and segment
// counts are raised to the least that still makes the shape, so no input gives an empty or
// broken surface.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"

#include <vector>

namespace flink {

// `size` is the full extent along each axis.
Surface make_box_surface(const Vec3& size);
// Axis along Y; `rings` bands down the side. A radius of 0 closes that end in a point (cone).
Surface make_cylinder_surface(double top_radius, double bottom_radius, double height, int radial_segments = 32,
                              int rings = 1, bool cap_top = true, bool cap_bottom = true);
Surface make_cone_surface(double radius, double height, int radial_segments = 32, int rings = 1,
                          bool cap_bottom = true);
// `height` is the full height; other than 2 × radius it squashes or stretches the sphere along Y.
Surface make_sphere_surface(double radius, double height, int radial_segments = 32, int rings = 16);
// `height` is the full height including both hemispheres (at least 2 × radius); `rings` bands
// per hemisphere.
Surface make_capsule_surface(double radius, double height, int radial_segments = 32, int rings = 8);
// Lying in the XZ plane around Y; `rings` segments around Y, `ring_segments` around the tube.
Surface make_torus_surface(double inner_radius, double outer_radius, int rings = 32, int ring_segments = 16);
// Facing +Z.
Surface make_quad_surface(double width, double height);
// Facing +Y, `subdivide_*` extra cuts along X and Z.
Surface make_plane_surface(double width, double depth, int subdivide_width = 0, int subdivide_depth = 0);

// The same shapes as one-surface meshes.
Mesh make_box_mesh(const Vec3& size);
Mesh make_cylinder_mesh(double top_radius, double bottom_radius, double height, int radial_segments = 32,
                        int rings = 1, bool cap_top = true, bool cap_bottom = true);
// An open tube (or closed at both ends) with the default segments.
Mesh make_cylinder_mesh(double top_radius, double bottom_radius, double height, bool caps);
Mesh make_cone_mesh(double radius, double height, int radial_segments = 32, int rings = 1, bool cap_bottom = true);
Mesh make_sphere_mesh(double radius, double height, int radial_segments = 32, int rings = 16);
Mesh make_capsule_mesh(double radius, double height, int radial_segments = 32, int rings = 8);
Mesh make_torus_mesh(double inner_radius, double outer_radius, int rings = 32, int ring_segments = 16);
Mesh make_quad_mesh(double width, double height);
Mesh make_plane_mesh(double width, double depth, int subdivide_width = 0, int subdivide_depth = 0);

// Batching: appends `part` placed by `transform` to `into`. The result is always indexed.
// Normals follow the transform (inverse transpose) and a mirroring transform reverses the
// winding so front faces stay front. A channel only one side has is filled in for the other:
// flat normals, zero UVs, white colours. Skinning data is not carried over; `into` keeps its
// material (or takes the part's when it has none).
void append_surface(Surface& into, const Surface& part, const Transform& transform = {});

// Appends the triangles of `part` (its indices, or its corners three by three when it has none)
// to `indices`, numbered from `base`. A triangle naming a corner past the part's last is dropped;
// `flip` turns the winding over, for placements that mirror.
void append_triangles(std::vector<uint32_t>& indices, const Surface& part, uint32_t base, bool flip);

struct PlacedSurface {
  const Surface* surface = nullptr;
  Transform transform;
};
Surface merge_surfaces(const std::vector<PlacedSurface>& parts);

// Normals for a triangle list (three positions per triangle): the face normal at each corner.
std::vector<glm::vec3> flat_normals(const std::vector<glm::vec3>& triangle_list);
// Area-weighted vertex normals. Without indices the positions are a triangle list and corners
// at the same position are shared, so the list is shaded smooth across its triangles.
std::vector<glm::vec3> smooth_normals(const std::vector<glm::vec3>& positions,
                                      const std::vector<uint32_t>& indices = {});
// Gives a surface normals of its own: smooth over its vertices, or flat (which turns an indexed
// surface into a triangle list, since flat corners cannot be shared).
void generate_normals(Surface& surface, bool smooth);
// An indexed surface as a triangle list with every channel expanded.
Surface unindexed(const Surface& surface);

}  // namespace flink
