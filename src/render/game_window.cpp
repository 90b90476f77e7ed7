/*
 * Opens the game's window with its GL context and turns SDL's event queue into input state that
 * the rest of the program can query. Both factory functions go through _create, which builds the
 * object only after window and context exist and undoes its earlier steps on failure. Each call of
 * pump_events then clears the input of the last pump, drains the queue and reads the drawable size
 * again. Held keys and buttons carry over between pumps, while presses, motion, wheel and text
 * last for one.
 */
#include "render/game_window.h"

#include "core/log.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>

namespace flink {
namespace {

constexpr int SCANCODE_COUNT = SDL_NUM_SCANCODES;

// A variable that is set but empty counts as no display, the same as one that is unset.
bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

std::unique_ptr<GameWindow> GameWindow::open(const std::string& title, int width, int height, bool vsync) {
  return _create(title, width, height, true, vsync);
}

std::unique_ptr<GameWindow> GameWindow::open_hidden(int width, int height) {
  // Without a display SDL would try X11, print an error and fall back on its own; choose the
  // off-screen driver up front so the outcome is the same on every headless machine.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // The hint must be in place before _create starts the video subsystem, because SDL picks its
  // driver at that moment.
  if ((!driver || !*driver) && !has_display()) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  return _create("flink", width, height, false, false);
}

std::unique_ptr<GameWindow> GameWindow::_create(const std::string& title, int width, int height, bool visible,
                                                bool vsync) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log_line(strfmt("[render] no video: %s", SDL_GetError()));
    return nullptr;
  }
  // GL attributes are global to SDL and are read when a window is created, so they are reset first
  // and all set before SDL_CreateWindow. Otherwise values from an earlier window would carry over
  // into this one.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  if (visible) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | (visible ? SDL_WINDOW_RESIZABLE : SDL_WINDOW_HIDDEN);
  SDL_Window* win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(1, width),
                                     std::max(1, height), flags);
  if (!win && visible) {
    // Some drivers refuse multisampled default framebuffers; try again without.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(1, width),
                           std::max(1, height), flags);
  }
  if (!win) {
    log_line(strfmt("[render] cannot open a window: %s", SDL_GetError()));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_GLContext ctx = SDL_GL_CreateContext(win);
  if (!ctx) {
    log_line(strfmt("[render] no OpenGL 3.3 core context: %s", SDL_GetError()));
    SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_GL_MakeCurrent(win, ctx);
  // epoxy packs the version as major * 10 + minor. A 3.1 context gives 31, which fails the test
  // and is logged as 31 / 10 = 3 and 31 % 10 = 1.
  if (epoxy_gl_version() < 33) {
    log_line(strfmt("[render] OpenGL %d.%d is too old (3.3 needed)", epoxy_gl_version() / 10, epoxy_gl_version() % 10));
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  if (visible) SDL_GL_SetSwapInterval(vsync ? 1 : 0);
  std::unique_ptr<GameWindow> w(new GameWindow());
  w->_window = win;
  w->_context = ctx;
  // One byte per scancode. pump_events and key_held check the scancode against SCANCODE_COUNT, not
  // against this vector's size, so it must be filled before either runs.
  w->_held.assign(SCANCODE_COUNT, 0);
  w->_refresh_size();
  return w;
}

// The context goes before the window it was made for. SDL counts subsystem starts, so the quit
// here pairs with the one SDL_InitSubSystem in _create and leaves video running for another open
// window.
GameWindow::~GameWindow() {
  if (_captured) SDL_SetRelativeMouseMode(SDL_FALSE);
  if (_context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(_context));
  if (_window) SDL_DestroyWindow(_window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void GameWindow::make_current() { SDL_GL_MakeCurrent(_window, static_cast<SDL_GLContext>(_context)); }

void GameWindow::_refresh_size() { SDL_GL_GetDrawableSize(_window, &_width, &_height); }

// _closed is not cleared here, so once a close was requested each later call returns false as
// well.
bool GameWindow::pump_events() {
  _pressed.clear();
  _buttons_pressed = 0;
  _mouse_dx = _mouse_dy = _wheel_y = 0.0;
  _text.clear();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        _closed = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) _closed = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) _focused = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          _focused = false;
          // Keys released while unfocused never report; drop them so nothing sticks.
          std::fill(_held.begin(), _held.end(), 0);
          _buttons = 0;
        }
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.scancode < SCANCODE_COUNT) {
          // Auto-repeat adds nothing to _pressed, but it still marks the key as held on the next
          // line.
          if (!e.key.repeat) _pressed.push_back(e.key.keysym.scancode);
          _held[e.key.keysym.scancode] = 1;
        }
        break;
      case SDL_KEYUP:
        if (e.key.keysym.scancode < SCANCODE_COUNT) _held[e.key.keysym.scancode] = 0;
        break;
      case SDL_MOUSEMOTION:
        _mouse_dx += e.motion.xrel;
        _mouse_dy += e.motion.yrel;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button < 32) {
          // Bit n stands for button n, so left (1) is the value 2. A click that starts and ends
          // within one pump leaves its bit in _buttons_pressed but not in _buttons.
          _buttons |= 1u << e.button.button;
          _buttons_pressed |= 1u << e.button.button;
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button < 32) _buttons &= ~(1u << e.button.button);
        break;
      case SDL_MOUSEWHEEL:
        _wheel_y += e.wheel.preciseY;
        break;
      case SDL_TEXTINPUT:
        _text += e.text.text;
        break;
      default:
        break;
    }
  }
  _refresh_size();
  return !_closed;
}

void GameWindow::swap() { SDL_GL_SwapWindow(_window); }

void GameWindow::set_vsync(bool on) { SDL_GL_SetSwapInterval(on ? 1 : 0); }

void GameWindow::set_fullscreen(bool on) {
  // Remembered even when refused, so a refusal is not asked again every frame.
  _fullscreen = on;
  if (SDL_SetWindowFullscreen(_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
    log_line(std::string("[render] fullscreen refused: ") + SDL_GetError());
  _refresh_size();
}

bool GameWindow::key_held(int scancode) const {
  return scancode >= 0 && scancode < SCANCODE_COUNT && _held[static_cast<size_t>(scancode)] != 0;
}

bool GameWindow::key_pressed(int scancode) const {
  return std::find(_pressed.begin(), _pressed.end(), scancode) != _pressed.end();
}

bool GameWindow::mouse_held(int button) const { return button >= 0 && button < 32 && (_buttons >> button) & 1u; }

bool GameWindow::mouse_pressed(int button) const {
  return button >= 0 && button < 32 && (_buttons_pressed >> button) & 1u;
}

void GameWindow::set_mouse_captured(bool on) {
  if (on == _captured) return;
  // When SDL refuses, _captured becomes false, so a later call with true gets past the early
  // return and tries again.
  _captured = SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? on : false;
}

}  // namespace flink
