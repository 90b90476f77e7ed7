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

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace flink {

std::unique_ptr<Node3D> load_model(const std::string& path, std::string* error = nullptr,
                                   const std::string& root_name = "Model");
std::unique_ptr<Node3D> decode_model(std::string_view glb_bytes, std::string* error = nullptr,
                                     const std::string& root_name = "Model");

// A copy of a loaded model subtree that shares its meshes, materials and skins (and so their
// GPU buffers) while its transforms, bone poses and playback are its own.
std::unique_ptr<Node3D> clone_model(const Node3D& model, const std::string& root_name);

// Loads each model file once and hands out clones of it: every bird of a yard shows one model.
// A file that failed is not tried again; every call reports the same reason.
class ModelCache {
 public:
  std::unique_ptr<Node3D> instance(const std::string& path, std::string* error = nullptr,
                                   const std::string& root_name = "Model");
  size_t loaded_count() const { return _models.size(); }

 private:
  struct Entry {
    std::unique_ptr<Node3D> model;  // null when the file did not load
    std::string error;
  };
  std::map<std::string, Entry> _models;
};

}  // namespace flink
