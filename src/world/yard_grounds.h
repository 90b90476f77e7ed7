// The yard's ground, invisible walls, fences and house.
#pragma once

#include "core/math.h"
#include "engine/node.h"

namespace flink {

class YardModel;

constexpr double WALL_HEIGHT = 30.0;
constexpr double WALL_THICKNESS = 1.0;
constexpr double WALL_OVERHANG = 6.0;  // the walls run this much longer than the yard's side
constexpr double FENCE_HEIGHT = 1.0;
constexpr double FENCE_THICKNESS = 0.1;
constexpr double HOUSE_FOOTPRINT_X = 3.15;  // model units, times the house's scale
constexpr double HOUSE_HEIGHT = 2.55;
constexpr double HOUSE_FOOTPRINT_Z = 2.94;

// The visible ground, the ground collider and the four walls whose inner faces stand
// yard_size / 2 + 1 out from the centre.
void add_ground_and_walls(Node& parent, double yard_size);
// The house model (when given) and its box collider, at `position`.
void add_house(Node& parent, const YardModel& model, const Vec3& position, double scale);
// Four white fence boxes along the square's sides (no colliders).
void add_fences(Node& parent, double yard_size);

}  // namespace flink
