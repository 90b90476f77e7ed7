// A glyph atlas baked from a TrueType font (one channel of coverage), and text layout into
// glyph quads. CPU-side: the renderer uploads `pixels` as a GL_R8 texture.
#pragma once

#include "engine/visual_nodes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flink {

// One glyph's rectangle in text pixels (x right, y up; the text block is centred on the
// origin) and its place in the atlas (0..1, v down).
struct GlyphQuad {
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
};

// Codepoints of UTF-8 text; malformed bytes become U+FFFD.
std::vector<uint32_t> decode_utf8(const std::string& s);

class FontAtlas {
 public:
  static constexpr float BAKE_PX = 64.0f;  // glyph height the atlas is rendered at
  static constexpr int PADDING = 16;       // atlas texels around each glyph, room for outlines

  // The font at `path`, or nullptr (after one "[render] ..." line) when it cannot be read.
  static std::unique_ptr<FontAtlas> load(const std::string& path);
  // fonts/DejaVuSans.ttf of the application folder, else the system's DejaVu Sans.
  static std::unique_ptr<FontAtlas> load_default();
  ~FontAtlas();

  int width() const { return _width; }
  int height() const { return _height; }
  const std::vector<uint8_t>& pixels() const { return _pixels; }
  bool has_glyph(uint32_t codepoint) const;
  // Distance between baselines, in text pixels, at `font_size`.
  double line_height(double font_size) const;

  // Lays out `text` at `font_size` text pixels: lines split at "\n" and, when `wrap_width` > 0,
  // word-wrapped to that width; each line placed in the block by `align`. Every quad grows by
  // `expand` atlas texels (at most PADDING / 2) so an outline drawn around a glyph fits.
  std::vector<GlyphQuad> layout(const std::string& text, double font_size, HAlign align, double wrap_width = 0.0,
                                float expand = 0.0f) const;
  // Width and height of the laid-out block, in text pixels.
  void measure(const std::string& text, double font_size, double wrap_width, double* w, double* h) const;

  struct Impl;  // glyph tables; opaque outside font_atlas.cpp

 private:
  FontAtlas() = default;
  std::unique_ptr<Impl> _impl;
  int _width = 0, _height = 0;
  std::vector<uint8_t> _pixels;
};

}  // namespace flink
