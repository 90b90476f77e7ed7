/*
 * Parses key=value text from a server file and derives the game server, the backend and the web
 * domain from the resulting map. The derived values look keys up through one helper that returns
 * an empty string for a missing key, so missing and empty settings behave alike.
 */
#include "app/env_settings.h"

#include "core/log.h"

namespace flink {

namespace {

std::string value_of(const EnvSettings& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}

}  // namespace

EnvSettings parse_env_text(const std::string& text) {
  EnvSettings out;
  size_t pos = 0;
  // The last line needs no newline: its end becomes the text size, and the next position, one past
  // that, stops the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

EnvSettings read_env(const std::string& user_folder, const std::string& app_folder) {
  for (const std::string& path : {user_folder + "/server.cfg", app_folder + "/.env"}) {
    if (!file_exists(path)) continue;
    const FileRead file = read_file_checked(path, SMALL_FILE_MAX_BYTES);
    if (file.state != FileState::Read) {
      log_warning(strfmt("[main] cannot read %s (%s)", path.c_str(), file.error.c_str()));
      return {};
    }
    EnvSettings env = parse_env_text(file.bytes);
    // Set after parsing, so a "_source" line inside the file cannot replace the real path.
    env["_source"] = path;
    return env;
  }
  return {};
}

std::string configured_server(const EnvSettings& env) {
  const std::string host = value_of(env, "SERVER_HOST");
  if (host.empty()) return {};
  const std::string port = value_of(env, "SERVER_PORT");
  return port.empty() ? host : host + ":" + port;
}

std::optional<NakamaConfig> configured_nakama(const EnvSettings& env) {
  NakamaConfig cfg{value_of(env, "NAKAMA_URL"), value_of(env, "NAKAMA_SERVER_KEY")};
  if (cfg.url.empty() || cfg.key.empty()) return std::nullopt;
  return cfg;
}

std::string url_host_port(const std::string& url) {
  const size_t scheme = url.find("//");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 2;
  // For "//host:80/x" the text starts at 2 and the slash is at 9, so 7 characters remain:
  // "host:80". Without a delimiter the count is huge and substr stops at the end.
  std::string authority = url.substr(from, url.find_first_of("/?#", from) - from);
  // The path is already cut off, so an "@" there cannot be taken for the end of the user part.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

std::string configured_web_domain(const EnvSettings& env) {
  const std::string domain = value_of(env, "WEB_DOMAIN");
  return domain.empty() ? url_host_port(value_of(env, "NAKAMA_URL")) : domain;
}

}  // namespace flink
