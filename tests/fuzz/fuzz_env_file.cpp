// server.cfg and .env as the game and the server read them: any bytes parse without a crash
// into trimmed one-line keys and values that write back as the same record, the file on disk
// reads as its text, and what the program takes from the record (the server, the backend's
// URL and key, the web domain) is cut from its values as documented.
#include "app/env_settings.h"
#include "core/log.h"
#include "core/platform.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using namespace flink;

namespace {

bool trimmed_line(const std::string& s) { return s.find('\n') == std::string::npos && trim(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogCapture quiet;  // per run: lines kept across runs would look like leaks and slow every run
  static const std::string user = (std::filesystem::path(user_dir()) / "fuzz-env-user").string();
  static const std::string app = (std::filesystem::path(user_dir()) / "fuzz-env-app").string();
  static const bool made = [] {
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(app);
    return true;
  }();
  (void)made;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const EnvSettings env = parse_env_text(text);
  std::string written;
  for (const auto& [k, v] : env) {
    FUZZ_CHECK(trimmed_line(k) && trimmed_line(v));
    FUZZ_CHECK(k.find('=') == std::string::npos && (k.empty() || k[0] != '#'));
    written += k + "=" + v + "\n";
  }
  FUZZ_CHECK(parse_env_text(written) == env);

  std::ofstream(user + "/server.cfg", std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  EnvSettings read = read_env(user, app);
  FUZZ_CHECK(read.count("_source") == 1);
  read["_source"] = env.count("_source") ? env.at("_source") : "";
  if (!env.count("_source")) read.erase("_source");
  FUZZ_CHECK(read == env);

  const std::string server = configured_server(env);
  FUZZ_CHECK(server.empty() == (!env.count("SERVER_HOST") || env.at("SERVER_HOST").empty()));
  if (const auto nakama = configured_nakama(env)) FUZZ_CHECK(!nakama->url.empty() && !nakama->key.empty());
  const std::string host_port = url_host_port(env.count("NAKAMA_URL") ? env.at("NAKAMA_URL") : "");
  FUZZ_CHECK(host_port.find_first_of("/?#@") == std::string::npos);
  const std::string domain = configured_web_domain(env);
  FUZZ_CHECK(domain == host_port || (env.count("WEB_DOMAIN") && domain == env.at("WEB_DOMAIN")));
  return 0;
}
