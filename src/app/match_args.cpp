/*
 * Layers the launch options over a match configuration: first the settings file, then the minutes
 * option, and last the log line, which therefore shows the values in effect. Problems with the
 * file are logged and do not stop the launch.
 */
#include "app/match_args.h"

#include "core/log.h"
#include "core/match_config_ranges.h"
#include "core/platform.h"

#include <nlohmann/json.hpp>

namespace flink {

std::string match_length_text(double minutes) {
  // The negated test also catches NaN, which fails every comparison.
  if (!(minutes > 0.0)) return "no timer";
  // 0.5 minutes reads "30 s".
  if (minutes < 1.0) return strfmt("%.0f s", minutes * 60.0);
  return strfmt("%.0f min", minutes);
}

void apply_match_args(MatchConfig& cfg, const LaunchOptions& opts) {
  if (opts.match_config) {
    const std::string& path = *opts.match_config;
    if (!file_exists(path)) {
      log_line(strfmt("[main] match config not found: %s", path.c_str()));
    } else {
      // An unreadable file has no text, which is no JSON object either.
      const std::string text = read_file(path).value_or("");
      // With exceptions off, a syntax error yields a discarded value, which fails is_object() and
      // ends in the log line below.
      const auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_object()) {
        for (const RefusedSetting& r : apply_dict_in_range(cfg, parsed))
          log_line("[main] match setting refused: " + r.text());
        log_line(strfmt("[main] match settings from %s", path.c_str()));
      } else {
        log_line(strfmt("[main] match config is not a JSON object: %s", path.c_str()));
      }
    }
  }
  if (opts.minutes) cfg.end_on_timer_minutes = *opts.minutes;

  if (opts.no_match) {
    log_line("[main] sandbox mode — no match flow (--no-match)");
  } else {
    log_line(strfmt("[main] match: %s, %d+ players, %.0f s countdown", match_length_text(cfg.end_on_timer_minutes).c_str(),
                    cfg.match_min_players, cfg.match_countdown_s));
  }
}

}  // namespace flink
