// The fleet registry: dedicated servers register, heartbeat their roster and match state,
// learn the lobby that claimed them, release it and report finished matches.
#include "procedures.h"

#include "backend_log.h"
#include "text_rules.h"

#include <cmath>

namespace flink::backend {

namespace {

// The first four limits refuse a longer value with a 400, whose message spells the number out, so
// change both together. The two roster limits shorten what is sent instead of refusing it.
constexpr size_t INSTANCE_MAX = 64;
constexpr size_t HOST_MAX = 253;
constexpr size_t VERSION_MAX = 32;
constexpr size_t STATE_MAX = 16;
constexpr size_t ROSTER_MAX = 128;
constexpr size_t ROSTER_TEXT_MAX = 64;

// For log lines only. An empty id gives an empty text, so callers can pass the id of a yard that
// may not exist.
std::string short_id(const std::string& id) { return id.substr(0, 8); }

Answer unknown_instance(const std::string& name) { return Answer::error(404, "unknown instance " + name); }

// The instance named by a payload, or empty after setting `bad`.
std::string instance_of(const Json& payload, Answer& bad) {
  // An empty return means refusal, since an empty name does not pass the check either. Callers
  // test for it and return `bad`, which is left untouched when the name is good.
  const std::string name = text_member(payload, "instance");
  if (!valid_token_text(name, INSTANCE_MAX)) bad = Answer::error(400, "instance must be 1 to 64 visible characters");
  return valid_token_text(name, INSTANCE_MAX) ? name : std::string();
}

// The roster as stored: entries with a text "user_id" and "name", both cut to a bounded length.
Json clean_roster(const Json& players) {
  Json out = Json::array();
  for (const Json& p : players) {
    // Counts the entries kept, not those read: 130 entries of which 2 are not objects still yield
    // 128.
    if (out.size() >= ROSTER_MAX) break;
    if (!p.is_object()) continue;
    std::string uid = text_member(p, "user_id"), name = text_member(p, "name"), why;
    if (uid.size() > ROSTER_TEXT_MAX) uid.resize(ROSTER_TEXT_MAX);
    const auto clean = clean_display_name(name, why);
    // A name that the display name rules refuse is stored empty, so the player stays in the
    // roster.
    out.push_back({{"user_id", uid}, {"name", clean ? *clean : std::string()}});
  }
  return out;
}

}  // namespace

Answer Procedures::_fleet_register(const Json& payload) {
  Answer bad;
  InstanceRecord in;
  in.name = instance_of(payload, bad);
  if (in.name.empty()) return bad;
  in.host = text_member(payload, "host");
  if (!valid_token_text(in.host, HOST_MAX)) return Answer::error(400, "host must be 1 to 253 visible characters");
  const auto port = payload.find("port");
  // The order matters: `get<double>()` throws on a text, so the type is tested first, and the
  // range test comes before the cast to int. 8080.0 passes; 8080.5, 0 and 65536 do not.
  if (port == payload.end() || !port->is_number() || std::trunc(port->get<double>()) != port->get<double>() ||
      port->get<double>() < 1 || port->get<double>() > 65535)
    return Answer::error(400, "port must be a whole number from 1 to 65535");
  in.port = static_cast<int>(port->get<double>());
  in.version = text_member(payload, "version");
  // The version is optional: absent, empty or not a text all register as no version.
  if (!in.version.empty() && !valid_token_text(in.version, VERSION_MAX))
    return Answer::error(400, "version must be at most 32 visible characters");

  if (!_forget_silent()) return storage_error();
  Stored<std::string> closed = _store.register_instance(in, _now());
  if (!closed.ok()) return storage_error();
  backend_log(strfmt("[fleet] %s registered at %s:%d (%s)%s%s", in.name.c_str(), in.host.c_str(), in.port,
                     in.version.empty() ? "no version" : in.version.c_str(),
                     closed.value.empty() ? "" : "; closed its old yard ", short_id(closed.value).c_str()));
  return Answer::result({{"ok", true}});
}

Answer Procedures::_fleet_heartbeat(const Json& payload) {
  Answer bad;
  const std::string name = instance_of(payload, bad);
  if (name.empty()) return bad;
  const auto players = payload.find("players");
  if (players != payload.end() && !players->is_array()) return Answer::error(400, "players must be a list");
  const std::string state = text_member(payload, "match_state");
  if (!state.empty() && !valid_token_text(state, STATE_MAX))
    return Answer::error(400, "match_state must be at most 16 visible characters");

  // Silence first: an instance quiet for too long is forgotten before this heartbeat counts.
  if (!_forget_silent()) return storage_error();
  // One reading of the clock serves the heartbeat, the yard's age and its release, so they agree.
  const double now = _now();
  // A heartbeat without "players" passes on an empty roster, not a request to keep the last one.
  Stored<HeartbeatView> beat =
      _store.heartbeat(name, now, players != payload.end() ? clean_roster(*players) : Json::array(), state);
  // Must come before the general failure test, which would otherwise report a forgotten instance
  // as a storage failure.
  if (beat.status == StoreStatus::NOT_FOUND) return unknown_instance(name);
  if (!beat.ok()) return storage_error();

  const LobbyRecord& lobby = beat.value.lobby;
  if (lobby.id.empty()) return Answer::result({{"ok", true}});
  // With the default 12 h, a yard created at 1000 is released by the first heartbeat after 44200.
  // If the release fails in the store, the age test holds again at the next heartbeat and it is
  // retried.
  if (now - lobby.created_at > _settings.yard_max_s) {
    Stored<std::string> released = _store.release_instance(name, now);
    if (!released.ok()) return storage_error();
    backend_log(strfmt("[fleet] yard %s on %s closed after %.1f h", short_id(lobby.id).c_str(), name.c_str(),
                       (now - lobby.created_at) / 3600.0));
    return Answer::result({{"ok", true}, {"release", true}});
  }
  // The secret is the one `_join_result` signs match tokens with, so the server can check its
  // players' tokens itself.
  return Answer::result(
      {{"ok", true},
       {"assignment", {{"id", lobby.id}, {"secret", lobby.secret}, {"config", lobby.config}, {"name", lobby.name}}}});
}

Answer Procedures::_fleet_release(const Json& payload) {
  Answer bad;
  const std::string name = instance_of(payload, bad);
  if (name.empty()) return bad;
  // An instance silent for too long is forgotten here first, so its late release gets the 404.
  if (!_forget_silent()) return storage_error();
  Stored<std::string> released = _store.release_instance(name, _now());
  if (released.status == StoreStatus::NOT_FOUND) return unknown_instance(name);
  if (!released.ok()) return storage_error();
  if (!released.value.empty())
    backend_log(strfmt("[fleet] %s released yard %s", name.c_str(), short_id(released.value).c_str()));
  // "released" is null when the instance held no yard, which is still a success.
  Json out = {{"ok", true}, {"released", nullptr}};
  if (!released.value.empty()) out["released"] = released.value;
  return Answer::result(std::move(out));
}

Answer Procedures::_fleet_deregister(const Json& payload) {
  Answer bad;
  const std::string name = instance_of(payload, bad);
  if (name.empty()) return bad;
  // Unlike registering, heartbeats and releasing, this does not forget silent instances first:
  // this one is leaving however long it was quiet.
  Stored<std::string> gone = _store.forget_instance(name, _now());
  if (gone.status == StoreStatus::NOT_FOUND) return unknown_instance(name);
  if (!gone.ok()) return storage_error();
  backend_log(strfmt("[fleet] %s deregistered%s%s", name.c_str(), gone.value.empty() ? "" : "; closed yard ",
                     short_id(gone.value).c_str()));
  return Answer::result({{"ok", true}});
}

Answer Procedures::_fleet_report(const Json& payload) {
  Answer bad;
  const std::string name = instance_of(payload, bad);
  if (name.empty()) return bad;
  const std::string lobby_id = text_member(payload, "lobby_id");
  if (lobby_id.empty()) return Answer::error(400, "lobby_id must be a text");
  // A malformed id gets the same answer as an unknown one, without a store lookup.
  if (!valid_token_text(lobby_id, LOBBY_ID_MAX)) return Answer::error(404, "unknown lobby");
  const auto players = payload.find("players");
  if (players == payload.end() || !players->is_array()) return Answer::error(400, "players must be a list");

  // The right to report rests on the lobby's record, not on the registry, so no registration is
  // checked here.
  Stored<LobbyRecord> lobby = _store.lobby(lobby_id);
  if (lobby.status == StoreStatus::FAILED) return storage_error();
  if (!lobby.ok()) return Answer::error(404, "unknown lobby");
  // A report may come just after the lobby closed, but only from the instance that hosted it.
  if (lobby.value.instance != name) return Answer::error(403, "that yard is not hosted by " + name);

  // The payload is copied into the record so that the two members already held as fields can be
  // erased from the report. The id is new on each call, so a report sent twice gets two ids.
  MatchRecord match{random_id(), lobby_id, lobby.value.name, name, _now(), payload};
  match.report.erase("instance");
  match.report.erase("lobby_id");
  // An empty id means the random source failed; it is caught before anything is stored.
  if (match.id.empty()) return Answer::error(500, "no random source");
  if (_store.add_match(match) != StoreStatus::OK) return storage_error();
  backend_log(strfmt("[fleet] match %s reported by %s for yard %s (%zu players)", short_id(match.id).c_str(),
                     name.c_str(), short_id(lobby_id).c_str(), players->size()));
  return Answer::result({{"ok", true}, {"match_id", match.id}});
}

}  // namespace flink::backend
