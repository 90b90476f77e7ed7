/*
 * Builds the HUD's wording from plain values. hud_bird_status copies what the text needs out of a
 * Bird, and hud_mode_text turns that copy into one line, so the wording can be produced without a
 * bird. The match line and the results board take figures that may come from the network, hence
 * the range and type checks before they are formatted. hud_text joins the finished lines.
 */
#include "app/hud_text.h"

#include "core/log.h"
#include "sim/bird.h"
#include "sim/match_director.h"
#include "sim/match_scoring.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// Whole seconds of a reading that may come off the wire: NaN and huge values stay in range.
int clamp_whole(double v) {
  // Written so that NaN gives 0 as well. Both limits are tested before the cast, because
  // converting a double that does not fit an int is undefined.
  if (!(v > 0.0)) return 0;
  return v >= 1e9 ? 1000000000 : static_cast<int>(v);
}

}  // namespace

// Rounds up so that a countdown shows 1 until the time has fully run out: 0.2 gives 1, 0 gives 0.
int whole_seconds_up(double seconds) { return clamp_whole(std::ceil(seconds)); }

HudBirdStatus hud_bird_status(const Bird& b) {
  HudBirdStatus s;
  s.perched = b.perched;
  s.acro = b.mode == Bird::Mode::ACRO;
  s.drinking = b.drinking;
  s.bathing = b.bathing;
  s.bathe_left = b.bathe_left;
  s.leaving_fountain = b.exiting;
  s.landing_to_bathe = b.landing;
  s.holding_rival = b.grabbing.get() != nullptr;
  s.hold_left = b.grab_left;
  // The time left in a grab is kept by the bird that holds, so a held bird's countdown is read
  // from its holder.
  if (const Bird* holder = b.grabbed_by.get()) {
    s.held_by_rival = true;
    s.holder_hold_left = holder->grab_left;
  }
  s.retreating = b.retreating;
  s.ko = b.ko;
  s.ko_left = b.ko_left;
  return s;
}

std::string hud_match_line(int state, double time_left) {
  switch (state) {
    case static_cast<int>(MatchDirector::State::WARMUP):
      return "WAITING FOR PLAYERS";
    case static_cast<int>(MatchDirector::State::COUNTDOWN):
      return strfmt("GET READY — %d", whole_seconds_up(time_left));
    case static_cast<int>(MatchDirector::State::LIVE): {
      // Rounded down, unlike the countdown: 125.9 gives 125 and shows as 2:05.
      const int s = clamp_whole(time_left);
      return strfmt("%d:%02d", s / 60, s % 60);
    }
    case static_cast<int>(MatchDirector::State::ENDED):
      return "MATCH OVER";
    // Sandbox play and any unknown number off the wire give an empty line, which hud_text and the
    // overlay leave out.
    default:
      return "";
  }
}

namespace {

// A knock-out is shortened by strikes and chirps; a grab is broken by waggling side to side.
const char* mash_words(HudDevice d) {
  switch (d) {
    case HudDevice::PAD: return "MASH RIGHT TRIGGER!";
    case HudDevice::KEYBOARD: return "MASH X!";
    // The headset leaves the switch for the general wording below.
    case HudDevice::HEADSET: break;
  }
  return "MASH TRIGGER!";
}
const char* waggle_words(HudDevice d) {
  return d == HudDevice::KEYBOARD ? "SHAKE LOOSE: A, D, A, D!" : "SHAKE LOOSE: RIGHT STICK SIDE TO SIDE!";
}

}  // namespace

std::string hud_mode_text(const HudBirdStatus& s) {
  // Later steps replace the text: the most pressing situation wins.
  std::string t = s.perched ? "PERCHED" : (s.acro ? "ACRO" : "HOVER");
  // These notes are appended and can pile up: a perched bird drinking and bathing with 2.4 s left
  // reads "PERCHED · DRINKING · BATHING 3 s". The assignments further down discard all of it.
  if (s.drinking) t += " · DRINKING";
  if (s.bathing) {
    t += " · BATHING";
    if (s.bathe_left > 0.0) t += strfmt(" %d s", whole_seconds_up(s.bathe_left));
  }
  if (s.leaving_fountain) t += " · LEAVING THE FOUNTAIN";
  if (s.landing_to_bathe) t = "SAFE ZONE — LANDING TO BATHE";
  // The clamp keeps a timer that has run slightly below zero from showing a minus sign.
  if (s.holding_rival) t = strfmt("HOLDING RIVAL %3.1f s", std::max(s.hold_left, 0.0));
  if (s.held_by_rival) t = strfmt("GRABBED %3.1f s — %s", std::max(s.holder_hold_left, 0.0), waggle_words(s.device));
  if (s.retreating) t = "OUT OF ENERGY — RETREATING TO FOUNTAIN";
  // Has to stay last, so that a knocked-out bird shows this line whatever else is set.
  if (s.ko) t = strfmt("DOWN %4.1f s — %s", std::max(s.ko_left, 0.0), mash_words(s.device));
  return t;
}

std::string hud_coords_line(double x, double y, double z, double speed) {
  return strfmt("x %.1f  y %.1f  z %.1f  %4.1f m/s", x, y, z, speed);
}

std::string hud_text(const std::string& match_line, const std::string& mode_text, const std::string& coords_line) {
  // An empty line is left out together with its line break, so no blank row appears.
  std::string out = match_line.empty() ? mode_text : match_line + "\n" + mode_text;
  if (!coords_line.empty()) out += "\n" + coords_line;
  return out;
}

std::string results_board_row(int place, const nlohmann::ordered_json& row) {
  std::string name = "?";
  double score = 0.0;
  nlohmann::ordered_json stats = nlohmann::ordered_json::object();
  // A row that is not an object still yields a line, with "?" and zeros, so the numbering stays
  // whole.
  if (row.is_object()) {
    if (auto it = row.find("name"); it != row.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = row.find("score"); it != row.end() && it->is_number()) score = it->get<double>();
    if (auto it = row.find("stats"); it != row.end() && it->is_object()) stats = *it;
  }
  // The widths are minimums that line up the columns in a fixed-width font; a name longer than ten
  // characters is not cut and pushes the rest to the right.
  return strfmt("%d. %-10s %6.0f pts   dmg %5.0f · fed %5.0f · feeder %4.0fs (%4.0f unc) · KO %lld · bugs %lld", place,
                name.c_str(), score, stat_real(stats, "damage_dealt"), stat_real(stats, "fed"),
                stat_real(stats, "feeder_s"), stat_real(stats, "uncontested_feeder_s"), stat_whole(stats, "kos_dealt"),
                stat_whole(stats, "bugs"));
}

std::string results_board_text(const nlohmann::ordered_json& rows, double time_left) {
  std::string out = "— FINAL —\n\n";
  if (rows.is_array() && !rows.empty()) {
    int place = 1;
    // Places follow the order of the array; nothing is sorted here.
    for (const auto& r : rows) out += results_board_row(place++, r) + "\n";
  } else {
    out += "(no players)\n";
  }
  out += strfmt("\nnext match in %d s", whole_seconds_up(time_left));
  return out;
}

}  // namespace flink
