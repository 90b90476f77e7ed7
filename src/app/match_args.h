// Applies --match-config, --minutes and --no-match to a match configuration and prints the
// match line. Used for local play and for the server's configuration alike.
#pragma once

#include "app/launch_options.h"
#include "core/match_config.h"

#include <string>

namespace flink {

// A missing, unreadable or non-object settings file is reported in one line and leaves the
// configuration as it was; a value outside its field's range is refused with one line each
// (see match_config_ranges.h); --minutes is applied after the file, so the option wins.
void apply_match_args(MatchConfig& cfg, const LaunchOptions& opts);

// "no timer", "%.0f s" below one minute, otherwise "%.0f min".
std::string match_length_text(double minutes);

}  // namespace flink
