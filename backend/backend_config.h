// The service's settings, from the command line and the environment (an option wins over its
// variable). The keys have no built-in values: a service without them does not start.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace flink::backend {

constexpr int DEFAULT_PORT = 7360;
// The storage file's name inside the data folder.
constexpr const char* STORE_FILE = "backend.sqlite";

struct BackendConfig {
  std::string listen_host = "127.0.0.1";
  int listen_port = DEFAULT_PORT;  // 0: the system picks one
  std::string data_dir;            // empty: the per-user data folder
  std::string database;            // a postgresql:// URL; empty: SQLite in the data folder
  int database_pool = 8;           // connections to it at most
  std::string server_key;          // Basic credential of device sign-in
  std::string http_key;            // credential of server procedures
  std::string session_secret;      // empty: generated once and kept in the store
  std::string web_domain;          // empty: the listen address
  std::string tls_cert, tls_key;   // both or neither
  nlohmann::ordered_json quick_config = {{"end_on_timer_minutes", 10}, {"bots", 3}};
  double session_hours = 24.0;
  double yard_hours = 12.0;
  double signin_rate = 3.0;  // per second and address; bursts of twice that
  int threads = 8;
  int max_per_address = 256;     // open connections from one address at most
  double header_timeout_s = 10;  // for a request's whole header
  double user_rate = 20.0;       // user procedures per second and player; bursts of twice that
  std::vector<std::string> trusted_proxies;  // whose X-Forwarded-For is believed
};

struct ParsedArgs {
  BackendConfig config;
  bool help = false;
  bool version = false;
  std::string error;  // one line; empty when the settings are complete
};

// `args` without the program name. Reads FLINK_BACKEND_SERVER_KEY, FLINK_BACKEND_HTTP_KEY,
// FLINK_BACKEND_SESSION_SECRET, FLINK_BACKEND_DATABASE and FLINK_BACKEND_WEB_DOMAIN for
// settings the options leave out, and the --quick-config file.
ParsedArgs parse_backend_args(const std::vector<std::string>& args);

std::string backend_usage();

}  // namespace flink::backend
