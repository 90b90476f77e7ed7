/*
 * Builds one BackendConfig from the argument list, the environment and an optional quick-play
 * file, or stops at the first problem with a one-line reason. Options are read first, the
 * environment then fills only the text settings still empty, and the checks that span several
 * settings run after both. The quick-play file is opened last, once everything else has passed.
 * The small parsers at the top judge a whole text and leave the wording of the error to the
 * caller.
 */
#include "backend_config.h"

#include "core/platform.h"
#include "text_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace flink::backend {

namespace {

// Succeeds only if the whole text is one finite number. from_chars stops at the first character it
// can't use, so "8x" is caught by p != end, and the "inf" and "nan" it does accept are caught by
// isfinite. Empty text fails with an error code.
bool parse_number(const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && std::isfinite(out);
}

// On false, host may already have been overwritten, so the caller must drop the settings, as
// parse_backend_args does by failing.
bool parse_listen(const std::string& text, std::string& host, int& port) {
  // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:7360"
  // gives "[::1]" and 7360, and the brackets then come off.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  double p = -1;
  // The number arrives as a double, so fractions are refused here, and the range is checked before
  // the cast because casting an out-of-range double to int is undefined. Port 0 passes.
  if (!parse_number(text.substr(colon + 1), p) || p != std::trunc(p) || p < 0 || p > 65535) return false;
  port = static_cast<int>(p);
  return !host.empty();
}

// Takes literal IPv4 or IPv6 addresses only; a host name fails, as nothing is looked up. The
// buffer has the size of the larger kind and its content is not used.
bool valid_address(const std::string& s) {
  unsigned char raw[sizeof(in6_addr)];
  return inet_pton(AF_INET, s.c_str(), raw) == 1 || inet_pton(AF_INET6, s.c_str(), raw) == 1;
}

// Refuses spaces, control characters and bytes outside ASCII. Where char is signed such bytes are
// negative and fail the first test, otherwise the second. Empty text passes, so callers test for
// that before.
bool visible(const std::string& s) {
  for (char c : s)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

std::string backend_usage() {
  // The defaults below are written out by hand: change them together with the initial values in
  // BackendConfig.
  return R"(Usage: flink-backend [options]

The lobby backend of Flink: device sign-in, profiles, lobbies, the fleet registry of dedicated
servers, and the /link and /yards web pages. Stops cleanly on SIGINT or SIGTERM.

  --listen HOST:PORT      address to listen on (default 127.0.0.1:7360; port 0 picks a free one)
  --data DIR              folder of the storage file backend.sqlite (default: the per-user data
                          folder, $FLINK_USER_DIR or $XDG_DATA_HOME/flink)
  --database URL          keep everything in PostgreSQL instead, e.g.
                          postgresql://flink@db.example:5432/flink (or FLINK_BACKEND_DATABASE);
                          any number of backends may share one database
  --database-pool N       connections to the database at most (default 8)
  --server-key KEY        key of device sign-in, the game's NAKAMA_SERVER_KEY
                          (or FLINK_BACKEND_SERVER_KEY); required
  --http-key KEY          key of server procedures, the fleet's NAKAMA_HTTP_KEY
                          (or FLINK_BACKEND_HTTP_KEY); required, different from the server key
  --session-secret TEXT   signs session tokens, 16 characters or more
                          (or FLINK_BACKEND_SESSION_SECRET; default: made on first start and
                          kept in the storage file)
  --web-domain TEXT       the site's name on its pages (or FLINK_BACKEND_WEB_DOMAIN;
                          default: the listen address)
  --quick-config FILE     JSON object with the match settings and "bots" of quick-play yards
                          (default {"end_on_timer_minutes": 10, "bots": 3})
  --tls-cert FILE         serve HTTPS with this PEM certificate (needs --tls-key)
  --tls-key FILE          ... and this PEM private key
  --session-hours H       lifetime of a session token (default 24)
  --yard-hours H          a yard open longer than this closes at its next heartbeat (default 12)
  --signin-rate N         sign-ins allowed per second and address, in bursts of twice that
                          (default 3)
  --threads N             worker threads for requests (default 8); connections cost none
  --max-per-address N     open connections one address may hold (default 256)
  --trusted-proxy ADDRS   addresses of load balancers (comma-separated, or the option again)
                          whose X-Forwarded-For names the client; limits then key on it
  --user-rate N           user procedures allowed per second and player, in bursts of twice
                          that (default 20)
  --header-timeout S      a request's headers must arrive whole within S seconds (default 10)
  --help                  this text
  --version               the version and the game's wire protocol

Keys given as options are visible to other users of the machine; prefer the variables.
)";
}

// When error is set, config may be half filled and must not be used. An option given twice keeps
// its last value, except --trusted-proxy, which adds to the list.
ParsedArgs parse_backend_args(const std::vector<std::string>& args) {
  ParsedArgs out;
  BackendConfig& c = out.config;
  std::string quick_path;
  // Returns a copy of out with the reason set, so that each check can leave with a single return
  // statement.
  auto fail = [&](std::string why) {
    out.error = std::move(why);
    return out;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returning here skips the required-key checks below, so the help and the version work on a
    // machine with no keys set.
    if (a == "--help" || a == "-h") {
      out.help = true;
      return out;
    }
    if (a == "--version") {
      out.version = true;
      return out;
    }
    if (a.rfind("--", 0) != 0) return fail("unexpected argument " + a + " (see --help)");
    // Every option from here on takes a value, and the next argument is taken as it stands even if
    // it starts with "--".
    if (i + 1 >= args.size()) return fail(a + " needs a value (see --help)");
    const std::string& v = args[++i];
    double number = 0;
    // Tried on every value, though only numeric options look at the result. They must test
    // is_number first: "8x" leaves 8 in number and still returns false.
    const bool is_number = parse_number(v, number);
    if (a == "--listen") {
      if (!parse_listen(v, c.listen_host, c.listen_port)) return fail("--listen needs HOST:PORT, not " + v);
    } else if (a == "--data") {
      c.data_dir = v;
    } else if (a == "--database") {
      c.database = v;
    } else if (a == "--database-pool") {
      // The order matters: the value is proved whole and in range before the cast to int.
      if (!is_number || number != std::trunc(number) || number < 1 || number > 256)
        return fail("--database-pool needs a whole number from 1 to 256");
      c.database_pool = static_cast<int>(number);
    } else if (a == "--server-key") {
      c.server_key = v;
    } else if (a == "--http-key") {
      c.http_key = v;
    } else if (a == "--session-secret") {
      c.session_secret = v;
    } else if (a == "--web-domain") {
      c.web_domain = v;
    } else if (a == "--quick-config") {
      quick_path = v;
    } else if (a == "--tls-cert") {
      c.tls_cert = v;
    } else if (a == "--tls-key") {
      c.tls_key = v;
    } else if (a == "--session-hours") {
      if (!is_number || number <= 0) return fail("--session-hours needs a positive number");
      c.session_hours = number;
    } else if (a == "--yard-hours") {
      if (!is_number || number <= 0) return fail("--yard-hours needs a positive number");
      c.yard_hours = number;
    } else if (a == "--signin-rate") {
      if (!is_number || number <= 0) return fail("--signin-rate needs a positive number");
      c.signin_rate = number;
    } else if (a == "--threads") {
      if (!is_number || number != std::trunc(number) || number < 1 || number > 256)
        return fail("--threads needs a whole number from 1 to 256");
      c.threads = static_cast<int>(number);
    } else if (a == "--max-per-address") {
      if (!is_number || number != std::trunc(number) || number < 1 || number > 100000)
        return fail("--max-per-address needs a whole number from 1 to 100000");
      c.max_per_address = static_cast<int>(number);
    } else if (a == "--trusted-proxy") {
      size_t start = 0;
      while (start <= v.size()) {
        const size_t comma = std::min(v.find(',', start), v.size());
        const std::string one = v.substr(start, comma - start);
        if (!valid_address(one)) return fail("--trusted-proxy needs IP addresses, not " + one);
        c.trusted_proxies.push_back(one);
        start = comma + 1;
      }
    } else if (a == "--user-rate") {
      if (!is_number || number <= 0) return fail("--user-rate needs a positive number");
      c.user_rate = number;
    } else if (a == "--header-timeout") {
      if (!is_number || number <= 0 || number > 3600) return fail("--header-timeout needs seconds from 0 to 3600");
      c.header_timeout_s = number;
    } else {
      return fail("unknown option " + a + " (see --help)");
    }
  }

  // An option given with an empty value counts as left out, so the variable still applies. An
  // unset variable leaves the field empty.
  auto from_env = [](std::string& field, const char* name) {
    if (field.empty()) field = env_var(name).value_or("");
  };
  from_env(c.server_key, "FLINK_BACKEND_SERVER_KEY");
  from_env(c.http_key, "FLINK_BACKEND_HTTP_KEY");
  from_env(c.session_secret, "FLINK_BACKEND_SESSION_SECRET");
  from_env(c.web_domain, "FLINK_BACKEND_WEB_DOMAIN");
  from_env(c.database, "FLINK_BACKEND_DATABASE");

  // Must follow the from_env calls, so that a key may come from either source.
  if (c.server_key.empty() || c.http_key.empty())
    return fail("FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY (or --server-key and --http-key) are required");
  // Device sign-in sends this key as the part of a Basic credential before the first ":", so a key
  // containing one could never match.
  if (!visible(c.server_key) || c.server_key.find(':') != std::string::npos)
    return fail("the server key must be visible characters without \":\"");
  // A colon is allowed here, since this key travels as a query parameter.
  if (!visible(c.http_key)) return fail("the HTTP key must be visible characters");
  // It opens every yard's secret: it must not be guessable by trying.
  if (c.http_key.size() < 16) return fail("the HTTP key needs at least 16 characters");
  // The server key ships with every game; the HTTP key must not be guessable from it.
  if (c.server_key == c.http_key) return fail("the HTTP key must differ from the server key");
  // An empty secret passes, because it asks for a generated one.
  if (!c.session_secret.empty() && c.session_secret.size() < 16)
    return fail("the session secret needs at least 16 characters");
  // Differs exactly when one of the two is given without the other.
  if (c.tls_cert.empty() != c.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  // rfind with position 0 tests for a prefix only. Both spellings of the scheme are accepted.
  if (!c.database.empty() && c.database.rfind("postgresql://", 0) != 0 && c.database.rfind("postgres://", 0) != 0)
    return fail("--database needs a postgresql:// URL");

  if (!quick_path.empty()) {
    const auto text = read_file(quick_path);
    if (!text) return fail("cannot read the quick-play settings " + quick_path);
    // Parsing with exceptions off yields a discarded value for broken JSON. That is no object
    // either, so malformed text and a wrong type share the next check.
    const auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return fail("the quick-play settings are not a JSON object: " + quick_path);
    if (std::string why = check_operator_lobby_config(parsed); !why.empty()) return fail(why + ": " + quick_path);
    // Replaces the built-in minutes and bots as a whole; nothing here merges the two.
    c.quick_config = clean_lobby_config(parsed);
  }
  return out;
}

}  // namespace flink::backend
