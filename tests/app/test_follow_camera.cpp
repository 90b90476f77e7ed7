// The follow camera: snapping at set-up, turning after the heading, the acro course and the
// perch orbit, the desktop glide and the headset origin, snap turning in the headset; the chase
// camera pulled in front of what is solid and the crowns in its way faded.
#include "app/app_settings.h"
#include "app/follow_camera.h"
#include "app/follow_camera_clearance.h"
#include "engine/primitives.h"
#include "world/yard_trees.h"
#include "engine/visual_nodes.h"
#include "sim/flight_model.h"
#include "sim/test_bird_world.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using namespace testing_bird;

struct CamWorld : BareWorld {
  AppSettings s;  // follow distance 0.9, yaw speed 12: a factor of 0.2 per 60 Hz frame
  Bird* bird = add_bird(Vec3(2, 3, 1), 1.0);
  Camera3D* cam = tree.root()->emplace_child<Camera3D>("Cam");
  FollowCamera fc;
  CamWorld() : BareWorld(false) {}
};

void expect_near(const Vec3& a, const Vec3& b, double eps = 1e-9) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(FollowCamera, SnapPutsTheChaseCameraBehindTheBird) {
  CamWorld w;
  w.fc.perch_orbit = 0.5;
  w.fc.snap(*w.bird, w.cam, w.s);
  EXPECT_DOUBLE_EQ(w.fc.view_yaw, 1.0);
  EXPECT_EQ(w.fc.perch_orbit, 0.0);
  const Vec3 behind(std::sin(1.0), 0, std::cos(1.0));  // yaw 1 faces (-sin, 0, -cos)
  expect_near(w.cam->global_position(), Vec3(2, 3, 1) + behind * 0.9 + Vec3(0, 0.12, 0));
  const Vec3 look = glm::normalize(Vec3(2, 3, 1) - w.cam->global_position());
  expect_near(w.cam->global_transform().forward(), look);

  FollowCamera xr;
  xr.snap(*w.bird, nullptr, w.s);  // headset play: only the yaw
  EXPECT_DOUBLE_EQ(xr.view_yaw, 1.0);
}

TEST(FollowCamera, ViewTurnsAfterHeadingCourseOrOrbit) {
  const double dt = 1.0 / 60.0;
  struct Case {
    const char* what;
    double start_yaw;
    bool perched;
    Bird::Mode mode;
    Vec3 velocity;
    double stick_x;  // last frame's right stick; NaN: nothing gathered yet
    double want_yaw, want_orbit;
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"hover: body yaw", 0.0, false, Bird::Mode::HOVER, Vec3(-5, 0, 0), 1.0, 0.2, 0.0},
      {"shorter way round", 3.0, false, Bird::Mode::HOVER, Vec3(0), 0.0, wrap_angle(3.0 + 0.2 * wrap_angle(1.0 - 3.0)), 0.0},
      {"acro course", 0.0, false, Bird::Mode::ACRO, Vec3(-5, -9, 0), 0.0, 0.2 * PI / 2, 0.0},
      {"slow acro holds", 0.4, false, Bird::Mode::ACRO, Vec3(0.6, 0, -0.6), 0.0, 0.4, 0.0},
      {"perch orbit", 1.0, true, Bird::Mode::HOVER, Vec3(0), 1.0, 1.0 + 0.2 * 2.2 * dt, 2.2 * dt},
      {"no frame yet", 1.0, true, Bird::Mode::HOVER, Vec3(0), none, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    CamWorld w;
    w.fc.view_yaw = c.start_yaw;
    w.bird->perched = c.perched;
    w.bird->mode = c.mode;
    w.bird->set_velocity(c.velocity);
    BirdInputFrame f;
    f.right.x = std::isnan(c.stick_x) ? 0.0 : c.stick_x;
    const Vec3 eye = w.fc.update_view(dt, *w.bird, std::isnan(c.stick_x) ? nullptr : &f, w.s);
    EXPECT_NEAR(w.fc.view_yaw, c.want_yaw, 1e-9) << c.what;
    EXPECT_NEAR(w.fc.perch_orbit, c.want_orbit, 1e-12) << c.what;
    expect_near(eye, FollowCamera::eye_point(Vec3(2, 3, 1), w.fc.view_yaw, 0.9));
  }
}

TEST(FollowCamera, OrbitWrapsAndReturnsWhenTheBirdLeaves) {
  CamWorld w;
  w.bird->perched = true;
  BirdInputFrame f;
  f.right.x = 1.0;
  w.fc.perch_orbit = PI - 0.01;
  w.fc.update_view(0.1, *w.bird, &f, w.s);
  EXPECT_NEAR(w.fc.perch_orbit, PI - 0.01 + 0.22 - TAU, 1e-12);
  w.bird->perched = false;
  w.fc.update_view(0.1, *w.bird, &f, w.s);
  EXPECT_EQ(w.fc.perch_orbit, 0.0);
}

TEST(FollowCamera, DesktopGlidesAndHeadsetOriginCarriesTheHead) {
  CamWorld w;
  w.cam->set_global_position(Vec3(0, 0, 0));
  const Vec3 eye(1, 2, 3), bird_pos(1, 2, 0);
  FollowCamera::follow_desktop(*w.cam, eye, bird_pos, 0.05);  // half way
  expect_near(w.cam->global_position(), Vec3(0.5, 1.0, 1.5));
  expect_near(w.cam->global_transform().forward(), glm::normalize(bird_pos + Vec3(0, 0.05, 0) - Vec3(0.5, 1.0, 1.5)));
  FollowCamera::follow_desktop(*w.cam, eye, bird_pos, 1.0);  // never past the target
  expect_near(w.cam->global_position(), eye);

  auto* origin = w.tree.root()->emplace_child<Node3D>("XRRig");
  auto* head = origin->emplace_child<Camera3D>("XRCamera");
  head->set_position(Vec3(0, 1.6, 0));
  w.fc.shown_yaw = 0.7;
  w.fc.follow_xr(*origin, *head, eye, 1.0);
  EXPECT_NEAR(FlightModel::get_yaw(origin->global_transform().basis), 0.7, 1e-12);
  expect_near(head->global_position(), eye);
}

TEST(FollowCamera, ChaseCameraIsPulledInFrontOfWhatIsSolid) {
  BareWorld w(false);  // the ground's top at y = 0
  add_body(w.world, Vec3(0, 1, -2), CollisionShape::box(Vec3(0.5, 1, 0.1)));  // a wall, faces at z = -1.9 and -2.1
  w.tree.step();
  const CollisionWorld& cw = w.tree.collision_world();
  const double m = CameraClearance::MARGIN_M;
  struct Case {
    const char* what;
    Vec3 look, eye, want;
  };
  const Case cases[] = {
      {"clear view", Vec3(3, 1, 0), Vec3(3, 1, 1), Vec3(3, 1, 1)},
      {"wall between", Vec3(0, 1, -1), Vec3(0, 1, -3), Vec3(0, 1, -1.9 + m)},
      {"eye just short of the wall's face", Vec3(0, 1, -1.9 + 0.5), Vec3(0, 1, -1.9 + m / 2), Vec3(0, 1, -1.9 + m)},
      {"wall at the bird: no nearer than the least distance", Vec3(0, 1, -1.9 + 0.01), Vec3(0, 1, -3),
       Vec3(0, 1, -1.9 + 0.01 - CameraClearance::MIN_DISTANCE_M)},
      {"under the ground", Vec3(5, 0.3, 0), Vec3(5, -0.3, 0), Vec3(5, m, 0)},
      {"eye on the look point", Vec3(0, 1, -1), Vec3(0, 1, -1), Vec3(0, 1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_near(CameraClearance::clear_eye(cw, c.look, c.eye), c.want, 1e-6);
  }
}

TEST(FollowCamera, CrownsInTheWayFadeAndTheOneAroundTheCameraHides) {
  SceneTree tree;
  auto leaf = std::make_shared<Material>();
  leaf->transparency = Transparency::AlphaScissor;
  // Small cards on a 0.2 grid filling a ball of radius 1, each one triangle.
  auto mesh = std::make_shared<Mesh>();
  Surface leaves;
  for (int x = -5; x <= 5; ++x)
    for (int y = -5; y <= 5; ++y)
      for (int z = -5; z <= 5; ++z)
        if (x * x + y * y + z * z <= 25)
          for (const glm::vec3 corner : {glm::vec3(-0.1f, 0, 0), glm::vec3(0.1f, 0, 0), glm::vec3(0, 0.05f, 0)})
            leaves.positions.push_back(glm::vec3(x, y, z) * 0.2f + corner);
  leaves.material = leaf;
  mesh->surfaces.push_back(std::move(leaves));
  auto* crown = tree.root()->emplace_child<MeshInstance3D>("Foliage", mesh);
  crown->add_to_group(FOLIAGE_GROUP);
  crown->set_transform(Transform(basis_from_yaw(0.7) * Basis(2.0), Vec3(0, 4, 0)));  // radius 2 in the world

  CameraClearance cc;
  const double dt = 0.05;  // a quarter of the way per frame
  const Vec3 bird(0, 4, 3);
  struct Step {
    const char* what;
    Vec3 look, eye;
    double want_alpha;
  };
  const Step steps[] = {
      {"clear", bird, Vec3(0, 4, 5), 1.0},
      {"crown between: fades", bird, Vec3(0, 4, -3), 0.75},
      {"", bird, Vec3(0, 4, -3), 0.5},
      {"", bird, Vec3(0, 4, -3), CameraClearance::FADED_ALPHA},
      {"holds", bird, Vec3(0, 4, -3), CameraClearance::FADED_ALPHA},
      {"camera inside: hides", bird, Vec3(0, 4.5, 1.5), 0.05},
      {"", bird, Vec3(0, 4.5, 1.5), 0.0},
      {"a bird inside the crown, the camera out", Vec3(0, 4, 0), Vec3(0, 4, 3), 0.25},
      {"past its top", Vec3(0, 6.4, 3), Vec3(0, 6.4, -3), 0.5},
      {"", Vec3(0, 6.4, 3), Vec3(0, 6.4, -3), 0.75},
      {"", Vec3(0, 6.4, 3), Vec3(0, 6.4, -3), 1.0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(cc.update(tree, s.look, s.eye, dt), s.eye) << "nothing solid: the camera stays";
    ASSERT_EQ(cc.crowns().size(), 1u);
    EXPECT_NEAR(cc.crowns()[0].alpha, s.want_alpha, 1e-9);
    EXPECT_EQ(crown->visible(), s.want_alpha > 0.0);
    if (s.want_alpha < 1.0) {
      ASSERT_TRUE(crown->material_override);
      EXPECT_EQ(crown->material_override->transparency, Transparency::AlphaBlend);
      EXPECT_NEAR(crown->material_override->albedo.a, s.want_alpha, 1e-6);
      EXPECT_EQ(leaf->transparency, Transparency::AlphaScissor) << "the shared leaf material is left alone";
    } else {
      EXPECT_FALSE(crown->material_override) << "its own material again";
    }
  }
}

TEST(FollowCamera, SnapTowardStepsOnceTheLagReachesMostOfAStep) {
  const double step = deg_to_rad(30.0);
  struct Case {
    double shown_deg, target_deg, want_deg;
  };
  const Case cases[] = {
      {0, 17, 0},      // under 0.6 of a step: no snap
      {0, 18, 30},     // at 0.6: one step, the view now leads by 12
      {30, 18, 30},    // leading by 12 the view holds: no snap back
      {30, 13, 30},    // nor at 17 behind the other way
      {30, 12, 0},     // 0.6 back the other way
      {0, -50, -60},   // left as well as right
      {0, 100, 90},    // several steps at once, never past the target by more than 0.4 step
      {170, -170, -160},  // across the wrap, the short way round
  };
  for (const Case& c : cases)
    EXPECT_NEAR(rad_to_deg(FollowCamera::snap_toward(deg_to_rad(c.shown_deg), deg_to_rad(c.target_deg), step)),
                c.want_deg, 1e-9)
        << c.shown_deg << " -> " << c.target_deg;
}

// A bird turning steadily: in the headset with snap turning the view jumps in whole steps,
// counts no smooth turn and puts the head on the new eye point at once; smooth, or on the
// desktop, the same settings change nothing.
TEST(FollowCamera, SnapTurningInTheHeadsetTurnsTheViewInWholeSteps) {
  const double dt = 1.0 / 60.0;
  for (int deg : {0, 30, 45}) {
    for (bool headset : {false, true}) {
      CamWorld w;
      w.s.snap_turn_deg = deg;
      w.fc.headset = headset;
      w.fc.snap(*w.bird, nullptr, w.s);
      auto* origin = w.tree.root()->emplace_child<Node3D>("XRRig");
      auto* head = origin->emplace_child<Camera3D>("XRCamera");
      head->set_position(Vec3(0, 1.6, 0));
      const bool snapping = headset && deg > 0;
      int snaps = 0;
      for (int i = 1; i <= 160; ++i) {
        // Half a turn a second for two seconds, the whole way round; then the view settles.
        w.bird->set_basis(basis_from_yaw(1.0 + PI * std::min(i, 120) * dt));
        const double before = w.fc.shown_yaw;
        const Vec3 eye = w.fc.update_view(dt, *w.bird, nullptr, w.s);
        expect_near(eye, FollowCamera::eye_point(Vec3(2, 3, 1), w.fc.shown_yaw, 0.9));
        if (!snapping) {
          EXPECT_EQ(w.fc.shown_yaw, w.fc.view_yaw);
          EXPECT_FALSE(w.fc.snapped);
          if (i > 30 && i <= 120) {
            EXPECT_NEAR(w.fc.turn_rate, PI, 0.01) << deg << " " << headset;
          }
          continue;
        }
        EXPECT_EQ(w.fc.turn_rate, 0.0);
        const double turned = rad_to_deg(wrap_angle(w.fc.shown_yaw - 1.0));
        EXPECT_NEAR(std::remainder(turned, deg), 0.0, 1e-6) << "only whole steps from the start, at " << i;
        EXPECT_LE(std::abs(rad_to_deg(wrap_angle(w.fc.view_yaw - w.fc.shown_yaw))), 0.6 * deg + 4.0);
        EXPECT_EQ(w.fc.snapped, w.fc.shown_yaw != before);
        if (w.fc.snapped) {
          ++snaps;
          w.fc.follow_xr(*origin, *head, eye, dt);
          expect_near(head->global_position(), eye, 1e-9);
          EXPECT_NEAR(FlightModel::get_yaw(origin->global_transform().basis), w.fc.shown_yaw, 1e-9);
        }
      }
      if (snapping) {
        EXPECT_EQ(snaps, 360 / deg) << "a whole turn in " << deg << " degree steps";
        EXPECT_NEAR(wrap_angle(w.fc.shown_yaw - 1.0), 0.0, 1e-9);
      }
    }
  }
}

}  // namespace
}  // namespace flink
