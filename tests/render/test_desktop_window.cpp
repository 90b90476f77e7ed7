// Real SDL key events through a hidden window into the desktop frame source. It lives with
// the GL tests: it needs a GL context, and those run without the leak checker (Mesa's
// worker threads make its exit-time scan unreliable).
#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "render/game_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace flink {
namespace {

TEST(DesktopInput, WindowEventsReachTheFrame) {
  auto window = GameWindow::open_hidden(64, 48);
  if (!window) GTEST_SKIP() << "no window";
  DesktopInput input(window_keyboard_mouse(*window));
  AppSettings s;
  input.settings = &s;
  auto key = [](Uint32 type, SDL_Scancode code) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
  };
  key(SDL_KEYDOWN, SDL_SCANCODE_W);
  key(SDL_KEYDOWN, SDL_SCANCODE_V);
  window->pump_events();
  BirdInputFrame f = input.gather(nullptr);
  EXPECT_DOUBLE_EQ(f.right.y, 1.0);
  EXPECT_TRUE(f.grab_left && f.grab_right);
  key(SDL_KEYUP, SDL_SCANCODE_W);
  window->pump_events();
  f = input.gather(nullptr);
  EXPECT_DOUBLE_EQ(f.right.y, 0.0);
  EXPECT_TRUE(f.grab_right);
}

}  // namespace
}  // namespace flink
