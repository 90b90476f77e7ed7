// Glyph atlas and text layout (CPU only), and the render line of custom shader files.
#include "render/custom_shader.h"
#include "render/font_atlas.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

// The font tests measure glyph quads laid out on the CPU, and the remaining tests cover UTF-8
// decoding and the draw state parsed from a shader's render line. The atlas is loaded once for the
// whole suite and shared read-only through a static pointer, which takes ownership from the loader
// and is deleted at teardown. If loading fails, the assertion in SetUp stops each font test before
// it touches the null pointer.
class FontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { font = FontAtlas::load_default().release(); }
  static void TearDownTestSuite() {
    delete font;
    font = nullptr;
  }
  void SetUp() override { ASSERT_NE(font, nullptr) << "fonts-dejavu-core missing"; }
  static FontAtlas* font;
};
FontAtlas* FontTest::font = nullptr;

TEST_F(FontTest, AtlasHasTheGameSymbols) {
  for (uint32_t cp : {0x203Au, 0x2039u, 0x2195u, 0x2191u, 0x2193u, 0x2014u, 0x00B7u, uint32_t('A'), uint32_t('9')})
    EXPECT_TRUE(font->has_glyph(cp)) << std::hex << cp;
  // One value per pixel: the atlas has a single channel.
  EXPECT_EQ(font->pixels().size(), static_cast<size_t>(font->width()) * font->height());
}

TEST_F(FontTest, LinesStackDownwardAndAlign) {
  std::vector<GlyphQuad> q = font->layout("AB\nA", 32, HAlign::Left);
  ASSERT_EQ(q.size(), 3u);
  // The newline produces no quad, so q[2] is the second line's A. y grows upward, hence the first
  // line's bottom edge is compared with the second's top.
  EXPECT_GT(q[0].y0, q[2].y1 - 1);          // first line above the second
  EXPECT_NEAR(q[0].x0, q[2].x0, 0.5);       // left-aligned lines start together
  // Both lines end in the same letter, so the right edges can be compared without differing side
  // bearings.
  std::vector<GlyphQuad> r = font->layout("BA\nA", 32, HAlign::Right);
  EXPECT_NEAR(r[1].x1, r[2].x1, 0.5);       // right-aligned lines end together
  // The block is centred on the origin.
  double w, h;
  font->measure("AB\nA", 32, 0, &w, &h);
  EXPECT_NEAR(q[0].x0 + w / 2, 0.0, 4.0);
  EXPECT_NEAR(h, 2 * font->line_height(32), 1e-9);
}

TEST_F(FontTest, ScalesWithFontSizeAndExpandsForOutlines) {
  GlyphQuad a = font->layout("H", 16, HAlign::Center)[0];
  GlyphQuad b = font->layout("H", 32, HAlign::Center)[0];
  EXPECT_NEAR((b.y1 - b.y0) / (a.y1 - a.y0), 2.0, 0.05);
  GlyphQuad e = font->layout("H", 32, HAlign::Center, 0, 4.0f)[0];
  EXPECT_GT(e.x1 - e.x0, b.x1 - b.x0);
  // The texture rectangle must grow along with the quad; otherwise the glyph would be stretched
  // instead of gaining room for its outline.
  EXPECT_GT(e.u1 - e.u0, b.u1 - b.u0);
}

TEST_F(FontTest, WrapsAtSpacesToTheWidth) {
  double w1, h1;
  font->measure("one two three four", 32, 0, &w1, &h1);
  double w2, h2;
  // Half the unwrapped width cannot hold the text on one line, so at least two lines must result.
  // A width of 0, as above, means no wrapping.
  font->measure("one two three four", 32, w1 / 2, &w2, &h2);
  EXPECT_LE(w2, w1 / 2 + 1);
  EXPECT_GE(h2, 2 * font->line_height(32) - 1e-9);
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::vector<uint32_t> out;
  };
  // A truncated sequence gives one replacement per byte, and a lead byte followed by plain A does
  // not swallow the A. Some literals are split because a hex escape would otherwise take the
  // following A or B as another digit.
  const Case cases[] = {
      {"A\xc2\xb7", {'A', 0xB7}},
      {"\xe2\x80\x94", {0x2014}},
      {"\xff" "B", {0xFFFD, 'B'}},
      {"\xe2\x80", {0xFFFD, 0xFFFD}},
      {"\xc2" "A", {0xFFFD, 'A'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.in), c.out) << c.in;
}

TEST(CustomShaderFile, RenderLineSetsDrawState) {
  CustomShaderFile f = parse_custom_shader("// render: blend=add depth_test=off cull=none shadow=on\nuniform float x = 1.0;\n");
  EXPECT_TRUE(f.error.empty());
  EXPECT_EQ(f.state.blend, ShaderBlend::Add);
  EXPECT_EQ(f.state.depth_test, false);
  EXPECT_EQ(f.state.cull, CullMode::Disabled);
  EXPECT_EQ(f.state.cast_shadow, true);
  // Settings the line does not mention stay unset, which keeps them distinct from an explicit off.
  EXPECT_FALSE(f.state.depth_write.has_value());
  EXPECT_NE(f.body.find("uniform float x"), std::string::npos);

  CustomShaderFile none = parse_custom_shader("uniform float x;\n");
  EXPECT_FALSE(none.state.blend.has_value());
  EXPECT_TRUE(none.error.empty());

  // An unknown value is reported in the error text and leaves its field unset.
  CustomShaderFile bad = parse_custom_shader("// render: blend=sideways glow=yes\n");
  EXPECT_NE(bad.error.find("blend=sideways"), std::string::npos);
  EXPECT_FALSE(bad.state.blend.has_value());
}

}  // namespace
}  // namespace flink
