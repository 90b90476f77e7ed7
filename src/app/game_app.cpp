#include "app/game_app.h"

#include "app/app_context.h"
#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "app/game_main.h"
#include "engine/log.h"
#include "engine/platform.h"
#include "engine/scene_tree.h"
#include "render/game_window.h"
#include "render/renderer.h"

#include <chrono>
#include <optional>
#include <cstdio>
#include <thread>

namespace flink {

namespace {

bool has_display() {
  auto set = [](const char* name) {
    auto v = env_var(name);
    return v && !v->empty();
  };
  // SDL's offscreen driver renders without any display server.
  auto driver = env_var("SDL_VIDEODRIVER");
  if (driver && *driver == "offscreen") return true;
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

void run_headless(SceneTree& tree, bool fast, double quit_after, const std::function<void()>& after_frame) {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  while (!tree.quit_requested()) {
    if (quit_after >= 0.0 && tree.sim_time() + 1e-9 >= quit_after) {
      tree.quit(0);
      break;
    }
    if (fast) {
      tree.frame(SceneTree::TICK);
    } else {
      // Real time without a display: sleep to the next tick.
      auto next = last + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(SceneTree::TICK));
      std::this_thread::sleep_until(next);
      auto now = clock::now();
      double delta = std::chrono::duration<double>(now - last).count();
      last = now;
      tree.frame(delta);
    }
    if (after_frame) after_frame();
  }
}

int run_game(int argc, const char* const* argv) {
  AppContext ctx;
  ctx.options = parse_args(argc, argv);
  if (ctx.options.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }

  std::unique_ptr<GameWindow> window;
  std::unique_ptr<Renderer> renderer;
  ctx.open_window = [&]() -> bool {
    if (ctx.options.headless || !has_display()) return false;
    // A reloaded main scene prepares the display again: keep the window and its GL context.
    if (window) return true;
    window = GameWindow::open("Flink", 1280, 720, true);
    if (!window) return false;
    renderer = std::make_unique<Renderer>();
    return true;
  };

  // The player's settings exist before the main scene: the birds' looks read them as they are
  // built, before anything else would have loaded them.
  AppSettings::global();

  SceneTree tree;
  // Under --fast the program's clock is the simulated one from the first reading on, so that
  // nothing a run does depends on how fast the machine is (with a window, which ticks in real
  // time, it keeps close to the steady clock all the same).
  std::optional<TickClock> simulated_clock;
  if (ctx.options.fast) simulated_clock.emplace(tree);
  tree.set_main_scene_factory([&] { return make_main_scene(ctx); });
  tree.load_main_scene();

  const double quit_after = ctx.options.quit_after.value_or(-1.0);
  // --fast only applies without a window: ticks as fast as the machine allows.
  const bool fast = ctx.options.fast && !window;
  if (!window) run_headless(tree, fast, quit_after);
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  while (window && !tree.quit_requested()) {
    if (quit_after >= 0.0 && tree.sim_time() + 1e-9 >= quit_after) {
      tree.quit(0);
      break;
    }
    if (!window->pump_events()) {
      tree.quit(0);
      break;
    }
    // Also after a reload of the main scene, which brings a fresh rig.
    install_desktop_input(tree.main_scene(), *window);
    auto now = clock::now();
    double delta = std::chrono::duration<double>(now - last).count();
    last = now;
    tree.frame(delta);
    renderer->render(tree, window->width(), window->height());
    window->swap();
  }
  int code = tree.exit_code();
  // The scene goes before the window so that nothing outlives its GL context.
  tree.root()->remove_child(tree.main_scene());
  renderer.reset();
  window.reset();
  return code;
}

}  // namespace flink
