/*
 * Drives the server's fleet membership as a chain of calls, each continued in the handler of its
 * answer. start() hooks the server's signals and registers; after that _process() polls the
 * backend and sends heartbeats, whose answers lead to _claim(), _release() or a new _register().
 * Two fields tie this together: _busy is raised by registration, heartbeat and release until their
 * answer, and lobby_id says whether a lobby holds the server. AgonesSdk reads lobby_id as well.
 * leave() comes last and stops the heartbeats.
 */
#include "online/fleet_agent.h"

#include "core/json_fields.h"
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "net/game_server.h"
#include "net/net_protocol.h"
#include "core/token_codec.h"
#include "sim/match_director.h"
#include "sim/match_log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace flink {

// _life holds a pointer to this agent. Callbacks that may outlive the agent keep a weak_ptr to it
// and check both the lock and the pointer before touching the agent.
FleetAgent::FleetAgent(GameServer& s, int p)
    : Node("FleetAgent"), server(s), port(p), _life(std::make_shared<FleetAgent*>(this)) {}

FleetAgent::~FleetAgent() {
  *_life = nullptr;
  // The connected lambdas capture this agent, so they must go before it does. The server must
  // therefore still exist here.
  server.match_ended.disconnect(_on_ended);
  server.roster_changed.disconnect(_on_roster);
  server.admission_unknown.disconnect(_on_unknown);
}

double FleetAgent::_now() const { return clock_s ? clock_s() : static_cast<double>(ticks_msec()) / 1000.0; }

std::string FleetAgent::make_idle_secret() { return tokens::hex(tokens::random_bytes(32)); }

bool FleetAgent::start() {
  // An unset variable and an empty one read the same, so the checks below treat both as missing.
  auto read = [this](const char* name) {
    std::optional<std::string> v = env ? env(name) : env_var(name);
    return v.value_or("");
  };
  _url = read("NAKAMA_URL");
  const std::string key = read("NAKAMA_HTTP_KEY");
  if (instance.empty()) instance = read("FLEET_INSTANCE");
  if (instance.empty()) instance = strfmt("gs-%d", port);
  if (public_host.empty()) public_host = read("PUBLIC_HOST");
  // Checked before the server is touched: a failed start() leaves its secret, director and signals
  // as they were.
  if (_url.empty() || key.empty() || public_host.empty()) {
    log_line("[fleet] NAKAMA_URL, NAKAMA_HTTP_KEY and PUBLIC_HOST are required", LogLevel::Error);
    return false;
  }
  _backend.setup(_url, "", key);
  server.match_secret = make_idle_secret();
  if (server.director) server.director->require_human = true;
  if (const std::string wait = read("FLINK_TEST_EMPTY_RELEASE_S"); !wait.empty()) empty_release_s = std::atof(wait.c_str());
  _on_ended = server.match_ended.connect([this](const nlohmann::ordered_json& report) { _report(report); });
  // A change either way restarts the empty-yard clock, so the wait counts from the last player's
  // leaving.
  _on_roster = server.roster_changed.connect([this] { _last_populated = _now(); });
  // A player the server cannot place may belong to a lobby not yet heard of. Filling the timer
  // makes the next free _process() ask at once, and _claim() then retries the waiting hellos.
  _on_unknown = server.admission_unknown.connect([this] { _heartbeat_timer = HEARTBEAT_S; });
  log_line(strfmt("[fleet] %s -> %s (public %s:%d)", instance.c_str(), printable_url(_backend.base_url).c_str(), public_host.c_str(), port));
  _register();
  return true;
}

std::string FleetAgent::reported_match_state() const {
  // A disabled director is reported before the lobby is looked at, so such a server says SANDBOX
  // even while idle. Without any director it says IDLE until a lobby holds it.
  if (server.director && !server.director->enabled) return "SANDBOX";
  if (lobby_id.empty()) return "IDLE";
  return server.director ? match_state_name(server.director->state) : "SANDBOX";
}

void FleetAgent::_process(double delta) {
  // Must stay above the return: the answers delivered here are what clears _busy, and the answers
  // to leave() arrive here too.
  _backend.poll();
  if (!registered || _busy || _leaving) return;
  _heartbeat_timer += delta;
  // Frame times are rarely exact in binary, so 120 steps of 1/60 s may sum to just under 2.0. The
  // small allowance keeps the beat from slipping by a frame.
  if (_heartbeat_timer + 1e-9 >= HEARTBEAT_S) {
    _heartbeat_timer = 0.0;
    _heartbeat();
  }
}

void FleetAgent::_register() {
  _busy = true;
  const nlohmann::ordered_json payload{{"instance", instance},
                                       {"host", public_host},
                                       {"port", port},
                                       {"version", strfmt("proto%d", NetProtocol::VERSION)}};
  _call("fleet_register", payload, [this](const nlohmann::ordered_json& answer) {
    // Every answer is outside data: read through the checked field readers, never by type.
    if (!json_flag(answer, "ok", false)) {
      log_line(strfmt("[fleet] register failed (%s) — retrying in %.0f s", _backend.last_error.c_str(), REGISTER_RETRY_S),
               LogLevel::Warn);
      // The timer belongs to the scene tree and may fire after the agent is gone, so it holds only
      // the weak pointer.
      std::weak_ptr<FleetAgent*> life = _life;
      if (SceneTree* t = tree())
        t->create_timer(REGISTER_RETRY_S, [life] {
          if (auto p = life.lock(); p && *p) (*p)->_register();
        });
      return;  // still busy: nothing else runs until registered
    }
    registered = true;
    _busy = false;
    log_line(strfmt("[fleet] registered idle as %s", instance.c_str()));
  });
}

void FleetAgent::_heartbeat() {
  _busy = true;
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  for (const PeerIdentity& p : server.roster()) players.push_back(p.to_dict());
  const nlohmann::ordered_json payload{
      {"instance", instance}, {"players", std::move(players)}, {"match_state", reported_match_state()}};
  _call("fleet_heartbeat", payload, [this](const nlohmann::ordered_json& answer) {
    // Given up before the answer is read, because _register() and _release() below raise it again
    // for their own calls. Clearing it afterwards would let a heartbeat overlap them.
    _busy = false;
    // An empty answer is a failed call. Unless the registry has forgotten this instance, the lobby
    // and its players stay and the next heartbeat tries again.
    if (answer.empty()) {
      if (_backend.last_error.find("unknown instance") != std::string::npos) {
        log_line("[fleet] registry lost us — re-registering");
        registered = false;
        if (!lobby_id.empty()) _release_locally("server registry reset");
        _register();
      }
      return;
    }
    if (json_flag(answer, "release", false)) {
      log_line(strfmt("[fleet] lobby %s closed by Nakama", lobby_id.c_str()));
      _release();
      return;
    }
    const nlohmann::ordered_json a = json_object(answer, "assignment");
    // An assignment already held is not claimed again, so its settings are applied once and not on
    // every heartbeat.
    if (!json_text(a, "id").empty()) {
      // A draining server takes no new yard.
      if (json_text(a, "id") != lobby_id && !server.draining()) _claim(a);
    } else {
      if (!lobby_id.empty()) _release_locally("lobby released");
      return;
    }
    // Tested only when an answer arrives, so the release comes with the first heartbeat past the
    // limit: last populated at 100 s, an answer at 189 s keeps the yard and one at 191 s releases
    // it.
    if (!lobby_id.empty() && server.roster().empty() && _now() - _last_populated > empty_release_s) {
      log_line(strfmt("[fleet] yard empty for %.0f s — releasing", empty_release_s));
      _release();
    }
  });
}

void FleetAgent::_claim(const nlohmann::ordered_json& a) {
  lobby_id = json_text(a, "id");
  const std::string secret = json_text(a, "secret");
  server.match_secret = secret.empty() ? make_idle_secret() : secret;
  server.apply_lobby_config(json_object(a, "config"));
  // Gives the new lobby's players the full wait. The empty-yard test runs later in the same
  // answer, and with an old time left here it could release the lobby just claimed.
  _last_populated = _now();
  log_line(strfmt("[fleet] claimed by lobby %s (%s)", lobby_id.c_str(), json_text(a, "name").c_str()));
  // Last, because the waiting players must be judged by the new secret and settings.
  server.retry_pending_hellos();
}

void FleetAgent::_release_locally(const std::string& reason) {
  server.kick_all(reason);
  // A fresh secret, so that tokens made for the old lobby no longer admit the players just kicked.
  server.match_secret = make_idle_secret();
  lobby_id.clear();
}

void FleetAgent::_release() {
  // The yard is closed before the backend is told, so the players are out even if the call fails.
  _release_locally("lobby closed");
  _busy = true;
  _call("fleet_release", {{"instance", instance}}, [this](const nlohmann::ordered_json& answer) {
    _busy = false;
    if (answer.empty())
      log_line("[fleet] release RPC failed (" + _backend.last_error + ") — heartbeat will reconcile");
    else
      log_line("[fleet] idle again");
  });
}

// Does not wait for _busy, so a call already in flight may still be answered. With a lobby held
// two answers are awaited, otherwise one. Since lobby_id is cleared, _report() drops any match
// that ends after this, so the open match must be ended first.
void FleetAgent::leave() {
  if (_leaving) return;
  _leaving = true;
  std::weak_ptr<FleetAgent*> life = _life;
  auto answered = [life] {
    if (auto p = life.lock(); p && *p) --(*p)->_leave_calls;
  };
  if (!lobby_id.empty()) {
    log_line(strfmt("[fleet] releasing lobby %s", lobby_id.c_str()));
    lobby_id.clear();
    // Raised before the call, so the count is right even if the handler runs at once, as it can
    // through the send hook.
    ++_leave_calls;
    _call("fleet_release", {{"instance", instance}}, [answered](const nlohmann::ordered_json&) { answered(); });
  }
  ++_leave_calls;
  _call("fleet_deregister", {{"instance", instance}}, [this, answered](const nlohmann::ordered_json& answer) {
    log_line(answer.empty() ? "[fleet] deregistration failed (" + _backend.last_error + ") — the registry forgets us by itself"
                            : "[fleet] deregistered " + instance);
    answered();
  });
}

void FleetAgent::_report(const nlohmann::ordered_json& report) {
  if (lobby_id.empty()) return;
  bool signed_in = false;
  if (auto players = report.find("players"); players != report.end() && players->is_array())
    for (const auto& row : *players)
      if (!json_text(row, "user_id").empty()) signed_in = true;
  // One signed-in player is enough to send every row: one such player and five bots make a report
  // of six. A match of bots alone is not sent.
  if (!signed_in) return;
  nlohmann::ordered_json payload = report;
  payload["instance"] = instance;
  payload["lobby_id"] = lobby_id;
  _call("fleet_report", payload, [this](const nlohmann::ordered_json& answer) {
    if (answer.empty()) {
      log_line("[fleet] match report FAILED (" + _backend.last_error + ") — raw stats are still in " + match_log_dir());
      return;
    }
    const std::string id = json_text(answer, "match_id");
    log_line("[fleet] match reported: " + (id.empty() ? std::string("?") : id));
  });
}

void FleetAgent::_call(const std::string& rpc, const nlohmann::ordered_json& payload, NakamaClient::ResultHandler done) {
  if (send) send(rpc, payload, std::move(done));
  else _backend.rpc_server(rpc, payload, std::move(done));
}

}  // namespace flink
