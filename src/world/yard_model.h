// Models of the yard (the feeder, the house) read from glTF binary files and turned into
// scene nodes. One file is read once and placed as often as needed; the copies share meshes.
#pragma once

#include "engine/gltf_io.h"
#include "engine/node3d.h"

#include <memory>
#include <optional>
#include <string>

namespace flink {

// The model in `path`, or nullopt with a warning line when it is missing or unreadable.
std::optional<GltfScene> load_yard_model(const std::string& path);

// A fresh node tree of the model under a root named `name`. Nodes describing collision
// shapes are left out: the yard gives its models the colliders it wants.
std::unique_ptr<Node3D> instantiate_model(const GltfScene& scene, std::string name);

}  // namespace flink
