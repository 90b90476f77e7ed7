/*
 * Converts the settings to sectioned key=value text and back, and holds the one instance the
 * program shares. A single table ties each section and key to an AppSettings member and its range;
 * the writer and the reader both walk it, so a new row is saved and loaded without further code
 * here. Key bindings bypass the table and have their own section, limited to the bindable actions.
 * Loading lays the text over the values already present, and saving rewrites the whole file. The
 * shared instance loads itself on first use.
 */
#include "app/app_settings.h"

#include "core/log.h"
#include "core/platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace flink {

namespace {

enum class Kind { Whole, Real, Flag };

// Numbers load clamped to [lo, hi]: a hand-edited value far out of range never reaches the code
// that reads the field.
struct Entry {
  const char* section;
  const char* key;
  Kind kind;
  // The builders W, R and F each set just the member pointer that matches kind. The other two stay
  // null, so check kind before going through one.
  int AppSettings::*whole = nullptr;
  double AppSettings::*real = nullptr;
  bool AppSettings::*flag = nullptr;
  // Bounds are doubles for whole numbers too, so one pair serves both number kinds. Flags leave
  // them at 0 and never read them.
  double lo = 0;
  double hi = 0;
};

Entry W(const char* s, const char* k, int AppSettings::*m, int lo, int hi) {
  return {s, k, Kind::Whole, m, nullptr, nullptr, double(lo), double(hi)};
}
Entry R(const char* s, const char* k, double AppSettings::*m, double lo, double hi) {
  return {s, k, Kind::Real, nullptr, m, nullptr, lo, hi};
}
Entry F(const char* s, const char* k, bool AppSettings::*m) { return {s, k, Kind::Flag, nullptr, nullptr, m}; }

// Rows of one section must stay together: to_text() starts a header whenever the section changes,
// so a split section would be written with two headers.
const std::vector<Entry>& table() {
  static const std::vector<Entry> t = {
      W("input", "stick_mode", &AppSettings::stick_mode, 1, 2),
      R("input", "sens_yaw", &AppSettings::sens_yaw, 0.0, 20.0),
      R("input", "sens_climb", &AppSettings::sens_climb, 0.0, 20.0),
      R("input", "sens_pitch", &AppSettings::sens_pitch, 0.0, 20.0),
      R("input", "sens_roll", &AppSettings::sens_roll, 0.0, 20.0),
      F("input", "invert_pitch", &AppSettings::invert_pitch),
      R("input", "dz_left_x", &AppSettings::dz_left_x, 0.0, 0.95),
      R("input", "dz_left_y", &AppSettings::dz_left_y, 0.0, 0.95),
      R("input", "dz_right_x", &AppSettings::dz_right_x, 0.0, 0.95),
      R("input", "dz_right_y", &AppSettings::dz_right_y, 0.0, 0.95),
      R("comfort", "cam_follow_distance", &AppSettings::cam_follow_distance, 0.1, 20.0),
      R("comfort", "cam_yaw_speed", &AppSettings::cam_yaw_speed, 0.0, 100.0),
      F("visuals", "aura_halo", &AppSettings::fx_aura_halo),
      F("visuals", "chirp_rings", &AppSettings::fx_chirp_rings),
      F("visuals", "hit_flash", &AppSettings::fx_hit_flash),
      F("visuals", "low_energy", &AppSettings::fx_low_energy),
      F("hud", "bars", &AppSettings::hud_bars),
      F("debug", "coords", &AppSettings::debug_coords),
      F("debug", "perch_markers", &AppSettings::debug_perch_markers),
      R("desktop", "mouse_sensitivity", &AppSettings::mouse_sensitivity, 0.1, 5.0),
      R("desktop", "fov", &AppSettings::fov_deg, 50.0, 110.0),
      R("desktop", "master_volume", &AppSettings::master_volume, 0.0, 1.0),
      F("desktop", "fullscreen", &AppSettings::fullscreen),
      F("desktop", "controls_seen", &AppSettings::controls_seen),
      W("headset", "snap_turn_deg", &AppSettings::snap_turn_deg, 0, 45),
      F("headset", "comfort_vignette", &AppSettings::comfort_vignette),
  };
  return t;
}

// Shortest plain decimal that reads back as the same double, always with a point: 20.0 and
// 0.0000001, never the exponent forms 2e+01 or 1e-07.
std::string real_text(double v) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // tiniest ones need over 320 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0.0";
  std::string s(buf, end);
  // The n catches "inf" and "nan", which must not gain a ".0". A plain "20" becomes "20.0", so
  // parse_value() reads it back as a real.
  if (s.find_first_of(".n") == std::string::npos) s += ".0";
  return s;
}

// A stored value: a whole number, a real or a truth value; anything else is unusable.
struct Value {
  enum { None, Whole, Real, Flag } kind = None;
  long long whole = 0;
  double real = 0;
  bool flag = false;
};

// A point or an exponent letter decides the kind: "3" is whole, "3.0" and "3e0" are real. Text
// left over after the number, as in "1.5x", makes the value None.
Value parse_value(const std::string& text) {
  Value v;
  if (text == "true" || text == "false") {
    v.kind = Value::Flag;
    v.flag = text == "true";
    return v;
  }
  // Without this, strtoll would consume nothing and stop at the terminator, and an empty value
  // would pass for 0.
  if (text.empty()) return v;
  char* end = nullptr;
  if (text.find_first_of(".eE") == std::string::npos) {
    long long n = std::strtoll(text.c_str(), &end, 10);
    // Out of range reads as the nearest long long, which the field's clamp then holds.
    if (end && *end == '\0') {
      v.kind = Value::Whole;
      v.whole = n;
    }
    return v;
  }
  double d = std::strtod(text.c_str(), &end);
  // An overflowing "1e999" parses as infinity and is refused here, so the field keeps its value
  // instead of being clamped to a bound.
  if (end && *end == '\0' && std::isfinite(d)) {
    v.kind = Value::Real;
    v.real = d;
  }
  return v;
}

constexpr const char* KEYS_SECTION = "keys";

}  // namespace

// Sets both the order of the keys section and the names accepted when reading it. Keep it in step
// with default_key_bindings(), which has an entry for each of these actions.
const std::vector<std::string>& AppSettings::bindable_actions() {
  static const std::vector<std::string> a = {"fly_forward", "fly_back",   "fly_left",        "fly_right",
                                             "yaw_left",    "yaw_right",  "fly_up",          "fly_down",
                                             "bird_eat",    "bird_grab",  "bird_grab_latch", "mode_toggle",
                                             "bird_chirp",  "scoreboard", "controls_help"};
  return a;
}

std::map<std::string, std::string> AppSettings::default_key_bindings() {
  return {{"fly_forward", "W"},   {"fly_back", "S"},          {"fly_left", "A"},
          {"fly_right", "D"},     {"yaw_left", "Q"},          {"yaw_right", "E"},
          {"fly_up", "R,Space"},  {"fly_down", "F,Left Shift,Right Shift"},
          {"bird_eat", "X"},      {"bird_grab", "G"},         {"bird_grab_latch", "V"},
          {"mode_toggle", "Tab"}, {"bird_chirp", "C"},        {"scoreboard", "B"},
          {"controls_help", "F1"}};
}

std::string AppSettings::default_path() { return user_path("settings.cfg"); }

std::string AppSettings::to_text() const {
  std::string out;
  std::string section;
  for (const Entry& e : table()) {
    if (section != e.section) {
      if (!section.empty()) out += "\n";
      section = e.section;
      out += "[" + section + "]\n\n";
    }
    out += e.key;
    out += "=";
    switch (e.kind) {
      case Kind::Whole: out += std::to_string(this->*e.whole); break;
      case Kind::Real: out += real_text(this->*e.real); break;
      case Kind::Flag: out += (this->*e.flag) ? "true" : "false"; break;
    }
    out += "\n";
  }
  out += std::string("\n[") + KEYS_SECTION + "]\n\n";
  for (const std::string& action : bindable_actions()) {
    auto it = key_bindings.find(action);
    // An action without a binding is still written, as "bird_eat=". Reading that line back stores
    // an empty binding and so replaces whatever was there.
    out += action + "=" + (it == key_bindings.end() ? std::string() : it->second) + "\n";
  }
  return out;
}

// Settings the text does not mention keep their current values, and unknown keys or unusable
// values are skipped. When a key is repeated, the last usable line wins. The snap turn is rounded
// at the end even if no line set it, so 20 becomes 30.
void AppSettings::apply_text(const std::string& text) {
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // Without a final newline, pos moves one past the size, which ends the loop after the last
    // line has been handled.
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    // Bindings are free text, so they are taken before parse_value() could reject them.
    if (section == KEYS_SECTION) {
      const auto& actions = bindable_actions();
      if (std::find(actions.begin(), actions.end(), key) != actions.end()) key_bindings[key] = trim(line.substr(eq + 1));
      continue;
    }
    Value v = parse_value(trim(line.substr(eq + 1)));
    for (const Entry& e : table()) {
      if (section != e.section || key != e.key) continue;
      if (e.kind == Kind::Whole) {
        // Clamped as a real first: a whole number beyond the int range must not wrap.
        if (v.kind == Value::Whole) this->*e.whole = static_cast<int>(std::clamp(double(v.whole), e.lo, e.hi));
        // Clamped, then cut toward zero: for stick_mode, 1.9 gives 1 and 7.5 gives 2.
        if (v.kind == Value::Real) this->*e.whole = static_cast<int>(std::trunc(std::clamp(v.real, e.lo, e.hi)));
      } else if (e.kind == Kind::Real) {
        // A whole number is fine for a real field, so a hand-written "fov=90" works.
        if (v.kind == Value::Whole) this->*e.real = std::clamp(double(v.whole), e.lo, e.hi);
        if (v.kind == Value::Real) this->*e.real = std::clamp(v.real, e.lo, e.hi);
      } else if (v.kind == Value::Flag) {
        this->*e.flag = v.flag;
      }
    }
  }
  // Only whole steps that divide the turn evenly are offered.
  snap_turn_deg = snap_turn_deg < 15 ? 0 : snap_turn_deg < 38 ? 30 : 45;
}

// Fields change only when the file was read. The returned state lets the caller tell the outcomes
// apart, though only an unreadable file is logged.
FileState AppSettings::load_settings(const std::string& path) {
  FileRead file = read_file_checked(path, SMALL_FILE_MAX_BYTES);
  if (file.state == FileState::Read) apply_text(file.bytes);
  if (file.state == FileState::Unreadable)
    log_warning(strfmt("[settings] cannot read %s (%s); defaults apply and the file is kept", path.c_str(),
                       file.error.c_str()));
  return file.state;
}

bool AppSettings::save_settings(const std::string& path) const {
  // Read only to learn the file's state. One that exists but cannot be read may still hold the
  // player's settings, so it is not replaced.
  const FileRead current = read_file_checked(path, SMALL_FILE_MAX_BYTES);
  if (current.state == FileState::Unreadable) {
    log_warning(strfmt("[settings] not saved: %s exists but cannot be read (%s)", path.c_str(), current.error.c_str()));
    return false;
  }
  return write_file_atomic(path, to_text());
}

namespace {
// Kept behind a function so that global() and installed() share one slot, while only global()
// fills it.
std::unique_ptr<AppSettings>& global_slot() {
  static std::unique_ptr<AppSettings> s;
  return s;
}
}  // namespace

AppSettings& AppSettings::global() {
  auto& s = global_slot();
  if (!s) {
    s = std::make_unique<AppSettings>();
    // The result is ignored: if the read fails, the freshly made settings are used as they are.
    s->load_settings();
  }
  return *s;
}

// Null until global() has run once. It never creates the settings or touches the disk.
const AppSettings* AppSettings::installed() { return global_slot().get(); }

}  // namespace flink
