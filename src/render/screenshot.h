// Off-screen pictures of a scene tree: a hidden GL context, a few frames, the pixels.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"
#include "render/renderer.h"

#include <optional>
#include <string>

namespace flink {

class SceneTree;

struct ScreenshotOptions {
  int width = 1280;
  int height = 720;
  int frames = 5;  // ticks and frames stepped before the picture is taken (static batches settle)
  std::optional<Vec3> camera;  // when set, a camera here replaces the scene's own
  Vec3 look{0.0, 1.0, 0.0};
};

// Steps `tree` and renders it off-screen. An empty image (after one "[render] ..." line) when
// no GL context can be made. `stats`, when given, receives the last frame's counts.
Image render_screenshot(SceneTree& tree, const ScreenshotOptions& options, RenderStats* stats = nullptr);

// Writes RGB PNG; false (after one "[render] ..." line) on failure.
bool write_png(const Image& image, const std::string& path);

}  // namespace flink
