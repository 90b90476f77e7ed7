// Small builders shared by the backyard's pieces: plain materials, mesh nodes, one-shape
// colliders and marker points.
#pragma once

#include "engine/collision_world.h"
#include "engine/mesh.h"
#include "engine/node3d.h"
#include "engine/static_body.h"
#include "engine/visual_nodes.h"

#include <initializer_list>
#include <string>

namespace flink {

// The plain lit material of one colour.
MaterialPtr plain_material(const Color& color);

// A mesh node at `position` (in the parent's space) with the mesh's own materials.
MeshInstance3D* add_mesh_node(Node& parent, std::string name, MeshPtr mesh, const Vec3& position,
                              bool cast_shadow = true);

// A static collider on the world layer holding one shape centred at `centre`.
StaticBody3D* add_collider(Node& parent, std::string name, const CollisionShape& shape, const Vec3& centre);

// A bare point carrying group tags, in tag order.
Node3D* add_marker(Node& parent, std::string name, const Vec3& position, std::initializer_list<const char*> tags);

}  // namespace flink
