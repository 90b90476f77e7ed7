// The backend's rules, free of HTTP and of any database: device sign-in and sessions, the
// players' procedures (profile, link codes, lobbies), the fleet registry's procedures, and the
// web side of linking. http_api maps requests onto these; tests call them directly with their
// own clock.
//
// User procedures (a session token):
//   profile_get        {}                    -> {"user_id", "username", "display_name", "email"}
//   profile_set        {"display_name"}      -> {"ok": true, "display_name"}
//   link_code_request  {}                    -> {"code", "expires_in"}
//   lobby_list         {}                    -> {"lobbies": [{"id", "name", "players",
//                                                 "max_players", "match_state"}]}
//   lobby_quick        {}                    -> join result
//   lobby_create       {"config", "name"?}   -> join result
//   lobby_join         {"lobby_id"}          -> join result
// A join result: {"token", "host", "port", "name" (the player's display name, when set),
// "lobby": {"id", "name"}}; the token is a match token signed with the lobby's secret, with
// "e" a few minutes ahead, "u" the user id and "n" the display name (when set). Each join
// result holds a seat in its yard until the player shows in the yard's roster or "e" passes,
// and a full yard (players and seats) answers 409 to lobby_join.
//
// Server procedures (the HTTP key):
//   fleet_register   {"instance", "host", "port", "version"}        -> {"ok": true}
//   fleet_heartbeat  {"instance", "players", "match_state"}
//                    -> {"ok": true, "assignment": {"id", "secret", "config", "name"}} while a
//                       lobby holds the instance; {"ok": true} while idle; {"ok": true,
//                       "release": true} once when the backend closed the lobby
//   fleet_release    {"instance"}                                    -> {"ok": true, "released"}
//   fleet_report     match report + {"instance", "lobby_id"}         -> {"ok": true, "match_id"}
//   fleet_deregister {"instance"}                                    -> {"ok": true}
// fleet_deregister is a server's goodbye: its yard closes and the instance is forgotten at
// once. A yard whose instance has been silent for `heartbeat_stale_s` (a few missed
// heartbeats) is left out of listings and quick play, and no new yard goes to such an
// instance; one not heard from for `instance_timeout_s` is forgotten and its lobby closed. A
// forgotten instance's next call gets a 404 whose message contains "unknown instance".
#pragma once

#include "answer.h"
#include "rate_limiter.h"
#include "store.h"
#include "work_gate.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace flink::backend {

struct ProcedureSettings {
  std::string session_secret;           // signs session tokens; never empty in service
  double session_s = 24 * 3600.0;       // session token lifetime
  double match_token_s = 300.0;         // a join token's "e", ahead of now
  double link_code_s = 900.0;           // a link code's validity
  double instance_timeout_s = 30.0;     // silence after which an instance is forgotten
  double heartbeat_stale_s = 6.5;       // silence (about three 2 s heartbeats) that hides its yard
  double yard_max_s = 12 * 3600.0;      // a yard open longer closes at its next heartbeat
  int yards_per_user = 2;               // open yards one player may have created
  Json quick_config = {{"end_on_timer_minutes", 10}, {"bots", 3}};
  int password_iterations = 600000;
  // Password hashes at a time (about one per core) and waiting for one; beyond, a 503.
  int hashes_running = 4;
  int hashes_waiting = 8;
  // Wrong passwords before a link code is locked for good, and before an e-mail is locked
  // for `email_lock_s`.
  int code_failures_max = 5;
  int email_failures_max = 10;
  double email_lock_s = 900.0;
};

class Procedures {
 public:
  using Clock = std::function<double()>;  // Unix seconds
  enum class Kind { UNKNOWN, USER, SERVER };

  Procedures(Store& store, ProcedureSettings settings, Clock clock);

  static Kind kind_of(std::string_view rpc_id);

  // Device sign-in: body {"id": 10 to 128 printable characters}. With `create` an unknown
  // device gets a new account. Answers {"token", "created"}.
  Answer authenticate_device(const Json& body, bool create);
  // The user a session token belongs to, or a 401 answer.
  Answer session_user(std::string_view token, UserRecord& user);
  Answer call_user(std::string_view rpc_id, const UserRecord& user, const Json& payload);
  Answer call_server(std::string_view rpc_id, const Json& payload);

  // The /link form: a web account (created, or signed in to) takes over a link code, and the
  // code's game account gets the account's e-mail. Status 503 when the hashes are all busy,
  // 429 for a code or e-mail locked after too many wrong passwords.
  struct LinkRequest {
    std::string email, password, code;
    bool create = false;
  };
  struct LinkResult {
    int status = 200;
    std::string message;       // why it failed, for the page
    std::string display_name;  // of the linked game account
    std::string email;         // normalised
  };
  LinkResult link_web_account(const LinkRequest& request);

  // What /yards shows.
  struct YardsView {
    bool ok = false;
    std::vector<LobbyRecord> yards;
    std::vector<MatchRecord> matches;
  };
  YardsView yards_view(int match_count);

  // Whether the storage answers (for /readyz).
  bool storage_reachable();
  // Open yards and registered fleet servers now; -1 where the store failed (for /metrics).
  struct Counts {
    long long open_yards = -1, instances = -1;
  };
  Counts counts();
  Store::Use storage_use() { return _store.use(); }

  const ProcedureSettings& settings() const { return _settings; }

 private:
  Answer _profile_get(const UserRecord& user);
  Answer _profile_set(const UserRecord& user, const Json& payload);
  Answer _link_code_request(const UserRecord& user);

  Answer _lobby_list();
  Answer _lobby_quick(const UserRecord& user);
  // A seat in the best open yard with room; `found` false (and a 503) when there is none.
  Answer _quick_join(const UserRecord& user, bool& found);
  Answer _lobby_create(const UserRecord& user, const Json& payload);
  Answer _lobby_join(const UserRecord& user, const Json& payload);
  Answer _create_lobby(const UserRecord& user, const Json& config, std::string name, const char* how);
  // The token of a seat taken in `lobby`.
  Answer _join_result(const UserRecord& user, const LobbyRecord& lobby);
  // Forgets silent instances; false when the store failed.
  bool _forget_silent();

  Answer _fleet_register(const Json& payload);
  Answer _fleet_heartbeat(const Json& payload);
  Answer _fleet_release(const Json& payload);
  Answer _fleet_report(const Json& payload);
  Answer _fleet_deregister(const Json& payload);
  // The lobbies whose instance was heard from lately.
  std::vector<LobbyRecord> _heard_from(std::vector<LobbyRecord> lobbies);

  Store& _store;
  ProcedureSettings _settings;
  Clock _now;
  WorkGate _hashing;
  FailureCounter _code_failures, _email_failures;
};

// A text member of a payload, or empty when absent or not a text.
std::string text_member(const Json& object, const char* key);
// The answer for a store failure.
Answer storage_error();

}  // namespace flink::backend
