// The wall of cypresses around the yard: one mesh of three stacked open cones, placed 72 times
// in one instanced batch.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"
#include "engine/node.h"

#include <vector>

namespace flink {

class MultiMeshInstance3D;

constexpr uint64_t CYPRESS_SEED = 99;
constexpr double CYPRESS_SPACING = 2.4;
constexpr double CYPRESS_HOUSE_GAP = 4.2;  // |t| below this is left open behind the house

// Three stacked seven-sided cones without base caps, coloured per vertex, flat normals.
MeshPtr make_cypress_mesh();
// The cypress placements in slot order (sides z = -m, z = +m, x = -m, x = +m).
std::vector<Transform> cypress_placements(double yard_size);
MultiMeshInstance3D* add_cypress_wall(Node& parent, double yard_size);

}  // namespace flink
