/*
 * Bakes a fixed set of glyphs from a TrueType font into one bitmap and lays out text as quads that
 * point into it. Loading reads the file, packs the glyphs and fills the shared Impl; text calls
 * then decode UTF-8, break it into lines and place the glyphs. Metrics are kept in pixels at the
 * bake size and scaled by font_size / BAKE_PX at the end. Measuring and layout use the same line
 * breaker, so their sizes agree.
 */
#include "render/font_atlas.h"

#include "core/log.h"
#include "core/platform.h"

#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace flink {
namespace {

// Latin text, dashes, quotes and bullets, the menu's angle quotes, arrows and check marks.
struct Range {
  // Both ends are included: 0x20 to 0x7E is 95 characters.
  uint32_t first, last;
};
constexpr Range RANGES[] = {{0x20, 0x7E},     {0xA0, 0xFF},     {0x2010, 0x2027}, {0x2030, 0x203A},
                            {0x2190, 0x2199}, {0x2713, 0x2717}, {0x25B2, 0x25BC}, {0xFFFD, 0xFFFD}};

}  // namespace

// Never fails: a bad lead byte, a sequence cut off by the end of the string or a wrong
// continuation byte yields U+FFFD. For example, C3 A9 takes 3 from the lead byte and 0x29 from the
// next, and (3 << 6) | 0x29 is 0xE9.
std::vector<uint32_t> decode_utf8(const std::string& s) {
  std::vector<uint32_t> out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > n) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d >> 6) != 2) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips only the lead byte, so a valid character right after a broken sequence is still
      // decoded.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

struct FontAtlas::Impl {
  // `info` keeps a pointer into these bytes, so they must live, unmoved and unchanged, as long as
  // it is used.
  std::string data;
  stbtt_fontinfo info{};
  float scale = 1.0f;  // font units to bake pixels
  float ascent = 0, descent = 0, gap = 0;  // bake pixels
  std::unordered_map<uint32_t, stbtt_packedchar> glyphs;
  // Filled on demand, even from the atlas's const methods, which reach it through the `_impl`
  // pointer; a const call is therefore not free of writes.
  std::unordered_map<uint64_t, float> kern_cache;

  // Characters that were not baked fall back to '?'; the result is null only if that is missing
  // too.
  const stbtt_packedchar* glyph(uint32_t cp) const {
    auto it = glyphs.find(cp);
    if (it != glyphs.end()) return &it->second;
    it = glyphs.find('?');
    return it != glyphs.end() ? &it->second : nullptr;
  }
  float kern(uint32_t a, uint32_t b) {
    // The pair is packed with the left character in the high half, as order matters: "AV" becomes
    // 0x0000004100000056.
    uint64_t key = (static_cast<uint64_t>(a) << 32) | b;
    auto it = kern_cache.find(key);
    if (it != kern_cache.end()) return it->second;
    float k = static_cast<float>(stbtt_GetCodepointKernAdvance(&info, static_cast<int>(a), static_cast<int>(b))) * scale;
    kern_cache.emplace(key, k);
    return k;
  }
};

FontAtlas::~FontAtlas() = default;

std::unique_ptr<FontAtlas> FontAtlas::load_default() {
  const std::string candidates[] = {app_path("fonts/DejaVuSans.ttf"), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  for (const std::string& c : candidates)
    if (file_exists(c)) return load(c);
  log_line("[render] no font found (install fonts-dejavu-core); labels are not drawn");
  return nullptr;
}

std::unique_ptr<FontAtlas> FontAtlas::load(const std::string& path) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes || bytes->empty()) {
    log_line(strfmt("[render] cannot read font %s", path.c_str()));
    return nullptr;
  }
  std::unique_ptr<FontAtlas> f(new FontAtlas());
  f->_impl = std::make_unique<Impl>();
  Impl& im = *f->_impl;
  im.data = std::move(*bytes);
  // Taken after the move into `im.data`, because moving a string can change where its bytes lie.
  const auto* data = reinterpret_cast<const unsigned char*>(im.data.data());
  int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || !stbtt_InitFont(&im.info, data, offset)) {
    log_line(strfmt("[render] %s is not a usable TrueType font", path.c_str()));
    return nullptr;
  }
  im.scale = stbtt_ScaleForPixelHeight(&im.info, BAKE_PX);
  int asc, desc, gap;
  stbtt_GetFontVMetrics(&im.info, &asc, &desc, &gap);
  im.ascent = static_cast<float>(asc) * im.scale;
  im.descent = static_cast<float>(desc) * im.scale;
  im.gap = static_cast<float>(gap) * im.scale;

  std::vector<stbtt_pack_range> ranges;
  std::vector<std::vector<stbtt_packedchar>> chars;
  for (const Range& r : RANGES) chars.emplace_back(r.last - r.first + 1);
  for (size_t i = 0; i < std::size(RANGES); ++i) {
    stbtt_pack_range pr{};
    pr.font_size = BAKE_PX;
    pr.first_unicode_codepoint_in_range = static_cast<int>(RANGES[i].first);
    pr.num_chars = static_cast<int>(chars[i].size());
    // The packer writes its results straight into `chars`, so those vectors must not be resized
    // before packing ends.
    pr.chardata_for_range = chars[i].data();
    ranges.push_back(pr);
  }
  // Grow the atlas until every glyph fits.
  for (int h : {1024, 2048, 4096}) {
    f->_width = 2048;
    f->_height = h;
    // Each attempt starts from a blank bitmap of the new height, since the previous one may hold
    // part of the glyphs.
    f->_pixels.assign(static_cast<size_t>(f->_width) * h, 0);
    stbtt_pack_context pc;
    if (!stbtt_PackBegin(&pc, f->_pixels.data(), f->_width, h, 0, PADDING, nullptr)) continue;
    stbtt_PackSetOversampling(&pc, 1, 1);
    int ok = stbtt_PackFontRanges(&pc, data, 0, ranges.data(), static_cast<int>(ranges.size()));
    stbtt_PackEnd(&pc);
    if (ok) break;
    if (h == 4096) {
      log_line("[render] font atlas overflow; some glyphs are missing");
    }
  }
  for (size_t i = 0; i < std::size(RANGES); ++i) {
    for (size_t k = 0; k < chars[i].size(); ++k) {
      uint32_t cp = RANGES[i].first + static_cast<uint32_t>(k);
      // Characters the font lacks are left out, so that `glyph` answers with '?' for them. The two
      // spaces are kept regardless, because their advance is needed.
      if (cp != ' ' && cp != 0xA0 && stbtt_FindGlyphIndex(&im.info, static_cast<int>(cp)) == 0) continue;
      im.glyphs.emplace(cp, chars[i][k]);
    }
  }
  return f;
}

bool FontAtlas::has_glyph(uint32_t cp) const { return _impl->glyphs.count(cp) != 0; }

double FontAtlas::line_height(double font_size) const {
  // The font's descent is normally negative, so subtracting it adds height: ascent 30, descent -8
  // and gap 2 make 40 bake pixels.
  return (_impl->ascent - _impl->descent + _impl->gap) * font_size / BAKE_PX;
}

namespace {

struct Line {
  std::vector<uint32_t> cps;
  double width = 0.0;  // bake pixels
};

}  // namespace

// Splits into lines (and wraps them) with widths in bake pixels.
static std::vector<Line> break_lines(FontAtlas::Impl& im, const std::string& text, double wrap_bake) {
  std::vector<uint32_t> cps = decode_utf8(text);
  auto advance = [&](uint32_t prev, uint32_t cp) {
    const stbtt_packedchar* g = im.glyph(cp);
    double a = g ? g->xadvance : 0.0;
    // A `prev` of 0 means the start of a line, where there is nothing to kern against.
    if (prev) a += im.kern(prev, cp);
    return a;
  };
  auto width_of = [&](const std::vector<uint32_t>& v) {
    double w = 0;
    for (size_t i = 0; i < v.size(); ++i) w += advance(i ? v[i - 1] : 0, v[i]);
    return w;
  };
  std::vector<Line> lines;
  std::vector<uint32_t> cur;
  // Trailing spaces are dropped only when wrapping; unwrapped text keeps them in its width.
  auto flush = [&]() {
    while (!cur.empty() && cur.back() == ' ' && wrap_bake > 0) cur.pop_back();
    lines.push_back({cur, width_of(cur)});
    cur.clear();
  };
  // Runs one step past the end so that the last line is flushed as well. Empty text therefore
  // gives one empty line, and "a\n" gives two.
  for (size_t i = 0; i <= cps.size(); ++i) {
    if (i == cps.size() || cps[i] == '\n') {
      flush();
      continue;
    }
    if (cps[i] == '\r') continue;
    cur.push_back(cps[i]);
    // Needing more than one character guarantees that each line takes at least one, however narrow
    // the wrap width.
    if (wrap_bake > 0 && cur.size() > 1 && width_of(cur) > wrap_bake) {
      // Break at the last space; a single long word breaks where it overflows.
      auto sp = std::find(cur.rbegin(), cur.rend(), ' ');
      std::vector<uint32_t> rest;
      if (sp != cur.rend()) {
        // Turns the reverse iterator into a forward index. For "ab cd" it is 2: "ab" stays, "cd"
        // starts the next line and the space itself is dropped.
        size_t at = static_cast<size_t>(cur.rend() - sp) - 1;
        rest.assign(cur.begin() + static_cast<long>(at) + 1, cur.end());
        cur.resize(at);
      } else {
        rest.push_back(cur.back());
        cur.pop_back();
      }
      flush();
      cur = rest;
    }
  }
  return lines;
}

void FontAtlas::measure(const std::string& text, double font_size, double wrap_width, double* w, double* h) const {
  double s = font_size / BAKE_PX;
  // The wrap width goes to bake pixels to match the glyph advances: 100 at half the bake size
  // becomes 200. Zero or less turns wrapping off.
  std::vector<Line> lines = break_lines(*_impl, text, wrap_width > 0 ? wrap_width / s : 0.0);
  double mw = 0;
  for (const Line& l : lines) mw = std::max(mw, l.width);
  if (w) *w = mw * s;
  if (h) *h = static_cast<double>(lines.size()) * line_height(font_size);
}

std::vector<GlyphQuad> FontAtlas::layout(const std::string& text, double font_size, HAlign align, double wrap_width,
                                         float expand) const {
  std::vector<GlyphQuad> out;
  Impl& im = *_impl;
  double s = font_size / BAKE_PX;
  std::vector<Line> lines = break_lines(im, text, wrap_width > 0 ? wrap_width / s : 0.0);
  double block_w = 0;
  for (const Line& l : lines) block_w = std::max(block_w, l.width);
  double lh = im.ascent - im.descent + im.gap;
  double block_h = lh * static_cast<double>(lines.size());
  float e = std::clamp(expand, 0.0f, static_cast<float>(PADDING / 2));  // never into a neighbour's half
  float iw = 1.0f / static_cast<float>(_width), ih = 1.0f / static_cast<float>(_height);
  // The block is centred on the origin with y pointing up. With ascent 30, line height 40 and two
  // lines, the top is at 40 and the baselines are at 10 and -30.
  double baseline = block_h / 2 - im.ascent;
  for (const Line& l : lines) {
    // Lines are aligned within the widest one. For a block of 100 and a line of 60, x starts at
    // -50 for left, -10 for right and -30 for centre.
    double x = align == HAlign::Left ? -block_w / 2 : align == HAlign::Right ? block_w / 2 - l.width : -l.width / 2;
    for (size_t i = 0; i < l.cps.size(); ++i) {
      uint32_t cp = l.cps[i];
      const stbtt_packedchar* g = im.glyph(cp);
      if (!g) continue;
      // Kerning is added as in break_lines, so that the drawn line matches the width used for
      // alignment.
      if (i) x += im.kern(l.cps[i - 1], cp);
      if (g->x1 > g->x0 && g->y1 > g->y0 && cp != ' ') {
        GlyphQuad q;
        q.x0 = static_cast<float>((x + g->xoff - e) * s);
        q.x1 = static_cast<float>((x + g->xoff2 + e) * s);
        // The baked offsets grow downwards while the quad's y grows upwards, so the signs flip and
        // the glyph's lower edge, yoff2, gives y0. `v0` takes the lower texel row to match.
        // Position and texture edges both widen by `e`, which keeps the glyph's scale.
        q.y0 = static_cast<float>((baseline - g->yoff2 - e) * s);
        q.y1 = static_cast<float>((baseline - g->yoff + e) * s);
        q.u0 = (g->x0 - e) * iw;
        q.u1 = (g->x1 + e) * iw;
        q.v0 = (g->y1 + e) * ih;
        q.v1 = (g->y0 - e) * ih;
        out.push_back(q);
      }
      // Spaces and other empty glyphs make no quad but still move the pen.
      x += g->xadvance;
    }
    baseline -= lh;
  }
  return out;
}

}  // namespace flink
