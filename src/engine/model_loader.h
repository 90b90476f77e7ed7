// Loads a glTF binary model (meshes, materials, textures, node hierarchy, skins, animations)
// into a node subtree the renderer can draw:
//
//   <root Node3D, named as asked>
//     <one Node3D / MeshInstance3D per glTF node, as nested in the file>
//     Skeleton3D            the first skin's joints as bones (further skins: Skeleton3D_2, ...)
//     <skinned meshes>      MeshInstance3D children of the root following their skeleton
//     AnimationPlayer       every animation that moves the first skin's joints, in file order
//
// Bones are named after their joint nodes. Bad files never crash: they give nullptr and the
// reason.
#pragma once

#include "engine/node3d.h"

#include <memory>
#include <string>
#include <string_view>

namespace flink {

std::unique_ptr<Node3D> load_model(const std::string& path, std::string* error = nullptr,
                                   const std::string& root_name = "Model");
std::unique_ptr<Node3D> decode_model(std::string_view glb_bytes, std::string* error = nullptr,
                                     const std::string& root_name = "Model");

}  // namespace flink
