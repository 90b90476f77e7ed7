// Skeleton poses and animation playback with cross-fades.
#include "engine/animation_player.h"
#include "engine/scene_tree.h"
#include "engine/skeleton.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

// Bone poses are composed into global transforms, and clips are sampled into those poses by a
// player. The player tests share a model whose skeleton and player are siblings, with tracks
// finding their bone by name. Time moves either by hand through advance or by stepping the tree,
// and the result is read back as the wing's angle.
TEST(Skeleton, GlobalPosesChainParentsAndRejectBadParents) {
  Skeleton3D sk;
  int root = sk.add_bone("root", -1, Transform(Basis(1.0), Vec3(0, 1, 0)));
  int arm = sk.add_bone("arm", root, Transform(Basis(1.0), Vec3(1, 0, 0)));
  EXPECT_EQ(sk.add_bone("bad", 5, Transform()), -1);
  EXPECT_EQ(sk.find_bone("arm"), arm);
  EXPECT_EQ(sk.find_bone("leg"), -1);
  // Only the rotation is replaced, so the root keeps its height of 1. A quarter turn about y
  // carries the arm's offset (1, 0, 0) to (0, 0, -1), giving (0, 1, -1).
  sk.set_bone_pose_rotation(root, glm::angleAxis(PI / 2, Vec3(0, 1, 0)));
  std::vector<Transform> g = sk.global_poses();
  Vec3 tip = g[static_cast<size_t>(arm)].origin;
  EXPECT_NEAR(tip.x, 0.0, 1e-9);
  EXPECT_NEAR(tip.y, 1.0, 1e-9);
  EXPECT_NEAR(tip.z, -1.0, 1e-9);
  sk.set_bone_pose_rotation(99, Quat(1, 0, 0, 0));  // ignored
  sk.reset_poses();
  EXPECT_NEAR(sk.global_poses()[static_cast<size_t>(arm)].origin.x, 1.0, 1e-9);
}

// Two keys turn the bone evenly from rest to the given angle about x. With length 1 the angle at
// time t is simply angle * t, which the expected values below rely on.
AnimationClip turn_clip(const std::string& name, double angle, double length = 1.0) {
  AnimationClip c;
  c.name = name;
  c.length = length;
  AnimationTrack t;
  t.bone = "wing";
  t.path = TrackPath::Rotation;
  t.times = {0.0, length};
  t.rotations = {Quat(1, 0, 0, 0), glm::angleAxis(angle, Vec3(1, 0, 0))};
  c.tracks.push_back(t);
  return c;
}

// Reads bone 0, the only bone in Rig. The angle carries no sign or axis, which is enough because
// both clips turn the same way about x.
double wing_angle(const Skeleton3D& sk) { return glm::angle(sk.bone_pose_rotation(0)); }

struct Rig {
  SceneTree tree;
  Skeleton3D* sk;
  AnimationPlayer* player;
  Rig() {
    auto* model = tree.root()->emplace_child<Node3D>("Model");
    sk = model->emplace_child<Skeleton3D>("Skeleton3D");
    sk->add_bone("wing", -1, Transform());
    player = model->emplace_child<AnimationPlayer>("AnimationPlayer");
    player->add_clip(turn_clip("flap", 1.0));
    player->add_clip(turn_clip("Perched_Idle", 0.4));
  }
};

TEST(AnimationPlayer, PlaysSamplesAndLoops) {
  Rig r;
  EXPECT_EQ(r.player->animation_names(), (std::vector<std::string>{"flap", "Perched_Idle"}));
  EXPECT_FALSE(r.player->play("missing"));
  ASSERT_TRUE(r.player->play("flap"));
  r.player->advance(0.5);
  EXPECT_NEAR(wing_angle(*r.sk), 0.5, 1e-6);
  r.player->advance(0.75);  // wraps to 0.25
  EXPECT_NEAR(wing_angle(*r.sk), 0.25, 1e-6);
  EXPECT_EQ(r.player->current_animation(), "flap");
  r.player->stop();
  EXPECT_FALSE(r.player->is_playing());
  r.player->advance(0.3);
  EXPECT_NEAR(wing_angle(*r.sk), 0.25, 1e-6);  // the pose stays
}

TEST(AnimationPlayer, BlendFadesFromTheShownPose) {
  Rig r;
  r.player->play("flap");
  r.player->advance(0.8);  // wing at 0.8 rad
  r.player->play("Perched_Idle", 0.2);
  EXPECT_NEAR(wing_angle(*r.sk), 0.8, 1e-6);  // nothing jumps at the switch
  r.player->advance(0.1);  // half-way: between 0.8 and the new clip's 0.04
  // The old pose is frozen at the switch. Had the first clip run on to 0.9, the blend would be
  // 0.47, outside the tolerance.
  EXPECT_NEAR(wing_angle(*r.sk), (0.8 + 0.04) / 2, 0.02);
  r.player->advance(0.1);
  // The 0.2 s fade is over, leaving the new clip alone: 0.2 * 0.4 = 0.08.
  EXPECT_NEAR(wing_angle(*r.sk), 0.08, 1e-6);
  // Playing the current clip again keeps its place.
  r.player->play("Perched_Idle", 0.2);
  EXPECT_NEAR(r.player->current_position(), 0.2, 1e-9);
}

TEST(AnimationPlayer, AdvancesWithTheFrame) {
  Rig r;
  r.player->play("flap");
  // Thirty steps make half a second, so one step advances the player by 1/60 s.
  for (int i = 0; i < 30; ++i) r.tree.step();
  EXPECT_NEAR(r.player->current_position(), 0.5, 1e-6);
}

TEST(AnimationTracks, StepAndClampedSampling) {
  AnimationTrack t;
  t.path = TrackPath::Position;
  t.times = {1.0, 2.0};
  t.vectors = {Vec3(0.0), Vec3(2.0)};
  EXPECT_EQ(sample_vector_track(t, 0.0), Vec3(0.0));
  EXPECT_EQ(sample_vector_track(t, 1.5), Vec3(1.0));
  EXPECT_EQ(sample_vector_track(t, 9.0), Vec3(2.0));
  t.interp = TrackInterp::Step;
  // Step holds the earlier key until the next one is reached; linear sampling would give 1.8 here.
  EXPECT_EQ(sample_vector_track(t, 1.9), Vec3(0.0));
  AnimationTrack empty;
  // A track without keys yields neutral values: a zero vector here and the identity rotation
  // below.
  EXPECT_EQ(sample_vector_track(empty, 1.0), Vec3(0.0));
  EXPECT_EQ(sample_rotation_track(empty, 1.0), Quat(1, 0, 0, 0));
}

}  // namespace
}  // namespace flink
