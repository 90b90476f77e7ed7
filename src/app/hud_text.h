// The HUD's texts: the match line, the bird's mode text, the position line and the results
// board. Plain functions of plain records, so every text can be checked without a scene.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace flink {

class Bird;

// What the mode text reads from the local bird.
// What the player holds, which names the keys the HUD asks for.
enum class HudDevice { HEADSET, PAD, KEYBOARD };

struct HudBirdStatus {
  bool perched = false;
  bool acro = false;
  bool drinking = false;
  bool bathing = false;
  double bathe_left = 0.0;
  bool leaving_fountain = false;
  bool landing_to_bathe = false;
  bool holding_rival = false;
  double hold_left = 0.0;  // this bird's own hold
  bool held_by_rival = false;
  double holder_hold_left = 0.0;  // the holder's hold
  bool retreating = false;
  bool ko = false;
  double ko_left = 0.0;
  HudDevice device = HudDevice::HEADSET;
};

HudBirdStatus hud_bird_status(const Bird& bird);

// Empty when the state shows no line (sandbox or anything unknown).
std::string hud_match_line(int match_state, double time_left);
std::string hud_mode_text(const HudBirdStatus& s);
std::string hud_coords_line(double x, double y, double z, double speed);
// The match line (when not empty), the mode text, then the coordinates line (when not empty).
std::string hud_text(const std::string& match_line, const std::string& mode_text, const std::string& coords_line);

// One ranked row (a keyed record; missing or ill-typed fields read "?" for the name, else 0).
std::string results_board_row(int place, const nlohmann::ordered_json& row);
// The whole board; `rows` should be an array, anything else counts as no rows.
std::string results_board_text(const nlohmann::ordered_json& rows, double time_left);

// Time left in whole seconds rounded up, not below 0, safe for any reading.
int whole_seconds_up(double seconds);

}  // namespace flink
