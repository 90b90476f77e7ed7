// Finds where a bird can sit on a tree: a grid of downward rays over the tree's footprint,
// each hit tested for height, slope, wood thickness and free space above, then thinned out.
#pragma once

#include "engine/collision_world.h"
#include "engine/mesh.h"

#include <cstdint>
#include <vector>

namespace flink {

constexpr double SAMPLE_STEP = 0.005;          // m, grid spacing on x and z
constexpr double MAX_BRANCH_THICKNESS = 0.3;   // m, an underside must lie within this below a perch
constexpr double MIN_PERCH_HEIGHT = 0.8;       // m
constexpr double MIN_NORMAL_Y = 0.4;           // slopes up to about 66 degrees
constexpr double CLEARANCE_RADIUS = 0.09;      // m, free space a perched bird needs
constexpr double DEDUPE_RADIUS = 0.04;         // m, least distance between two perch markers
constexpr size_t MAX_PERCH_MARKERS = 500;

constexpr int PERCH_COLUMN_HOPS = 5;           // branches tried above each other per column
constexpr double PERCH_SEARCH_ABOVE = 0.5;     // m above the box top where a column starts
constexpr double PERCH_HOP_DROP = 0.06;        // m below a hit where the next hop starts
constexpr double PERCH_CLEARANCE_GAP = 0.035;  // m between the surface and the clearance sphere
constexpr double PERCH_LIFT = 0.01;            // m, a perch point sits this far above the wood

// The tree's collision counts only the front sides of its faces, which the thickness test needs
// (a ray starting inside thick wood must not see its top from below). The clearance test must
// see any geometry inside the sphere, including wood whose inside it reaches into, so it also
// queries a both-sided twin of the tree's collision kept on a layer of its own. Rays see every
// layer but the twin's; the sphere sees every layer.
constexpr uint32_t PERCH_TWIN_LAYER = 1u << 31;
constexpr uint32_t PERCH_RAY_MASK = ~PERCH_TWIN_LAYER;
constexpr uint32_t PERCH_CLEARANCE_MASK = 0xFFFFFFFFu;

// Adds the both-sided twin of a triangle-mesh shape of a body placed at `transform`; remove it
// with world.remove_body once sampling is done.
BodyId add_clearance_twin(CollisionWorld& world, const Transform& transform, const CollisionShape& shape);

// Perch candidates of one column at (x, z), top to bottom, appended to `out`.
void sample_perch_column(const CollisionWorld& world, double x, double z, double box_top, std::vector<Vec3>& out);

// Every candidate over the box's footprint, in grid order: x outer, z inner, top to bottom.
std::vector<Vec3> find_perch_candidates(const CollisionWorld& world, const Aabb& box);

// Keeps points in order unless a kept one lies closer than `radius`; stops at `max_kept`.
std::vector<Vec3> thin_perch_points(const std::vector<Vec3>& points, double radius = DEDUPE_RADIUS,
                                    size_t max_kept = MAX_PERCH_MARKERS);

// The perch points of a tree: thin_perch_points(find_perch_candidates(...)), computed column by
// column so that the walk ends as soon as the cap is reached.
std::vector<Vec3> sample_perch_points(const CollisionWorld& world, const Aabb& box);

}  // namespace flink
