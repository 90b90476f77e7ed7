// The lobby menu's backend requests: the sign-in with its profile, getting a yard, the list of
// open yards and the link code. One request of the menu runs at a time, guarded by `busy`.
#include "core/json_fields.h"
#include "app/lobby_menu.h"
#include "core/log.h"

#include <nlohmann/json.hpp>

namespace flink {

namespace {

// A join result's match token; empty when it has none (a failure).
std::string token_of(const LobbyBackend::Json& answer) {
  if (!answer.is_object()) return {};
  auto it = answer.find("token");
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void LobbyMenu::_start_sign_in() {
  _busy = true;
  _device_id.clear();
  if (!_session.token.empty() && _session.url == _backend->base_url())
    _backend->restore_session(_session.token, _session.user_id);
  if (_backend->signed_in()) {
    _fetch_profile();
    return;
  }
  _device_id = device_id(user_folder);
  if (_device_id.empty()) {
    _status = lobby_text::NO_DEVICE_ID;
    _busy = false;
    _enter_main();
    return;
  }
  _backend->authenticate_device(_device_id, [this](bool ok) {
    if (!ok) {
      // The detail goes to the console; the player reads what happened and what to do.
      log_line("[lobby] sign-in failed: " + single_line(_backend->last_error()));
      _status = unreachable_text(web_domain);
      _busy = false;
      _enter_main();
      return;
    }
    _session = {_backend->session_token(), _backend->user_id(), _backend->base_url()};
    _fetch_profile();
  });
}

void LobbyMenu::_fetch_profile() {
  _backend->rpc_call("profile_get", Json::object(), [this](const Json& profile) {
    // A failed call makes a guest without a name.
    _is_guest = json_text(profile, "email").empty();
    _display_name = json_text(profile, "display_name");
    if (!_display_name.empty()) {
      _finish_sign_in();
      return;
    }
    if (_device_id.empty()) _device_id = device_id(user_folder);
    _display_name = "flink-" + utf8_prefix(_device_id, 4);
    _backend->rpc_call("profile_set", {{"display_name", _display_name}}, [this](const Json&) { _finish_sign_in(); });
  });
}

void LobbyMenu::_finish_sign_in() {
  // Why the last yard was left stays until the player does something.
  if (_status == lobby_text::SIGNING_IN) _status.clear();
  _busy = false;
  log_line("[lobby] signed in as " + single_line(_display_name) + (_is_guest ? " (guest)" : ""));
  _enter_main();
  if (auto_quick) {
    auto_quick = false;
    if (auto_quick_after_s > 0.0) {
      log_line(strfmt("[lobby] quick play again in %.0f s", auto_quick_after_s));
      _quick_wait_s = auto_quick_after_s;
    } else {
      _get_yard("lobby_quick", Json::object());
    }
  }
}

void LobbyMenu::_get_yard(const std::string& rpc_id, const Json& payload) {
  if (_busy) return;
  _busy = true;
  _status = lobby_text::FINDING_A_YARD;
  _render();
  _backend->rpc_call(rpc_id, payload, [this, rpc_id](const Json& answer) {
    _busy = false;
    const std::string token = token_of(answer);
    if (token.empty()) {
      const std::string error = _backend->last_error();
      _status = error.empty() ? lobby_text::NO_YARD_AVAILABLE : error;
      log_line("[lobby] " + rpc_id + " failed: " + single_line(_status));
      _render();
      return;
    }
    const std::optional<YardAddress> address = yard_address(answer);
    if (!address) {
      // Checked before anything leaves local play: a bad address must not end the game in hand.
      _status = lobby_text::BAD_YARD_ADDRESS;
      log_line(strfmt("[lobby] %s failed: the answer names no usable host and port", rpc_id.c_str()));
      _render();
      return;
    }
    const std::string& host = address->host;
    const int port = address->port;
    log_line(strfmt("[lobby] %s -> %s:%d", rpc_id.c_str(), host.c_str(), port));
    std::string yard = json_text(json_object(answer, "lobby"), "name");
    _yard_name = single_line(yard);
    if (yard.empty()) yard = "the yard";
    _status = "flying to " + yard + "…";
    _render();
    std::string name = json_text(answer, "name");
    if (name.empty()) name = _display_name;
    // Start-up connects from here; the menu stays as it is until entered_yard().
    join_requested.emit(host, port, token, name);
  });
}

void LobbyMenu::_refresh_list() {
  _busy = true;
  _backend->rpc_call("lobby_list", Json::object(), [this](const Json& answer) {
    _busy = false;
    if (_screen != Screen::JOIN) return;
    const auto rows = answer.is_object() ? answer.find("lobbies") : answer.end();
    if (answer.is_object() && rows != answer.end() && rows->is_array()) {
      _lobbies = Json::array();
      for (const Json& row : *rows)
        if (row.is_object()) _lobbies.push_back(row);
      _status.clear();
    } else {
      _status = _backend->last_error();
    }
    _build_join_items();
    _render();
  });
}

void LobbyMenu::_request_link_code() {
  _enter_link();
  _status = lobby_text::FETCHING_A_CODE;
  _render();
  _busy = true;
  _backend->rpc_call("link_code_request", Json::object(), [this](const Json& answer) {
    _busy = false;
    const std::string code = json_text(answer, "code");
    if (!code.empty()) {
      _link_code = code;
      _link_expiry = _now() + json_real(answer, "expires_in", LINK_CODE_DEFAULT_S);
      _status.clear();
    } else {
      _status = _backend->last_error();
    }
    _render();
  });
}

void LobbyMenu::_check_linked() {
  _busy = true;
  _backend->rpc_call("profile_get", Json::object(), [this](const Json& profile) {
    _busy = false;
    if (_screen != Screen::LINK || json_text(profile, "email").empty()) return;
    _is_guest = false;
    _link_code.clear();
    _status = lobby_text::LINKED;
    log_line("[lobby] headset linked");
    _render();
  });
}

}  // namespace flink
