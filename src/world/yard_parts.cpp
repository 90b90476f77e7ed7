/*
 * Builds single nodes and hands them to their parent. Each node is fully set up before the parent
 * receives its unique_ptr, and the raw pointer returned is only borrowed: callers must not delete
 * it.
 */
#include "world/yard_parts.h"

#include <memory>

namespace flink {

MaterialPtr plain_material(const Color& color) {
  auto m = std::make_shared<Material>();
  m->albedo = color;
  return m;
}

MeshInstance3D* add_mesh_node(Node& parent, std::string name, MeshPtr mesh, const Vec3& position, bool cast_shadow) {
  auto node = std::make_unique<MeshInstance3D>(std::move(name), std::move(mesh));
  node->set_position(position);
  node->cast_shadow = cast_shadow;
  return parent.add(std::move(node));
}

StaticBody3D* add_collider(Node& parent, std::string name, const CollisionShape& shape, const Vec3& centre) {
  // The body takes a list of shapes, so the one shape is wrapped in a vector.
  auto body = std::make_unique<StaticBody3D>(std::move(name), std::vector<CollisionShape>{shape}, LAYER_WORLD);
  body->set_position(centre);
  return parent.add(std::move(body));
}

Node3D* add_marker(Node& parent, std::string name, const Vec3& position, std::initializer_list<const char*> tags) {
  auto marker = std::make_unique<Node3D>(std::move(name));
  marker->set_position(position);
  for (const char* t : tags) marker->add_to_group(t);
  return parent.add(std::move(marker));
}

}  // namespace flink
