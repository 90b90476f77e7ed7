/*
 * Stamps randomly placed, turned and tinted ellipses into a transparent image, later ones
 * overwriting earlier ones. Changing the number or order of the random draws changes the picture
 * for every seed.
 */
#include "world/tree_leaf_texture.h"

#include "core/rng.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {
uint8_t channel(double v) { return static_cast<uint8_t>(std::lround(clampd(v, 0.0, 1.0) * 255.0)); }
}  // namespace

Image make_leaf_cluster_texture(int64_t seed) {
  constexpr int N = LEAF_TEXTURE_SIZE;
  Image img(N, N);  // all zero: fully transparent
  Rng rng(static_cast<uint64_t>(seed));
  for (int e = 0; e < LEAF_TEXTURE_ELLIPSES; ++e) {
    const double cx = rng.randf_range(14.0, 114.0);
    const double cy = rng.randf_range(14.0, 114.0);
    const double rx = rng.randf_range(7.0, 15.0);
    const double ry = rng.randf_range(4.0, 9.0);
    const double r = rng.randf_range(0.0, PI);
    const double g = rng.randf_range(0.3, 0.55);
    // One brightness drives all three channels: g = 0.4 gives 46, 102 and 31.
    const uint8_t rgba[4] = {channel(0.45 * g), channel(g), channel(0.3 * g), 255};
    const double c = std::cos(r), s = std::sin(r);
    // The 16 pixel reach covers the largest half-axis, 15, at any angle, and is clipped to the
    // image.
    const int y0 = static_cast<int>(std::max(0.0, cy - 16.0)), y1 = static_cast<int>(std::min(double(N), cy + 16.0));
    const int x0 = static_cast<int>(std::max(0.0, cx - 16.0)), x1 = static_cast<int>(std::min(double(N), cx + 16.0));
    for (int py = y0; py < y1; ++py) {
      for (int px = x0; px < x1; ++px) {
        const double dx = px - cx, dy = py - cy;
        // Turns the pixel offset into the ellipse's own axes, scaled so that its edge lies at
        // length 1.
        const double lx = (dx * c + dy * s) / rx;
        const double ly = (-dx * s + dy * c) / ry;
        if (lx * lx + ly * ly <= 1.0) std::copy(rgba, rgba + 4, img.pixel(px, py));
      }
    }
  }
  return img;
}

}  // namespace flink
