// The player's own settings (input shaping, camera comfort, effects, HUD, debug switches),
// stored in "settings.cfg" in the per-user data folder. The program's one global object:
// created before the main scene, loaded once, then read wherever a setting matters.
#pragma once

#include "core/platform.h"

#include <map>
#include <string>
#include <vector>

namespace flink {

struct AppSettings {
  // input
  int stick_mode = 2;  // 1 swaps the sticks' y axes
  double sens_yaw = 1.5;
  double sens_climb = 1.0;
  double sens_pitch = 1.0;
  double sens_roll = 1.0;
  bool invert_pitch = false;
  double dz_left_x = 0.1;
  double dz_left_y = 0.1;
  double dz_right_x = 0.1;
  double dz_right_y = 0.1;
  // comfort
  double cam_follow_distance = 0.9;
  double cam_yaw_speed = 12.0;
  // visuals
  bool fx_aura_halo = true;
  bool fx_chirp_rings = true;
  bool fx_hit_flash = true;
  bool fx_low_energy = true;
  // hud
  bool hud_bars = true;
  // debug
  bool debug_coords = true;
  bool debug_perch_markers = false;
  // desktop (written after the sections above; older files without it read as the defaults)
  double mouse_sensitivity = 1.0;  // times the head aim's radians per pixel
  double fov_deg = 75.0;           // the chase camera's vertical field of view
  double master_volume = 1.0;      // 0 to 1
  bool fullscreen = false;
  bool controls_seen = false;  // the controls overlay was shown once
  // headset comfort (written after the desktop section; older files read as the defaults)
  int snap_turn_deg = 0;          // 0 turns the headset view smoothly after the bird; 30 or 45 in steps
  bool comfort_vignette = false;  // darkens the headset view's edges in fast turns and dives
  // keys: action -> key names (SDL's, e.g. "W", "Space", "Left Shift"), "," between several.
  // Starts with every rebindable action at its default keys.
  std::map<std::string, std::string> key_bindings = default_key_bindings();

  // The actions a player may rebind, in the order the settings screen and the file list them.
  static const std::vector<std::string>& bindable_actions();
  static std::map<std::string, std::string> default_key_bindings();
  // Bumped by every change made through the settings screen, so readers can notice.
  int revision = 0;

  // Reads the file into the fields and says what it found. A missing or unparsable file leaves
  // the defaults, silently; a file that exists but cannot be read (not a regular file, no
  // permission, over SMALL_FILE_MAX_BYTES) leaves them too, with a warning. Missing keys keep their
  // current values; unknown ones are ignored; a value outside its field's range is clamped, and
  // a snap turn other than 0, 30 or 45 degrees reads as the nearest of them.
  FileState load_settings(const std::string& path = default_path());
  // Writes every field, replacing the file. Refuses (with a warning) to write over a file that
  // exists but cannot be read, which may hold the player's own settings. False when nothing
  // was written.
  bool save_settings(const std::string& path = default_path()) const;

  std::string to_text() const;
  void apply_text(const std::string& text);

  static std::string default_path();

  // The program's instance, loaded on first use. Code that also runs without it (the bird)
  // asks `installed()`, which is null until the program has created it.
  static AppSettings& global();
  static const AppSettings* installed();
};

}  // namespace flink
