// Every tunable of a match. One record is shared by reference by everything that simulates a
// match; it crosses files and the wire as a JSON object keyed by field name, so the member names,
// types and their order below are also a format.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string_view>

namespace flink {

struct MatchConfig;

enum class FieldType { WHOLE, REAL, FLAG };

// One entry of the field table: the JSON member name, its type and the member it names.
// Exactly one of the three member pointers is set, matching `type`.
struct MatchConfigField {
  const char* name;
  FieldType type;
  int MatchConfig::*whole = nullptr;
  double MatchConfig::*real = nullptr;
  bool MatchConfig::*flag = nullptr;

  constexpr MatchConfigField(const char* n, int MatchConfig::*p) : name(n), type(FieldType::WHOLE), whole(p) {}
  constexpr MatchConfigField(const char* n, double MatchConfig::*p) : name(n), type(FieldType::REAL), real(p) {}
  constexpr MatchConfigField(const char* n, bool MatchConfig::*p) : name(n), type(FieldType::FLAG), flag(p) {}
};

struct MatchConfig {
  static constexpr int FIELD_COUNT = 122;

  // Match flow
  bool males_only = true;
  bool monogamy = false;
  int end_on_fledgling_count = 0;
  double end_on_timer_minutes = 15.0;
  int max_players = 16;
  int match_min_players = 1;
  double match_countdown_s = 5.0;
  double match_results_s = 20.0;
  double end_on_score = 0.0;

  // Strikes, claws and knock-outs
  double attack_cooldown_s = 0.25;
  double parry_window_s = 0.1;
  int neck_hit_damage_bonus = 2;
  double attack_energy_cost = 2.0;
  double attack_damage = 20.0;
  double attack_range_m = 0.7;
  double attack_cone_deg = 35.0;
  double parry_cone_deg = 30.0;
  double neck_hit_cone_deg = 10.0;
  int attack_knockback = 3;
  double claw_damage = 4.0;
  double claw_range_m = 0.25;
  double ko_penalty_s = 20.0;
  double ko_penalty_min_s = 10.0;

  // Retreat (autoland)
  double retreat_speed_factor = 1.1;
  double retreat_altitude_m = 1.25;

  // Flight
  double flight_hover_max_speed_h = 4.0;
  double flight_hover_max_speed_v = 3.0;
  double flight_hover_accel = 14.0;
  double flight_hover_yaw_rate_dps = 800.0;
  double flight_hover_level_rate = 8.0;
  double flight_acro_thrust_g = 2.5;
  double flight_acro_pitch_rate_dps = 300.0;
  double flight_acro_roll_rate_dps = 300.0;
  double flight_acro_yaw_rate_dps = 640.0;
  double flight_acro_drag = 0.35;
  double flight_max_speed = 15.0;

  // Crashes
  double crash_speed_threshold = 2.5;
  double crash_recover_rise_m = 0.3;

  // Yard containment
  double yard_half_extent_m = 28.0;
  double yard_ceiling_m = 18.0;
  double containment_accel = 25.0;

  // Feeders and perching
  double feeder_drink_range_m = 0.2;
  double feeder_drink_angle_deg = 30.0;
  double perch_grab_range_m = 0.25;
  double perch_sit_height_m = 0.05;
  double perch_max_approach_speed = 5.0;
  double perch_release_climb = 0.9;

  // Grabbing rivals
  double opponent_grab_target_hold_s = 0.25;
  double opponent_grab_duration_s = 5.0;
  double grab_escape_fall_s = 0.5;
  double grab_energy_drain = 3.0;
  double grab_aura_drain = 3.0;
  double opponent_grab_range_m = 0.4;
  double opponent_grab_hold_offset_m = 0.22;
  int opponent_grab_escape_waggles = 6;
  double opponent_grab_immunity_s = 3.0;

  // Chirps
  double chirp_cooldown_s = 0.0;
  double chirp_energy_cost = 0.5;
  double chirp_knockback_min = 0.3;
  double chirp_knockback_max = 2.5;
  double chirp_aura_drain_base = 6.0;
  double chirp_decay_exponent = 2.0;
  double chirp_max_range_m = 2.0;
  double chirp_steal_ratio = 0.5;

  // Bots
  double bot_sight_range_m = 8.0;
  double bot_hear_range_m = 12.0;
  double bot_attack_interval_min_s = 0.4;
  double bot_attack_interval_max_s = 1.2;
  double bot_chirp_interval_min_s = 0.6;
  double bot_chirp_interval_max_s = 2.0;
  double bot_recharge_pct = 0.33;
  double bot_recharge_full_pct = 0.8;
  double bot_panic_energy_drop = 35.0;
  double bot_panic_window_s = 2.0;
  double bot_panic_perch_s = 5.0;

  // Bugs
  int bug_count = 8;
  double bug_speed = 1.5;
  double bug_catch_radius = 0.22;
  double bug_respawn_s = 15.0;

  // Energy and aura
  double energy_max = 100.0;
  double energy_drain_flight_per_s = 1.0;
  double energy_drain_hover_per_s = 0.6;
  double feeder_energy_per_s = 8.0;
  double fountain_energy_per_s = 8.0;
  double bug_energy_reward = 100.0;
  double bug_aura_reward = 100.0;
  double aura_max = 100.0;
  double spawn_aura = 0.0;
  double feeder_aura_per_s = 2.0;
  double confrontation_aura_reward = 25.0;
  double aura_attack_power_bonus = 1.0;
  double aura_chirp_potency_bonus = 0.5;
  double aura_energy_efficiency = 0.35;

  // Fountain safe zone
  bool fountain_safe_zone = true;
  double safe_zone_radius_m = 2.0;
  double landing_lock_radius_m = 1.0;
  double bathe_min_duration_s = 2.0;
  double exit_slow_factor = 0.5;
  double safe_zone_exit_grace_s = 1.0;

  // Carried for compatibility, read by no rule
  int nest_twigs_required = 10;
  int webs_per_tree = 2;
  double web_touch_energy_penalty = 20.0;
  double nest_decay_minutes = 3.0;
  double nest_health_hatchling_death_pct = 0.25;
  int eggs_per_mating = 2;
  double egg_hatch_minutes = 3.0;
  double fledge_minutes = 3.0;
  double female_energy_capacity_factor = 2.0;
  double female_full_aura_speed_bonus = 0.25;
  double mating_bonus_pct_per_nest = 0.2;
  int mating_chirps_required = 10;
  double mating_window_s = 15.0;
  double mating_initiate_nest_range_m = 1.0;
  double mating_partner_range_m = 3.0;
  double nest_energy_refill_s = 30.0;

  // Scoring
  double score_per_fledgling = 100.0;
  double score_per_uncontested_feeder_s = 1.0;
  double score_per_damage_dealt = 0.5;
  double score_per_feed_amount = 0.5;
  double score_per_bug_caught = 0.0;
  double score_per_ko_dealt = 0.0;
  double uncontested_feeder_radius_m = 3.0;

  // All fields in declaration order (also the order of the JSON members).
  static std::span<const MatchConfigField> fields();
  // The field of that name, or nullptr.
  static const MatchConfigField* find_field(std::string_view name);

  // Every field in declaration order: flags as booleans, whole fields as integers, reals as reals.
  nlohmann::ordered_json to_dict() const;
  // A default record with `object` applied.
  static MatchConfig from_dict(const nlohmann::json& object);
  static MatchConfig from_dict(const nlohmann::ordered_json& object);
  // Applies the members of `object` that name a field and carry a fitting value: a whole field
  // takes any number truncated toward zero (saturating at the int range, NaN skipped), a real
  // field any number, a flag only a boolean. Everything else, and any non-object, is skipped.
  void apply_dict(const nlohmann::json& object);
  void apply_dict(const nlohmann::ordered_json& object);

  bool operator==(const MatchConfig&) const = default;
};

}  // namespace flink
