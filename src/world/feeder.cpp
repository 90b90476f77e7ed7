#include "world/feeder.h"

#include "core/log.h"
#include "engine/primitives.h"
#include "engine/visual_nodes.h"
#include "world/backyard.h"
#include "world/yard_parts.h"

#include <cmath>
#include <limits>
#include <optional>

namespace flink {

namespace {

// Smallest distance from the foliage to the three probes above `centre`. The caller needs the
// exact value only while it can still matter: once the running minimum drops below `stop`
// (a distance; negative: never), or reaches it when `stop_on_equal`, the candidate is ruled out
// and the scan stops, giving nullopt. The squared minimum only screens; the verdict compares
// the distance itself, as the caller does, since a square can round across the threshold.
std::optional<double> clearance(const std::vector<Vec3>& foliage, const Vec3& centre, double stop,
                                bool stop_on_equal) {
  const double stop_sq = stop >= 0.0 ? stop * stop : -1.0;
  double best = std::numeric_limits<double>::infinity();
  for (const Vec3& p : foliage) {
    const double dx = p.x - centre.x, dz = p.z - centre.z;
    const double h = dx * dx + dz * dz;
    for (double rise : FEEDER_PROBE_RISES) {
      const double dy = p.y - (centre.y + rise);
      const double d = h + dy * dy;
      if (d < best) best = d;
    }
    if (best <= stop_sq) {
      const double dist = std::sqrt(best);
      if (dist < stop || (stop_on_equal && dist == stop)) return std::nullopt;
    }
  }
  return std::sqrt(best);
}

}  // namespace

FeederSpot find_feeder_spot(const std::vector<Vec3>& foliage, const std::vector<Vec3>& branches,
                            double wanted_clearance) {
  FeederSpot chosen;     // the acceptable choice
  FeederSpot fallback;   // the best of the rest while nothing is acceptable
  double best_clearance = -1.0;
  for (double length : FEEDER_WIRE_LENGTHS) {
    for (const Vec3& g : branches) {
      const Vec3 centre = g - Vec3(0, length + FEEDER_HOOK_DROP, 0);
      if (centre.y < FEEDER_MIN_CENTRE_Y) continue;
      std::optional<double> c;
      if (chosen.found) {
        // Only a strictly lower branch that is itself acceptable can still win.
        if (!(g.y < chosen.branch.y)) continue;
        c = clearance(foliage, centre, wanted_clearance, false);
      } else if (best_clearance >= 0.0) {
        // Neither acceptable nor better than the best so far: useless.
        c = clearance(foliage, centre, best_clearance, true);
      } else {
        c = clearance(foliage, centre, -1.0, false);
      }
      if (!c) continue;
      if (*c >= wanted_clearance) {
        if (!chosen.found || g.y < chosen.branch.y) chosen = {true, true, g, length, *c};
      } else if (!chosen.found && *c > best_clearance) {
        best_clearance = *c;
        fallback = {true, false, g, length, *c};
      }
    }
    if (chosen.found) return chosen;
  }
  return fallback;
}

Transform transform_in(const Node3D& node, const Node3D& space) {
  Transform t = node.transform();
  for (Node3D* p = node.parent_3d(); p && p != &space; p = p->parent_3d()) t = p->transform() * t;
  return t;
}

std::vector<Vec3> foliage_points(const Node3D& tree, const Node3D& space) {
  std::vector<Vec3> out;
  auto* foliage = tree.find_child_as<MeshInstance3D>("Foliage");
  if (!foliage || !foliage->mesh || foliage->mesh->surfaces.empty()) return out;
  const Transform t = transform_in(*foliage, space);
  const auto& positions = foliage->mesh->surfaces[0].positions;
  out.reserve(positions.size());
  for (const glm::vec3& p : positions) out.push_back(t.xform(Vec3(p)));
  return out;
}

std::vector<Vec3> hanging_branches(const Node3D& tree, const Node3D& space) {
  std::vector<Vec3> out;
  for (const auto& child : tree.children()) {
    auto* marker = dynamic_cast<const Node3D*>(child.get());
    if (!marker || !marker->is_in_group("perch")) continue;
    const Vec3 p = transform_in(*marker, space).origin;
    if (p.y >= FEEDER_BRANCH_MIN_Y && p.y <= FEEDER_BRANCH_MAX_Y) out.push_back(p);
  }
  return out;
}

Node3D* hang_feeder(Node3D& yard, const Node3D& tree, double wanted_clearance, const ModelFactory& model,
                    std::string name) {
  const Vec3 trunk = transform_in(tree, yard).origin;
  const std::string where = strfmt("(%.2f, %.2f, %.2f)", trunk.x + 0.0, trunk.y + 0.0, trunk.z + 0.0);
  const std::vector<Vec3> branches = hanging_branches(tree, yard);
  if (branches.empty()) {
    log_warning(strfmt("feeder tree at %s has no branch at hanging height", where.c_str()));
    return nullptr;
  }
  const FeederSpot spot = find_feeder_spot(foliage_points(tree, yard), branches, wanted_clearance);
  if (!spot.found) {
    // Only reachable with branches too low for any wire, which the hanging band rules out.
    log_warning(strfmt("feeder tree at %s has no branch at hanging height", where.c_str()));
    return nullptr;
  }
  if (!spot.acceptable) {
    log_warning(strfmt("feeder tree at %s: best clearance %.2f m < %.2f m wanted", where.c_str(), spot.clearance,
                       wanted_clearance));
  }

  const Vec3 origin = spot.origin();
  auto feeder = std::make_unique<Node3D>(std::move(name));
  feeder->set_position(origin);
  Node3D* f = yard.add(std::move(feeder));

  const double L = spot.wire_length;
  auto wire = std::make_shared<Mesh>(make_cylinder_mesh(FEEDER_WIRE_RADIUS, FEEDER_WIRE_RADIUS, L));
  for (Surface& s : wire->surfaces) s.material = plain_material({0.25f, 0.25f, 0.25f, 1});
  add_mesh_node(*f, "Wire", wire, Vec3(0, FEEDER_HOOK_DROP + L * 0.5, 0));

  if (model) {
    if (std::unique_ptr<Node3D> m = model()) f->add(std::move(m));
  }
  add_marker(*f, "FeederPoint", Vec3(0, FEEDER_MARKER_RISE, 0), {"feeder"});
  add_collider(*f, "FluidCollider", CollisionShape::cylinder(FEEDER_FLUID_RADIUS, FEEDER_FLUID_HEIGHT),
               Vec3(0, FEEDER_FLUID_HEIGHT * 0.5, 0));
  for (int i = 0; i < FEEDER_RIM_COUNT; ++i) {
    const double a = TAU * i / FEEDER_RIM_COUNT;
    const Vec3 local(std::cos(a) * Backyard::FEEDER_RIM_RADIUS, Backyard::FEEDER_RIM_Y,
                     std::sin(a) * Backyard::FEEDER_RIM_RADIUS);
    const Vec3 p = origin + local;
    if (std::hypot(p.x - trunk.x, p.z - trunk.z) < FEEDER_TRUNK_KEEPOUT) continue;
    add_marker(*f, strfmt("RimPerch%d", i), local, {"perch"});
  }
  return f;
}

}  // namespace flink
