/*
 * Keeps bones in a flat array where a parent precedes its children, and composes their local poses
 * into skeleton space. Pose changes raise _version.
 */
#include "engine/skeleton.h"

namespace flink {

int Skeleton3D::add_bone(const std::string& name, int parent, const Transform& rest) {
  if (parent >= bone_count() || parent < -1) return -1;
  Bone b;
  b.name = name;
  b.parent = parent;
  b.rest = rest;
  Vec3 s = basis_scale(rest.basis);
  b.pose_position = rest.origin;
  b.pose_scale = s;
  // Dividing each column by its scale leaves only the rotation. With a scale near zero on an axis
  // that division is unusable, so the pose keeps the identity rotation.
  if (s.x > 1e-12 && s.y > 1e-12 && s.z > 1e-12)
    b.pose_rotation = quat_from_basis(Basis(rest.basis[0] / s.x, rest.basis[1] / s.y, rest.basis[2] / s.z));
  _bones.push_back(b);
  ++_version;
  return bone_count() - 1;
}

int Skeleton3D::find_bone(const std::string& name) const {
  for (int i = 0; i < bone_count(); ++i)
    if (_bones[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

void Skeleton3D::set_bone_pose_position(int i, const Vec3& p) {
  if (!valid(i)) return;
  _bones[static_cast<size_t>(i)].pose_position = p;
  ++_version;
}

void Skeleton3D::set_bone_pose_rotation(int i, const Quat& q) {
  if (!valid(i)) return;
  _bones[static_cast<size_t>(i)].pose_rotation = glm::normalize(q);
  ++_version;
}

void Skeleton3D::set_bone_pose_scale(int i, const Vec3& s) {
  if (!valid(i)) return;
  _bones[static_cast<size_t>(i)].pose_scale = s;
  ++_version;
}

void Skeleton3D::reset_poses() {
  std::vector<Bone> old = std::move(_bones);
  _bones.clear();
  for (const Bone& b : old) add_bone(b.name, b.parent, b.rest);
}

Transform Skeleton3D::bone_pose(int i) const {
  if (!valid(i)) return {};
  const Bone& b = bone(i);
  Basis r = basis_from_quat(b.pose_rotation);
  // Scaling the columns applies scale before rotation: with a quarter turn about Z and scale (2,
  // 1, 1), column 0 goes from (0, 1, 0) to (0, 2, 0).
  return {Basis(r[0] * b.pose_scale.x, r[1] * b.pose_scale.y, r[2] * b.pose_scale.z), b.pose_position};
}

std::vector<Transform> Skeleton3D::global_poses() const {
  std::vector<Transform> out(_bones.size());
  for (int i = 0; i < bone_count(); ++i) {
    int p = _bones[static_cast<size_t>(i)].parent;
    // One forward pass is enough: add_bone() accepts only an earlier index as parent, so out[p] is
    // already final here.
    out[static_cast<size_t>(i)] = p >= 0 ? out[static_cast<size_t>(p)] * bone_pose(i) : bone_pose(i);
  }
  return out;
}

}  // namespace flink
