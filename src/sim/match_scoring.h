// Match scoring: the score of a statistics record, the statistics gained since a baseline, the
// scoring and end settings as a record, and ranked result rows.
#pragma once

#include "core/match_config.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace flink {

// A keyed statistics record as a bird keeps it: real keys hold JSON reals, whole keys JSON
// integers. Missing keys count 0 everywhere.
using StatsRecord = nlohmann::ordered_json;

// One ranked entry of a finished match.
struct ResultRow {
  int id = 0;
  std::string name;
  double score = 0.0;
  StatsRecord stats = StatsRecord::object();  // the statistics gained in the match

  bool operator==(const ResultRow&) const = default;
};

// Weighted sum of the scored statistics, each taken as a real; unscored keys are ignored.
double score_of(const StatsRecord& stats, const MatchConfig& config);

// The value of `key` as a real; 0 when missing or not a number.
double stat_real(const StatsRecord& stats, const char* key);
// The value of `key` as a whole number (reals truncated toward zero); 0 when missing or not a number.
long long stat_whole(const StatsRecord& stats, const char* key);

// For every key of `current`: its value less the baseline's (missing there: 0). Whole keys stay
// whole, real keys stay real; a key that is no number counts 0 of the current value's kind.
StatsRecord stats_delta(const StatsRecord& current, const StatsRecord& baseline);

// The settings that decide the end and the score, in their fixed key order.
nlohmann::ordered_json weights_dict(const MatchConfig& config);

// Highest score first; equal scores keep their order; a score that is no number ranks last.
void rank_results(std::vector<ResultRow>& rows);

// {"id", "name", "score", "stats"} and the array of such objects.
nlohmann::ordered_json result_row_to_dict(const ResultRow& row);
nlohmann::ordered_json results_to_dict(const std::vector<ResultRow>& rows);

}  // namespace flink
