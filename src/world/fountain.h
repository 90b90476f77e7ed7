// The fountain at the centre of the yard: stone parts, water surfaces, the safe-zone dome,
// colliders and the three rings of perch seats tagged "perch" and "fountain".
#pragma once

#include "engine/mesh.h"
#include "engine/node.h"

#include <array>

namespace flink {

class MeshInstance3D;

struct FountainRing {
  const char* name;
  int count;
  double radius;
  double height;
};

constexpr std::array<FountainRing, 3> FOUNTAIN_RINGS{{
    {"Outer", 12, 0.52, 1.23},
    {"Middle", 8, 0.32, 1.23},
    {"Inner", 6, 0.12, 1.24},
}};

constexpr const char* WATER_SHADER = "world/water_flow";
constexpr const char* DOME_SHADER = "world/safe_zone_dome";

// The dome's mesh: a sphere of `radius` and height twice that, with the dome shader.
MeshPtr make_dome_mesh(double radius);

// Builds the fountain under `parent` (at its origin) and returns the dome.
MeshInstance3D* add_fountain(Node& parent, double dome_radius);

}  // namespace flink
