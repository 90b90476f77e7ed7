// A rigged model as glTF binary: one skinned mesh (a primitive per surface), its bones as
// joint nodes, and keyframed clips of those bones.
#pragma once

#include "engine/animation_player.h"
#include "core/math.h"
#include "engine/mesh.h"

#include <string>
#include <vector>

namespace flink::birdmodel {

struct ModelBone {
  std::string name;
  int parent = -1;  // an earlier bone, or -1 for a root
  Vec3 position{0.0};
  Quat rotation{1, 0, 0, 0};
};

struct RiggedModel {
  std::string mesh_name = "Mesh";
  std::vector<ModelBone> bones;
  // Skinned surfaces; joint indices are bone indices. Each surface's material becomes a glTF
  // material (albedo, roughness, metallic, double-sidedness).
  std::vector<Surface> surfaces;
  std::vector<AnimationClip> clips;  // tracks name their bones
};

// Bind placement of a bone in model space.
Transform bone_global(const RiggedModel& model, int bone);

// Empty with the reason in `error` when the model cannot be written.
std::string encode_rigged_glb(const RiggedModel& model, std::string* error = nullptr);

}  // namespace flink::birdmodel
