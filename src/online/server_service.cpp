/*
 * The request methods only set a stop or drain going; the per-frame _process does the waiting,
 * polling the server and the agent until both are finished or the time limit passes, and then ends
 * the program through the scene tree.
 */
#include "online/server_service.h"

#include "core/log.h"
#include "engine/scene_tree.h"
#include "net/game_server.h"
#include "online/fleet_agent.h"

#include <utility>

namespace flink {

ServerService::ServerService(GameServer& server, FleetAgent* agent)
    : Node("ServerService"), _server(server), _agent(agent) {}

void ServerService::request_drain() {
  if (_stopping || _server.draining()) return;
  _server.begin_drain();
}

void ServerService::request_stop() {
  if (_stopping) return;
  _stopping = true;
  _stop_s = 0.0;
  _server.shut_down();
  if (_agent) _agent->leave();
}

void ServerService::_process(double dt) {
  _run_s += dt;
  if (!_stopping) {
    if (drain_after_s >= 0.0 && _run_s >= drain_after_s) request_drain();
    if (_server.draining() && !_server.match_in_progress()) {
      log_line("[main] drained — stopping");
      request_stop();
    }
    return;
  }
  _stop_s += dt;
  const bool done = !_server.running() && (!_agent || _agent->left());
  if (done || _stop_s >= STOP_LIMIT_S) {
    // Swapping the callback for null before calling it keeps it to one run, even if more frames
    // arrive before the tree quits.
    if (before_exit) std::exchange(before_exit, nullptr)();
    log_flush();
    if (SceneTree* t = tree()) t->quit(0);
  }
}

}  // namespace flink
