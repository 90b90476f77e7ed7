// A dedicated server as a service: how it leaves. A stop (SIGINT, SIGTERM) tells every player
// "server shutting down", writes the open match's log, releases the yard and deregisters the
// instance, then quits with status 0 within STOP_LIMIT_S whatever the backend does. A drain
// (SIGUSR1, or `drain_after_s` of run time) takes nobody new, lets the match under way finish
// and then stops the same way: how a fleet is upgraded without cutting a match.
#pragma once

#include "engine/node.h"

#include <functional>

namespace flink {

class FleetAgent;
class GameServer;

class ServerService : public Node {
 public:
  static constexpr double STOP_LIMIT_S = 0.9;

  // `agent` may be null (a server without a fleet).
  ServerService(GameServer& server, FleetAgent* agent);

  double drain_after_s = -1.0;  // below 0: no timed drain
  // Runs once the stop is done, just before the program is told to quit.
  std::function<void()> before_exit;

  void request_drain();
  void request_stop();
  bool stopping() const { return _stopping; }

 protected:
  void _process(double dt) override;

 private:
  GameServer& _server;
  FleetAgent* _agent;
  double _run_s = 0.0;
  bool _stopping = false;
  double _stop_s = 0.0;  // seconds since the stop began
};

}  // namespace flink
