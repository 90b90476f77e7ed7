// The desktop chase camera in the real backyard, behind a bird perched in a nesting tree and
// facing out of it or into it, so that the camera's place is in the crown, behind branches or
// outside with the crown between: the bird stays in view.
#include "app/app_settings.h"
#include "app/follow_camera_clearance.h"
#include "app/game_main.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "engine/collision_world.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "world/yard_trees.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flink {
namespace {

// Runs the offline main scene without bots and uses one nesting tree's perches as test places. At
// each one the bird is put down by restoring a changed state, the camera snaps to it and settles,
// then the sight line, the leaves and the aim are checked.
TEST(ChaseCameraInTheYard, BirdPerchedInACrownStaysInView) {
  LogCapture quiet;
  AppContext ctx;
  ctx.options = parse_args(std::vector<std::string>{"--offline", "--bots", "0", "--no-match"});
  ctx.open_window = [] { return true; };
  SceneTree tree;
  tree.set_main_scene_factory([&] { return make_main_scene(ctx); });
  Node* main = tree.load_main_scene();
  ASSERT_NE(main, nullptr);
  auto* rig = main->find_child_as<PlayerRig>("PlayerRig");
  auto* bird = main->find_child_as<Bird>("Bird");
  ASSERT_TRUE(rig && bird && !rig->use_xr());
  Camera3D* cam = rig->chase_camera();
  ASSERT_NE(cam, nullptr);
  auto* nesting = dynamic_cast<Node3D*>(main->find_child("NestingTree0", true));
  ASSERT_NE(nesting, nullptr);
  auto* foliage = nesting->find_child_as<MeshInstance3D>("Foliage");
  ASSERT_TRUE(foliage && foliage->is_in_group(FOLIAGE_GROUP));
  const FoliageCrown crown = FoliageCrown::of(*foliage);

  std::vector<Vec3> perches;
  for (const auto& n : nesting->children())
    if (n->is_in_group("perch")) perches.push_back(dynamic_cast<Node3D*>(n.get())->global_position());
  ASSERT_GE(perches.size(), 8u);
  const Vec3 axis = nesting->global_position();
  int in_leaves = 0;
  // The stride needs the check for eight perches above: with fewer it would be 0 and the loop
  // would not end. With 20 perches it is 2, so ten are tried.
  for (size_t i = 0; i < perches.size(); i += perches.size() / 8)
    for (const double facing : {0.0, PI}) {
      SCOPED_TRACE("perch " + std::to_string(i) + (facing == 0.0 ? ", facing out" : ", facing in"));
      const Vec3 p = perches[i];
      // Taking the perch's own height for the axis point leaves out level, pointing from the trunk
      // axis to the perch.
      const Vec3 out = p - Vec3(axis.x, p.y, axis.z);
      BirdState s = bird->capture_state();
      s.pos = p;
      // Yaw 0 looks along -Z, hence the minus signs: out = (1, 0, 0) gives -PI/2, which turns the
      // bird toward +X. Adding PI faces it back into the crown.
      s.basis = basis_from_yaw(std::atan2(-out.x, -out.z) + facing);
      s.vel = Vec3(0.0);
      s.perched = s.latched = true;
      s.bathing = false;
      bird->restore_state(s);
      rig->follow_camera().snap(*bird, cam, AppSettings::global());
      for (int k = 0; k < 40; ++k) tree.step();
      const Vec3 look = FollowCamera::shown_position(*bird) + Vec3(0, FollowCamera::LOOK_RISE_M, 0);
      const Vec3 at = cam->global_position();
      EXPECT_FALSE(tree.collision_world().intersect_ray(look, at, LAYER_WORLD).hit) << "nothing solid in the way";
      // With both ends the same, the segment shrinks to a point, so this asks about leaves around
      // the camera itself.
      if (crown.leaves_near(at, at, CameraClearance::CAMERA_LEAF_M)) {
        ++in_leaves;
        EXPECT_FALSE(foliage->is_visible_in_tree()) << "no leaves around the camera";
      } else if (crown.leaves_near(look, at, CameraClearance::LEAF_REACH_M)) {
        ASSERT_TRUE(foliage->material_override) << "leaves in the way are faded";
        EXPECT_LE(foliage->material_override->albedo.a, CameraClearance::FADED_ALPHA);
      }
      const double ahead = glm::dot(glm::normalize(look - at), cam->global_transform().forward());
      // A cosine of 0.999 allows about 2.6 degrees off the bird.
      EXPECT_GT(ahead, 0.999) << "looking at the bird";
    }
  // Without this count, the hidden-foliage check could go unused and the test still pass.
  EXPECT_GT(in_leaves, 0) << "some of these views are from among the leaves";
  tree.root()->remove_child(tree.main_scene());
}

}  // namespace
}  // namespace flink
