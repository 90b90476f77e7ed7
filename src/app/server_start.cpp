#include "app/server_start.h"

#include "app/env_settings.h"
#include "app/match_args.h"
#include "core/log.h"
#include "core/platform.h"
#include "net/game_server.h"
#include "sim/match_director.h"
#include "online/agones_sdk.h"
#include "online/fleet_agent.h"
#include "online/server_metrics.h"
#include "online/server_service.h"
#include "world/backyard.h"

#include <algorithm>
#include <cstdlib>

namespace flink {

int server_port(const LaunchOptions& opts) {
  if (opts.port) return *opts.port;
  if (auto gp = env_var("GAME_PORT"); gp && !gp->empty()) return lenient_int(*gp);
  return DEFAULT_PORT;
}

bool metrics_port(const LaunchOptions& opts, std::optional<int>& port) {
  port.reset();
  if (opts.metrics_port) {
    port = *opts.metrics_port;
    return true;
  }
  const auto text = env_var("METRICS_PORT");
  if (!text || text->empty()) return true;
  long long n = 0;
  if (!parse_whole(*text, n) || n < 0 || n > 65535) {
    log_line("[main] METRICS_PORT " + *text + ": not a whole number from 0 to 65535", LogLevel::Error);
    return false;
  }
  port = static_cast<int>(n);
  return true;
}

DedicatedServer start_dedicated_server(Node& parent, const LaunchOptions& opts) {
  DedicatedServer out;
  const int port = server_port(opts);
  std::optional<int> page_port;
  if (!metrics_port(opts, page_port)) {
    out.exit_code = 2;
    return out;
  }
  auto server = std::make_unique<GameServer>();
  int bots = opts.bots.value_or(0);
  // Bot ids run from 100 and travel as one byte below 255 (NO_GRAB).
  if (bots > MAX_SERVER_BOTS) {
    log_line(strfmt("[main] --bots %d is too many for a server; %d bots instead", bots, MAX_SERVER_BOTS));
    bots = MAX_SERVER_BOTS;
  }
  server->bot_count = std::max(bots, 0);
  apply_match_args(*server->config, opts);
  server->match_enabled = !opts.no_match;
  GameServer* s = parent.add(std::move(server));
  auto yard = std::make_unique<Backyard>();
  const Backyard* built = yard.get();
  if (s->start(port, std::move(yard)) != NetError::OK) {
    log_line("[main] server failed to start — exiting", LogLevel::Error);
    out.exit_code = 1;
    return out;
  }
  // Clients build the whole yard; a server short of a tree or a model would judge a different world.
  if (!built->missing_assets().empty()) {
    log_line(strfmt("[main] the yard is incomplete (%s missing or unreadable) — exiting",
                    built->missing_assets().front().c_str()),
             LogLevel::Error);
    out.exit_code = 1;
    return out;
  }
  // The environment (a service's environment file), else server.cfg / .env, may set how many
  // match logs the server keeps.
  const EnvSettings env = read_env();
  std::optional<std::string> kept = env_var("MATCH_LOGS_KEPT");
  if (!kept || kept->empty())
    if (auto it = env.find("MATCH_LOGS_KEPT"); it != env.end()) kept = it->second;
  if (kept && s->director) {
    const long n = std::strtol(kept->c_str(), nullptr, 10);
    if (n >= 1) s->director->match_logs_kept = static_cast<int>(std::min(n, 1000000L));
  }
  out.server = s;
  FleetAgent* agent = nullptr;
  const std::optional<int> sdk_port = AgonesSdk::port_from_env();
  const std::string sdk_url = sdk_port ? strfmt("http://127.0.0.1:%d", *sdk_port) : "";
  if (opts.fleet) {
    // In an Agones pod players reach the port Agones gave the host, maybe not the one bound
    // here; PUBLIC_HOST, when set, still names the address they dial.
    std::optional<AgonesSdk::Address> seen;
    if (sdk_port) seen = AgonesSdk::fetch_address(sdk_url);
    agent = parent.add(std::make_unique<FleetAgent>(*s, seen ? seen->port : s->bound_port()));
    if (seen) {
      const auto host = env_var("PUBLIC_HOST");
      agent->public_host = host && !host->empty() ? *host : seen->host;
      log_line(strfmt("[agones] players dial %s:%d", agent->public_host.c_str(), seen->port));
    }
    if (!agent->start()) {
      out.exit_code = 2;
      return out;
    }
  }
  if (page_port) {
    out.metrics = parent.add(std::make_unique<ServerMetrics>(*s));
    if (!out.metrics->listen(*page_port)) {
      out.exit_code = 2;
      return out;
    }
  }
  out.service = parent.add(std::make_unique<ServerService>(*s, agent));
  if (opts.drain_after) out.service->drain_after_s = std::max(*opts.drain_after, 0.0);
  // In an Agones pod the SDK sidecar learns when the server is ready, healthy, held and gone.
  if (sdk_port) {
    AgonesSdk* sdk = parent.add(std::make_unique<AgonesSdk>(*s, agent, *sdk_port));
    out.service->before_exit = [sdk] { sdk->shut_down(); };
  }
  return out;
}

ServiceHooks service_hooks(const DedicatedServer& d) {
  ServiceHooks hooks;
  if (ServerService* service = d.service) {
    hooks.stop = [service] { service->request_stop(); };
    hooks.drain = [service] { service->request_drain(); };
  }
  if (ServerMetrics* metrics = d.metrics) hooks.frame_worked = [metrics](double s) { metrics->observe_tick(s); };
  return hooks;
}

}  // namespace flink
