// The desktop window: an SDL2 window with an OpenGL 3.3 core context, and the raw input state
// of the last pump (keys, mouse) for the input layer to read. Only the desktop game and the
// screenshot tools open one; headless runs never do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace flink {

class GameWindow {
 public:
  // A visible window with a current GL context, or nullptr (after one "[render] ..." line)
  // when no window or GL 3.3 core context can be made.
  static std::unique_ptr<GameWindow> open(const std::string& title, int width, int height, bool vsync);
  // A hidden window whose context draws into off-screen buffers (screenshots, tests,
  // benchmarks). Without a display it picks SDL's "offscreen" video driver unless
  // SDL_VIDEODRIVER says otherwise. nullptr (after one "[render] ..." line) on failure.
  static std::unique_ptr<GameWindow> open_hidden(int width, int height);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // Reads pending events into the input state below. False once the window was asked to close.
  bool pump_events();
  void swap();
  void make_current();
  // Whether swap() waits for the display's vertical blank.
  void set_vsync(bool on);
  // Fullscreen at the desktop's resolution, or back to the window.
  void set_fullscreen(bool on);
  bool fullscreen() const { return _fullscreen; }

  // Drawable size in pixels (may differ from the window size on high-DPI screens).
  int width() const { return _width; }
  int height() const { return _height; }
  bool close_requested() const { return _closed; }
  bool focused() const { return _focused; }

  // Keys by SDL scancode (SDL_SCANCODE_*).
  bool key_held(int scancode) const;
  // Keys that went down during the last pump (no auto-repeat), in order.
  const std::vector<int>& keys_pressed() const { return _pressed; }
  bool key_pressed(int scancode) const;
  // Mouse motion summed over the last pump, in pixels.
  double mouse_dx() const { return _mouse_dx; }
  double mouse_dy() const { return _mouse_dy; }
  double wheel_y() const { return _wheel_y; }
  // Buttons 1 (left), 2 (middle), 3 (right).
  bool mouse_held(int button) const;
  bool mouse_pressed(int button) const;  // went down during the last pump
  // Text typed during the last pump (UTF-8), for menus.
  const std::string& text_input() const { return _text; }
  // Captured: the pointer is hidden and only relative motion is reported.
  void set_mouse_captured(bool on);
  bool mouse_captured() const { return _captured; }

  SDL_Window* sdl_window() const { return _window; }

 private:
  GameWindow() = default;
  static std::unique_ptr<GameWindow> _create(const std::string& title, int width, int height, bool visible,
                                             bool vsync);
  void _refresh_size();

  SDL_Window* _window = nullptr;
  void* _context = nullptr;
  int _width = 0, _height = 0;
  bool _closed = false;
  bool _focused = true;
  bool _captured = false;
  bool _fullscreen = false;
  std::vector<uint8_t> _held;
  std::vector<int> _pressed;
  double _mouse_dx = 0.0, _mouse_dy = 0.0, _wheel_y = 0.0;
  uint32_t _buttons = 0, _buttons_pressed = 0;
  std::string _text;
};

}  // namespace flink
