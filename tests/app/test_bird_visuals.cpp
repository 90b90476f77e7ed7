// A bird's looks: the blockout and model builds, wing beats and the perched clip, head pose,
// lunge, knock-out roll, correction offset, rings, halo, hit glow and the debug dot.
#include "app/app_settings.h"
#include "app/bird_visuals.h"
#include "engine/animation_player.h"
#include "core/log.h"
#include "engine/model_loader.h"
#include "engine/primitives.h"
#include "engine/scene_tree.h"
#include "engine/skeleton.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace flink {
namespace {

constexpr double DT = SceneTree::TICK;

int count_meshes(Node* n, int& with_overlay, const MaterialPtr& overlay) {
  int total = 0;
  if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) {
    ++total;
    if (mi->material_overlay == overlay) ++with_overlay;
  }
  for (const auto& c : n->children()) total += count_meshes(c.get(), with_overlay, overlay);
  return total;
}

// A hand-made model: a mesh, a skeleton with the given bones under a "body" root (shoulder.L
// with a rest turn of its own, so rest-relative poses show), and an animation player with the
// given clips, each moving the body.
std::unique_ptr<Node3D> rigged_model(const std::vector<std::string>& bones, const std::vector<std::string>& clips) {
  auto root = std::make_unique<Node3D>("Model");
  auto mesh = std::make_shared<Mesh>(make_sphere_mesh(0.5, 1.0, 8, 4));
  root->emplace_child<MeshInstance3D>("Body", mesh);
  auto* sk = root->emplace_child<Skeleton3D>("Skeleton3D");
  const int body = sk->add_bone("body", -1, Transform());
  for (const std::string& b : bones) {
    Transform rest;
    if (b == "shoulder.L") rest.basis = basis_from_axis_angle(Vec3(0, 0, 1), 0.3);
    sk->add_bone(b, body, rest);
  }
  if (!clips.empty()) {
    auto* player = root->emplace_child<AnimationPlayer>("AnimationPlayer");
    for (const std::string& name : clips) {
      AnimationClip clip;
      clip.name = name;
      clip.length = 1.0;
      AnimationTrack t;
      t.bone = "body";
      t.times = {0.0, 1.0};
      t.rotations = {Quat(1, 0, 0, 0), glm::angleAxis(0.2, Vec3(1, 0, 0))};
      clip.tracks.push_back(t);
      player->add_clip(clip);
    }
  }
  return root;
}

struct Scene {
  SceneTree tree;
  Bird* bird;
  BirdVisuals* looks;
  explicit Scene(std::unique_ptr<Node3D> model = nullptr, BirdLookSwitches sw = {}) {
    bird = tree.root()->emplace_child<Bird>(nullptr, "Bird");
    bird->set_position(Vec3(0, 2, 0));
    looks = bird->add(std::make_unique<BirdVisuals>(*bird, std::move(model), sw));
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step();
  }
  Quat pose(const char* bone) const {
    Skeleton3D* sk = looks->skeleton();
    return sk->bone_pose_rotation(sk->find_bone(bone));
  }
  Quat rest(const char* bone) const {
    Skeleton3D* sk = looks->skeleton();
    return quat_from_basis(sk->bone(sk->find_bone(bone)).rest.basis);
  }
};

bool same_rotation(const Quat& a, const Quat& b, double tol = 1e-9) { return std::abs(glm::dot(a, b)) > 1.0 - tol; }

TEST(BirdVisuals, BlockoutWithoutModelFlapsAndTurnsItsHead) {
  Scene s;
  ASSERT_FALSE(s.looks->uses_model());
  ASSERT_NE(s.looks->head_pivot(), nullptr);
  ASSERT_NE(s.looks->wing_pivot(true), nullptr);
  ASSERT_NE(s.looks->wing_pivot(false), nullptr);
  int with_overlay = 0;
  const int meshes = count_meshes(s.looks->visual_root(), with_overlay, s.looks->aura_material());
  EXPECT_EQ(meshes, 7);  // body, head, throat, beak, two wings, tail
  EXPECT_EQ(with_overlay, meshes);

  s.bird->head_yaw = 0.7;
  s.bird->head_pitch = 0.3;
  s.frames(5);
  const double a = s.looks->wing_angle();
  EXPECT_NE(a, 0.0);
  // The left wing rolls up by a about the forward axis, the right one mirrors it.
  const Vec3 left_tip = s.looks->wing_pivot(true)->basis() * Vec3(-1, 0, 0);
  const Vec3 right_tip = s.looks->wing_pivot(false)->basis() * Vec3(1, 0, 0);
  EXPECT_NEAR(left_tip.y, std::sin(a), 1e-9);
  EXPECT_NEAR(right_tip.y, std::sin(a), 1e-9);
  const Vec3 gaze = s.looks->head_pivot()->basis() * Vec3(0, 0, -1);
  EXPECT_NEAR(gaze.y, std::sin(0.3), 1e-9);
  EXPECT_LT(gaze.x, 0.0);  // positive yaw looks left
  EXPECT_NEAR(std::atan2(-gaze.x, -gaze.z), 0.7, 1e-9);
}

TEST(BirdVisuals, ModelWithoutSkeletonStaysRigidWithOneWarning) {
  LogCapture log;
  auto model = std::make_unique<Node3D>("Model");
  auto* mesh = model->emplace_child<MeshInstance3D>("Body", std::make_shared<Mesh>(make_box_mesh(Vec3(1.0))));
  Scene s(std::move(model));
  EXPECT_TRUE(s.looks->uses_model());
  EXPECT_EQ(s.looks->skeleton(), nullptr);
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_NE(log.warnings()[0].find("[bird]"), std::string::npos);
  EXPECT_NE(log.warnings()[0].find("no skeleton"), std::string::npos);
  EXPECT_EQ(mesh->material_overlay, s.looks->aura_material());
  const Transform placed = mesh->parent_3d()->transform();
  EXPECT_NEAR(basis_scale(placed.basis).x, BirdVisuals::MODEL_SCALE, 1e-12);
  s.bird->head_yaw = 1.0;
  s.bird->perched = true;
  s.frames(10);
  EXPECT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(s.looks->perched_animation(), "");
}

TEST(BirdVisuals, BonesPoseOnlyWhenFound) {
  struct Case {
    std::vector<std::string> bones;
    bool head_posed, left_flaps, right_flaps;
  };
  const Case cases[] = {
      {{"shoulder.L", "shoulder.R", "neck", "head"}, true, true, true},
      {{"head", "shoulder.R"}, false, false, true},  // a head without a neck gets no pose
      {{"shoulder.L"}, false, true, false},           // one shoulder flaps alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bones.size());
    Scene s(rigged_model(c.bones, {}));
    s.bird->head_yaw = 0.5;
    s.bird->head_pitch = -0.25;
    s.frames(2);  // a third of a beat: the wings well up
    const double a = s.looks->wing_angle();
    ASSERT_GT(a, 0.5);
    const Quat turn = glm::angleAxis(a, Vec3(1, 0, 0));
    if (c.left_flaps) {
      EXPECT_TRUE(same_rotation(s.pose("shoulder.L"), s.rest("shoulder.L") * turn));
    }
    if (c.right_flaps) {
      EXPECT_TRUE(same_rotation(s.pose("shoulder.R"), s.rest("shoulder.R") * turn));
    }
    if (c.head_posed) {
      auto want = [](double share) {
        return glm::angleAxis(share * 0.5, Vec3(0, 1, 0)) * glm::angleAxis(share * -0.25, Vec3(1, 0, 0));
      };
      EXPECT_TRUE(same_rotation(s.pose("neck"), want(0.4)));
      EXPECT_TRUE(same_rotation(s.pose("head"), want(0.6)));
    } else if (s.looks->bone_head() >= 0) {
      EXPECT_TRUE(same_rotation(s.pose("head"), Quat(1, 0, 0, 0)));
    }
  }
}

TEST(BirdVisuals, PerchedPlaysTheClipElseFoldsTheWings) {
  {
    Scene s(rigged_model({"shoulder.L", "shoulder.R"}, {"fly", "Idle_PERCHED_loop", "perched"}));
    EXPECT_EQ(s.looks->perched_animation(), "Idle_PERCHED_loop");  // the first match, any case
    s.frames(4);
    ASSERT_TRUE(s.looks->wings_driven());
    const Quat flapping = s.pose("shoulder.L");
    s.bird->perched = true;
    s.frames(6);
    AnimationPlayer* player = s.looks->animation_player();
    EXPECT_TRUE(player->is_playing());
    EXPECT_EQ(player->current_animation(), "Idle_PERCHED_loop");
    EXPECT_FALSE(s.looks->wings_driven());
    EXPECT_TRUE(same_rotation(s.pose("shoulder.L"), flapping));  // the clip does not move it, nor do the looks
    s.bird->perched = false;
    s.frames(1);
    EXPECT_FALSE(player->is_playing());
    EXPECT_TRUE(s.looks->wings_driven());
    EXPECT_TRUE(same_rotation(s.pose("body"), Quat(1, 0, 0, 0)));  // back to rest once the clip stops
  }
  {
    Scene s(rigged_model({"shoulder.L", "shoulder.R"}, {"fly"}));
    s.bird->perched = true;
    s.frames(2);
    EXPECT_DOUBLE_EQ(s.looks->wing_angle(), BirdVisuals::FOLDED_WING);
    EXPECT_TRUE(same_rotation(s.pose("shoulder.R"), s.rest("shoulder.R") * glm::angleAxis(-1.2, Vec3(1, 0, 0))));
    EXPECT_FALSE(s.looks->animation_player()->is_playing());
  }
}

TEST(BirdVisuals, KnockOutFoldsAndRollsOverAboutPoint39Seconds) {
  // Knocked out, even a perched clip gives way to folded wings.
  Scene s(rigged_model({"shoulder.L", "shoulder.R"}, {"perched"}));
  s.bird->ko = true;
  s.bird->perched = true;
  s.frames(23);
  EXPECT_DOUBLE_EQ(s.looks->wing_angle(), BirdVisuals::FOLDED_WING);
  EXPECT_LT(s.looks->roll(), PI / 2);
  s.frames(1);  // 24 frames = 0.4 s > 0.39 s
  EXPECT_DOUBLE_EQ(s.looks->roll(), PI / 2);
  const Vec3 up = s.looks->visual_root()->basis() * Vec3(0, 1, 0);
  EXPECT_NEAR(std::abs(up.x), 1.0, 1e-9);  // lying on its side
  s.bird->ko = false;
  s.frames(24);
  EXPECT_DOUBLE_EQ(s.looks->roll(), 0.0);
}

TEST(BirdVisuals, WingBeatFollowsSpeedAndEnergy) {
  // Beats per second and amplitude at the corners of speed and energy.
  struct Case {
    double energy_pct, speed01, beats, amplitude_deg, centre_deg;
  };
  const Case cases[] = {
      {1.0, 0.0, 10.0, 55.0, 0.0},
      {0.35, 0.0, 10.0, 55.0, 0.0},  // full vigour from 35 % up
      {1.0, 1.0, 25.0, 55.0, 0.0},
      {0.0, 0.0, 5.5, 30.25, -5.4},
      {0.0, 1.0, 13.75, 30.25, -5.4},
  };
  for (const Case& c : cases) {
    const double vigour = wing_vigour(c.energy_pct * 100.0, 100.0);
    EXPECT_NEAR(wing_beats_per_s(c.speed01, vigour), c.beats, 1e-9);
    const double top = wing_flap_angle(0.25, vigour), bottom = wing_flap_angle(0.75, vigour);
    EXPECT_NEAR(rad_to_deg(top - bottom) / 2, c.amplitude_deg, 1e-9);
    EXPECT_NEAR(rad_to_deg(top + bottom) / 2, c.centre_deg, 1e-9);
  }
  // The looks count the phase from the bird's own speed: at the maximum speed, 25 beats a second.
  Scene s;
  s.bird->set_velocity(Vec3(0, 0, -s.bird->config().flight_max_speed * 2));
  s.frames(6);
  EXPECT_NEAR(s.looks->flap_phase(), std::fmod(6 * DT * 25.0, 1.0), 1e-9);
}

TEST(BirdVisuals, HaloFollowsAuraSquared) {
  for (bool on : {true, false}) {
    BirdLookSwitches sw;
    sw.aura_halo = on;
    Scene s(nullptr, sw);
    s.bird->aura = 0.5 * s.bird->config().aura_max;
    s.frames(1);
    EXPECT_DOUBLE_EQ(s.looks->aura_strength(), on ? 0.25 : 0.0);
    s.bird->aura = 3.0 * s.bird->config().aura_max;
    s.frames(1);
    EXPECT_DOUBLE_EQ(s.looks->aura_strength(), on ? 1.0 : 0.0);
  }
}

TEST(BirdVisuals, ChirpRingGrowsToTheChirpRangeWhileFading) {
  Scene s;
  s.bird->chirping = true;
  s.frames(1);
  MeshInstance3D* ring = s.looks->chirp_ring();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->parent(), s.looks);  // on the body, not the visual root
  EXPECT_FALSE(ring->cast_shadow);
  double last_radius = 0.0;
  float last_alpha = 1.0f;
  for (int i = 1; i < 21; ++i) {
    const double t = i * DT / BirdVisuals::CHIRP_RING_S;
    const double radius = ring->basis()[0].x;
    EXPECT_NEAR(radius, 0.15 + (2.0 - 0.15) * t, 1e-9);
    EXPECT_NEAR(ring->basis()[1].y, 0.1, 1e-12);
    EXPECT_NEAR(ring->material_override->albedo.a, 0.55 * (1.0 - t), 1e-6);
    EXPECT_TRUE(ring->visible());
    EXPECT_GT(radius, last_radius);
    EXPECT_LT(ring->material_override->albedo.a, last_alpha);
    last_radius = radius;
    last_alpha = ring->material_override->albedo.a;
    s.bird->chirping = false;
    s.frames(1);
  }
  // 21 frames of 1/60 s reach 0.35 s: the ring has reached the range and hides.
  EXPECT_NEAR(ring->basis()[0].x, 2.0, 1e-6);
  EXPECT_FALSE(ring->visible());
  // Still chirping when a ring ends starts another.
  s.bird->chirping = true;
  s.frames(1);
  EXPECT_TRUE(ring->visible());
  EXPECT_EQ(s.looks->chirp_ring(), ring);
}

TEST(BirdVisuals, DrainRingShrinksOnTheBirdsDrainEvent) {
  Scene s;
  EXPECT_EQ(s.looks->drain_ring(), nullptr);
  s.bird->flash_drained.emit();
  MeshInstance3D* ring = s.looks->drain_ring();
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->visible());
  s.frames(12);  // 0.2 s of 0.4 s
  EXPECT_NEAR(ring->basis()[0].x, 0.55 - 0.43 * 0.5, 1e-9);
  EXPECT_NEAR(ring->material_override->albedo.a, 0.35, 1e-6);
  s.frames(12);
  EXPECT_NEAR(ring->basis()[0].x, 0.12, 1e-9);
  EXPECT_FALSE(ring->visible());
}

TEST(BirdVisuals, SwitchedOffEffectsNeverShow) {
  BirdLookSwitches off;
  off.chirp_rings = false;
  off.hit_flash = false;
  Scene s(nullptr, off);
  s.bird->chirping = true;
  s.bird->flash_drained.emit();
  s.bird->hit_glow_left = BirdVisuals::HIT_GLOW_S;
  s.frames(3);
  EXPECT_EQ(s.looks->chirp_ring(), nullptr);
  EXPECT_EQ(s.looks->drain_ring(), nullptr);
  EXPECT_EQ(s.looks->hit_glow(), nullptr);
  EXPECT_DOUBLE_EQ(s.bird->hit_glow_left, 0.0);
}

TEST(BirdVisuals, HitGlowFadesOverItsTime) {
  Scene s;
  s.bird->hit_glow_left = BirdVisuals::HIT_GLOW_S;
  s.frames(6);
  MeshInstance3D* glow = s.looks->hit_glow();
  ASSERT_NE(glow, nullptr);
  EXPECT_TRUE(glow->visible());
  EXPECT_FALSE(glow->cast_shadow);
  EXPECT_EQ(glow->material_override->blend, BlendMode::Add);
  const double left = BirdVisuals::HIT_GLOW_S - 6 * DT;
  EXPECT_NEAR(s.bird->hit_glow_left, left, 1e-12);
  EXPECT_NEAR(glow->material_override->albedo.a, 0.55 * left / 0.35, 1e-6);
  s.frames(20);
  EXPECT_DOUBLE_EQ(s.bird->hit_glow_left, 0.0);
  EXPECT_FALSE(glow->visible());
}

TEST(BirdVisuals, LungeDipsTheHeadAndCorrectionGlidesHome) {
  Scene s;
  s.bird->attacking = true;
  s.frames(8);  // a full lunge takes 0.125 s, seven and a half frames
  EXPECT_DOUBLE_EQ(s.looks->lunge(), 1.0);
  EXPECT_NEAR(s.looks->visual_root()->position().z, -BirdVisuals::LUNGE_REACH, 1e-12);
  const Vec3 gaze = s.looks->head_pivot()->basis() * Vec3(0, 0, -1);
  EXPECT_NEAR(gaze.y, std::sin(-0.4), 1e-9);
  s.bird->attacking = false;
  s.frames(8);
  EXPECT_DOUBLE_EQ(s.looks->lunge(), 0.0);

  // A hidden 0.3 m jump: the shown body starts where it was and glides to the bird. The bird
  // faces sideways, so the world offset must be turned into the body's axes.
  s.bird->set_basis(basis_from_yaw(PI / 2));
  s.bird->hide_correction(Vec3(0.3, 0, 0));
  s.frames(1);
  const Vec3 shown = s.bird->basis() * s.looks->visual_root()->position();
  EXPECT_NEAR(shown.x, s.bird->visual_offset().x, 1e-9);
  EXPECT_LT(shown.x, -0.2);
  s.frames(90);
  EXPECT_EQ(s.looks->visual_root()->position(), Vec3(0.0));
}

TEST(BirdVisuals, FootDotOnlyWithPerchMarkers) {
  EXPECT_FALSE(BirdLookSwitches::from(nullptr).perch_markers);
  EXPECT_TRUE(BirdLookSwitches::from(nullptr).chirp_rings && BirdLookSwitches::from(nullptr).hit_flash &&
              BirdLookSwitches::from(nullptr).aura_halo);
  AppSettings settings;
  settings.debug_perch_markers = true;
  settings.fx_aura_halo = false;
  const BirdLookSwitches sw = BirdLookSwitches::from(&settings);
  EXPECT_TRUE(sw.perch_markers);
  EXPECT_FALSE(sw.aura_halo);
  EXPECT_EQ(Scene().looks->foot_dot(), nullptr);
  Scene s(nullptr, sw);
  ASSERT_NE(s.looks->foot_dot(), nullptr);
  EXPECT_NEAR(s.looks->foot_dot()->position().y, -s.bird->config().perch_sit_height_m, 1e-12);
  EXPECT_TRUE(s.looks->foot_dot()->material_override->unshaded);
}

TEST(BirdVisuals, BirdsOfOneCacheShareTheModelButPoseAlone) {
  SceneTree tree;
  ModelCache models;
  auto* a = tree.root()->emplace_child<Bird>(nullptr, "A");
  auto* b = tree.root()->emplace_child<Bird>(nullptr, "B");
  BirdVisuals* la = attach_bird_visuals(*a, &models);
  BirdVisuals* lb = attach_bird_visuals(*b, &models);
  ASSERT_TRUE(la->uses_model() && lb->uses_model());
  EXPECT_EQ(models.loaded_count(), 1u);
  std::vector<const Mesh*> ma, mb;
  std::function<void(const Node&, std::vector<const Mesh*>&)> meshes = [&](const Node& n, std::vector<const Mesh*>& out) {
    if (const auto* mi = dynamic_cast<const MeshInstance3D*>(&n)) out.push_back(mi->mesh.get());
    for (const auto& c : n.children()) meshes(*c, out);
  };
  meshes(*la->visual_root(), ma);
  meshes(*lb->visual_root(), mb);
  ASSERT_FALSE(ma.empty());
  for (const Mesh* m : ma) EXPECT_NE(std::find(mb.begin(), mb.end(), m), mb.end()) << "one mesh, one GPU buffer";
  // Poses are each bird's own.
  la->skeleton()->set_bone_pose_rotation(la->bone_head(), glm::angleAxis(1.0, Vec3(0, 1, 0)));
  EXPECT_NE(la->skeleton()->bone_pose_rotation(la->bone_head()), lb->skeleton()->bone_pose_rotation(lb->bone_head()));
  EXPECT_EQ(lb->perched_animation(), "perched");
}

TEST(BirdVisuals, ShippedModelIsRiggedAndAttachesOnce) {
  SceneTree tree;
  auto* bird = tree.root()->emplace_child<Bird>(nullptr, "Bird");
  LogCapture log;
  BirdVisuals* looks = attach_bird_visuals(*bird);
  ASSERT_NE(looks, nullptr);
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_TRUE(looks->uses_model());
  ASSERT_NE(looks->skeleton(), nullptr);
  EXPECT_GE(looks->bone_shoulder_l(), 0);
  EXPECT_GE(looks->bone_shoulder_r(), 0);
  EXPECT_GE(looks->bone_neck(), 0);
  EXPECT_GE(looks->bone_head(), 0);
  EXPECT_EQ(looks->perched_animation(), "perched");
  EXPECT_EQ(attach_bird_visuals(*bird), looks);
  EXPECT_EQ(bird_visuals_of(*bird), looks);

  // The wings run out along the shoulders' y axes. A positive shoulder angle lifts both wing
  // tips; the folded angle lays them back along the flanks, below the shoulders, at most a
  // third of the way out to the side; the two wings mirror each other.
  Skeleton3D* sk = looks->skeleton();
  auto span = [&](int bone, double angle) {
    const Quat rest = sk->bone_pose_rotation(bone);
    sk->set_bone_pose_rotation(bone, rest * glm::angleAxis(angle, Vec3(1, 0, 0)));
    const Vec3 d = sk->global_poses()[static_cast<size_t>(bone)].basis * Vec3(0, 1, 0);
    sk->set_bone_pose_rotation(bone, rest);
    return d;
  };
  for (int bone : {looks->bone_shoulder_l(), looks->bone_shoulder_r()}) {
    const double out = bone == looks->bone_shoulder_l() ? -1.0 : 1.0;
    SCOPED_TRACE(out);
    const Vec3 spread = span(bone, 0.0), up = span(bone, 0.5), folded = span(bone, BirdVisuals::FOLDED_WING);
    EXPECT_NEAR(spread.x, out, 1e-6);
    EXPECT_GT(up.y, 0.3);
    EXPECT_GT(folded.z, 0.6);  // back toward the tail
    EXPECT_LT(folded.y, 0.0);
    EXPECT_LT(folded.x * out, 0.4);
    const Vec3 other = span(bone == looks->bone_shoulder_l() ? looks->bone_shoulder_r() : looks->bone_shoulder_l(),
                            BirdVisuals::FOLDED_WING);
    EXPECT_NEAR(other.x, -folded.x, 1e-6);
    EXPECT_NEAR(other.y, folded.y, 1e-6);
    EXPECT_NEAR(other.z, folded.z, 1e-6);
  }
  bird->head_yaw = 0.6;
  bird->head_pitch = 0.3;
  looks->apply_head_pose();
  const Vec3 gaze = sk->global_poses()[static_cast<size_t>(looks->bone_head())].basis * Vec3(0, 0, -1);
  EXPECT_LT(gaze.x, 0.0);
  EXPECT_GT(gaze.y, 0.0);

  // The drain event reaches nothing once the looks are gone.
  tree.root()->find_child("Bird")->remove_child(looks);
  bird->flash_drained.emit();
  EXPECT_EQ(bird_visuals_of(*bird), nullptr);
}

}  // namespace
}  // namespace flink
