// Planting a baked tree scene in the yard: turned by a yaw hashed from its position (the same
// on every machine, since peers compare where its perch markers land) and scaled uniformly.
#pragma once

#include "core/math.h"
#include "engine/node3d.h"
#include "world/tree_scene.h"

#include <string>

namespace flink {

// The tree's yaw: one draw in [0, 2*pi) from a generator seeded with the position's hash.
double tree_yaw(const Vec3& position);

// The trees' leaf meshes join this group: the chase camera fades the crowns in its way.
inline constexpr const char* FOLIAGE_GROUP = "foliage";

// Adds the scene as a node named `name` under `parent`: its meshes, its collision body and its
// markers (with their tags) as direct children, in that order.
Node3D* plant_tree(Node& parent, const TreeScene& scene, std::string name, const Vec3& position, double scale);

}  // namespace flink
