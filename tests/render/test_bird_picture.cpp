// The shipped bird drawn from the front in its poses: folded wings (knocked out) keep within
// the outline the perched bird shows with its clip, and beating wings rise high above the
// head and come down beside the body.
#include "render_fixture.h"

#include "app/bird_visuals.h"
#include "sim/bird.h"

#include <algorithm>

namespace flink::test {
namespace {

// Where the picture is not the plain backdrop.
struct Silhouette {
  int pixels = 0;
  int x0 = VIEW_W, y0 = VIEW_H, x1 = -1, y1 = -1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  int extent() const { return std::max(width(), height()); }
};

Silhouette silhouette(const Image& img) {
  Silhouette s;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, y);
      if (p[0] < 40 && p[1] < 40 && p[2] > 200) continue;  // the blue backdrop
      ++s.pixels;
      s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x);
      s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
    }
  return s;
}

enum class Pose { Perched, KnockedOut, Flying };

const Vec3 AT(0, 1.2, 0);

class BirdPicture : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    auto* sky = tree.root()->emplace_child<WorldEnvironment>("Backdrop");
    sky->sky.sky_top = sky->sky.sky_horizon = sky->sky.ground_bottom = sky->sky.ground_horizon = {0, 0, 1, 1};
    // Lit from over the camera's shoulder.
    tree.root()->emplace_child<DirectionalLight3D>("Sun")->set_basis(
        basis_from_axis_angle(Vec3(0, 1, 0), PI) * basis_from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-40.0)));
    add_camera(AT + Vec3(0, 0, -0.25), AT);
  }
  // A fresh bird after `frames` frames in `pose`, seen from 0.25 m in front of its face.
  Silhouette shot(Pose pose, int frames) {
    if (Node* old = tree.root()->find_child("Bird")) tree.root()->remove_child(old);
    auto* bird = tree.root()->emplace_child<Bird>(nullptr, "Bird");
    bird->set_position(AT);
    BirdVisuals* looks = attach_bird_visuals(*bird);
    EXPECT_TRUE(looks->uses_model());
    bird->perched = pose == Pose::Perched;
    bird->ko = pose == Pose::KnockedOut;
    if (pose == Pose::Flying) bird->set_velocity(Vec3(0, 0, -4));
    for (int i = 0; i < frames; ++i) tree.step();
    return silhouette(draw());
  }
};

TEST_F(BirdPicture, FoldedWingsStayWithinThePerchedOutline) {
  const Silhouette perched = shot(Pose::Perched, 60);
  // Rolled onto its side (a second is past the roll's 0.39 s): the outline turns, its size
  // must not grow by more than a little.
  const Silhouette ko = shot(Pose::KnockedOut, 60);
  ASSERT_GT(perched.pixels, 200);
  EXPECT_LE(ko.extent(), perched.extent() * 1.05) << ko.width() << "x" << ko.height();
  EXPECT_LE(ko.pixels, perched.pixels * 1.05);
}

TEST_F(BirdPicture, BeatingWingsSweepFromHighAboveTheHeadToBesideTheBody) {
  const Silhouette perched = shot(Pose::Perched, 60);
  // At 4 m/s and full energy the wings beat 14 times a second: after one frame the beat is
  // near its top, after three near its bottom.
  const Silhouette up = shot(Pose::Flying, 1);
  const Silhouette down = shot(Pose::Flying, 3);
  EXPECT_LT(up.y0, perched.y0 - perched.height() / 4);
  EXPECT_GT(up.width(), perched.width() * 2);
  EXPECT_GT(down.y0, up.y0 + perched.height() / 4);
  EXPECT_GE(down.y0, perched.y0 - 2);  // nothing above the head any more
}

}  // namespace
}  // namespace flink::test
