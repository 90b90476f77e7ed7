// A skeleton: named bones with rest placements and current poses, CPU-side only. Skinned
// meshes follow its poses when drawn; animation players and bird visuals write the poses.
#pragma once

#include "core/math.h"
#include "engine/node3d.h"

#include <string>
#include <vector>

namespace flink {

struct Bone {
  std::string name;
  int parent = -1;        // index of the parent bone, -1 for a root
  Transform rest;         // relative to the parent bone (or the skeleton for a root)
  Vec3 pose_position{0.0};
  Quat pose_rotation{1, 0, 0, 0};
  Vec3 pose_scale{1.0};
};

class Skeleton3D : public Node3D {
 public:
  explicit Skeleton3D(std::string name = "Skeleton3D") : Node3D(std::move(name)) {}

  // Appends a bone whose pose starts at its rest placement; returns its index, or -1 when the
  // parent is not an earlier bone.
  int add_bone(const std::string& name, int parent, const Transform& rest);
  int bone_count() const { return static_cast<int>(_bones.size()); }
  // First bone with that name, or -1.
  int find_bone(const std::string& name) const;
  const Bone& bone(int i) const { return _bones[static_cast<size_t>(i)]; }
  bool valid(int i) const { return i >= 0 && i < bone_count(); }

  // Pose setters ignore an index out of range.
  void set_bone_pose_position(int i, const Vec3& p);
  void set_bone_pose_rotation(int i, const Quat& q);
  void set_bone_pose_scale(int i, const Vec3& s);
  Vec3 bone_pose_position(int i) const { return valid(i) ? bone(i).pose_position : Vec3(0.0); }
  Quat bone_pose_rotation(int i) const { return valid(i) ? bone(i).pose_rotation : Quat(1, 0, 0, 0); }
  Vec3 bone_pose_scale(int i) const { return valid(i) ? bone(i).pose_scale : Vec3(1.0); }
  // Every pose back to its rest placement.
  void reset_poses();

  // Pose of one bone relative to its parent.
  Transform bone_pose(int i) const;
  // Pose of every bone in skeleton space (parents always precede children).
  std::vector<Transform> global_poses() const;
  // Bumped on every pose change, so a renderer can skip recomputing unchanged skeletons.
  uint64_t pose_version() const { return _version; }

 private:
  std::vector<Bone> _bones;
  uint64_t _version = 0;
};

}  // namespace flink
