// Draws the scene's screen overlays (panels, rectangles, text) over a finished desktop view,
// in window pixels. Text comes from its own copy of the default font's atlas.
#pragma once

#include "engine/screen_overlay.h"

#include <glm/mat4x4.hpp>

#include <memory>
#include <vector>

namespace flink {

class FontAtlas;

// Where an overlay item lands on a view, in pixels (y down): its outer box, panel included.
struct OverlayBox {
  double x = 0, y = 0, w = 0, h = 0;
  bool shown = false;  // false for a world-anchored item behind the eye
};

// The outer box of `item` on a `width` x `height` view; `view_proj` places world anchors.
// Without a font a text block measures nothing (its panel is padding only).
OverlayBox overlay_box(const OverlayItem& item, const FontAtlas* font, int width, int height,
                       const glm::mat4& view_proj);
// The boxes of all of one overlay's `items`, as drawn: world-anchored items (names over birds)
// that would cover a later one in the list are lifted above it, so that a farther bird's name
// (listed first) stays readable over a nearer one's.
std::vector<OverlayBox> overlay_boxes(const std::vector<OverlayItem>& items, const FontAtlas* font, int width,
                                      int height, const glm::mat4& view_proj);

class OverlayPass {
 public:
  // Needs a current GL 3.3 core context.
  OverlayPass();
  ~OverlayPass();
  OverlayPass(const OverlayPass&) = delete;
  OverlayPass& operator=(const OverlayPass&) = delete;

  // Draws into the bound framebuffer; leaves depth testing off and blending on.
  void draw(const std::vector<const ScreenOverlay*>& overlays, int width, int height, const glm::mat4& view_proj);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace flink
