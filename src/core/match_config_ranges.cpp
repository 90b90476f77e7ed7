#include "core/match_config_ranges.h"

#include "core/log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

namespace flink {

namespace {

struct Override {
  const char* name;
  FieldRange range;
};

// Fields whose sound values are narrower (or otherwise shaped) than their kind's default.
constexpr Override OVERRIDES[] = {
    // A timer of a few ticks, or of a microsecond, is no timer anyone set; 0 is "no timer".
    {"end_on_timer_minutes", {0.01, 10080.0, true}},
    {"max_players", {1.0, MAX_SEATS}},
    {"match_min_players", {0.0, MAX_SEATS}},
    {"match_countdown_s", {0.1, 3600.0, true}},
    {"match_results_s", {0.1, 3600.0, true}},
    {"ko_penalty_s", {0.0, 3600.0}},
    {"ko_penalty_min_s", {0.0, 3600.0}},
    {"neck_hit_damage_bonus", {0.0, 100.0}},
    {"attack_knockback", {0.0, 100.0}},
    // Every bug is sent to every client twice a second.
    {"bug_count", {0.0, 32.0}},
    {"aura_energy_efficiency", {0.0, 1.0}},
    {"exit_slow_factor", {0.0, 1.0}},
    {"chirp_steal_ratio", {0.0, 1.0}},
    {"retreat_speed_factor", {0.0, 100.0}},
    {"chirp_decay_exponent", {0.0, 100.0}},
};

constexpr FieldRange WHOLE_RANGE{0.0, 1000.0};
constexpr FieldRange REAL_RANGE{0.0, 1e6};
constexpr FieldRange DEGREES{0.0, 180.0};
constexpr FieldRange METRES{0.0, 1000.0};
constexpr FieldRange SHARE{0.0, 1.0};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string number_text(double v) { return strfmt("%.10g", v); }

}  // namespace

std::string FieldRange::text() const {
  const std::string span = number_text(lo) + " to " + number_text(hi);
  return zero_too ? "0 or " + span : span;
}

FieldRange field_range(const MatchConfigField& field) {
  for (const Override& o : OVERRIDES)
    if (std::string_view(o.name) == field.name) return o.range;
  const std::string_view name = field.name;
  switch (field.type) {
    case FieldType::FLAG: return {0.0, 1.0};
    case FieldType::WHOLE: return WHOLE_RANGE;
    case FieldType::REAL: break;
  }
  if (ends_with(name, "_deg")) return DEGREES;
  if (ends_with(name, "_m")) return METRES;
  if (ends_with(name, "_pct")) return SHARE;
  return REAL_RANGE;
}

std::string RefusedSetting::text() const { return field + " " + value + " is outside " + range; }

std::vector<RefusedSetting> apply_dict_in_range(MatchConfig& config, const nlohmann::ordered_json& object) {
  std::vector<RefusedSetting> refused;
  if (!object.is_object()) return refused;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const MatchConfigField* f = MatchConfig::find_field(it.key());
    if (!f) continue;
    const nlohmann::ordered_json one{{it.key(), it.value()}};
    if (f->type == FieldType::FLAG || !it->is_number()) {
      config.apply_dict(one);  // takes a boolean, skips the rest
      continue;
    }
    // The value as the record would store it: whole fields truncated and saturated.
    MatchConfig probe = config;
    probe.apply_dict(one);
    const double stored = f->type == FieldType::WHOLE ? probe.*(f->whole) : probe.*(f->real);
    const double given = it->get<double>();
    const FieldRange range = field_range(*f);
    if (std::isfinite(given) && range.holds(stored)) {
      config = probe;
      continue;
    }
    refused.push_back({f->name, std::isfinite(given) ? it->dump() : number_text(given), range.text()});
  }
  return refused;
}

}  // namespace flink
