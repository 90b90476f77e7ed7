/*
 * Draws screen overlays (text, panels, rectangles and labels pinned to world points) over the
 * frame in one batch. Each draw sorts the overlays by layer, has measure() and place() turn items
 * into pixel boxes, lifts overlapping world labels apart, and then appends coloured quads to a
 * single vertex list. Solid fills and glyphs share one shader and one draw call, so the order in
 * the list is what decides which covers which. The box functions need no GL and use the same font
 * metrics as the drawing, so their boxes match what appears on screen.
 */
#include "render/overlay_pass.h"

#include "core/log.h"
#include "render/font_atlas.h"
#include "render/gl_program.h"
#include "render/gpu_mesh.h"

#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// Positions arrive in pixels from the top left with y down and are mapped to clip space: on an 800
// wide screen x = 200 becomes -0.5, and y = 0 becomes 1, the top edge. The attribute locations
// must agree with ATTR_POSITION, ATTR_UV and ATTR_COLOR.
const char* VERTEX_SRC = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = vec4(a_position.x / u_screen.x * 2.0 - 1.0, 1.0 - a_position.y / u_screen.y * 2.0, 0.0, 1.0);
}
)";

// A negative u marks a solid rectangle; otherwise the atlas gives the glyph's coverage.
const char* FRAGMENT_SRC = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_atlas;
out vec4 frag_color;
void main() {
  float cov = v_uv.x < 0.0 ? 1.0 : texture(u_atlas, v_uv).r;
  float a = cov * v_color.a;
  if (a < 0.004) discard;
  frag_color = vec4(v_color.rgb, a);
}
)";

// Sizes are in pixels without padding, which place() adds. left_h is filled only when there is a
// second column; text_h is then the taller of the two.
struct Block {
  double text_w = 0, text_h = 0;  // the text itself, pixels
  double block_w = 0;              // with the second column and the minimum width
  double right_w = 0, right_h = 0;  // the second column
  double left_h = 0;                // the text's own height
  double font_px = 0;
};

// Without a font the text measures zero, and only the minimum width can give the block a size.
Block measure(const OverlayItem& it, const FontAtlas* font, double scale) {
  Block b;
  b.font_px = std::max(1.0, it.font_units * scale);
  if (it.kind == OverlayItem::Kind::Rect) {
    b.text_w = b.block_w = it.size.x * scale;
    b.text_h = it.size.y * scale;
    return b;
  }
  if (font && !it.text.empty()) font->measure(it.text, b.font_px, 0.0, &b.text_w, &b.text_h);
  double inner = b.text_w;
  if (font && !it.right_text.empty()) {
    b.left_h = b.text_h;
    font->measure(it.right_text, b.font_px, 0.0, &b.right_w, &b.right_h);
    b.text_h = std::max(b.text_h, b.right_h);
    // The columns are kept two font sizes apart: at 16 pixels, texts 100 and 40 wide need 100 + 40
    // + 32 = 172.
    inner += b.right_w + 2 * b.font_px;
  }
  b.block_w = std::max(inner, it.min_width * scale);
  return b;
}

// Turns a measured block into a padded box, placed either at a projected world point or by screen
// anchor and pivot.
OverlayBox place(const OverlayItem& it, const Block& b, int width, int height, double scale,
                 const glm::mat4& view_proj) {
  OverlayBox box;
  const double pad = it.kind == OverlayItem::Kind::Text ? it.padding * scale : 0.0;
  box.w = b.block_w + 2 * pad;
  box.h = b.text_h + 2 * pad;
  double px, py;
  if (it.world) {
    const glm::vec4 c = view_proj * glm::vec4(static_cast<float>(it.world->x), static_cast<float>(it.world->y),
                                              static_cast<float>(it.world->z), 1.0f);
    // A point behind the camera or almost level with it has no usable projection, so the function
    // leaves before marking the box shown.
    if (c.w <= 1e-4f) return box;
    // The box is centred above the projected point with its bottom edge on it, before the offset.
    // Clip y points up and pixel y down, hence the reversed sign in the next line.
    px = (c.x / c.w * 0.5 + 0.5) * width + it.offset.x * scale - box.w / 2;
    py = (0.5 - c.y / c.w * 0.5) * height + it.offset.y * scale - box.h;
  } else {
    // Anchors of -1, 0 and 1 become 0, 0.5 and 1 of the screen. The pivot picks the point of the
    // box that lands there: with both at 1, a 100 wide box on an 800 wide screen starts at 800 -
    // 100 = 700.
    const double fx = (it.anchor_x + 1) / 2.0, fy = (it.anchor_y + 1) / 2.0;
    const int pvx = it.pivot_x == OverlayItem::AS_ANCHOR ? it.anchor_x : it.pivot_x;
    const int pvy = it.pivot_y == OverlayItem::AS_ANCHOR ? it.anchor_y : it.pivot_y;
    px = fx * width + it.offset.x * scale - (pvx + 1) / 2.0 * box.w;
    py = fy * height + it.offset.y * scale - (pvy + 1) / 2.0 * box.h;
  }
  // Whole pixels keep the letters' stems sharp.
  box.x = std::round(px);
  box.y = std::round(py);
  box.shown = true;
  return box;
}

void push_quad(std::vector<float>& v, double x0, double y0, double x1, double y1, float u0, float v0, float u1,
               float v1, const Color& c) {
  const float X0 = static_cast<float>(x0), Y0 = static_cast<float>(y0), X1 = static_cast<float>(x1),
              Y1 = static_cast<float>(y1);
  // Two triangles, six vertices of eight floats each: position, uv, colour. The stride in build()
  // and the division in draw() rely on this layout.
  const float corners[6][4] = {{X0, Y0, u0, v0}, {X1, Y0, u1, v0}, {X1, Y1, u1, v1},
                               {X0, Y0, u0, v0}, {X1, Y1, u1, v1}, {X0, Y1, u0, v1}};
  for (const auto& k : corners) v.insert(v.end(), {k[0], k[1], k[2], k[3], c.r, c.g, c.b, c.a});
}

void push_rect(std::vector<float>& v, double x, double y, double w, double h, const Color& c) {
  if (c.a <= 0.0f || w <= 0 || h <= 0) return;
  // The negative u tells the fragment shader to fill solidly instead of sampling the atlas.
  push_quad(v, x, y, x + w, y + h, -1.0f, -1.0f, -1.0f, -1.0f, c);
}

}  // namespace

OverlayBox overlay_box(const OverlayItem& item, const FontAtlas* font, int width, int height,
                       const glm::mat4& view_proj) {
  const double scale = ScreenOverlay::scale_for(height);
  return place(item, measure(item, font, scale), width, height, scale, view_proj);
}

// Boxes come back in item order, one per item, so callers can pair them by index. Only shown world
// items are moved; anchored ones neither move nor push others.
std::vector<OverlayBox> overlay_boxes(const std::vector<OverlayItem>& items, const FontAtlas* font, int width,
                                      int height, const glm::mat4& view_proj) {
  std::vector<OverlayBox> boxes;
  boxes.reserve(items.size());
  for (const OverlayItem& it : items) boxes.push_back(overlay_box(it, font, width, height, view_proj));
  const double gap = std::round(2.0 * ScreenOverlay::scale_for(height));
  auto overlap = [](const OverlayBox& a, const OverlayBox& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  // From the last (nearest) back: each lifted box is settled before the ones listed before it.
  for (size_t i = items.size(); i-- > 0;) {
    if (!items[i].world || !boxes[i].shown) continue;
    // Each lift clears one settled box; there are no more lifts than settled boxes.
    for (size_t tries = items.size(); tries-- > 0;) {
      bool moved = false;
      for (size_t j = i + 1; j < items.size(); ++j) {
        if (!items[j].world || !boxes[j].shown || !overlap(boxes[i], boxes[j])) continue;
        // Lifting goes straight up. A box at y = 100, 20 high, that overlaps one at y = 90 moves
        // to 90 - 20 - 2 = 68 with a gap of 2.
        boxes[i].y = boxes[j].y - boxes[i].h - gap;
        moved = true;
      }
      // A lift can land on a box that was already passed in this scan, so scanning repeats until a
      // full pass moves nothing.
      if (!moved) break;
    }
  }
  return boxes;
}

// Owns the GL objects and the font, so it must be created and destroyed with the context current.
struct OverlayPass::Impl {
  std::unique_ptr<FontAtlas> font;
  GLuint atlas = 0, vao = 0, vbo = 0;
  GlProgram program;
  bool ok = false;

  void build() {
    std::string err;
    if (!program.build(VERTEX_SRC, FRAGMENT_SRC, &err)) {
      log_line("[render] overlay shader does not build: " + err);
      // ok stays false, which turns every later draw() into a no-op.
      return;
    }
    font = FontAtlas::load_default();
    // The font is optional: without it the atlas stays 0, text is skipped, and panels and
    // rectangles are still drawn.
    if (font) {
      glGenTextures(1, &atlas);
      glBindTexture(GL_TEXTURE_2D, atlas);
      // Rows hold one byte per pixel without padding; the default alignment of 4 would misread
      // widths that are not multiples of four.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, font->width(), font->height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                   font->pixels().data());
      glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const GLsizei stride = 8 * sizeof(float);
    glEnableVertexAttribArray(ATTR_POSITION);
    glVertexAttribPointer(ATTR_POSITION, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(ATTR_UV);
    glVertexAttribPointer(ATTR_UV, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(ATTR_COLOR);
    glVertexAttribPointer(ATTR_COLOR, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
    glBindVertexArray(0);
    ok = true;
  }

  // Appends the item's quads back to front: panel, highlight bar, then glyphs. The block is
  // measured again because the box carries only outer sizes, and it must use the same scale as the
  // placement did.
  void add_item(std::vector<float>& v, const OverlayItem& it, const OverlayBox& box, int height) const {
    const double scale = ScreenOverlay::scale_for(height);
    const Block b = measure(it, font.get(), scale);
    if (!box.shown) return;
    if (it.kind == OverlayItem::Kind::Rect) {
      push_rect(v, box.x, box.y, box.w, box.h, it.color);
      return;
    }
    push_rect(v, box.x, box.y, box.w, box.h, it.panel);
    if (!font || it.text.empty()) return;
    const double pad = it.padding * scale;
    const double lh = font->line_height(b.font_px);
    if (it.highlight_line >= 0)
      push_rect(v, box.x, std::round(box.y + pad + it.highlight_line * lh), box.w, std::round(lh), it.highlight);
    // The laid-out block is centred on its origin with y up; a wider block moves the text to
    // the side it is aligned to.
    // Each column's lines start at the top, whatever the other column's length.
    double cy = box.y + pad + b.text_h / 2;
    if (!it.right_text.empty()) {
      const double rx = box.x + box.w - pad - b.right_w / 2;
      const double ry = box.y + pad + b.right_h / 2;
      // Glyph quads have y up, so y1 becomes the upper screen edge and v1 has to travel with it,
      // or letters would be upside down.
      for (const GlyphQuad& q : font->layout(it.right_text, b.font_px, HAlign::Right, 0.0, 1.0f))
        push_quad(v, rx + q.x0, ry - q.y1, rx + q.x1, ry - q.y0, q.u0, q.v1, q.u1, q.v0, it.right_color);
      // text_h may be the other column's height, so the left text is centred on its own height to
      // keep its first line at the top.
      cy = box.y + pad + b.left_h / 2;
    }
    double cx = box.x + box.w / 2;
    // Half the unused width: a 120 wide text in a 200 wide block has 40, and moving the centre by
    // that much puts the text flush with the block's side.
    const double spare = (b.block_w - b.text_w) / 2;
    if (it.align == HAlign::Left) cx -= spare;
    if (it.align == HAlign::Right) cx += spare;
    for (const GlyphQuad& q : font->layout(it.text, b.font_px, it.align, 0.0, 1.0f))
      push_quad(v, cx + q.x0, cy - q.y1, cx + q.x1, cy - q.y0, q.u0, q.v1, q.u1, q.v0, it.color);
  }

  void draw(const std::vector<const ScreenOverlay*>& overlays, int width, int height, const glm::mat4& vp) {
    if (!ok || overlays.empty()) return;
    // Sorting a copy leaves the caller's list alone. Higher layers come later and so cover lower
    // ones, while equal layers keep the order they were given in.
    std::vector<const ScreenOverlay*> sorted = overlays;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ScreenOverlay* a, const ScreenOverlay* b) { return a->layer < b->layer; });
    std::vector<float> v;
    for (const ScreenOverlay* o : sorted) {
      const std::vector<OverlayBox> boxes = overlay_boxes(o->items, font.get(), width, height, vp);
      for (size_t i = 0; i < o->items.size(); ++i) add_item(v, o->items[i], boxes[i], height);
    }
    if (v.empty()) return;
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // Alpha has its own factors so that an opaque target stays opaque: a + 1 * (1 - a) = 1.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program.id());
    if (GLint l = program.uniform("u_screen"); l >= 0)
      glUniform2f(l, static_cast<float>(width), static_cast<float>(height));
    if (GLint l = program.uniform("u_atlas"); l >= 0) glUniform1i(l, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, atlas);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // The whole list is sent afresh on each draw, so nothing carries over from the previous frame.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size() / 8));
    glBindVertexArray(0);
    // Depth writes are turned back on because glClear obeys the depth mask. Blending, the depth
    // test, culling and the bound program stay as set above, so later drawing must set its own.
    glDepthMask(GL_TRUE);
  }

  ~Impl() {
    if (atlas) glDeleteTextures(1, &atlas);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
  }
};

// Shaders and buffers are made right here, so a GL context has to be current at construction.
OverlayPass::OverlayPass() : _impl(std::make_unique<Impl>()) { _impl->build(); }
OverlayPass::~OverlayPass() = default;

void OverlayPass::draw(const std::vector<const ScreenOverlay*>& overlays, int width, int height,
                       const glm::mat4& view_proj) {
  _impl->draw(overlays, width, height, view_proj);
}

}  // namespace flink
