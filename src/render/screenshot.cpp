/*
 * Takes a picture of a scene tree through a hidden window and writes images as PNG.
 * render_screenshot opens the context, optionally puts in its own camera, steps and draws the tree
 * for some frames, then reads back the last one. write_png is independent of GL and needs only the
 * pixels.
 */
#include "render/screenshot.h"

#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "render/game_window.h"

#include <stb/stb_image_write.h>

#include <functional>

namespace flink {
namespace {

void for_each_camera(Node* n, const std::function<void(Camera3D&)>& fn) {
  if (auto* c = dynamic_cast<Camera3D*>(n)) fn(*c);
  for (const auto& ch : n->children()) for_each_camera(ch.get(), fn);
}

}  // namespace

Image render_screenshot(SceneTree& tree, const ScreenshotOptions& opt, RenderStats* stats) {
  int w = std::max(1, opt.width), h = std::max(1, opt.height);
  std::unique_ptr<GameWindow> window = GameWindow::open_hidden(w, h);
  if (!window) return {};
  if (opt.camera) {
    // The renderer picks the first current camera, so the others are switched off. The tree keeps
    // these changes and the added camera afterwards.
    for_each_camera(tree.root(), [](Camera3D& c) { c.current = false; });
    auto* cam = tree.root()->emplace_child<Camera3D>("ScreenshotCamera");
    Vec3 dir = opt.look - *opt.camera;
    // A camera placed exactly at its look point has no direction; it faces -z instead.
    if (glm::length(dir) < 1e-9) dir = Vec3(0, 0, -1);
    cam->set_transform(Transform(basis_looking(dir), *opt.camera));
    cam->current = true;
  }
  Image img;
  {
    // The inner scope destroys the renderer while the window's GL context still exists.
    Renderer renderer;
    if (!renderer.ok()) return {};
    renderer.set_offscreen(true, 4);
    int frames = std::max(1, opt.frames);
    for (int i = 0; i < frames; ++i) {
      tree.step();
      renderer.render(tree, w, h);
    }
    img = renderer.read_pixels();
    if (stats) *stats = renderer.stats();
  }
  return img;
}

bool write_png(const Image& img, const std::string& path) {
  if (img.empty()) {
    log_line("[render] nothing to write to " + path);
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(img.width) * img.height * 3);
  // Copies 4-byte pixels to 3-byte ones, dropping alpha. For 8 input bytes, i takes 0 and 4; at 8
  // the test 11 < 9 ends the loop.
  for (size_t i = 0, j = 0; i + 3 < img.rgba.size() + 1 && j < rgb.size(); i += 4, j += 3) {
    rgb[j] = img.rgba[i];
    rgb[j + 1] = img.rgba[i + 1];
    rgb[j + 2] = img.rgba[i + 2];
  }
  if (!stbi_write_png(path.c_str(), img.width, img.height, 3, rgb.data(), img.width * 3)) {
    log_line("[render] cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace flink
