// What outlives one main scene: the launch options, the display, the run settings and the
// lobby menu's signed-in session. Leaving a yard reloads the main scene; this context stays.
#pragma once

#include "app/launch_options.h"
#include "app/online_session.h"
#include "app/server_loop.h"
#include "engine/model_loader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace flink {

class AudioMixer;
class GameWindow;

struct AppContext {
  LaunchOptions options;
  // Opens the desktop window; returns false when there is none (headless display).
  std::function<bool()> open_window;
  // Starts the sound device on first use; null without sound (--mute, no device, or unset).
  std::function<AudioMixer*()> open_audio;
  // Starts headset play on the open window; the refresh rate the runtime reports (as text)
  // when the session starts, empty when there is no runtime or the start fails.
  std::function<std::optional<std::string>()> start_xr;
  bool headless_display = true;  // decided by the display preparation
  // The game itself (not a test or a picture): the controls overlay opens on the first start.
  bool first_start_help = false;
  bool xr = false;
  // Models loaded once for the whole run (every bird shares the bird model).
  ModelCache models;
  // The lobby menu's session cache: a menu of a reloaded scene signs in with it again.
  OnlineSession online_session;
  // Why the player last left a yard; the lobby menu of the reloaded scene shows it once.
  std::string yard_lost_reason;
  // Yards left in a row because this account joined from another client: a --quick client
  // waits longer each time before it takes the seat back.
  int displaced_in_a_row = 0;
  // Set by a dedicated server: what SIGINT/SIGTERM and SIGUSR1 ask of it (empty: just quit).
  ServiceHooks service;
};

}  // namespace flink
