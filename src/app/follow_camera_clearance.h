// Keeping the bird in sight of the desktop chase camera. Something solid between the bird and
// the camera (a trunk, a branch, the house, the fence, the ground) pulls the camera in front of
// it at once; it glides back out when the view clears. Leafy crowns in the way are faded
// instead, and hidden while the camera is among its leaves: pulled in front of every crown, the
// camera would jump about whenever the bird flies past a tree.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"

#include <vector>

namespace flink {

class CollisionWorld;
class MeshInstance3D;
class SceneTree;

// A crown as its leaf cards, each a ball over the card's middle (where its leaves are drawn),
// in the mesh node's space, and the cards' box.
struct FoliageCrown {
  struct Leaf {
    Vec3 centre;
    double radius;
  };
  MeshInstance3D* node = nullptr;
  std::vector<Leaf> leaves;
  Aabb box;
  double alpha = 1.0;        // shown now
  MaterialPtr faded;         // the leaf material blended at `alpha`, while faded
  MaterialPtr own_override;  // the node's override before fading, put back after

  static FoliageCrown of(MeshInstance3D& node);
  // Whether a card comes within `reach` metres of the segment (a point: a == b).
  bool leaves_near(const Vec3& a, const Vec3& b, double reach) const;
};

class CameraClearance {
 public:
  static constexpr double MARGIN_M = 0.06;        // kept in front of what the camera is pulled in for
  static constexpr double MIN_DISTANCE_M = 0.08;  // never nearer the look point than this
  static constexpr double FADED_ALPHA = 0.3;      // a crown between the camera and the bird
  static constexpr double LEAF_REACH_M = 0.15;    // a card this near the view line covers part of the bird
  static constexpr double CAMERA_LEAF_M = 0.3;    // a card this near the camera fills the view
  static constexpr double FADE_RATE = 5.0;        // alpha per second

  // The segment's far end pulled in front of the first solid thing on it, or `eye` when none.
  static Vec3 clear_eye(const CollisionWorld& world, const Vec3& look, const Vec3& eye);

  // For one frame: the camera's position for a camera at `eye` looking at `look`, with the
  // crowns of the tree's foliage group faded as needed.
  Vec3 update(SceneTree& tree, const Vec3& look, const Vec3& eye, double dt);
  // Every crown back to full and its own material.
  void restore_all();

  const std::vector<FoliageCrown>& crowns() const { return _crowns; }

 private:
  void _collect(SceneTree& tree);
  static void _show(FoliageCrown& c, double alpha);

  std::vector<FoliageCrown> _crowns;
  std::vector<const void*> _collected;  // the group's nodes the crowns were made from
};

}  // namespace flink
