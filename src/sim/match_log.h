// The JSON log of a finished match, one file per match in the per-user "matches" folder.
#pragma once

#include "sim/match_scoring.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace flink {

// JSON text with every object's keys sorted, two blanks of indentation per level and whole-valued
// reals written without a fraction ("30", not "30.0"). Text that is not valid UTF-8 is replaced
// rather than refused.
std::string match_json_text(const nlohmann::ordered_json& value);

// {"match", "ended_at", "duration_s", "config", "players"}.
nlohmann::ordered_json match_log_payload(int match_number, const std::string& ended_at, double duration_s,
                                         const nlohmann::ordered_json& weights,
                                         const std::vector<ResultRow>& players);

// "match-<stamp>-<number>.json", the stamp being `utc_text` ("YYYY-MM-DDTHH:MM:SS") with every
// ":" replaced by "-".
std::string match_log_file_name(const std::string& utc_text, int match_number);

// The log folder: matches/ in the per-user data folder.
std::string match_log_dir();

// How many match logs a folder keeps unless told otherwise.
constexpr int MATCH_LOGS_KEPT = 500;

// Writes `payload` as `match_log_file_name(utc_text, match_number)` into `dir` (created with its
// parents) without ever leaving a partial file under the final name. Prints
// "[match] raw stats logged to <absolute path>" and returns that path; on failure warns
// "could not write match log to <path>" and returns nullopt. Then removes the oldest match logs
// (by modification time, then name) beyond the newest `keep`; other files stay.
std::optional<std::string> write_match_log(const std::string& dir, const std::string& utc_text, int match_number,
                                           const nlohmann::ordered_json& payload, int keep = MATCH_LOGS_KEPT);

}  // namespace flink
