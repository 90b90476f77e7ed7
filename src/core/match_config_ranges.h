// The values of each match setting that a person could mean. The record itself keeps whatever
// it is given (see match_config_guards.h for how the simulation reads it safely); the places
// that take settings from outside — a lobby, an operator's file — refuse a value outside its
// range and say so in one line naming the field and the range.
#pragma once

#include "core/match_config.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace flink {

// The most seats a yard may have; a server holds no more birds than this.
constexpr int MAX_SEATS = 64;

struct FieldRange {
  double lo = 0.0;
  double hi = 0.0;
  bool zero_too = false;  // 0 is also accepted (an "off" value below lo)
  bool holds(double v) const { return (v >= lo && v <= hi) || (zero_too && v == 0.0); }
  // "0.01 to 10080", or "0 or 0.01 to 10080".
  std::string text() const;
};

// The range of a field; flags have none (any boolean is fine).
FieldRange field_range(const MatchConfigField& field);

// One refused member of a settings object: the field, the value as JSON text, the range.
struct RefusedSetting {
  std::string field;
  std::string value;
  std::string range;
  // "end_on_timer_minutes 1e-300 is outside 0 or 0.01 to 10080"
  std::string text() const;
};

// Applies `object` like MatchConfig::apply_dict, except that a number outside its field's
// range (or not finite) is left out and reported. Members that apply_dict would skip anyway
// (unknown names, wrong types) are skipped without a report.
std::vector<RefusedSetting> apply_dict_in_range(MatchConfig& config, const nlohmann::ordered_json& object);

}  // namespace flink
