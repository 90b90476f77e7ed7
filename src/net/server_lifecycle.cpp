// How a server leaves service without stranding its players: a drain finishes the match
// under way and takes nobody new; a shutdown tells every peer why before the transport closes.
#include "core/log.h"
#include "net/game_server.h"
#include "sim/match_director.h"

namespace flink {

void GameServer::begin_drain() {
  if (_draining || !_transport) return;
  _draining = true;
  log_line(strfmt("[server] draining: no new players%s", match_in_progress() ? ", finishing the match" : ""));
}

bool GameServer::match_in_progress() const {
  if (!director || !director->enabled || peer_identity.empty()) return false;
  return director->state == MatchDirector::State::COUNTDOWN || director->state == MatchDirector::State::LIVE;
}

void GameServer::shut_down(const std::string& reason) {
  if (!_transport || shutting_down()) return;
  _draining = true;
  // The open match is logged (and reported by the fleet agent) as if its timer had run out.
  if (director) director->end_now();
  const std::vector<int> peers(_connected.begin(), _connected.end());
  log_line(strfmt("[server] shutting down: %zu players told \"%s\"", peer_identity.size(), reason.c_str()));
  for (int id : peers) _refuse(id, reason);
  _close_by_ms = _now_ms() + CLOSE_WAIT_MS;
  if (_close_by_ms == 0) _close_by_ms = 1;
  if (_connected.empty()) stop();
}

}  // namespace flink
