// Lobbies: listing, quick play, creating and joining. A lobby lives on one fleet instance,
// claimed when the lobby is made; the instance learns of it at its next heartbeat. Every join
// result holds a seat in its yard (see Store::take_seat), so that players who have a token
// but have not arrived yet count against max_players on every backend process.
#include "procedures.h"

#include "backend_log.h"
#include "core/token_codec.h"
#include "text_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace flink::backend {

namespace {

std::string short_id(const std::string& id) { return id.substr(0, 8); }

bool has_room(const LobbyRecord& l) { return l.players + l.seats_held < l.max_players; }

// Quick play joins yards waiting for players or playing; not those showing results. A yard
// whose server last said "IDLE" has just been claimed (the heartbeat that brought the claim
// still reported the idle state): it waits for players too.
bool joinable_state(const std::string& state) {
  return state.empty() || state == "IDLE" || state == "WARMUP" || state == "COUNTDOWN" || state == "LIVE";
}

std::string yard_name_for(const UserRecord& user) {
  return (user.display_name.empty() ? std::string("a bird") : user.display_name) + "'s yard";
}

}  // namespace

bool Procedures::_forget_silent() {
  const double now = _now();
  Stored<std::vector<ForgottenInstance>> gone = _store.forget_instances_before(now - _settings.instance_timeout_s, now);
  if (!gone.ok()) return false;
  for (const ForgottenInstance& f : gone.value) {
    backend_log(strfmt("[fleet] forgot %s (no heartbeat for %.0f s)%s%s", f.name.c_str(), _settings.instance_timeout_s,
                       f.lobby_id.empty() ? "" : "; closed yard ", short_id(f.lobby_id).c_str()));
  }
  return true;
}

std::vector<LobbyRecord> Procedures::_heard_from(std::vector<LobbyRecord> lobbies) {
  const double since = _now() - _settings.heartbeat_stale_s;
  std::erase_if(lobbies, [&](const LobbyRecord& l) { return l.instance_seen < since; });
  return lobbies;
}

Answer Procedures::_lobby_list() {
  if (!_forget_silent()) return storage_error();
  Stored<std::vector<LobbyRecord>> open = _store.open_lobbies(_now());
  if (!open.ok()) return storage_error();
  Json rows = Json::array();
  for (const LobbyRecord& l : _heard_from(std::move(open.value))) {
    rows.push_back({{"id", l.id},
                    {"name", l.name},
                    {"players", l.players},
                    {"max_players", l.max_players},
                    {"match_state", l.match_state.empty() ? std::string("STARTING") : l.match_state}});
  }
  return Answer::result({{"lobbies", rows}});
}

Answer Procedures::_quick_join(const UserRecord& user, bool& found) {
  found = false;
  const double now = _now();
  Stored<std::vector<LobbyRecord>> open = _store.open_lobbies(now);
  if (!open.ok()) return storage_error();
  // The fullest yards with room first, the oldest among equals, so that players meet. Another
  // process may fill a yard meanwhile; its seat then goes to the next.
  // A server that missed its last few heartbeats may be gone: nobody is sent there.
  open.value = _heard_from(std::move(open.value));
  std::vector<const LobbyRecord*> yards;
  for (const LobbyRecord& l : open.value)
    if (has_room(l) && joinable_state(l.match_state)) yards.push_back(&l);
  std::stable_sort(yards.begin(), yards.end(), [](const LobbyRecord* a, const LobbyRecord* b) {
    return a->players + a->seats_held > b->players + b->seats_held;
  });
  for (const LobbyRecord* l : yards) {
    Stored<LobbyRecord> seat = _store.take_seat(l->id, user.id, now + _settings.match_token_s, now);
    if (seat.status == StoreStatus::FAILED) return storage_error();
    if (!seat.ok()) continue;  // full or closed by now
    found = true;
    backend_log(strfmt("[lobby] user %s quick-joins yard %s", short_id(user.id).c_str(), short_id(l->id).c_str()));
    return _join_result(user, seat.value);
  }
  return Answer::error(503, "no free server, try again soon");
}

Answer Procedures::_lobby_quick(const UserRecord& user) {
  if (!_forget_silent()) return storage_error();
  bool found = false;
  Answer joined = _quick_join(user, found);
  if (found || joined.status == 500) return joined;
  Answer made = _create_lobby(user, _settings.quick_config, yard_name_for(user), "quick-plays into new");
  if (made.status != 503) return made;
  // Every server was claimed meanwhile, perhaps by yards that still have room.
  joined = _quick_join(user, found);
  return found || joined.status == 500 ? joined : made;
}

Answer Procedures::_lobby_create(const UserRecord& user, const Json& payload) {
  const auto config = payload.find("config");
  if (config != payload.end() && !config->is_object()) return Answer::error(400, "config must be a JSON object");
  std::string name = yard_name_for(user);
  if (const auto given = payload.find("name"); given != payload.end()) {
    std::string why;
    const auto clean = given->is_string() ? clean_display_name(given->get<std::string>(), why) : std::nullopt;
    if (!clean) return Answer::error(400, given->is_string() ? "yard " + why : "name must be a text");
    name = *clean;
  }
  if (!_forget_silent()) return storage_error();
  // A player's settings are held to sane ranges before they are stored or sent to a server.
  const Json settings = clamp_player_lobby_config(clean_lobby_config(config != payload.end() ? *config : Json::object()));
  return _create_lobby(user, settings, std::move(name), "creates");
}

Answer Procedures::_create_lobby(const UserRecord& user, const Json& config, std::string name, const char* how) {
  Stored<std::vector<LobbyRecord>> open = _store.open_lobbies(_now());
  if (!open.ok()) return storage_error();
  const auto mine = std::count_if(open.value.begin(), open.value.end(),
                                  [&](const LobbyRecord& l) { return l.creator == user.id; });
  if (mine >= _settings.yards_per_user) return Answer::error(429, "you have too many open yards");

  const double now = _now();
  LobbyRecord lobby;
  lobby.id = random_id();
  lobby.secret = random_secret();
  if (lobby.id.empty() || lobby.secret.size() != 64) return Answer::error(500, "no random source");
  lobby.name = std::move(name);
  lobby.config = clean_lobby_config(config);
  lobby.creator = user.id;
  lobby.created_at = now;
  if (const auto mp = lobby.config.find("max_players"); mp != lobby.config.end())
    lobby.max_players = static_cast<int>(std::clamp(std::trunc(mp->get<double>()), 1.0, double(FLEET_PLAYERS_MAX)));

  const double alive_since = now - _settings.heartbeat_stale_s;
  Stored<LobbyRecord> made = _store.add_lobby_on_idle_instance(lobby, alive_since, now + _settings.match_token_s);
  if (made.status == StoreStatus::NOT_FOUND) {
    backend_log(strfmt("[lobby] no free server for user %s", short_id(user.id).c_str()));
    return Answer::error(503, "no free server, try again soon");
  }
  if (!made.ok()) return storage_error();
  backend_log(strfmt("[lobby] user %s %s yard %s \"%s\" on %s", short_id(user.id).c_str(), how,
                     short_id(made.value.id).c_str(), made.value.name.c_str(), made.value.instance.c_str()));
  return _join_result(user, made.value);
}

Answer Procedures::_lobby_join(const UserRecord& user, const Json& payload) {
  const std::string id = text_member(payload, "lobby_id");
  if (id.empty()) return Answer::error(400, "lobby_id must be a text");
  // Ids are ours and plain; anything else names no yard (and never reaches the database).
  if (!valid_token_text(id, LOBBY_ID_MAX)) return Answer::error(404, "that yard is closed");
  if (!_forget_silent()) return storage_error();
  const double now = _now();
  Stored<LobbyRecord> seat = _store.take_seat(id, user.id, now + _settings.match_token_s, now);
  if (seat.status == StoreStatus::FAILED) return storage_error();
  if (seat.status == StoreStatus::CONFLICT) return Answer::error(409, "that yard is full");
  if (!seat.ok()) return Answer::error(404, "that yard is closed");
  backend_log(strfmt("[lobby] user %s joins yard %s", short_id(user.id).c_str(), short_id(id).c_str()));
  return _join_result(user, seat.value);
}

Answer Procedures::_join_result(const UserRecord& user, const LobbyRecord& lobby) {
  Json claims = {{"e", static_cast<int64_t>(std::floor(_now() + _settings.match_token_s))}, {"u", user.id}};
  if (!user.display_name.empty()) claims["n"] = user.display_name;
  claims["l"] = lobby.id;
  Json out = {{"token", tokens::make_match_token(claims, lobby.secret)}, {"host", lobby.host}, {"port", lobby.port}};
  if (!user.display_name.empty()) out["name"] = user.display_name;
  out["lobby"] = {{"id", lobby.id}, {"name", lobby.name}};
  return Answer::result(std::move(out));
}

}  // namespace flink::backend
