// The follow camera: snapping at set-up, turning after the heading, the acro course and the
// perch orbit, the desktop glide and the headset origin, and snap turning in the headset.
#include "app/app_settings.h"
#include "app/follow_camera.h"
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
