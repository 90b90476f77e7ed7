// A hidden GL context and a renderer drawing off-screen, for tests that look at pixels.
#pragma once

#include "engine/mesh.h"
#include "engine/primitives.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "render/game_window.h"
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <memory>

namespace flink::test {

constexpr int VIEW_W = 160;
constexpr int VIEW_H = 120;

struct Rgb {
  double r, g, b;
};

// Mean colour of a rectangle of the picture.
inline Rgb mean_rgb(const Image& img, int x0, int y0, int x1, int y1) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = img.pixel(x, y);
      r += p[0], g += p[1], b += p[2];
      ++n;
    }
  return {r / n, g / n, b / n};
}

inline MaterialPtr plain_material(Color c) {
  auto m = std::make_shared<Material>();
  m->albedo = c;
  return m;
}

inline MeshPtr mesh_of(Mesh mesh, const MaterialPtr& m) {
  auto out = std::make_shared<Mesh>(std::move(mesh));
  for (Surface& s : out->surfaces) s.material = m;
  return out;
}

// One hidden window for the whole test process, never closed: closing the last GL context
// unloads the driver, and what it leaks at that point could then not even be named.
inline GameWindow* shared_window() {
  static GameWindow* w = GameWindow::open_hidden(VIEW_W, VIEW_H).release();
  if (w) w->make_current();
  return w;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(shared_window(), nullptr) << "no GL context (SDL_VIDEODRIVER=offscreen needs Mesa)";
    renderer = std::make_unique<Renderer>();
    ASSERT_TRUE(renderer->ok());
    renderer->set_offscreen(true, 1);
  }
  void TearDown() override { renderer.reset(); }
  // A camera at `eye` looking at `at`, made current.
  Camera3D* add_camera(const Vec3& eye, const Vec3& at) {
    auto* cam = tree.root()->emplace_child<Camera3D>("Cam");
    cam->current = true;
    cam->set_transform(Transform(basis_looking(at - eye), eye));
    return cam;
  }
  Image draw(int frames = 1) {
    for (int i = 0; i < frames; ++i) renderer->render(tree, VIEW_W, VIEW_H);
    return renderer->read_pixels();
  }

  SceneTree tree;
  std::unique_ptr<Renderer> renderer;
};

}  // namespace flink::test
