/*
 * Computes match scores, statistics gained and ranked rows from JSON records whose content may be
 * incomplete. Scores and differences read their numbers through stat_real and stat_whole, which
 * turn a missing key, a value that is no number or a record that is no object into 0. The
 * functions keep no state; apart from rank_results, which sorts in place, they return new values.
 */
#include "sim/match_scoring.h"

#include "core/match_config_guards.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flink {

double stat_real(const StatsRecord& stats, const char* key) {
  if (!stats.is_object()) return 0.0;
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

long long stat_whole(const StatsRecord& stats, const char* key) {
  if (!stats.is_object()) return 0;
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number()) return 0;
  // The JSON library counts unsigned values as integers too, so they are excluded here and handled
  // below, where a value above the signed maximum is capped instead of wrapping to a negative.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<long long>();
  if (it->is_number_unsigned()) {
    auto u = it->get<unsigned long long>();
    return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? std::numeric_limits<long long>::max()
               : static_cast<long long>(u);
  }
  double v = it->get<double>();
  // Tested before the clamp, because std::clamp passes NaN through and converting it would be
  // undefined.
  if (std::isnan(v)) return 0;
  // Converting an out-of-range real is undefined; clamp first.
  constexpr double LIMIT = 9.2e18;
  // The limit lies just under 2^63 (about 9.22e18), so the conversion fits: 2.9 gives 2, -2.9
  // gives -2, and infinity gives 9.2e18.
  return static_cast<long long>(std::clamp(v, -LIMIT, LIMIT));
}

double score_of(const StatsRecord& stats, const MatchConfig& config) {
  // Each term within bounds, so that weights of opposite signs at the ends of the number
  // range cannot add infinities up to NaN.
  auto term = [&](const char* key, double weight) { return guard::amount(stat_real(stats, key) * weight); };
  return term("fledglings", config.score_per_fledgling) +
         term("uncontested_feeder_s", config.score_per_uncontested_feeder_s) +
         term("damage_dealt", config.score_per_damage_dealt) + term("fed", config.score_per_feed_amount) +
         term("bugs", config.score_per_bug_caught) + term("kos_dealt", config.score_per_ko_dealt);
}

StatsRecord stats_delta(const StatsRecord& current, const StatsRecord& baseline) {
  StatsRecord out = StatsRecord::object();
  if (!current.is_object()) return out;
  for (auto it = current.begin(); it != current.end(); ++it) {
    const std::string& key = it.key();
    // The kind of the current value decides how both sides are read. A current 7 against a
    // baseline of 2.9 gives 7 - 2 = 5, while a current 7.5 against 2 gives 5.5. Keys found only in
    // the baseline do not appear in the result.
    if (it->is_number_integer()) {
      out[key] = stat_whole(current, key.c_str()) - stat_whole(baseline, key.c_str());
    } else {
      out[key] = stat_real(current, key.c_str()) - stat_real(baseline, key.c_str());
    }
  }
  return out;
}

nlohmann::ordered_json weights_dict(const MatchConfig& config) {
  // An ordered object keeps the order of insertion, so the order of these assignments is the order
  // of the output.
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["end_on_timer_minutes"] = config.end_on_timer_minutes;
  d["end_on_fledgling_count"] = config.end_on_fledgling_count;
  d["end_on_score"] = config.end_on_score;
  d["score_per_fledgling"] = config.score_per_fledgling;
  d["score_per_uncontested_feeder_s"] = config.score_per_uncontested_feeder_s;
  d["score_per_damage_dealt"] = config.score_per_damage_dealt;
  d["score_per_feed_amount"] = config.score_per_feed_amount;
  d["score_per_bug_caught"] = config.score_per_bug_caught;
  d["score_per_ko_dealt"] = config.score_per_ko_dealt;
  return d;
}

void rank_results(std::vector<ResultRow>& rows) {
  // NaN compares false with everything, which would break the ordering std::stable_sort requires.
  // It is replaced for the comparison only; the row keeps its own score.
  auto key = [](const ResultRow& r) {
    return std::isnan(r.score) ? -std::numeric_limits<double>::infinity() : r.score;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const ResultRow& a, const ResultRow& b) { return key(a) > key(b); });
}

nlohmann::ordered_json result_row_to_dict(const ResultRow& row) {
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["id"] = row.id;
  d["name"] = row.name;
  d["score"] = row.score;
  // Readers find an object under "stats" even when the row holds something else.
  d["stats"] = row.stats.is_object() ? row.stats : StatsRecord::object();
  return d;
}

nlohmann::ordered_json results_to_dict(const std::vector<ResultRow>& rows) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const ResultRow& r : rows) a.push_back(result_row_to_dict(r));
  return a;
}

}  // namespace flink
