/*
 * Assembles the fountain under the given parent as meshes, colliders and perch markers. The stone
 * parts are stacked so that each begins where the last one ends: basin up to 0.125, column to
 * 1.025, bowl to 1.225. The bowl's water, the well and the falling sheet share one shader
 * material, the pool has a changed copy, and the dome has its own.
 */
#include "world/fountain.h"

#include "core/log.h"
#include "engine/primitives.h"
#include "engine/visual_nodes.h"
#include "world/yard_parts.h"

#include <cmath>
#include <memory>

namespace flink {

namespace {

MeshPtr with_material(Mesh mesh, const MaterialPtr& material) {
  auto m = std::make_shared<Mesh>(std::move(mesh));
  for (Surface& s : m->surfaces) s.material = material;
  return m;
}

MaterialPtr shader_material(const char* shader) {
  auto m = std::make_shared<Material>();
  m->shader = shader;
  m->cast_shadow = false;
  return m;
}

}  // namespace

MeshPtr make_dome_mesh(double radius) {
  return with_material(make_sphere_mesh(radius, radius * 2), shader_material(DOME_SHADER));
}

MeshInstance3D* add_fountain(Node& parent, double dome_radius) {
  const MaterialPtr basin_stone = plain_material({0.55f, 0.55f, 0.6f, 1});
  const MaterialPtr stone = plain_material({0.6f, 0.6f, 0.65f, 1});
  add_mesh_node(parent, "Basin", with_material(make_cylinder_mesh(1.2, 1.4, 0.125), basin_stone), Vec3(0, 0.0625, 0));
  add_mesh_node(parent, "Column", with_material(make_cylinder_mesh(0.15, 0.25, 0.9), stone), Vec3(0, 0.575, 0));
  add_mesh_node(parent, "Bowl", with_material(make_cylinder_mesh(0.6, 0.45, 0.2), stone), Vec3(0, 1.125, 0));

  const MaterialPtr water = shader_material(WATER_SHADER);
  add_mesh_node(parent, "BowlWater", with_material(make_cylinder_mesh(0.58, 0.6, 0.01), water), Vec3(0, 1.235, 0), false);
  add_mesh_node(parent, "Well", with_material(make_sphere_mesh(0.55, 0.08), water), Vec3(0, 1.22, 0), false);
  add_mesh_node(parent, "FallingSheet", with_material(make_cylinder_mesh(0.6, 0.68, 1.1, false), water),
                Vec3(0, 0.675, 0), false);
  // A copy, because the bowl water, the well and the sheet hold the same material and would
  // otherwise take on the pool's tint and flow as well.
  auto pool_water = std::make_shared<Material>(*water);
  pool_water->params["tint"] = Color{0.18f, 0.38f, 0.62f, 0.75f};
  pool_water->params["flow_speed"] = 0.25;
  pool_water->params["band_density"] = 8.0;
  // With this height the pool's top lies at 0.12505, a hair above the basin's 0.125, so the two
  // faces do not share a plane and flicker.
  add_mesh_node(parent, "Pool", with_material(make_cylinder_mesh(1.15, 1.15, 0.0201), pool_water), Vec3(0, 0.115, 0),
                false);

  MeshInstance3D* dome = add_mesh_node(parent, "SafeZoneDome", make_dome_mesh(dome_radius), Vec3(0.0), false);

  // The colliders are straight cylinders, so the tapered parts are covered at their wider radius:
  // 1.4 for a basin that narrows to 1.2.
  add_collider(parent, "BasinCollider", CollisionShape::cylinder(1.4, 0.125), Vec3(0, 0.0625, 0));
  add_collider(parent, "ColumnCollider", CollisionShape::cylinder(0.25, 0.9), Vec3(0, 0.575, 0));
  add_collider(parent, "BowlCollider", CollisionShape::cylinder(0.6, 0.2), Vec3(0, 1.125, 0));

  for (const FountainRing& ring : FOUNTAIN_RINGS) {
    for (int i = 0; i < ring.count; ++i) {
      const double a = TAU * i / ring.count;
      add_marker(parent, strfmt("%sSeat%d", ring.name, i),
                 Vec3(std::cos(a) * ring.radius, ring.height, std::sin(a) * ring.radius), {"perch", "fountain"});
    }
  }
  return dome;
}

}  // namespace flink
