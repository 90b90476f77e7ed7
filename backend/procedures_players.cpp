// Sign-in, sessions, profiles and linking; the dispatch of procedures by id.
#include "procedures.h"

#include "backend_log.h"
#include "core/token_codec.h"
#include "passwords.h"
#include "session_token.h"
#include "text_rules.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace flink::backend {

namespace {

// The device id is as good as a password for its account, so only its digest is stored.
std::string device_key(const std::string& device_id) { return tokens::hex(tokens::sha256(device_id)); }

// Log lines carry at most eight characters of an id. substr stops at the end of the text, so a
// shorter or empty id comes back whole.
std::string short_id(const std::string& id) { return id.substr(0, 8); }

}  // namespace

// A missing key, a value of another type and a non-object all read as the empty string, so callers
// need one test. An "id" of 42 counts as absent just as no "id" does.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Answer storage_error() { return Answer::error(500, "storage error"); }

// Members are initialised in the order the class declares them, not in the order of this list.
// _settings must therefore be declared before _hashing and the two failure counters, which read
// it, and they must read _settings, since the parameter has been moved from.
Procedures::Procedures(Store& store, ProcedureSettings settings, Clock clock)
    : _store(store),
      _settings(std::move(settings)),
      _now(std::move(clock)),
      _hashing(_settings.hashes_running, _settings.hashes_waiting),
      // A code lives for link_code_s: locked that long it is locked for good.
      _code_failures(_settings.code_failures_max, _settings.link_code_s),
      _email_failures(_settings.email_failures_max, _settings.email_lock_s) {}

// These two lists must stay in step with the chains in call_user and call_server. An id added to a
// chain alone still runs there, but the other entry point answers 404 for it instead of 403.
Procedures::Kind Procedures::kind_of(std::string_view id) {
  for (const char* user : {"profile_get", "profile_set", "link_code_request", "lobby_list", "lobby_quick",
                           "lobby_create", "lobby_join"})
    if (id == user) return Kind::USER;
  for (const char* server : {"fleet_register", "fleet_heartbeat", "fleet_release", "fleet_report", "fleet_deregister"})
    if (id == server) return Kind::SERVER;
  return Kind::UNKNOWN;
}

Answer Procedures::call_user(std::string_view id, const UserRecord& user, const Json& payload) {
  if (id == "profile_get") return _profile_get(user);
  if (id == "profile_set") return _profile_set(user, payload);
  if (id == "link_code_request") return _link_code_request(user);
  if (id == "lobby_list") return _lobby_list();
  if (id == "lobby_quick") return _lobby_quick(user);
  if (id == "lobby_create") return _lobby_create(user, payload);
  if (id == "lobby_join") return _lobby_join(user, payload);
  // Reached when no branch above took the id. "fleet_report" gives 403, because it exists but
  // belongs to call_server; an id in neither list gives 404.
  return Answer::error(kind_of(id) == Kind::SERVER ? 403 : 404,
                       kind_of(id) == Kind::SERVER ? "a server procedure needs the HTTP key" : "unknown procedure");
}

Answer Procedures::call_server(std::string_view id, const Json& payload) {
  if (id == "fleet_register") return _fleet_register(payload);
  if (id == "fleet_heartbeat") return _fleet_heartbeat(payload);
  if (id == "fleet_release") return _fleet_release(payload);
  if (id == "fleet_report") return _fleet_report(payload);
  if (id == "fleet_deregister") return _fleet_deregister(payload);
  return Answer::error(kind_of(id) == Kind::USER ? 403 : 404,
                       kind_of(id) == Kind::USER ? "a user procedure needs a session" : "unknown procedure");
}

// --- Sign-in and sessions

Answer Procedures::authenticate_device(const Json& body, bool create) {
  if (!body.is_object()) return Answer::error(400, "the body must be a JSON object");
  const std::string id = text_member(body, "id");
  if (!valid_device_id(id)) return Answer::error(400, "the device id must be 10 to 128 printable characters");

  // One reading of the clock serves both the new account's created_at and the token's times.
  const double now = _now();
  const std::string key = device_key(id);
  Stored<UserRecord> found = _store.user_by_device(key);
  if (found.status == StoreStatus::FAILED) return storage_error();
  bool created = false;
  if (!found.ok()) {
    // Without `create` an unknown device ends here and nothing is written.
    if (!create) return Answer::error(404, "account not found");
    // CONFLICT: the same device signed in at the same moment and won (use its account), or
    // the random id or username was taken (draw again).
    for (int attempt = 0; attempt < 3 && !found.ok(); ++attempt) {
      // The id and the username are drawn anew on each pass, so a clash on either is not met again
      // with the same values.
      UserRecord user{random_id(), "", "", "", now};
      user.username = "bird" + tokens::hex(tokens::random_bytes(5));
      // "bird" is 4 characters and 5 random bytes make 10 hex digits, 14 together. Any other
      // length means that the random bytes did not arrive in full.
      if (user.id.empty() || user.username.size() != 14) return Answer::error(500, "no random source");
      const StoreStatus added = _store.add_user(user, key);
      if (added == StoreStatus::FAILED) return storage_error();
      created = added == StoreStatus::OK;
      // After a CONFLICT this lookup tells the two causes apart. If the device is found now, its
      // account is used and `created` stays false; if not, the id or username clashed and the loop
      // goes round again.
      found = created ? Stored<UserRecord>{StoreStatus::OK, user} : _store.user_by_device(key);
      if (found.status == StoreStatus::FAILED) return storage_error();
    }
    // All three draws clashed.
    if (!found.ok()) return storage_error();
  }
  const UserRecord& user = found.value;
  // Rounded down to whole seconds. With now at 1000.7 and session_s at 3600, iat is 1000 and exp
  // is 4600, and verify_session_token accepts the token up to and including 4600.0.
  const auto iat = static_cast<int64_t>(std::floor(now));
  const Json claims = {{"uid", user.id},
                       {"usn", user.username},
                       {"iat", iat},
                       {"exp", iat + static_cast<int64_t>(_settings.session_s)}};
  backend_log(strfmt("[signin] user %s signed in%s", short_id(user.id).c_str(), created ? " (new account)" : ""));
  return Answer::result({{"token", make_session_token(claims, _settings.session_secret)}, {"created", created}});
}

// `user` is written only on success. The account is read from the store on each call, so a changed
// name or e-mail shows at once under an old token, whose "usn" is not consulted.
Answer Procedures::session_user(std::string_view token, UserRecord& user) {
  const Json claims = verify_session_token(token, _settings.session_secret, _now());
  const std::string uid = text_member(claims, "uid");
  // A refused token comes back as an empty object, so a wrong signature, a passed "exp" and a
  // missing "uid" all end in this one answer.
  if (uid.empty()) return Answer::error(401, "session token invalid or expired");
  Stored<UserRecord> found = _store.user(uid);
  if (found.status == StoreStatus::FAILED) return storage_error();
  // A well signed token whose account is not in the store gets the same text as an expired one.
  if (!found.ok()) return Answer::error(401, "session token invalid or expired");
  user = std::move(found.value);
  return Answer::result(Json::object());
}

// --- Profile

Answer Procedures::_profile_get(const UserRecord& user) {
  return Answer::result({{"user_id", user.id},
                         {"username", user.username},
                         {"display_name", user.display_name},
                         {"email", user.email}});
}

Answer Procedures::_profile_set(const UserRecord& user, const Json& payload) {
  // On a JSON value that is not an object, find returns end(), so a null payload takes the 400
  // below.
  const auto it = payload.find("display_name");
  if (it == payload.end() || !it->is_string()) return Answer::error(400, "display_name must be a text");
  std::string why;
  const auto name = clean_display_name(it->get<std::string>(), why);
  if (!name) return Answer::error(400, why);
  // The same name again (a menu that saves on every visit) is neither written nor logged.
  if (*name == user.display_name) return Answer::result({{"ok", true}, {"display_name", *name}});
  const StoreStatus st = _store.set_display_name(user.id, *name);
  // The record passed in was read earlier, so the row can be missing by the time of the update.
  if (st == StoreStatus::NOT_FOUND) return Answer::error(404, "unknown user");
  if (st != StoreStatus::OK) return storage_error();
  backend_log(strfmt("[profile] user %s is now \"%s\"", short_id(user.id).c_str(), name->c_str()));
  return Answer::result({{"ok", true}, {"display_name", *name}});
}

// --- Linking

Answer Procedures::_link_code_request(const UserRecord& user) {
  if (!user.email.empty()) return Answer::error(409, "this account is linked already");
  const double now = _now();
  // A clash with another code costs one of five draws. Other failures end the loop at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string code = make_link_code();
    if (code.empty()) return Answer::error(500, "no random source");
    // With now at 1000 and link_code_s at 600 the code lives until 1600. `now` goes along so that
    // the store can drop expired codes in the same step.
    const StoreStatus st = _store.put_link_code(user.id, code, now + _settings.link_code_s, now);
    if (st == StoreStatus::CONFLICT) continue;  // another player's live code; draw again
    if (st != StoreStatus::OK) return storage_error();
    backend_log(strfmt("[link] code issued to user %s", short_id(user.id).c_str()));
    return Answer::result({{"code", code}, {"expires_in", static_cast<int>(_settings.link_code_s)}});
  }
  return Answer::error(503, "no free link code, try again");
}

// The steps run from cheap to costly: the form of the input, the locks, the code, then the
// hashing, and last the redeeming that ties the account to the player. An early return from any of
// them leaves the code unredeemed.
Procedures::LinkResult Procedures::link_web_account(const LinkRequest& req) {
  LinkResult out;
  // Returns a copy of `out`, so failures after the e-mail is normalised still carry it back to the
  // caller.
  auto fail = [&](int status, std::string message) {
    out.status = status;
    out.message = std::move(message);
    return out;
  };
  // The normalised form is the key for both the failure counter and the web account, so different
  // spellings of one address share one count.
  out.email = normalise_email(req.email);
  if (out.email.empty()) return fail(400, "That does not look like an e-mail address.");
  if (req.password.empty() || req.password.size() > PASSWORD_MAX)
    return fail(400, "Please give a password of at most 128 characters.");
  // Only a new password must meet the minimum; signing in to an existing account is not held to
  // it.
  if (req.create && req.password.size() < PASSWORD_MIN)
    return fail(400, "A new password needs at least 8 characters.");
  // The failure counter, the lookup and the redeeming must all see this same form of the code.
  const std::string code = normalise_link_code(req.code);
  const char* const bad_code = "That code is unknown or has expired. Ask the game for a new one.";
  if (code.empty()) return fail(400, bad_code);

  // The one `now` is used to the end. A code that is live at the lookup does not expire by the
  // clock while the password is being hashed.
  const double now = _now();
  // Locks are checked before any hashing, so a locked target costs nothing.
  if (_code_failures.locked(code, now))
    return fail(429, "That code is locked after too many wrong passwords. Ask the game for a new one.");
  // Creating an account checks no stored password, so the e-mail's lock applies to signing in
  // alone.
  if (!req.create && _email_failures.locked(out.email, now))
    return fail(429, "Too many wrong passwords for that e-mail; please try again later.");
  // The code is checked before an account is made, so a mistyped code makes no account.
  Stored<UserRecord> holder = _store.link_code_user(code, now);
  if (holder.status == StoreStatus::FAILED) return fail(500, "Storage error, please try again.");
  if (!holder.ok()) return fail(400, bad_code);

  // The pass has a name so that it lasts until the function returns; a temporary would end on this
  // line.
  const WorkGate::Pass hashing = _hashing.enter();
  if (!hashing) return fail(503, "The site is busy; please try again in a moment.");
  if (req.create) {
    const std::string hash = hash_password(req.password, _settings.password_iterations);
    if (hash.empty()) return fail(500, "Could not store the password, please try again.");
    // The account is stored before the code is redeemed, in a separate step. If the redeeming
    // fails, the account remains, and the player goes on by signing in with it rather than
    // creating it again.
    const StoreStatus added = _store.add_web_account({out.email, hash, now});
    if (added == StoreStatus::CONFLICT) return fail(409, "An account with that e-mail exists. Sign in instead.");
    if (added != StoreStatus::OK) return fail(500, "Storage error, please try again.");
    backend_log("[link] web account created");
  } else {
    Stored<WebAccount> account = _store.web_account(out.email);
    if (account.status == StoreStatus::FAILED) return fail(500, "Storage error, please try again.");
    // An unknown e-mail costs the same time as a wrong password.
    static const std::string DUMMY = hash_password("not a password", _settings.password_iterations);
    if (!check_password(req.password, account.ok() ? account.value.password_hash : DUMMY) || !account.ok()) {
      // A wrong password counts against the e-mail and against the code, each with its own limit.
      _email_failures.failed(out.email, now);
      if (_code_failures.failed(code, now))
        backend_log(strfmt("[link] a link code was locked after %d wrong passwords", _settings.code_failures_max));
      return fail(401, "Wrong e-mail or password.");
    }
  }

  Stored<UserRecord> linked = _store.redeem_link_code(code, out.email, now);
  if (linked.status == StoreStatus::FAILED) return fail(500, "Storage error, please try again.");
  // The code can have been used or replaced by another request during the hashing, so it may be
  // gone although the lookup above found it.
  if (!linked.ok()) return fail(400, bad_code);
  out.display_name = linked.value.display_name;
  backend_log(strfmt("[link] user %s linked to a web account", short_id(linked.value.id).c_str()));
  return out;
}

bool Procedures::storage_reachable() {
  // A setting that does not exist still proves that the database answered, so NOT_FOUND counts as
  // reachable.
  return _store.setting("readiness_probe").status != StoreStatus::FAILED;
}

Procedures::Counts Procedures::counts() {
  Counts out;
  Stored<std::vector<LobbyRecord>> open = _store.open_lobbies(_now());
  // When a read fails, its count keeps the default from Counts, and the other count is still
  // filled.
  if (open.ok()) out.open_yards = static_cast<long long>(open.value.size());
  Stored<int64_t> instances = _store.instance_count();
  if (instances.ok()) out.instances = instances.value;
  return out;
}

Procedures::YardsView Procedures::yards_view(int match_count) {
  YardsView view;
  if (!_forget_silent()) return view;
  Stored<std::vector<LobbyRecord>> yards = _store.open_lobbies(_now());
  Stored<std::vector<MatchRecord>> matches = _store.recent_matches(match_count);
  if (!yards.ok() || !matches.ok()) return view;
  // Set only after all three steps have succeeded, so a view never pairs one fresh list with one
  // that failed. The yards pass through _heard_from first; the matches go in as read.
  view.ok = true;
  view.yards = _heard_from(std::move(yards.value));
  view.matches = std::move(matches.value);
  return view;
}

}  // namespace flink::backend
