// The desktop's screen HUD and menus as a player sees them: drawn off-screen over the local
// game's view at the window's sizes, their letters measured in pixels and against their panels.
#include "render_fixture.h"
#include "screen_text_measure.h"

#include "app/app_context.h"
#include "app/desktop_input.h"
#include "app/game_main.h"
#include "app/lobby_menu.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "engine/screen_overlay.h"
#include "fake_lobby_backend.h"
#include "render/font_atlas.h"

#include <SDL_scancode.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace flink::test {
namespace {

using flink::testing::FakeLobbyBackend;

struct Keys : KeyboardMouse {
  std::set<int> held;
  bool key_held(int k) const override { return held.count(k) > 0; }
  bool key_pressed(int) const override { return false; }
  bool mouse_button_pressed() const override { return false; }
  Vec2 mouse_motion() const override { return Vec2(0.0); }
  bool mouse_captured() const override { return false; }
  void set_mouse_captured(bool) override {}
};

struct Size {
  int w, h;
  int min_capital;  // px, main lines; secondary lines three quarters of it
};

class ScreenUiPicture : public RenderTest, public ::testing::WithParamInterface<Size> {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    font = FontAtlas::load_default();
    ASSERT_TRUE(font);
    ctx.options = parse_args(std::vector<std::string>{"--offline", "--bots", "0"});
    ctx.open_window = [] { return true; };
    tree.set_main_scene_factory([&] { return make_main_scene(ctx); });
    Node* main = tree.load_main_scene();
    rig = main->find_child_as<PlayerRig>("PlayerRig");
    ASSERT_TRUE(rig && !rig->use_xr());
    auto k = std::make_unique<Keys>();
    keys = k.get();
    rig->set_desktop_source(std::make_unique<DesktopInput>(std::move(k)));
  }
  void TearDown() override {
    tree.root()->remove_child(tree.main_scene());
    RenderTest::TearDown();
  }
  Image picture() {
    for (int i = 0; i < 2; ++i) renderer->render(tree, GetParam().w, GetParam().h);
    return renderer->read_pixels();
  }
  OverlayBox box_of(const OverlayItem& it) { return overlay_box(it, font.get(), GetParam().w, GetParam().h, glm::mat4(1)); }
  // The first text item of `overlay` that reads `text` (a prefix).
  const OverlayItem* item(const ScreenOverlay* overlay, const std::string& prefix) {
    if (!overlay) return nullptr;
    for (const OverlayItem& it : overlay->items)
      if (it.kind == OverlayItem::Kind::Text && it.text.rfind(prefix, 0) == 0) return &it;
    return nullptr;
  }

  LogCapture quiet;
  AppContext ctx;
  std::unique_ptr<FontAtlas> font;
  PlayerRig* rig = nullptr;
  Keys* keys = nullptr;
};

TEST_P(ScreenUiPicture, HudLinesAndMenuItemsAreLargeAndStandOutFromTheirPanels) {
  const Size size = GetParam();
  for (int i = 0; i < 10; ++i) tree.step();
  auto* hud = rig->find_child_as<ScreenOverlay>(PlayerRig::HUD_OVERLAY_NAME);
  ASSERT_NE(hud, nullptr);
  ASSERT_GE(hud->items.size(), 2u);
  // The match line at the top and the bird's state near the bottom: the HUD's main lines.
  const OverlayItem& match_line = hud->items[0];
  ASSERT_EQ(match_line.anchor_y, -1) << match_line.text;
  const OverlayItem* mode = item(hud, "PERCHED");
  ASSERT_NE(mode, nullptr) << "a new bird sits on its perch";
  EXPECT_NE(item(hud, "Space: take off"), nullptr) << "and is told how to leave it";
  const Image img = picture();
  for (const OverlayItem* it : {&match_line, mode}) {
    const OverlayBox b = box_of(*it);
    ASSERT_TRUE(b.shown);
    const TextMeasure m = measure_text(img, int(b.x), int(b.y), int(b.x + b.w), int(b.y + b.h));
    ASSERT_FALSE(m.glyphs.empty()) << it->text;
    // Every line here starts with a capital letter or a digit, as tall as capitals.
    EXPECT_GE(height_of(m.glyphs[0]), size.min_capital) << it->text;
    EXPECT_LE(height_of(m.glyphs[0]), size.min_capital * 3 / 2) << it->text;
    EXPECT_GE(m.contrast(), 4.5) << it->text;
  }
  // Secondary lines: the take-off prompt (its capital S measured) and the position line.
  for (const char* prefix : {"Space: take off", "x "}) {
    const OverlayItem* line = item(hud, prefix);
    ASSERT_NE(line, nullptr) << prefix;
    const OverlayBox b = box_of(*line);
    const TextMeasure m = measure_text(img, int(b.x), int(b.y), int(b.x + b.w), int(b.y + b.h));
    ASSERT_FALSE(m.glyphs.empty()) << prefix;
    if (prefix[0] == 'S') {
      EXPECT_GE(height_of(m.glyphs[0]), size.min_capital * 3 / 4) << prefix;
    }
    EXPECT_GE(m.contrast(), 4.5) << prefix;
  }

  // The lobby menu's leave dialog over the game: the cursor on "Resume".
  const std::string folder = user_path("screen-ui-picture");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/device_id.txt") << "wren0123456789";
  OnlineSession session;
  auto backend = std::make_unique<FakeLobbyBackend>();
  backend->responder = FakeLobbyBackend::happy;
  auto* menu = tree.main_scene()->add(std::make_unique<LobbyMenu>(session, std::move(backend)));
  menu->user_folder = folder;
  menu->open(rig, "http://127.0.0.1:7360", "key");
  for (int i = 0; i < 6; ++i) tree.step();
  menu->entered_yard();
  keys->held = {SDL_SCANCODE_ESCAPE};
  tree.step();
  keys->held.clear();
  tree.step();
  ASSERT_EQ(menu->screen(), LobbyMenu::Screen::LEAVE);
  ASSERT_TRUE(menu->shown());
  EXPECT_EQ(item(hud, "Space: take off"), nullptr) << "no key prompts behind the menu's rows";
  const OverlayItem& panel = menu->screen_panel()->items.at(0);
  ASSERT_GE(panel.highlight_line, 0);
  const Image with_menu = picture();
  const OverlayBox b = box_of(panel);
  const double scale = ScreenOverlay::scale_for(size.h);
  const double lh = font->line_height(panel.font_units * scale);
  const int top = int(b.y + panel.padding * scale + panel.highlight_line * lh);
  const TextMeasure m = measure_text(with_menu, int(b.x), top + 1, int(b.x + b.w), int(top + lh) - 1);
  ASSERT_GE(m.glyphs.size(), 2u);
  // "› Resume": the cursor mark, then the capital R.
  EXPECT_GE(height_of(m.glyphs[1]), size.min_capital);
  EXPECT_LE(height_of(m.glyphs[1]), size.min_capital * 3 / 2);
  EXPECT_GE(m.contrast(), 4.5);
  for (const std::string& l : quiet.lines()) EXPECT_EQ(l.find("[render]"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, ScreenUiPicture, ::testing::Values(Size{1280, 720, 16}, Size{1920, 1080, 24}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

TEST(OverlayBoxes, NamesThatWouldCoverANearerOneAreLiftedAboveIt) {
  const auto font = FontAtlas::load_default();
  ASSERT_TRUE(font);
  auto tag = [](const std::string& text, Vec3 at) {
    OverlayItem it;
    it.text = text;
    it.font_units = 21.0;
    it.padding = 5.0;
    it.world = at;
    return it;
  };
  OverlayItem line;  // a panel of the HUD over the same place: never moved
  line.text = "PERCHED";
  // With no view transform a point's x and y are where it shows (-1..1 across the view).
  const std::vector<OverlayItem> items = {tag("farthest  [bot]", Vec3(0.02, 0.0, 0.5)),
                                          tag("farther  [bot]", Vec3(0.0, -0.01, 0.5)),
                                          tag("near bird", Vec3(0.0, 0.0, 0.5)), tag("aside", Vec3(0.8, 0.0, 0.5)),
                                          line};
  const std::vector<OverlayBox> as_placed = [&] {
    std::vector<OverlayBox> out;
    for (const OverlayItem& it : items) out.push_back(overlay_box(it, font.get(), 1280, 720, glm::mat4(1)));
    return out;
  }();
  const std::vector<OverlayBox> drawn = overlay_boxes(items, font.get(), 1280, 720, glm::mat4(1));
  ASSERT_EQ(drawn.size(), items.size());
  for (size_t i : {2u, 3u, 4u}) {
    EXPECT_EQ(drawn[i].x, as_placed[i].x) << items[i].text;
    EXPECT_EQ(drawn[i].y, as_placed[i].y) << items[i].text << ": the nearest, apart or not a name";
  }
  // Each farther name stands clear above the nearer ones it would have covered, at its own x.
  EXPECT_EQ(drawn[0].x, as_placed[0].x);
  EXPECT_EQ(drawn[1].x, as_placed[1].x);
  EXPECT_LE(drawn[1].y + drawn[1].h, drawn[2].y);
  EXPECT_LE(drawn[0].y + drawn[0].h, std::min(drawn[1].y, drawn[2].y));
}

}  // namespace
}  // namespace flink::test
