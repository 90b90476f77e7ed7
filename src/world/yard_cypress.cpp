/*
 * Builds one low-poly tree mesh in code and repeats it along the four sides of a square around the
 * origin. Sizes and turns come from a generator with a fixed seed, so the same yard size gives the
 * same wall each time. All trees share the mesh and its single material and differ only in their
 * instance transform.
 */
#include "world/yard_cypress.h"

#include "engine/primitives.h"
#include "core/rng.h"
#include "engine/visual_nodes.h"

#include <cmath>
#include <memory>

namespace flink {

namespace {

struct Cone {
  double base_y, radius, height;
  glm::vec4 color;
};

constexpr int CYPRESS_SIDES = 7;

}  // namespace

MeshPtr make_cypress_mesh() {
  // Each rim lies below the apex of the cone beneath, so no gap shows: the first cone ends at 0.5
  // + 7.0 = 7.5, the second starts at 5.0.
  const Cone cones[] = {
      {0.5, 2.2, 7.0, {0.13f, 0.3f, 0.14f, 1}},
      {5.0, 1.7, 6.5, {0.16f, 0.36f, 0.17f, 1}},
      {9.5, 1.1, 5.5, {0.13f, 0.3f, 0.14f, 1}},
  };
  Surface s;
  for (const Cone& c : cones) {
    const glm::vec3 apex(0.0f, static_cast<float>(c.base_y + c.height), 0.0f);
    for (int i = 0; i < CYPRESS_SIDES; ++i) {
      const double a0 = TAU * i / CYPRESS_SIDES, a1 = TAU * (i + 1) / CYPRESS_SIDES;
      const glm::vec3 p0(static_cast<float>(std::cos(a0) * c.radius), static_cast<float>(c.base_y),
                         static_cast<float>(std::sin(a0) * c.radius));
      const glm::vec3 p1(static_cast<float>(std::cos(a1) * c.radius), static_cast<float>(c.base_y),
                         static_cast<float>(std::sin(a1) * c.radius));
      // (rim i, apex, rim i+1) winds counter-clockwise seen from outside.
      for (const glm::vec3& p : {p0, apex, p1}) {
        s.positions.push_back(p);
        s.colors.push_back(c.color);
      }
    }
  }
  s.normals = flat_normals(s.positions);
  auto m = std::make_shared<Material>();
  m->vertex_color = true;
  m->roughness = 1.0;
  s.material = m;
  auto mesh = std::make_shared<Mesh>();
  mesh->surfaces.push_back(std::move(s));
  return mesh;
}

// For a yard of 40 the margin is 22.5, and t runs from -22.5 to 20.7 in 19 slots a side. The house
// gap drops t = -3.3, -0.9, 1.5 and 3.9, which leaves 76 - 4 = 72 trees.
std::vector<Transform> cypress_placements(double yard_size) {
  const double margin = yard_size / 2 + 2.5;
  Rng rng(CYPRESS_SEED);
  std::vector<Transform> out;
  for (int side = 0; side < 4; ++side) {
    for (int slot = 0;; ++slot) {
      const double t = -margin + CYPRESS_SPACING * slot;
      if (t > margin) break;
      const double s = rng.randf_range(0.82, 1.15);
      const double yaw = rng.randf_range(0.0, TAU);
      const double height = rng.randf_range(0.9, 1.12);
      // Skips only after the three draws, so a change of the gap leaves the look of the other
      // trees alone.
      if (side == 1 && std::abs(t) < CYPRESS_HOUSE_GAP) continue;
      Vec3 pos;
      switch (side) {
        case 0: pos = Vec3(t, 0, -margin); break;
        case 1: pos = Vec3(t, 0, margin); break;
        case 2: pos = Vec3(-margin, 0, t); break;
        default: pos = Vec3(margin, 0, t); break;
      }
      // Scaling acts before the yaw, along the tree's own axes. Height runs from 0.82 * 0.9 =
      // 0.738 to 1.15 * 1.12 = 1.288 times the mesh.
      Basis scale(1.0);
      scale[0][0] = s;
      scale[1][1] = s * height;
      scale[2][2] = s;
      out.emplace_back(basis_from_yaw(yaw) * scale, pos);
    }
  }
  return out;
}

MultiMeshInstance3D* add_cypress_wall(Node& parent, double yard_size) {
  auto wall = std::make_unique<MultiMeshInstance3D>("CypressWall", make_cypress_mesh());
  wall->instances = cypress_placements(yard_size);
  return parent.add(std::move(wall));
}

}  // namespace flink
