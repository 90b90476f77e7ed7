// The dedicated server's start, shared by `flink --server` and the slim `flink-server` (which
// links no display, sound or headset code): the game server on its port with a fresh
// backyard, the fleet agent under --fleet, the service that stops and drains it, and the
// metrics page under --metrics-port.
#pragma once

#include "app/launch_options.h"
#include "app/server_loop.h"

namespace flink {

class Node;
class GameServer;
class ServerService;
class ServerMetrics;

constexpr int DEFAULT_PORT = 31000;
// Server bots take ids 100..254 (255 is the wire's "holds nobody").
constexpr int MAX_SERVER_BOTS = 155;

// The dedicated server's port: --port, else GAME_PORT as a whole number, else DEFAULT_PORT.
int server_port(const LaunchOptions& opts);
// The metrics page's TCP port: --metrics-port, else METRICS_PORT; empty for no page. False,
// after one line, when METRICS_PORT is no whole number from 0 to 65535.
bool metrics_port(const LaunchOptions& opts, std::optional<int>& port);

struct DedicatedServer {
  GameServer* server = nullptr;    // null when it could not start
  ServerService* service = nullptr;
  ServerMetrics* metrics = nullptr;  // null without a metrics port
  int exit_code = -1;              // -1 while running; 1 no port, 2 bad fleet or metrics settings
};

// Adds the server's nodes under `parent` and starts them, printing the lines of each step.
DedicatedServer start_dedicated_server(Node& parent, const LaunchOptions& opts);
// What the signals ask of a started server: stop, drain, and the frame times for its metrics.
ServiceHooks service_hooks(const DedicatedServer& d);

}  // namespace flink
