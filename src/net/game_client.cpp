/*
 * Runs the client's side of a match: it dials the server, admits itself on WELCOME, and then once
 * per physics tick polls, predicts the local bird from fresh input, sends that input and moves the
 * puppets. Messages arrive through the transport's handlers inside poll() and are sorted by
 * _dispatch. Input frames and predicted states are stored under the same client tick, which is
 * what lets a later snapshot be compared and replayed. A lost connection clears what belonged to
 * that server and dials again after a delay, unless stop() or a refusal has set _stopping.
 */
#include "net/game_client.h"

#include "core/log.h"
#include "engine/node3d.h"
#include "net/enet_transport.h"
#include "sim/bird.h"

#include <algorithm>
#include <cmath>

namespace flink {

// _life holds a pointer back to this object, nulled in the destructor; the redial timer keeps a
// weak reference to it and can tell that the client is gone.
GameClient::GameClient() : Node("GameClient"), _life(std::make_shared<GameClient*>(this)) {}

GameClient::~GameClient() {
  *_life = nullptr;
  // Without any time joined there are no totals worth a line.
  if (diagnostics && _stats.joined_s > 0.0) log_line(summary_line());
  if (_redial_timer && tree()) tree()->cancel_timer(_redial_timer);
  if (_transport) _transport->close();
}

Bird* GameClient::local_bird() const { return _local.get(); }

// Everything needed for a dial is stored, because a redial repeats it without the caller. An error
// from this first dial goes back to the caller and is not retried.
NetError GameClient::start(const std::string& host, int port, Bird* local_bird, std::function<BirdInputFrame()> gather,
                           const std::string& player_name, const std::string& match_token) {
  _host = host;
  _port = port;
  _local = BirdRef(local_bird);
  _gather = std::move(gather);
  _name = player_name;
  _token = match_token;
  _stopping = false;
  return _dial();
}

// Each attempt gets a new transport; assigning it frees the one the lost connection left closed.
NetError GameClient::_dial() {
  _transport = make_transport ? make_transport() : std::make_unique<ENetTransport>();
  // The simulation belongs to ENetTransport; a transport of another kind from make_transport runs
  // without it.
  if (auto* enet = dynamic_cast<ENetTransport*>(_transport.get())) {
    enet->sim_rtt_ms = sim_rtt_ms;
    enet->sim_jitter_ms = sim_jitter_ms;
    enet->sim_loss_pct = sim_loss_pct;
  }
  const NetError err = _transport->connect_to_server(_host, _port);
  if (err != NetError::OK) return err;
  if (sim_rtt_ms > 0.0 || sim_loss_pct > 0.0)
    log_line(strfmt("[client] network simulation: %.0f ms RTT, %.0f ms jitter, %.1f%% loss", sim_rtt_ms, sim_jitter_ms,
                    sim_loss_pct));
  _welcomed = false;
  // The handler captures the transport it is installed on, not the member, which stop() moves
  // away.
  NetTransport* t = _transport.get();
  _transport->connected = [this, t] {
    const Bytes hello = NetProtocol::encode_hello(_name, _token);
    _stats.bytes_out += hello.size();
    t->send(0, Channel::EVENT, hello);
  };
  _transport->disconnected = [this](const std::string& reason) { _on_disconnected(reason); };
  _transport->packet_received = [this](int, Channel, const std::vector<uint8_t>& d) { _dispatch(d); };
  log_line(strfmt("[client] connecting to %s:%d", _host.c_str(), _port));
  return NetError::OK;
}

void GameClient::stop() {
  // Set before anything is closed, so that _on_disconnected, if it is still on the call stack,
  // does not schedule a redial.
  _stopping = true;
  if (_redial_timer && tree()) tree()->cancel_timer(_redial_timer);
  _redial_timer = 0;
  if (_transport) _transport->close();
  // stop() may run inside the transport's own poll (a refusal's handlers leave the yard): the
  // closed transport is freed at the next tick, outside it.
  _retired = std::move(_transport);
  connected = false;
}

// In any other state _physics_process replaces the gathered input with an empty frame.
bool GameClient::match_live() const { return match_state == NetProtocol::MATCH_SANDBOX || match_state == 2; }

void GameClient::_on_disconnected(const std::string& reason) {
  connected = false;
  connection_failed.emit(reason);
  // Tested after the signal, because a handler of connection_failed may have called stop().
  if (_stopping) return;
  log_line(strfmt("[client] disconnected (%s) — retrying in %.0f s", reason.c_str(), RECONNECT_DELAY));
  _reset_after_loss();
  // The transport is closed here but freed after its poll has returned.
  if (SceneTree* t = tree()) {
    std::weak_ptr<GameClient*> life = _life;
    _redial_timer = t->create_timer(RECONNECT_DELAY, [life] {
      auto p = life.lock();
      if (!p || !*p) return;
      GameClient& self = **p;
      // The timer has fired; a zero id keeps stop() and the destructor from cancelling it.
      self._redial_timer = 0;
      if (!self._stopping) self._dial();  // a dial that fails at once is not retried
    });
  }
}

// Forgets everything tied to the old server while the local bird itself stays. With _synced false,
// the first snapshot after the next WELCOME sets the bird outright instead of comparing
// predictions.
void GameClient::_reset_after_loss() {
  if (_transport) _transport->close();
  _synced = false;
  bird_id = -1;
  if (Bird* b = _local.get()) {
    b->grabbing.reset();
    b->grabbed_by.reset();
  }
  match_state = NetProtocol::MATCH_SANDBOX;
  match_results = nlohmann::ordered_json::array();
  _history.clear();
  _predictions.clear();
  // The newest tick is kept as a maximum: left at 50000, it would hide the ticks of a restarted
  // server counting from 0.
  _latest_server_tick = 0;
  while (!_remotes.empty()) remove_remote(_remotes.front().id);
  _clear_bugs();
  _welcomed = false;
}

// Payload bytes are counted before the type is known, so ignored messages are in the total too.
void GameClient::_dispatch(const std::vector<uint8_t>& data) {
  _stats.bytes_in += data.size();
  switch (NetProtocol::peek_type(data)) {
    case NetProtocol::WELCOME:
      _on_welcome(NetProtocol::decode_welcome(data));
      break;
    case NetProtocol::SNAPSHOT:
      _on_snapshot(NetProtocol::decode_snapshot(data));
      break;
    case NetProtocol::BUG_STATE:
      _on_bugs(NetProtocol::decode_bugs(data));
      break;
    case NetProtocol::MATCH:
      _on_match(NetProtocol::decode_match(data));
      break;
    case NetProtocol::BYE: {
      const std::string reason = NetProtocol::decode_bye(data);
      log_line("[client] server refused us: " + reason);
      // A server going away is redialled like a lost one, unless a handler stops us.
      if (reason != NetProtocol::BYE_SHUTTING_DOWN) _stopping = true;
      // Emitted after _stopping is decided, so a handler that calls stop() has the last word.
      rejected.emit(reason);
      break;
    }
    default:
      break;
  }
}

void GameClient::_on_welcome(const WelcomeMessage& w) {
  if (w.version != NetProtocol::VERSION) {
    connection_failed.emit(strfmt("protocol mismatch: server v%d, client v%d", w.version, NetProtocol::VERSION));
    return;
  }
  // A repeated WELCOME would set the client tick back under the inputs already recorded.
  if (_welcomed) return;  // one admission per connection
  bird_id = w.bird_id;
  uint64_t server_hash = 0;
  if (auto it = w.config.find("world_hash"); it != w.config.end() && it->is_number()) {
    const double v = it->get<double>();
    // The hash travels as a JSON number read as a double, which is exact for whole numbers up to
    // 2^53. A value outside the range leaves 0, and 0 skips the comparison.
    if (v > 0.0 && v < 9007199254740992.0) server_hash = static_cast<uint64_t>(v);
  }
  // A mismatch is only reported; the join goes on.
  if (server_hash != 0 && tree() && server_hash != NetProtocol::world_perch_hash(*tree())) {
    log_warning("WORLD MISMATCH: this build's perch layout differs from the server's — STALE BUILD, re-export this client");
    log_line("[client] !!! WORLD MISMATCH (stale build?) — expect perch chaos !!!");
  }
  *config = MatchConfig::from_dict(w.config);
  if (Bird* b = _local.get()) {
    b->set_config(config);
    b->net_id = bird_id;
  }
  if (on_config_changed) on_config_changed(*config);
  // Input is numbered on from the server's tick: welcomed at 500, the first frame is 501.
  _client_tick = w.tick;
  _render_tick = static_cast<double>(w.tick);
  _since_snapshot = 0.0;
  _welcomed = true;
  connected = true;
  log_line(strfmt("[client] joined as bird %d at server tick %u", bird_id, w.tick));
  joined.emit(bird_id);
}

void GameClient::_on_match(const MatchMessage& m) {
  const bool changed = m.state != match_state;
  match_state = m.state;
  match_time_left = m.time_left;
  // An empty list means no news, not an empty board; the board is cleared by a countdown below.
  if (!m.results.empty()) match_results = m.results;
  if (!changed) return;
  if (match_state == 1) {
    match_results = nlohmann::ordered_json::array();  // a new countdown clears the board
    // Keeps the next comparison out of the error statistics.
    _respawned = true;
  }
  match_changed.emit(match_state);
}

void GameClient::_physics_process(double dt) {
  // A transport retired by stop() is freed here, where none of its own calls can still be running.
  _retired.reset();
  if (!_transport) return;
  _transport->poll();
  // Handlers inside poll() may have stopped the client or lost the server.
  if (!_transport || !connected) return;
  _since_snapshot += dt;
  if (_since_snapshot >= SNAPSHOT_SILENCE_S) {
    // A killed server says nothing; its silence says it. Lost as if the transport had seen it.
    log_line(strfmt("[client] no snapshot for %.0f s — the server is gone", SNAPSHOT_SILENCE_S));
    _transport->close();
    // close() raises nothing, so the loss is announced by hand.
    _on_disconnected("server closed the connection");
    return;
  }
  ++_client_tick;
  _stats.joined_s += dt;
  Bird* bird = _local.get();
  BirdInputFrame frame = _gather ? _gather() : BirdInputFrame{};
  if (!match_live()) frame = BirdInputFrame{};
  // Runs after the frame may have been blanked, so the edges follow the input that really counts.
  _edges.apply(frame);
  if (bird) {
    bird->apply_input(frame, dt);
    // The state after the input, filed under the tick the frame is sent with; _reconcile looks it
    // up when the server acknowledges that tick.
    _predictions[_client_tick] = bird->capture_state();
  }
  _history.push_back({_client_tick, frame});
  while (_history.size() > INPUT_HISTORY_MAX) _history.pop_front();
  // Records older than the history can never be compared: keep them bounded alike.
  while (_predictions.size() > INPUT_HISTORY_MAX) _predictions.erase(_predictions.begin());
  _send_input();
  _advance_render_tick(dt);
  _interpolate_remotes();
  _move_bugs(dt);
  if (diagnostics) {
    _diag_acc += dt;
    // The small allowance makes up for rounding: summed steps of 1/60 can end a hair below the
    // interval and would delay the line by a tick.
    if (_diag_acc + 1e-9 >= DIAGNOSTIC_INTERVAL_S) {
      _diag_acc = 0.0;
      log_line(diagnostic_line());
    }
  }
}

// Sends the last few frames again with the new one, oldest first, so that a lost datagram is made
// good by the next. _client_tick is the tick of the last frame: with 10 frames recorded and n = 4,
// indices 6 to 9 go out.
void GameClient::_send_input() {
  const size_t n = std::min<size_t>(_history.size(), INPUT_REDUNDANCY);
  std::vector<BirdInputFrame> frames;
  frames.reserve(n);
  for (size_t i = _history.size() - n; i < _history.size(); ++i) frames.push_back(_history[i].second);
  const int64_t render = std::llround(_render_tick);
  // Early on the render tick can lie below zero, as it trails the newest snapshot; it is sent as 0
  // then.
  const Bytes input = NetProtocol::encode_input(_client_tick, frames, std::max<int64_t>(render, 0));
  _stats.bytes_out += input.size();
  _transport->send(0, Channel::INPUT, input);
}

// Runs at the normal tick rate and is pulled gently towards its target: 3 ticks behind at dt =
// 1/60, it gains 3 * 2/60 = 0.1 tick. Beyond 30 ticks it jumps, since easing would take too long.
void GameClient::_advance_render_tick(double dt) {
  _render_tick += dt * SceneTree::TICKS_PER_SECOND;
  const double target = static_cast<double>(_latest_server_tick) - INTERP_DELAY_TICKS;
  const double diff = target - _render_tick;
  if (std::abs(diff) > 30.0)
    _render_tick = target;
  else
    _render_tick += diff * std::min(2.0 * dt, 1.0);
}

// A round trip that is unknown comes as a negative number and is printed as 0.
std::string GameClient::_correction_figures() const {
  const double rtt = _transport ? _transport->round_trip_ms(0) : -1.0;
  return strfmt(" corrections=%llu glitches=%llu jump_mean=%.4fm jump_max=%.4fm rtt=%.0fms",
                static_cast<unsigned long long>(_stats.corrections), static_cast<unsigned long long>(_stats.glitches),
                _stats.jump_mean(), _stats.jump_max, std::max(rtt, 0.0));
}

std::string GameClient::summary_line() const {
  // The floor keeps the rates below from dividing by zero.
  const double s = std::max(_stats.joined_s, 1e-9);
  return strfmt("[netstat] total: %.1f s joined, snapshots=%llu replays=%llu (%.2f/s) err_mean=%.4fm err_max=%.4fm in=%.0fB/s out=%.0fB/s",
                _stats.joined_s, static_cast<unsigned long long>(_stats.snapshots),
                static_cast<unsigned long long>(_stats.replays), _stats.replays / s, _stats.error_mean(), _stats.error_max,
                _stats.bytes_in / s, _stats.bytes_out / s) +
         _correction_figures();
}

// Names the first puppet alone as a sample; without a local bird the position reads as the origin.
std::string GameClient::diagnostic_line() const {
  const Bird* b = _local.get();
  const Vec3 p = b ? b->position() : Vec3(0.0);
  std::string remote = "none";
  if (!_remotes.empty()) {
    const Vec3 r = _remotes.front().bird->position();
    remote = strfmt("%d@%.1f,%.1f,%.1f", _remotes.front().id, r.x, r.y, r.z);
  }
  return strfmt("[netstat] snapshots=%llu replays=%llu err_mean=%.4fm err_max=%.4fm para=%+.4fm perp=%.4fm pos=%.1f,%.1f,%.1f remote=%s",
                static_cast<unsigned long long>(_stats.snapshots), static_cast<unsigned long long>(_stats.replays),
                _stats.error_mean(), _stats.error_max, _stats.along_mean(), _stats.across_mean(), p.x, p.y, p.z,
                remote.c_str()) +
         _correction_figures();
}

}  // namespace flink
