#include "app/game_app.h"

#include "app/app_context.h"
#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "app/game_audio.h"
#include "audio/audio_mixer.h"
#include "app/gamepad_input.h"
#include "app/game_main.h"
#include "app/headset_play.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/version.h"
#include "engine/scene_tree.h"
#include "render/game_window.h"
#include "render/renderer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>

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

// The settings screen's changes to the window and the sound take effect at once.
void apply_desktop_settings(const AppSettings& s, GameWindow& window, AudioMixer* mixer, const LaunchOptions& opts,
                            float& applied) {
  if (window.fullscreen() != s.fullscreen) window.set_fullscreen(s.fullscreen);
  if (mixer) {
    const float v = static_cast<float>(master_volume(opts) * std::clamp(s.master_volume, 0.0, 1.0));
    if (v != applied) {
      applied = v;
      mixer->set_master(v);
    }
  }
}

}  // namespace

int run_game(int argc, const char* const* argv) {
  AppContext ctx;
  ArgProblems problems;
  ctx.options = parse_args(argc, argv, &problems);
  // A mistyped value would otherwise start something else than was asked for.
  if (!problems.error.empty()) {
    log_line(problems.error);
    return 2;
  }
  for (const std::string& arg : problems.unknown) log_line("[main] unknown option " + arg + " ignored (--help lists them)");
  ctx.first_start_help = true;
  if (ctx.options.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (ctx.options.version) {
    std::fputs(version_line("flink").c_str(), stdout);
    return 0;
  }

  std::unique_ptr<GameWindow> window;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<Gamepads> pads;
  std::unique_ptr<HeadsetPlay> headset;
  bool headset_tried = false;
  ctx.open_window = [&]() -> bool {
    if (ctx.options.headless || !has_display()) return false;
    // A reloaded main scene prepares the display again: keep the window and its GL context.
    if (window) return true;
    window = GameWindow::open("Flink", 1280, 720, true);
    if (!window) return false;
    renderer = std::make_unique<Renderer>();
    pads = std::make_unique<Gamepads>();
    return true;
  };
  ctx.start_xr = [&]() -> std::optional<std::string> {
    // One try per run: a reload keeps the session, and a runtime that failed or was lost
    // leaves the game on the desktop.
    if (headset) return headset->refresh_text();
    if (headset_tried || !window) return std::nullopt;
    headset_tried = true;
    std::string error;
    headset = HeadsetPlay::start(error);
    if (!headset) return std::nullopt;
    // The headset paces the frames; the window only mirrors.
    window->set_vsync(false);
    return headset->refresh_text();
  };

  // Sound starts with the first main scene that has a window and lives through reloads.
  std::unique_ptr<AudioOutput> audio;
  bool audio_tried = false;
  ctx.open_audio = [&]() -> AudioMixer* {
    if (!audio_tried) {
      audio_tried = true;
      audio = open_game_audio(ctx.options);
    }
    return audio ? &audio->mixer() : nullptr;
  };

  // The player's settings exist before the main scene: the birds' looks read them as they are
  // built, before anything else would have loaded them.
  AppSettings::global();

  install_stop_signals(&ctx.service);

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
  float applied_volume = -1.0f;
  while (window && !tree.quit_requested()) {
    if (stop_signalled(tree)) break;
    if (quit_after >= 0.0 && tree.sim_time() + 1e-9 >= quit_after) {
      tree.quit(0);
      break;
    }
    if (!window->pump_events()) {
      tree.quit(0);
      break;
    }
    if (pads) pads->update();
    // Also after a reload of the main scene, which brings a fresh rig.
    install_desktop_input(tree.main_scene(), *window, pads.get());
    if (headset) {
      const HeadsetPlay::Outcome o = headset->frame(tree, *renderer, *window);
      if (o == HeadsetPlay::Outcome::EXIT) {
        log_line("[main] XR session ended — exiting");
        tree.quit(0);
      } else if (o == HeadsetPlay::Outcome::LOST) {
        return_to_desktop(tree.main_scene());
        headset.reset();
        ctx.xr = false;
      }
      last = clock::now();
      continue;
    }
    apply_desktop_settings(AppSettings::global(), *window, audio ? &audio->mixer() : nullptr, ctx.options,
                           applied_volume);
    auto now = clock::now();
    double delta = std::chrono::duration<double>(now - last).count();
    last = now;
    tree.frame(delta);
    renderer->render(tree, window->width(), window->height());
    window->swap();
  }
  int code = tree.exit_code();
  install_stop_signals(nullptr);
  // The scene goes before the window so that nothing outlives its GL context.
  tree.root()->remove_child(tree.main_scene());
  audio.reset();
  headset.reset();
  pads.reset();
  renderer.reset();
  window.reset();
  return code;
}

}  // namespace flink
