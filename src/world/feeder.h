// Hanging a feeder in a feeder tree: choosing the branch and wire length that keep the feeder
// clear of foliage, then building the wire, the model, the drinking point, the fluid collider
// and the ring of rim perches.
#pragma once

#include "core/math.h"
#include "engine/node3d.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace flink {

constexpr std::array<double, 3> FEEDER_WIRE_LENGTHS{0.55, 0.85, 1.15};
constexpr double FEEDER_BRANCH_MIN_Y = 1.4;   // hanging height band of candidate branches
constexpr double FEEDER_BRANCH_MAX_Y = 3.4;
constexpr double FEEDER_HOOK_DROP = 0.02;     // feeder origin below the wire's end
constexpr double FEEDER_MIN_CENTRE_Y = 0.5;
constexpr std::array<double, 3> FEEDER_PROBE_RISES{0.42, 0.2, 0.0};
constexpr double FEEDER_MARKER_RISE = 0.05;
constexpr double FEEDER_FLUID_RADIUS = 0.05;
constexpr double FEEDER_FLUID_HEIGHT = 0.2;
constexpr double FEEDER_WIRE_RADIUS = 0.008;
constexpr int FEEDER_RIM_COUNT = 6;
constexpr double FEEDER_TRUNK_KEEPOUT = 0.25;  // rim perches this close to the trunk axis are dropped

struct FeederSpot {
  bool found = false;       // a candidate was usable at all
  bool acceptable = false;  // its clearance meets the wanted one
  Vec3 branch{0.0};         // the branch point the wire hangs from
  double wire_length = 0.0;
  double clearance = 0.0;   // of the chosen spot; infinite without foliage
  Vec3 origin() const { return branch - Vec3(0, wire_length + FEEDER_HOOK_DROP, 0); }
};

// The lowest acceptable branch at the shortest wire length that has one (first on equal
// heights), else the spot with the greatest clearance over every length (first on ties).
FeederSpot find_feeder_spot(const std::vector<Vec3>& foliage, const std::vector<Vec3>& branches,
                            double wanted_clearance);

// Placement of `node` in the space of its ancestor `space` (the product of the local
// transforms in between).
Transform transform_in(const Node3D& node, const Node3D& space);

// The vertices of the first surface of the tree's "Foliage" mesh, in `space`.
std::vector<Vec3> foliage_points(const Node3D& tree, const Node3D& space);
// The tree's direct-child perch markers within the hanging band, in `space`, in child order.
std::vector<Vec3> hanging_branches(const Node3D& tree, const Node3D& space);

using ModelFactory = std::function<std::unique_ptr<Node3D>()>;

// Chooses the spot and builds the feeder as a node named `name` under `yard` (whose space the
// tree is measured in). Returns the feeder's node, or nullptr (with a warning) when the tree
// has no branch at hanging height. `model` may give nullptr: the feeder then has no visuals.
Node3D* hang_feeder(Node3D& yard, const Node3D& tree, double wanted_clearance, const ModelFactory& model,
                    std::string name);

}  // namespace flink
