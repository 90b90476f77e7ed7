// The desktop HUD as screen overlay items: the match line at the top, the bird's state and the
// prompts near the bottom, the labelled energy and aura bars in the lower left, the position
// line in the lower right, and the results board (or the scoreboard while its key is held)
// as a table with headings in the middle. Same texts as the headset's HUD, on panels.
#pragma once

#include "core/math.h"
#include "engine/screen_overlay.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace flink {

// A name over another bird, fading with distance.
struct NameTag {
  Vec3 position;  // world, just above the bird
  std::string text;
  double alpha = 1.0;
};

struct HudScreenView {
  std::string match_line;  // empty: none
  std::string mode_text;
  std::string coords_line;  // empty: none
  bool bars = true;
  double energy = 0.0, aura = 0.0;  // fractions, clamped when drawn
  // The results board while the match has ended; the scoreboard (same figures) while held.
  bool results = false;
  bool scoreboard = false;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  double time_left = 0.0;
  int own_id = 0;  // the player's row ("id"), marked
  // Short lines under the match line (online status) and over the mode text (hints).
  std::string status_line;
  std::vector<std::string> hints;
  std::vector<std::string> feed;  // latest knock-outs, newest last
  std::vector<NameTag> tags;
};

std::vector<OverlayItem> hud_screen_items(const HudScreenView& view);

// The table of a results board: a title, headings, one row per result with the player's
// marked, and a footer; centred on the view.
std::vector<OverlayItem> results_table_items(const std::string& title, const nlohmann::ordered_json& rows,
                                             int own_id, const std::string& footer);

}  // namespace flink
