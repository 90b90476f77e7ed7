// The look of a bug: a tiny dark sphere, unlit and casting no shadow. The game client shows
// the server's bugs with the same mesh.
#pragma once

#include "engine/mesh.h"

#include <functional>
#include <memory>
#include <string>

namespace flink {

class MeshInstance3D;
class Node3D;

// One mesh (with its material) that every bug sphere can share.
MeshPtr make_bug_mesh();

// A bug's sphere node, named "Bug<id>", showing `mesh`.
std::unique_ptr<MeshInstance3D> make_bug_visual(int id, MeshPtr mesh);

// Makes bug sphere nodes by id, all sharing one mesh made at the first call (the networked
// client's bug puppets).
std::function<std::unique_ptr<Node3D>(int id)> bug_visual_maker();

}  // namespace flink
