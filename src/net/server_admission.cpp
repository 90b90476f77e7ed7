// Who may play on the server: hellos, match tokens, pending hellos, refusals, leaving, bots
// and the fleet agent's controls over the roster and the lobby settings.
#include "core/hash.h"
#include "core/log.h"
#include "core/match_config_ranges.h"
#include "core/platform.h"
#include "net/game_server.h"
#include "core/token_codec.h"
#include "sim/bird.h"
#include "sim/bot_brain.h"
#include "sim/match_director.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// A claim as text: texts as they are, numbers and truth values in their JSON form.
std::string claim_text(const nlohmann::ordered_json& claims, const char* key) {
  auto it = claims.find(key);
  // A missing, null, array or object claim reads as empty text, so callers need only one test for
  // "no usable value".
  if (it == claims.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A numeric 42 becomes the text 42, so it matches a user id sent as the string "42".
  if (it->is_number() || it->is_boolean()) return it->dump();
  return "";
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or -1 for a
// sequence that is not valid UTF-8 (then `i` moves by one byte).
long next_code_point(const std::string& s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length. A stray continuation byte (0x80 to 0xBF) or a
  // lead of 0xF8 and up gives 0.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is invalid too. Moving on by one byte keeps the
  // caller's loop going forward and lets decoding resume at the very next byte.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E2 82 AC, the lead gives 2, the second byte makes it 0x82 and the third 0x20AC.
  long cp = len == 1 ? b0 : b0 & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static const long MIN_FOR_LEN[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values past the Unicode range and surrogate halves. C0 AF, for
  // instance, decodes to 0x2F, which is below the 0x80 minimum for two bytes, so a character has
  // just one accepted spelling.
  if (cp < MIN_FOR_LEN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

}  // namespace

// Keeps at most MAX_NAME_CHARS code points, not bytes. Dropped characters do not count towards the
// limit, and the result is never empty.
std::string GameServer::clean_name(const std::string& name) {
  std::string out;
  int chars = 0;
  size_t i = 0;
  while (i < name.size() && chars < MAX_NAME_CHARS) {
    const size_t start = i;
    // Invalid bytes come back as -1, which the "below 0x20" test drops along with the control
    // characters.
    const long cp = next_code_point(name, i);
    // Control characters (and the line separators) could forge or break console lines.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) continue;
    out.append(name, start, i - start);
    ++chars;
  }
  // Trimming comes after the cut, so a name may end up shorter than the limit; one with nothing
  // left becomes "bird".
  out = trim(out);
  return out.empty() ? "bird" : out;
}

void GameServer::_on_peer_joined(int peer_id) {
  _connected.insert(peer_id);
  log_line(strfmt("[server] peer %d connected", peer_id));
  // Starts the wait for a hello. Admission, parking the hello or leaving clears this entry;
  // otherwise _drop_late_connections ends the connection.
  _deadline_ms[peer_id] = _now_ms() + static_cast<uint64_t>(HELLO_DEADLINE_S * 1000.0);
  if (shutting_down()) _refuse(peer_id, SHUTDOWN_REASON, "draining");
}

void GameServer::_drop_late_connections() {
  const uint64_t now = _now_ms();
  std::vector<int> late;
  for (const auto& [peer_id, at] : _deadline_ms)
    if (now >= at) late.push_back(peer_id);
  // The ids are gathered first because drop_peer raises peer_left before it returns, and
  // _on_peer_left erases from _deadline_ms, which would upset a loop over that map.
  for (int peer_id : late) {
    _deadline_ms.erase(peer_id);
    // Looked up before the drop, since _on_peer_left takes the peer out of _refused.
    const bool refused = std::find(_refused.begin(), _refused.end(), peer_id) != _refused.end();
    log_line(strfmt("[server] peer %d dropped: %s", peer_id,
                    refused ? "still connected after its refusal" : "no hello within 3 s"));
    if (_transport) _transport->drop_peer(peer_id);
  }
}

void GameServer::_on_packet(int peer_id, Channel, const std::vector<uint8_t>& data) {
  // Counted before the refusal check, so the traffic counters include datagrams that are then
  // ignored.
  ++_counters.datagrams_in;
  _counters.bytes_in += data.size();
  // A refused peer is on its way out: nothing it says counts any more.
  if (std::find(_refused.begin(), _refused.end(), peer_id) != _refused.end()) return;
  switch (NetProtocol::peek_type(data)) {
    case NetProtocol::HELLO:
      // A peer that already has a slot cannot say hello again; a repeated hello would otherwise
      // give it a second bird.
      if (!_slot(peer_id)) _on_hello(peer_id, NetProtocol::decode_hello(data));
      break;
    case NetProtocol::INPUT:
      _on_input(peer_id, data);
      break;
    default:
      break;  // other types are not for the server
  }
}

void GameServer::_on_hello(int peer_id, const HelloMessage& hello) {
  if (_draining) {
    log_line(strfmt("[server] peer %d refused: draining", peer_id));
    _refuse(peer_id, SHUTDOWN_REASON, "draining");
    return;
  }
  if (hello.version != NetProtocol::VERSION) {
    log_line(strfmt("[server] peer %d rejected: protocol v%d (server v%d)", peer_id, hello.version, NetProtocol::VERSION));
    _refuse(peer_id, strfmt("protocol mismatch — update your build (server v%d)", NetProtocol::VERSION), "protocol");
    return;
  }
  // With no match_secret set, this identity stands: the name comes from the hello and user_id
  // stays empty.
  PeerIdentity identity{"", clean_name(hello.name)};
  if (!match_secret.empty()) {
    const nlohmann::ordered_json claims = tokens::verify_match_token(hello.token, match_secret, unix_time());
    if (claims.empty()) {
      // A token that does not verify is parked only if there is one, the peer is not parked
      // already and something listens to admission_unknown. In other cases no retry could be
      // expected, and the peer is refused at once.
      if (!hello.token.empty() && !is_pending(peer_id) && admission_unknown.connection_count() > 0) {
        _pending[peer_id] = {hello, _now_ms()};
        _pending_order.push_back(peer_id);
        _deadline_ms.erase(peer_id);  // the pending wait has its own limit
        // Emitted after the hello is stored, so a handler that calls retry_pending_hellos straight
        // away finds it. Nothing may follow but the return, since the handler may have settled
        // this peer already.
        admission_unknown.emit();
        return;
      }
      _forget_pending(peer_id);
      log_line(strfmt("[server] peer %d rejected: bad or missing match token", peer_id));
      _refuse(peer_id, "not admitted — rejoin the lobby", "token");
      return;
    }
    _forget_pending(peer_id);
    identity.user_id = claim_text(claims, "u");
    const std::string token_name = claim_text(claims, "n");
    // A name claim replaces the name in the hello even when it is empty, which then gives "bird".
    if (claims.contains("n")) identity.name = clean_name(token_name);
    if (!identity.user_id.empty()) {
      // One signed-in user plays over one connection, and the newest wins. The older ids are
      // collected before any is refused, so the loop over peer_identity is finished by the time
      // disconnecting starts.
      std::vector<int> older;
      for (const auto& [id, other] : peer_identity)
        if (id != peer_id && other.user_id == identity.user_id) older.push_back(id);
      for (int id : older) {
        log_line(strfmt("[server] peer %d refused: %s", id, NetProtocol::BYE_SIGNED_IN_ELSEWHERE));
        _refuse(id, NetProtocol::BYE_SIGNED_IN_ELSEWHERE);
      }
    }
  }
  // _slots holds bots as well as humans, so bots count towards max_players here.
  if (static_cast<int>(_slots.size()) >= config->max_players) {
    log_line(strfmt("[server] peer %d refused: yard is full", peer_id));
    _refuse(peer_id, "yard is full", "full");
    return;
  }
  _admit(peer_id, std::move(identity));
}

void GameServer::_admit(int peer_id, PeerIdentity identity) {
  // Taken before the new slot is added, so it is the number of birds already here and picks the
  // place on the spawn ring.
  const size_t present = _slots.size();
  auto b = std::make_unique<Bird>(config, strfmt("Player%d", peer_id));
  b->net_id = peer_id;
  // add takes over the bird; the slot keeps a plain pointer that is valid until _remove_slot calls
  // remove_child.
  Bird* bird = add(std::move(b));
  bird->set_position(Vec3(0.0, 1.4, 0.0));
  if (!bird->spawn_perched_at_fountain()) bird->set_position(spawn_ring_point(present));
  bird->reset_physics_interpolation();
  bird->opponent_pose = [this, peer_id](const Bird& rival) { return _rewound_pose(peer_id, rival); };

  Slot slot;
  slot.id = peer_id;
  slot.bird = bird;
  slot.human = std::make_unique<Human>();
  _slots.push_back(std::move(slot));
  _deadline_ms.erase(peer_id);
  peer_identity.push_back({peer_id, identity});
  // Registration must come before carry_stats below, which addresses the bird by its peer id.
  if (director) director->register_bird(peer_id, bird, identity.name, false);
  // Stats kept from a dropped connection are handed over once and then erased.
  // _keep_departing_stats does not store an empty user_id, so players without one find nothing
  // here.
  if (auto kept = _departed_stats.find(identity.user_id); kept != _departed_stats.end() && director) {
    director->carry_stats(peer_id, kept->second);
    _departed_stats.erase(kept);
    log_line(strfmt("[server] peer %d takes up its match where its earlier connection left it", peer_id));
  }

  log_line(strfmt("[server] peer %d joined as bird %d (%s)", peer_id, peer_id, identity.name.c_str()));
  roster_changed.emit();
  if (!_transport) return;
  // Both packets use the reliable, ordered EVENT channel, so the client learns its id, the tick
  // and the config before the match state.
  const Bytes welcome = NetProtocol::encode_welcome(peer_id, tick, config->to_dict(), _world_hash);
  _send(peer_id, Channel::EVENT, welcome);
  _send(peer_id, Channel::EVENT, _match_packet());
}

// Says goodbye, then asks for a graceful disconnect. A null kind leaves the refusal uncounted, as
// for a kick or a sign-in elsewhere. Without a transport nothing happens.
void GameServer::_refuse(int peer_id, const std::string& reason, const char* kind) {
  if (!_transport) return;
  if (kind) ++_counters.refusals[kind];
  _send(peer_id, Channel::EVENT, NetProtocol::encode_bye(reason));
  _transport->disconnect_peer(peer_id);
  // Only the first refusal sets the deadline, so repeated ones cannot prolong the stay of a peer
  // that does not acknowledge the disconnect; _drop_late_connections then cuts it off.
  if (std::find(_refused.begin(), _refused.end(), peer_id) == _refused.end()) {
    _refused.push_back(peer_id);
    _deadline_ms[peer_id] = _now_ms() + static_cast<uint64_t>(HELLO_DEADLINE_S * 1000.0);
  }
}

void GameServer::_forget_pending(int peer_id) {
  _pending.erase(peer_id);
  _pending_order.erase(std::remove(_pending_order.begin(), _pending_order.end(), peer_id), _pending_order.end());
}

void GameServer::_expire_pending_hellos() {
  const uint64_t now = _now_ms();
  const auto limit = static_cast<uint64_t>(PENDING_HELLO_S * 1000.0);
  // Works on a copy because _forget_pending edits _pending_order.
  const std::vector<int> order = _pending_order;
  for (int peer_id : order) {
    auto it = _pending.find(peer_id);
    if (it == _pending.end() || now - it->second.parked_ms <= limit) continue;
    _forget_pending(peer_id);
    log_line(strfmt("[server] peer %d rejected: bad or missing match token", peer_id));
    _refuse(peer_id, "not admitted — rejoin the lobby", "token");
  }
}

void GameServer::retry_pending_hellos() {
  // Walking a copy means a hello parked again during this pass is not picked up a second time by
  // the same loop.
  const std::vector<int> order = _pending_order;
  for (int peer_id : order) {
    auto it = _pending.find(peer_id);
    if (it == _pending.end()) continue;
    // A copy, because _forget_pending destroys the stored hello. Forgetting must come first:
    // _on_hello refuses an unverified peer that is still marked as pending.
    const HelloMessage hello = it->second.hello;
    _forget_pending(peer_id);
    if (!_slot(peer_id)) _on_hello(peer_id, hello);
  }
}

void GameServer::_on_peer_left(int peer_id) {
  _connected.erase(peer_id);
  log_line(strfmt("[server] peer %d disconnected", peer_id));
  _forget_pending(peer_id);
  _deadline_ms.erase(peer_id);
  _refused.erase(std::remove(_refused.begin(), _refused.end(), peer_id), _refused.end());
  _remove_human(peer_id);
}

void GameServer::_remove_human(int peer_id) {
  // Must run first: it needs the slot, the identity and the director's record, all removed below.
  _keep_departing_stats(peer_id);
  if (_slot(peer_id)) _remove_slot(peer_id);
  if (director) director->unregister(peer_id);
  auto it = std::find_if(peer_identity.begin(), peer_identity.end(), [peer_id](const auto& e) { return e.first == peer_id; });
  // The roster signal fires only when an identity was really removed, so a second call for the
  // same peer, as after kick_all, stays silent.
  if (it != peer_identity.end()) {
    peer_identity.erase(it);
    roster_changed.emit();
  }
}

void GameServer::_keep_departing_stats(int peer_id) {
  // Stats are kept only while a match is live and for a player with a user_id, the key under which
  // a later connection finds them.
  if (!director || director->state != MatchDirector::State::LIVE || !_slot(peer_id)) return;
  auto it = std::find_if(peer_identity.begin(), peer_identity.end(), [peer_id](const auto& e) { return e.first == peer_id; });
  if (it == peer_identity.end() || it->second.user_id.empty()) return;
  const StatsRecord stats = director->match_stats(peer_id);
  // A player who came back before its old connection was noticed gone gets them at once.
  for (const auto& [id, other] : peer_identity) {
    if (id != peer_id && other.user_id == it->second.user_id && _slot(id)) {
      director->carry_stats(id, stats);
      return;
    }
  }
  _departed_stats[it->second.user_id] = stats;
}

void GameServer::_remove_slot(int id) {
  auto it = std::find_if(_slots.begin(), _slots.end(), [id](const Slot& s) { return s.id == id; });
  if (it == _slots.end()) return;
  // Read before the slot is erased. The director lets go of the bird before remove_child destroys
  // it.
  Bird* bird = it->bird;
  // Both ends of a grab are let go before the bird disappears.
  bird->release_grab();
  if (Bird* holder = bird->grabbed_by.get()) holder->release_grab();
  if (director) director->unregister(id);
  _slots.erase(it);
  remove_child(bird);  // destroyed here; the other birds' links to it read as gone
}

std::optional<BirdPose> GameServer::_rewound_pose(int peer_id, const Bird& rival) const {
  int64_t view = render_tick_of(peer_id);
  // A view of 0 or less means no render tick is known, and one older than HISTORY_TICKS is beyond
  // the history; both give no rewound pose.
  if (view <= 0 || view < static_cast<int64_t>(tick) - HISTORY_TICKS) return std::nullopt;
  // No further back than this client can honestly be behind: its measured round trip, the
  // interpolation delay and the frame's wait here (and a little for the snapshot cadence).
  if (const double rtt = _transport ? _transport->round_trip_ms(peer_id) : -1.0; rtt >= 0.0) {
    const Slot* s = _slot(peer_id);
    const int64_t held = s && s->human ? s->human->held_ticks : 0;
    // The round trip is rounded up to whole ticks: at 60 ticks a second, 50 ms is 3 ticks and 51
    // ms is 4.
    const int64_t bound =
        static_cast<int64_t>(std::ceil(rtt * TICKS_PER_SECOND / 1000.0)) + INTERP_DELAY_TICKS + held + REWIND_SLACK_TICKS;
    // Taking the later of the two pulls a view that is too old forward to the bound and leaves a
    // more recent one as it is.
    view = std::max(view, static_cast<int64_t>(tick) - bound);
  }
  return _history.find(static_cast<uint32_t>(view), rival.net_id);
}

void GameServer::_spawn_bot(int id) {
  // An id in use is left alone, which lets set_bot_count ask for the whole range every time.
  if (_slot(id)) return;
  const size_t present = _slots.size();
  auto b = std::make_unique<Bird>(config, strfmt("Bot%d", id));
  b->net_id = id;
  Bird* bird = add(std::move(b));
  bird->set_position(spawn_ring_point(present));
  bird->reset_physics_interpolation();
  Slot slot;
  slot.id = id;
  slot.bird = bird;
  slot.brain = std::make_unique<BotBrain>();
  // Seeded from the id alone, so a given bot id starts from the same seed whenever it is spawned.
  slot.brain->rng.seed(hash_text(strfmt("hummingbot-%d", id)));
  _slots.push_back(std::move(slot));
  if (director) director->register_bird(id, bird, strfmt("bot %d", id - BOT_ID_BASE + 1), true);
  log_line(strfmt("[server] bot %d spawned", id));
}

void GameServer::set_bot_count(int count) {
  count = std::clamp(count, 0, MAX_LOBBY_BOTS);
  bot_count = count;
  std::vector<int> bots;
  for (const Slot& s : _slots)
    if (s.brain) bots.push_back(s.id);
  // Sorted so that the highest ids go first. Going from 4 bots to 2 removes BOT_ID_BASE + 3, then
  // + 2, and the remaining ids stay contiguous from the base.
  std::sort(bots.begin(), bots.end());
  while (static_cast<int>(bots.size()) > count) {
    _remove_slot(bots.back());
    bots.pop_back();
  }
  for (int id = BOT_ID_BASE; id < BOT_ID_BASE + count; ++id) _spawn_bot(id);
}

void GameServer::apply_lobby_config(const nlohmann::ordered_json& object) {
  nlohmann::ordered_json copy = object.is_object() ? object : nlohmann::ordered_json::object();
  int bots = 0;
  if (auto it = copy.find("bots"); it != copy.end()) {
    if (it->is_number()) {
      const double v = it->get<double>();
      // Clamped before the cast, because converting a double outside the range of int is
      // undefined. 2.9 becomes 2; set_bot_count applies the real limit.
      bots = std::isfinite(v) ? static_cast<int>(std::clamp(v, -1.0, 1000.0)) : 0;
    }
    copy.erase("bots");
  }
  *config = MatchConfig{};
  // The config was just set back to its defaults, so a setting absent from the object returns to
  // its default instead of keeping the previous lobby's value.
  for (const RefusedSetting& r : apply_dict_in_range(*config, copy))
    log_line("[server] lobby setting refused: " + r.text());
  // A _seats of 0 sets no cap. The limit also applies to the default max_players, but a refusal is
  // logged only if the lobby asked for the value.
  if (_seats > 0 && config->max_players > _seats) {
    if (copy.contains("max_players"))
      log_line(strfmt("[server] lobby setting refused: max_players %d is above this server's %d seats", config->max_players, _seats));
    config->max_players = _seats;
  }
  // The bots are brought to their new number before the director resets and the state is
  // broadcast, so both work from the new roster.
  set_bot_count(bots);
  if (director) director->reset();
  _broadcast_match_state();
  log_line(strfmt("[server] lobby config applied: %s (bots %d)", copy.dump().c_str(), bot_count));
}

void GameServer::kick_all(const std::string& reason) {
  std::vector<int> ids;
  for (const auto& [id, identity] : peer_identity) ids.push_back(id);
  // The goodbyes go out before the birds are removed. Removal does not wait for the connections to
  // end; when peer_left comes later, _remove_human finds nothing more to do. Bots stay.
  for (int id : ids) _refuse(id, reason);
  std::vector<int> humans;
  for (const Slot& s : _slots)
    if (s.human) humans.push_back(s.id);
  for (int id : humans) {
    log_line(strfmt("[server] peer %d disconnected", id));
    _remove_human(id);
  }
  for (int id : ids) _remove_human(id);  // identities without a bird, if any
  if (director) director->reset();
  _broadcast_match_state();
}

}  // namespace flink
