// Everything the backend keeps: settings, accounts, link codes, the fleet registry, lobbies and
// match reports, behind one interface. The procedures speak only to this interface; the SQLite
// store serves one process, the PostgreSQL store any number of processes on several machines.
//
// Each operation is one atomic step: where a rule needs "only if still so" (claiming an idle
// instance, using a link code once) the operation does it inside the store, as a transaction or
// a conditional update, so that concurrent callers (threads here, processes with a shared
// database) never both win. Every value reaches the database as a bound parameter.
//
// Failures of the database itself come back as FAILED (the store logs one "[store]" line);
// nothing throws. Times are Unix seconds, given by the caller, so tests can drive the clock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace flink::backend {

using Json = nlohmann::ordered_json;

enum class StoreStatus { OK, NOT_FOUND, CONFLICT, FAILED };

template <typename T>
struct Stored {
  StoreStatus status = StoreStatus::NOT_FOUND;
  T value{};
  bool ok() const { return status == StoreStatus::OK; }
};

struct UserRecord {
  std::string id;            // random, stable
  std::string username;      // random, unique; the session token's "usn"
  std::string display_name;  // empty until the player sets one
  std::string email;         // the linked web account; empty for a guest
  double created_at = 0;
};

struct WebAccount {
  std::string email;          // normalised (trimmed, lowercase)
  std::string password_hash;  // a salted slow hash, never the password
  double created_at = 0;
};

struct InstanceRecord {
  std::string name;  // the fleet instance, e.g. "gs-31000"
  std::string host;  // where players reach it
  int port = 0;
  std::string version;
  double registered_at = 0;
  double last_seen = 0;  // registration or last heartbeat
  std::string lobby_id;  // the lobby it hosts; empty while idle
};

struct LobbyRecord {
  std::string id;
  std::string name;
  Json config = Json::object();  // match settings plus "bots", as the instance applies them
  std::string secret;            // match-token secret; wiped when the lobby closes
  std::string instance;          // the instance that hosts (or hosted) it
  std::string creator;           // user id
  double created_at = 0;
  bool open = true;
  int max_players = 16;
  int players = 0;               // from the last heartbeat
  int seats_held = 0;            // players on their way (see take_seat), by open_lobbies
  double instance_seen = 0;      // the hosting instance's last heartbeat, by open_lobbies
  Json roster = Json::array();   // [{"user_id", "name"}] from the last heartbeat
  std::string match_state;       // from the last heartbeat; empty before the first
  double closed_at = 0;
  // Of the hosting instance, filled by the reads below while the lobby is open.
  std::string host;
  int port = 0;
};

struct HeartbeatView {
  InstanceRecord instance;
  LobbyRecord lobby;  // empty id while idle
};

struct ForgottenInstance {
  std::string name;
  std::string lobby_id;  // the lobby closed with it, or empty
};

struct MatchRecord {
  std::string id;
  std::string lobby_id;
  std::string lobby_name;
  std::string instance;
  double reported_at = 0;
  Json report = Json::object();  // as the instance sent it
};

// Whether a roster (as heartbeats file it) shows the user.
inline bool roster_has(const Json& roster, const std::string& user_id) {
  if (user_id.empty() || !roster.is_array()) return false;
  for (const Json& p : roster)
    if (p.is_object() && p.value("user_id", std::string()) == user_id) return true;
  return false;
}

class Store {
 public:
  virtual ~Store() = default;

  // Where the data lives (a file path, a database name), for the start line. No credentials.
  virtual std::string location() const = 0;

  // Database connections leased, open and allowed now; -1 where the store has no pool.
  struct Use {
    int in_use = -1, open = -1, max = -1;
  };
  virtual Use use() { return {}; }

  // --- Settings
  virtual Stored<std::string> setting(const std::string& key) = 0;
  // Stores `value` unless the key is set already; answers the value stored afterwards, so that
  // two services starting together agree.
  virtual Stored<std::string> setting_once(const std::string& key, const std::string& value) = 0;

  // --- Players. `device_key` is a digest of the device id; the id itself is never stored.
  virtual Stored<UserRecord> user_by_device(const std::string& device_key) = 0;
  virtual Stored<UserRecord> user(const std::string& id) = 0;
  // CONFLICT when the device, the id or the username is taken.
  virtual StoreStatus add_user(const UserRecord& user, const std::string& device_key) = 0;
  virtual StoreStatus set_display_name(const std::string& user_id, const std::string& name) = 0;

  // --- Web accounts, keyed by normalised e-mail
  virtual Stored<WebAccount> web_account(const std::string& email) = 0;
  // CONFLICT when the e-mail is taken.
  virtual StoreStatus add_web_account(const WebAccount& account) = 0;

  // --- Link codes: at most one per user
  // Replaces the user's code, dropping every expired one; CONFLICT when another live code has
  // the same text.
  virtual StoreStatus put_link_code(const std::string& user_id, const std::string& code, double expires_at,
                                    double now) = 0;
  // The user of a live code; NOT_FOUND for a missing or expired one.
  virtual Stored<UserRecord> link_code_user(const std::string& code, double now) = 0;
  // In one step: a live code is used up and its user gets the e-mail (the answer is that user,
  // updated). NOT_FOUND for a missing or expired code, so a code works once.
  virtual Stored<UserRecord> redeem_link_code(const std::string& code, const std::string& email, double now) = 0;

  // --- Fleet registry
  // Forgets every instance last seen before `before`; each one's open lobby closes with it.
  virtual Stored<std::vector<ForgottenInstance>> forget_instances_before(double before, double now) = 0;
  // Fleet servers registered now.
  virtual Stored<int64_t> instance_count() = 0;
  // Forgets the instance now, closing its open lobby; answers that lobby's id (or empty),
  // NOT_FOUND for an unknown instance.
  virtual Stored<std::string> forget_instance(const std::string& name, double now) = 0;
  // Adds or replaces the instance by name, idle and seen now. A lobby it held closes: the
  // answer is that lobby's id, or empty.
  virtual Stored<std::string> register_instance(const InstanceRecord& instance, double now) = 0;
  // Marks the instance seen, files the roster and match state on its open lobby, gives up the
  // seats of the players the roster shows (they count as players now), and answers both;
  // NOT_FOUND for an unknown instance.
  virtual Stored<HeartbeatView> heartbeat(const std::string& name, double now, const Json& roster,
                                          const std::string& match_state) = 0;
  // Closes the instance's lobby and leaves it idle; answers the lobby's id (empty when it was
  // idle already), NOT_FOUND for an unknown instance.
  virtual Stored<std::string> release_instance(const std::string& name, double now) = 0;

  // --- Lobbies
  // In one step: claims an idle instance seen at or after `alive_since` (the least recently
  // claimed first), adds the open lobby on it and gives its creator a seat until
  // `seat_until`. The answer is the lobby with its instance, host and port; NOT_FOUND when no
  // instance is idle.
  virtual Stored<LobbyRecord> add_lobby_on_idle_instance(const LobbyRecord& lobby, double alive_since,
                                                         double seat_until) = 0;
  // Open lobbies, oldest first, with their host and port and the seats held at `now`.
  virtual Stored<std::vector<LobbyRecord>> open_lobbies(double now) = 0;
  virtual Stored<LobbyRecord> lobby(const std::string& id) = 0;

  // --- Seats. A player handed a join token holds a seat in that yard until the yard's roster
  // shows them or `until` (the token's end) passes, so that a yard never hands out more tokens
  // than it has places: its players plus its held seats stay within max_players. A player
  // holds one seat at most; taking one gives up any other.
  // In one step: the user's seat in the open lobby (none is needed when the roster shows them
  // already). The answer is the lobby with its host and port; CONFLICT when the yard is full,
  // NOT_FOUND when it is closed or unknown.
  virtual Stored<LobbyRecord> take_seat(const std::string& lobby_id, const std::string& user_id, double until,
                                        double now) = 0;

  // --- Match reports
  virtual StoreStatus add_match(const MatchRecord& match) = 0;
  // Newest first.
  virtual Stored<std::vector<MatchRecord>> recent_matches(int limit) = 0;
};

}  // namespace flink::backend
