/*
 * Turns a finished match into a JSON file and keeps the folder from growing without end.
 * write_match_log() names the file, has match_json_text() normalise and print the payload, writes
 * it, and only after a successful write prunes the oldest logs. The filesystem calls in the
 * pruning report through error codes instead of throwing, so a file that cannot be removed stays
 * behind without disturbing the caller.
 */
#include "sim/match_log.h"

#include "core/log.h"
#include "core/platform.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace flink {

namespace {

// Sorted keys come from nlohmann::json's map-backed objects; whole-valued reals become integers
// so that the writer prints them without a fraction. 2^53 bounds the reals that are exact integers.
nlohmann::json normalized(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = normalized(*it);
      return out;
    }
    case nlohmann::ordered_json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(normalized(e));
      return out;
    }
    case nlohmann::ordered_json::value_t::number_float: {
      double d = v.get<double>();
      constexpr double EXACT = 9007199254740992.0;  // 2^53
      // The size bound also keeps the cast to int64_t defined. 30.0 becomes 30 and 0.5 stays as it
      // is; infinities and NaN pass on as reals, which the writer prints as null.
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= EXACT)
        return nlohmann::json(static_cast<int64_t>(d));
      return nlohmann::json(d);
    }
    case nlohmann::ordered_json::value_t::string: return nlohmann::json(v.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean: return nlohmann::json(v.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return nlohmann::json(v.get<int64_t>());
    // Kept apart from signed integers, since a value above the int64_t maximum would not survive
    // that conversion.
    case nlohmann::ordered_json::value_t::number_unsigned: return nlohmann::json(v.get<uint64_t>());
    default: return nlohmann::json();  // null (binary and discarded values have no JSON text)
  }
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // The normalising works on the text alone, so the file need not exist yet.
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

std::string match_json_text(const nlohmann::ordered_json& value) {
  return normalized(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json match_log_payload(int match_number, const std::string& ended_at, double duration_s,
                                         const nlohmann::ordered_json& weights,
                                         const std::vector<ResultRow>& players) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["match"] = match_number;
  p["ended_at"] = ended_at;
  p["duration_s"] = duration_s;
  p["config"] = weights;
  p["players"] = results_to_dict(players);
  return p;
}

std::string match_log_file_name(const std::string& utc_text, int match_number) {
  std::string stamp = utc_text;
  // Windows does not allow colons in file names; T18:30:05 becomes T18-30-05.
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  return strfmt("match-%s-%d.json", stamp.c_str(), match_number);
}

std::string match_log_dir() { return user_path("matches"); }

namespace {

void prune_match_logs(const std::string& dir, int keep) {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  std::error_code ec;
  // A read error ends the listing, and pruning goes on with what was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.rfind("match-", 0) != 0 || it->path().extension() != ".json" || !it->is_regular_file(type_ec)) continue;
    std::error_code time_ec;
    logs.emplace_back(fs::last_write_time(it->path(), time_ec), it->path());
  }
  // At least one log stays, even with `keep` at 0 or below. Returning here also keeps the unsigned
  // subtraction below from wrapping; 503 logs with a `keep` of 500 give 3 to remove.
  if (logs.size() <= static_cast<size_t>(std::max(keep, 1))) return;
  std::sort(logs.begin(), logs.end());
  const size_t remove = logs.size() - static_cast<size_t>(std::max(keep, 1));
  for (size_t i = 0; i < remove; ++i) {
    std::error_code rm;
    // A failed removal is passed over; the next pruning counts the folder afresh and tries again.
    fs::remove(logs[i].second, rm);
  }
}

}  // namespace

std::optional<std::string> write_match_log(const std::string& dir, const std::string& utc_text, int match_number,
                                           const nlohmann::ordered_json& payload, int keep) {
  std::string path = absolute_path((std::filesystem::path(dir) / match_log_file_name(utc_text, match_number)).string());
  if (!make_dirs(dir) || !write_file_atomic(path, match_json_text(payload))) {
    log_warning(strfmt("could not write match log to %s", path.c_str()));
    return std::nullopt;
  }
  log_line(strfmt("[match] raw stats logged to %s", path.c_str()));
  prune_match_logs(dir, keep);
  return path;
}

}  // namespace flink
