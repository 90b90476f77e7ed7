/*
 * Builds the yard's static surroundings from mesh nodes and box colliders added straight under the
 * given parent. What is seen and what is solid are separate nodes with their own sizes, so
 * resizing one leaves the other unchanged.
 */
#include "world/yard_grounds.h"

#include "engine/primitives.h"
#include "world/yard_model.h"
#include "world/yard_parts.h"

#include <memory>

namespace flink {

namespace {

// Moves the mesh into shared ownership and points its surfaces at one common material.
MeshPtr colored(Mesh mesh, const Color& color) {
  auto m = std::make_shared<Mesh>(std::move(mesh));
  MaterialPtr mat = plain_material(color);
  for (Surface& s : m->surfaces) s.material = mat;
  return m;
}

}  // namespace

void add_ground_and_walls(Node& parent, double yard_size) {
  const double ground = yard_size * 2.5;
  add_mesh_node(parent, "Ground", colored(make_plane_mesh(ground, ground), {0.28f, 0.5f, 0.2f, 1}), Vec3(0.0));
  const double floor = yard_size * 4;
  // A half height of 0.1 centred at -0.1 puts the top face at y = 0, level with the visible plane.
  add_collider(parent, "GroundCollider", CollisionShape::box(Vec3(floor / 2, 0.1, floor / 2)), Vec3(0, -0.1, 0));

  // For a yard of 20 the walls centre at 11.5, so their inner faces stand at 11. Each reaches 13
  // sideways, past the outer faces at 12, which closes the corners.
  const double out = yard_size / 2 + 1.5;
  const double half_long = (yard_size + WALL_OVERHANG) / 2, half_thin = WALL_THICKNESS / 2;
  const double half_h = WALL_HEIGHT / 2;
  add_collider(parent, "WallNorth", CollisionShape::box(Vec3(half_long, half_h, half_thin)), Vec3(0, half_h, -out));
  add_collider(parent, "WallSouth", CollisionShape::box(Vec3(half_long, half_h, half_thin)), Vec3(0, half_h, out));
  add_collider(parent, "WallWest", CollisionShape::box(Vec3(half_thin, half_h, half_long)), Vec3(-out, half_h, 0));
  add_collider(parent, "WallEast", CollisionShape::box(Vec3(half_thin, half_h, half_long)), Vec3(out, half_h, 0));
}

void add_house(Node& parent, const YardModel& model, const Vec3& position, double scale) {
  if (std::unique_ptr<Node3D> house = model.instantiate("House")) {
    house->set_transform(Transform(Basis(scale), position));
    parent.add(std::move(house));
  }
  // Added even when the model is empty. Raising the centre by half.y rests the box on `position`.
  const Vec3 half = Vec3(HOUSE_FOOTPRINT_X, HOUSE_HEIGHT, HOUSE_FOOTPRINT_Z) * (scale / 2);
  add_collider(parent, "HouseCollider", CollisionShape::box(half), position + Vec3(0, half.y, 0));
}

void add_fences(Node& parent, double yard_size) {
  const Color white{0.95f, 0.95f, 0.92f, 1};
  const double h = yard_size / 2, y = FENCE_HEIGHT / 2;
  MeshPtr along_x = colored(make_box_mesh(Vec3(yard_size, FENCE_HEIGHT, FENCE_THICKNESS)), white);
  MeshPtr along_z = colored(make_box_mesh(Vec3(FENCE_THICKNESS, FENCE_HEIGHT, yard_size)), white);
  add_mesh_node(parent, "FenceNorth", along_x, Vec3(0, y, -h));
  add_mesh_node(parent, "FenceSouth", along_x, Vec3(0, y, h));
  add_mesh_node(parent, "FenceWest", along_z, Vec3(-h, y, 0));
  add_mesh_node(parent, "FenceEast", along_z, Vec3(h, y, 0));
}

}  // namespace flink
