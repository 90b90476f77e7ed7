// The follow camera: snapping at set-up, turning after the heading, the acro course and the
// perch orbit, the desktop glide and the headset origin.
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
  w.fc.view_yaw = 0.7;
  w.fc.follow_xr(*origin, *head, eye, 1.0);
  EXPECT_NEAR(FlightModel::get_yaw(origin->global_transform().basis), 0.7, 1e-12);
  expect_near(head->global_position(), eye);
}

}  // namespace
}  // namespace flink
