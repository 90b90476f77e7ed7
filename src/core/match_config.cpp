/*
 * One constant table ties each JSON member name to a pointer to the matching struct member, and
 * reading, writing and lookup all go through it. Writing walks the table, so the output follows
 * its order. Reading walks the incoming object instead and looks up each key, so the order of the
 * input matters only where a name repeats. The table entry's type decides which values fit; a
 * value that doesn't fit leaves the field as it was.
 */
#include "core/match_config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

namespace flink {

namespace {

// The name is made from the member itself, so renaming a member also renames its JSON key. The
// constructor overload picks the type: FIELD(max_players) becomes MatchConfigField("max_players",
// &MatchConfig::max_players), and the int pointer makes it WHOLE. A new field needs its
// declaration, an entry at the same place in this table and a higher FIELD_COUNT. A count that is
// too low or too high doesn't compile, as an entry has no default constructor.
#define FIELD(n) MatchConfigField(#n, &MatchConfig::n)

// The one list of fields; the header's declaration order must match it (a test checks that
// the members' addresses rise along this table).
constexpr std::array<MatchConfigField, MatchConfig::FIELD_COUNT> FIELDS = {
    // Match flow
    FIELD(males_only),
    FIELD(monogamy),
    FIELD(end_on_fledgling_count),
    FIELD(end_on_timer_minutes),
    FIELD(max_players),
    FIELD(match_min_players),
    FIELD(match_countdown_s),
    FIELD(match_results_s),
    FIELD(end_on_score),

    // Strikes, claws and knock-outs
    FIELD(attack_cooldown_s),
    FIELD(parry_window_s),
    FIELD(neck_hit_damage_bonus),
    FIELD(attack_energy_cost),
    FIELD(attack_damage),
    FIELD(attack_range_m),
    FIELD(attack_cone_deg),
    FIELD(parry_cone_deg),
    FIELD(neck_hit_cone_deg),
    FIELD(attack_knockback),
    FIELD(claw_damage),
    FIELD(claw_range_m),
    FIELD(ko_penalty_s),
    FIELD(ko_penalty_min_s),

    // Retreat (autoland)
    FIELD(retreat_speed_factor),
    FIELD(retreat_altitude_m),

    // Flight
    FIELD(flight_hover_max_speed_h),
    FIELD(flight_hover_max_speed_v),
    FIELD(flight_hover_accel),
    FIELD(flight_hover_yaw_rate_dps),
    FIELD(flight_hover_level_rate),
    FIELD(flight_acro_thrust_g),
    FIELD(flight_acro_pitch_rate_dps),
    FIELD(flight_acro_roll_rate_dps),
    FIELD(flight_acro_yaw_rate_dps),
    FIELD(flight_acro_drag),
    FIELD(flight_max_speed),

    // Crashes
    FIELD(crash_speed_threshold),
    FIELD(crash_recover_rise_m),

    // Yard containment
    FIELD(yard_half_extent_m),
    FIELD(yard_ceiling_m),
    FIELD(containment_accel),

    // Feeders and perching
    FIELD(feeder_drink_range_m),
    FIELD(feeder_drink_angle_deg),
    FIELD(perch_grab_range_m),
    FIELD(perch_sit_height_m),
    FIELD(perch_max_approach_speed),
    FIELD(perch_release_climb),

    // Grabbing rivals
    FIELD(opponent_grab_target_hold_s),
    FIELD(opponent_grab_duration_s),
    FIELD(grab_escape_fall_s),
    FIELD(grab_energy_drain),
    FIELD(grab_aura_drain),
    FIELD(opponent_grab_range_m),
    FIELD(opponent_grab_hold_offset_m),
    FIELD(opponent_grab_escape_waggles),
    FIELD(opponent_grab_immunity_s),

    // Chirps
    FIELD(chirp_cooldown_s),
    FIELD(chirp_energy_cost),
    FIELD(chirp_knockback_min),
    FIELD(chirp_knockback_max),
    FIELD(chirp_aura_drain_base),
    FIELD(chirp_decay_exponent),
    FIELD(chirp_max_range_m),
    FIELD(chirp_steal_ratio),

    // Bots
    FIELD(bot_sight_range_m),
    FIELD(bot_hear_range_m),
    FIELD(bot_attack_interval_min_s),
    FIELD(bot_attack_interval_max_s),
    FIELD(bot_chirp_interval_min_s),
    FIELD(bot_chirp_interval_max_s),
    FIELD(bot_recharge_pct),
    FIELD(bot_recharge_full_pct),
    FIELD(bot_panic_energy_drop),
    FIELD(bot_panic_window_s),
    FIELD(bot_panic_perch_s),

    // Bugs
    FIELD(bug_count),
    FIELD(bug_speed),
    FIELD(bug_catch_radius),
    FIELD(bug_respawn_s),

    // Energy and aura
    FIELD(energy_max),
    FIELD(energy_drain_flight_per_s),
    FIELD(energy_drain_hover_per_s),
    FIELD(feeder_energy_per_s),
    FIELD(fountain_energy_per_s),
    FIELD(bug_energy_reward),
    FIELD(bug_aura_reward),
    FIELD(aura_max),
    FIELD(spawn_aura),
    FIELD(feeder_aura_per_s),
    FIELD(confrontation_aura_reward),
    FIELD(aura_attack_power_bonus),
    FIELD(aura_chirp_potency_bonus),
    FIELD(aura_energy_efficiency),

    // Fountain safe zone
    FIELD(fountain_safe_zone),
    FIELD(safe_zone_radius_m),
    FIELD(landing_lock_radius_m),
    FIELD(bathe_min_duration_s),
    FIELD(exit_slow_factor),
    FIELD(safe_zone_exit_grace_s),

    // Carried for compatibility, read by no rule
    FIELD(nest_twigs_required),
    FIELD(webs_per_tree),
    FIELD(web_touch_energy_penalty),
    FIELD(nest_decay_minutes),
    FIELD(nest_health_hatchling_death_pct),
    FIELD(eggs_per_mating),
    FIELD(egg_hatch_minutes),
    FIELD(fledge_minutes),
    FIELD(female_energy_capacity_factor),
    FIELD(female_full_aura_speed_bonus),
    FIELD(mating_bonus_pct_per_nest),
    FIELD(mating_chirps_required),
    FIELD(mating_window_s),
    FIELD(mating_initiate_nest_range_m),
    FIELD(mating_partner_range_m),
    FIELD(nest_energy_refill_s),

    // Scoring
    FIELD(score_per_fledgling),
    FIELD(score_per_uncontested_feeder_s),
    FIELD(score_per_damage_dealt),
    FIELD(score_per_feed_amount),
    FIELD(score_per_bug_caught),
    FIELD(score_per_ko_dealt),
    FIELD(uncontested_feeder_radius_m),
};

#undef FIELD

// JSON readers hand every number over as a real, so whole fields accept fractions and truncate.
// Out-of-range values saturate rather than invoking an undefined conversion.
template <typename Json>
bool to_whole(const Json& v, int& out) {
  // The parser stores a number without a minus sign as unsigned, while one set from a C++ int, as
  // in to_dict, is signed, so both kinds occur. The signed test must exclude unsigned values,
  // because is_number_integer() is true for them as well. Here -3000000000 becomes -2147483648.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto i = v.template get<std::int64_t>();
    out = i < INT_MIN ? INT_MIN : (i > INT_MAX ? INT_MAX : static_cast<int>(i));
    return true;
  }
  // Read as 64-bit unsigned so that values beyond the int64_t range still compare as large and
  // saturate at INT_MAX.
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    out = u > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
    return true;
  }
  if (v.is_number_float()) {
    // Cuts toward zero: 8.7 gives 8 and -8.7 gives -8. NaN passes through trunc and is refused
    // before `out` is touched. Infinities saturate, as both limits are compared before the cast.
    const double d = std::trunc(v.template get<double>());
    if (std::isnan(d)) return false;
    out = d <= static_cast<double>(INT_MIN) ? INT_MIN
          : d >= static_cast<double>(INT_MAX) ? INT_MAX
                                              : static_cast<int>(d);
    return true;
  }
  // Strings, booleans, null, arrays and objects end here with `out` unchanged.
  return false;
}

// Members are applied one by one, and a skipped one doesn't undo the others. On a default record,
// {"max_players": 8.7, "monogamy": 1, "other": 3} sets max_players to 8, leaves monogamy false
// because 1 is no boolean, and ignores "other".
template <typename Json>
void apply_members(MatchConfig& cfg, const Json& object) {
  // Needed before the loop: the iterator's key() throws on an array.
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const MatchConfigField* f = MatchConfig::find_field(it.key());
    if (!f) continue;
    const Json& v = it.value();
    switch (f->type) {
      case FieldType::WHOLE: {
        // The value lands in a local first, so the field is written only when the conversion
        // succeeds.
        int w = 0;
        if (to_whole(v, w)) cfg.*(f->whole) = w;
        break;
      }
      // No range check on purpose of the format: the record keeps the number as given, and the
      // functions in match_config_guards.h bound it where it is used.
      case FieldType::REAL:
        if (v.is_number()) cfg.*(f->real) = v.template get<double>();
        break;
      case FieldType::FLAG:
        if (v.is_boolean()) cfg.*(f->flag) = v.template get<bool>();
        break;
    }
  }
}

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const MatchConfigField> MatchConfig::fields() { return FIELDS; }

// The match is exact, including case. The pointer aims into the static table, so callers may keep
// it and must not free it.
const MatchConfigField* MatchConfig::find_field(std::string_view name) {
  // A linear scan over 122 short names; only used when reading settings, never per tick.
  for (const MatchConfigField& f : FIELDS) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// The result must be an ordered_json, which keeps insertion order; plain nlohmann::json would sort
// the members by name.
nlohmann::ordered_json MatchConfig::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const MatchConfigField& f : FIELDS) {
    // The type must pick the pointer: the other two in the entry are null, and reading through a
    // null member pointer is undefined.
    switch (f.type) {
      case FieldType::WHOLE: out[f.name] = this->*(f.whole); break;
      case FieldType::REAL: out[f.name] = this->*(f.real); break;
      case FieldType::FLAG: out[f.name] = this->*(f.flag); break;
    }
  }
  return out;
}

// Starting from the defaults means absent members keep their default values, and a non-object
// gives a fully default record.
MatchConfig MatchConfig::from_dict(const nlohmann::json& object) {
  MatchConfig cfg;
  cfg.apply_dict(object);
  return cfg;
}

MatchConfig MatchConfig::from_dict(const nlohmann::ordered_json& object) {
  MatchConfig cfg;
  cfg.apply_dict(object);
  return cfg;
}

// Works on the current values without resetting them, so settings can be layered and the later
// call wins: applying {"bug_count": 4} and then {"max_players": 8} leaves both set.
void MatchConfig::apply_dict(const nlohmann::json& object) { apply_members(*this, object); }
void MatchConfig::apply_dict(const nlohmann::ordered_json& object) { apply_members(*this, object); }

}  // namespace flink
