// Measuring text in a picture as a player sees it: the capital height of a line in pixels
// and the contrast of its letters against the panel behind them.
#pragma once

#include "engine/mesh.h"
#include "render/overlay_pass.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace flink::test {

// Relative luminance of an sRGB pixel (0..1).
inline double luminance(const uint8_t* p) {
  auto lin = [](uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
}

inline double contrast_ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

struct GlyphRun {
  int x0 = 0, x1 = 0, top = 0, bottom = 0;  // inclusive pixels
};

struct TextMeasure {
  double panel_lum = 0.0;  // the most common luminance of the region: the panel
  double text_lum = 0.0;   // the brightest letters
  std::vector<GlyphRun> glyphs;  // letters left to right (columns of text pixels)
  double contrast() const { return contrast_ratio(text_lum, panel_lum); }
};

// Light text on a dark panel within the rectangle: pixels well above the panel's luminance
// are letters.
inline TextMeasure measure_text(const Image& img, int x0, int y0, int x1, int y1) {
  x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(img.width, x1), y1 = std::min(img.height, y1);
  TextMeasure m;
  std::map<int, int> histogram;  // luminance in 1/200 steps
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double l = luminance(img.pixel(x, y));
      ++histogram[static_cast<int>(l * 200)];
      m.text_lum = std::max(m.text_lum, l);
    }
  int best = 0;
  for (auto [bin, n] : histogram)
    if (n > best) best = n, m.panel_lum = bin / 200.0;
  const double cut = (m.panel_lum + m.text_lum) / 2;
  GlyphRun run;
  bool in = false;
  for (int x = x0; x < x1; ++x) {
    int top = -1, bottom = -1;
    for (int y = y0; y < y1; ++y)
      if (luminance(img.pixel(x, y)) > cut) {
        if (top < 0) top = y;
        bottom = y;
      }
    if (top >= 0) {
      if (!in) run = GlyphRun{x, x, top, bottom};
      run.x1 = x;
      run.top = std::min(run.top, top);
      run.bottom = std::max(run.bottom, bottom);
      in = true;
    } else if (in) {
      m.glyphs.push_back(run);
      in = false;
    }
  }
  if (in) m.glyphs.push_back(run);
  return m;
}

inline int height_of(const GlyphRun& g) { return g.bottom - g.top + 1; }

}  // namespace flink::test
