// A dedicated server run as an Agones game server: when the pod's SDK sidecar is there
// (AGONES_SDK_HTTP_PORT), the server tells it through its local REST SDK that it is Ready once
// listening, sends Health every HEALTH_S while it serves, marks itself Allocated while the
// backend's lobby holds it (so a fleet scaling down does not take a yard in play) and Ready
// again when the lobby lets it go, and asks for Shutdown once it has stopped (drained or told
// to stop). Calls never block the tick, except the last one, which waits at most
// SHUTDOWN_WAIT_S before the program exits. A failed call is one warning (folded when
// repeated); the server serves on.
#pragma once

#include "engine/node.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flink {

class FleetAgent;
class GameServer;

class AgonesSdk : public Node {
 public:
  static constexpr double HEALTH_S = 2.0;
  static constexpr double REQUEST_TIMEOUT_S = 2.0;
  static constexpr double SHUTDOWN_WAIT_S = 0.5;

  // The SDK's port from AGONES_SDK_HTTP_PORT; empty when unset. A value that is no port is
  // reported in one line and taken as unset.
  static std::optional<int> port_from_env();

  // Where players reach a server that Agones gave a host port (Dynamic or Passthrough ports):
  // the GameServer's address and the port named `port_name` (else its first port), from the
  // SDK's GET /gameserver. Blocks up to REQUEST_TIMEOUT_S; empty, after one line, when the SDK
  // does not answer or names no port.
  struct Address {
    std::string host;
    int port = 0;
  };
  static std::optional<Address> fetch_address(const std::string& base_url, const std::string& port_name = "game");

  // `agent` may be null (a server outside the fleet is never allocated by a lobby).
  AgonesSdk(GameServer& server, FleetAgent* agent, int sdk_port);
  ~AgonesSdk() override;

  // The base of the calls, "http://127.0.0.1:PORT"; tests point it elsewhere.
  std::string base_url;
  // Sends Shutdown and waits for its answer (at most SHUTDOWN_WAIT_S). Once.
  void shut_down();
  // The calls sent so far ("ready", "health", "allocate", "shutdown"), for tests.
  int calls_sent() const { return _sent; }

 protected:
  void _process(double dt) override;

 private:
  struct Pending;
  void _post(const std::string& what);
  void _reap();

  GameServer& _server;
  FleetAgent* _agent;
  void* _multi = nullptr;  // CURLM
  std::vector<std::unique_ptr<Pending>> _pending;  // calls in flight
  bool _ready = false;
  bool _allocated = false;
  bool _shut_down = false;
  double _health_s = 0.0;
  int _sent = 0;
};

}  // namespace flink
