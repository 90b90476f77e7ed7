// The desktop's pause menu and settings screen driven by key presses one frame at a time, as
// a player would: every change applies at once and lands in settings.cfg.
#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "app/pause_menu.h"
#include "app/player_rig.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/screen_overlay.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace flink {
namespace {

// One pump's keys: what went down (in order) and what is held.
struct Keys : KeyboardMouse {
  std::vector<int> presses;
  std::set<int> held;
  bool key_held(int k) const override { return held.count(k) > 0; }
  bool key_pressed(int k) const override { return key_press_count(k) > 0; }
  int key_press_count(int k) const override { return static_cast<int>(std::count(presses.begin(), presses.end(), k)); }
  std::vector<int> keys_pressed() const override { return presses; }
  bool mouse_button_pressed() const override { return false; }
  Vec2 mouse_motion() const override { return Vec2(0.0); }
  bool mouse_captured() const override { return false; }
  void set_mouse_captured(bool) override {}
};

class PauseMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = user_path("pause-menu-settings.cfg");
    std::filesystem::remove(path);
    rig = tree.root()->emplace_child<PlayerRig>();
    rig->setup(nullptr, false);
    auto k = std::make_unique<Keys>();
    keys = k.get();
    auto input = std::make_unique<DesktopInput>(std::move(k));
    input->settings = &settings;
    desktop = input.get();
    rig->set_desktop_source(std::move(input));
    menu = tree.root()->add(std::make_unique<PauseMenu>(rig, settings, path));
    menu->quit = [this] { ++quits; };
    tree.step();
  }
  // One frame in which these keys go down (and up again).
  void press(std::vector<int> codes) {
    keys->presses = std::move(codes);
    tree.step();
    keys->presses.clear();
    tree.step();
  }
  void press(int code, int times = 1) { press(std::vector<int>(static_cast<size_t>(times), code)); }
  std::string saved() { return read_file(path).value_or(""); }
  std::string row(const std::string& label) {
    for (const std::string& r : menu->rows())
      if (r.rfind(label + "\t", 0) == 0 || r == label) return r;
    return "(no row " + label + ")";
  }
  // The cursor onto the row that starts with `label`.
  void go_to(const std::string& label) {
    const std::vector<std::string> rows = menu->rows();
    for (size_t i = 0; i < rows.size() && rows[static_cast<size_t>(menu->cursor())].rfind(label, 0) != 0; ++i)
      press(SDL_SCANCODE_DOWN);
    ASSERT_EQ(menu->rows()[static_cast<size_t>(menu->cursor())].rfind(label, 0), 0u) << label;
  }

  AppSettings settings;
  std::string path;
  SceneTree tree;
  PlayerRig* rig = nullptr;
  Keys* keys = nullptr;
  DesktopInput* desktop = nullptr;
  PauseMenu* menu = nullptr;
  int quits = 0;
};

TEST_F(PauseMenuTest, EscPausesAndTheSettingsScreenChangesAndSavesAtOnce) {
  press(SDL_SCANCODE_ESCAPE);
  ASSERT_EQ(menu->screen(), PauseMenu::Screen::PAUSE);
  EXPECT_TRUE(rig->menu_open) << "flight is silenced";
  EXPECT_EQ(menu->rows(), (std::vector<std::string>{"Resume", "Settings", "Controls", "Quit"}));
  ASSERT_TRUE(menu->panel() && menu->panel()->visible);

  press(SDL_SCANCODE_DOWN);
  press(SDL_SCANCODE_RETURN);
  ASSERT_EQ(menu->screen(), PauseMenu::Screen::SETTINGS);
  EXPECT_EQ(row("Mouse sensitivity"), "Mouse sensitivity\t1.0");

  // Right raises the sensitivity; the file has it at once, after the older sections.
  press(SDL_SCANCODE_RIGHT, 2);
  EXPECT_DOUBLE_EQ(settings.mouse_sensitivity, 1.1) << "one step per frame of presses";
  EXPECT_NE(saved().find("[debug]\n\ncoords=true\nperch_markers=false\n\n[desktop]\n\nmouse_sensitivity=1.1\n"),
            std::string::npos)
      << saved();

  go_to("Master volume");
  press(SDL_SCANCODE_LEFT);
  press(SDL_SCANCODE_LEFT);
  EXPECT_EQ(row("Master volume"), "Master volume\t80 %");
  EXPECT_NE(saved().find("master_volume=0.8\n"), std::string::npos);
  go_to("Display");
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(settings.fullscreen);
  EXPECT_EQ(row("Display"), "Display\tfullscreen");

  // The headset's comfort options: turning cycles smooth, 30 and 45 degree steps either way.
  go_to("Headset turning");
  EXPECT_EQ(row("Headset turning"), "Headset turning\tsmooth");
  press(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(row("Headset turning"), "Headset turning\t30° steps");
  press(SDL_SCANCODE_LEFT);
  press(SDL_SCANCODE_LEFT);
  EXPECT_EQ(row("Headset turning"), "Headset turning\t45° steps");
  go_to("Headset vignette");
  press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(row("Headset vignette"), "Headset vignette\ton");
  EXPECT_NE(saved().find("[headset]\n\nsnap_turn_deg=45\ncomfort_vignette=true\n"), std::string::npos) << saved();

  // Rebinding: Enter, then the new key. The beak strikes with Z now, also in flight.
  go_to("Strike / drink");
  press(SDL_SCANCODE_RETURN);
  ASSERT_EQ(menu->screen(), PauseMenu::Screen::BINDING);
  press(SDL_SCANCODE_Z);
  ASSERT_EQ(menu->screen(), PauseMenu::Screen::SETTINGS);
  EXPECT_EQ(row("Strike / drink"), "Strike / drink\tZ");
  EXPECT_NE(saved().find("\n[keys]\n\n"), std::string::npos);
  EXPECT_NE(saved().find("\nbird_eat=Z\n"), std::string::npos) << saved();
  keys->held = {SDL_SCANCODE_Z};
  EXPECT_TRUE(desktop->gather(nullptr).attack);
  keys->held = {SDL_SCANCODE_X};
  EXPECT_FALSE(desktop->gather(nullptr).attack);
  keys->held.clear();

  // A key another action uses is shown beside both; Esc while binding keeps the keys.
  go_to("Chirp");
  press(SDL_SCANCODE_RETURN);
  press(SDL_SCANCODE_Z);
  EXPECT_EQ(row("Chirp"), "Chirp\tZ  (also Strike / drink)");
  EXPECT_EQ(row("Strike / drink"), "Strike / drink\tZ  (also Chirp)");
  press(SDL_SCANCODE_RETURN);
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(settings.key_bindings.at("bird_chirp"), "Z");

  // The saved file reads back as the same settings.
  AppSettings reread;
  reread.load_settings(path);
  EXPECT_EQ(reread.to_text(), settings.to_text());

  // Esc goes back to the pause menu, then to the game.
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(menu->screen(), PauseMenu::Screen::PAUSE);
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(menu->screen(), PauseMenu::Screen::CLOSED);
  EXPECT_FALSE(rig->menu_open);
  EXPECT_FALSE(menu->panel()->visible);
}

TEST_F(PauseMenuTest, QuitLeaveYardAndOtherMenus) {
  // Another menu showing owns Esc, also in the frame it closes.
  rig->menu_open = true;
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(menu->is_open());
  rig->menu_open = false;
  keys->presses = {SDL_SCANCODE_ESCAPE};
  tree.step();
  EXPECT_FALSE(menu->is_open());
  keys->presses.clear();
  tree.step();

  press(SDL_SCANCODE_ESCAPE);
  press(SDL_SCANCODE_UP);
  press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(menu->is_open());

  int leaves = 0;
  menu->leave_yard = [&] { ++leaves; };
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(menu->rows().back(), "Leave yard");
  press(SDL_SCANCODE_UP);
  press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(quits, 1);
}

TEST_F(PauseMenuTest, TheControlsOverlayShowsOnceAndOnItsKey) {
  menu->controls_on_first_start = true;
  tree.step();
  ASSERT_EQ(menu->screen(), PauseMenu::Screen::CONTROLS);
  EXPECT_EQ(row("Strike (beak; hold at a feeder to drink)"), "Strike (beak; hold at a feeder to drink)\tX");
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(menu->is_open());
  EXPECT_TRUE(settings.controls_seen);
  EXPECT_NE(saved().find("controls_seen=true"), std::string::npos);
  // Not again by itself; F1 shows it and closes it.
  tree.step();
  EXPECT_FALSE(menu->is_open());
  press(SDL_SCANCODE_F1);
  EXPECT_EQ(menu->screen(), PauseMenu::Screen::CONTROLS);
  press(SDL_SCANCODE_F1);
  EXPECT_FALSE(menu->is_open());
}

}  // namespace
}  // namespace flink
