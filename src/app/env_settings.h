// The environment-style server files: "server.cfg" in the per-user folder, else ".env" in the
// application folder. Read afresh by every caller; nothing is cached.
#pragma once

#include "core/platform.h"

#include <map>
#include <optional>
#include <string>

namespace flink {

// Text keys to text values, plus "_source" holding the path of the file that was read.
using EnvSettings = std::map<std::string, std::string>;

// The first candidate file that exists is read and the other is never consulted. Neither
// existing gives an empty record; so does a file that exists but cannot be read or is larger than
// SMALL_FILE_MAX_BYTES (with a warning).
EnvSettings read_env(const std::string& user_folder = user_dir(), const std::string& app_folder = app_dir());

// Parses key=value lines: each line trimmed, "#" lines are comments, lines without "=" skipped,
// key before the first "=" and value after it (both trimmed, nothing else interpreted), a later
// key replaces an earlier one.
EnvSettings parse_env_text(const std::string& text);

// "SERVER_HOST" or "SERVER_HOST:SERVER_PORT"; empty when no host is configured.
std::string configured_server(const EnvSettings& env);

struct NakamaConfig {
  std::string url;
  std::string key;
  bool operator==(const NakamaConfig&) const = default;
};
// The backend's base URL and server key, or empty when either is missing or empty.
std::optional<NakamaConfig> configured_nakama(const EnvSettings& env);

// The host and port of a URL ("http://127.0.0.1:7360/x" gives "127.0.0.1:7360"): the text after
// the scheme's "//" (or from the start without one), before the first "/", "?" or "#", without
// any "user@" part.
std::string url_host_port(const std::string& url);
// The service's web domain, shown in the lobby menu and in its link instructions: "WEB_DOMAIN"
// when it is set and not empty, else the host and port of "NAKAMA_URL" (so a local backend's
// own pages are named right), else empty.
std::string configured_web_domain(const EnvSettings& env);

}  // namespace flink
