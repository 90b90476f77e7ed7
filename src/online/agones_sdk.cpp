/*
 * Turns the server's state into POSTs to the local sidecar without holding up the tick. Each
 * _process() first lets _reap() advance and collect the calls in flight, then compares the server
 * and the fleet agent's lobby_id with the _ready and _allocated flags and queues what changed
 * through _post(). A queued call lives in _pending until _reap() sees it finished. shut_down() is
 * the last step and drives _reap() itself. fetch_address() stands apart: it blocks on a handle of
 * its own and needs no AgonesSdk object.
 */
#include "online/agones_sdk.h"

#include "core/log.h"
#include "core/platform.h"
#include "net/game_server.h"
#include "online/fleet_agent.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace flink {

// Owns what one transfer needs. curl does not copy the header list, so the list must live as long
// as the easy handle and is freed after it. The handle must have left the multi handle before this
// destructor runs.
struct AgonesSdk::Pending {
  std::string what;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~Pending() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

namespace {

// Claims every byte as consumed, so the transfer goes on. Without a write function curl would
// print the answer to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

constexpr size_t MAX_ANSWER_BYTES = 1 << 16;

// Caps the kept body at 65536 bytes: with 65000 held, a chunk of 1000 is refused. Returning less
// than was offered makes curl abort, and fetch_address() then reports a failed call.
size_t keep(char* data, size_t size, size_t n, void* to) {
  auto* out = static_cast<std::string*>(to);
  if (out->size() + size * n > MAX_ANSWER_BYTES) return 0;  // fails the transfer
  out->append(data, size * n);
  return size * n;
}

CURLM* multi_of(void* m) { return static_cast<CURLM*>(m); }

}  // namespace

std::optional<int> AgonesSdk::port_from_env() {
  const auto text = env_var("AGONES_SDK_HTTP_PORT");
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const long port = std::strtol(text->c_str(), &end, 10);
  // strtol stops at the first character that is no digit, so "7001x" leaves end on the x and is
  // refused. A number too big for a long is clamped to the largest one, which the range check
  // refuses.
  if (*end != '\0' || port < 1 || port > 65535) {
    log_line("[agones] AGONES_SDK_HTTP_PORT " + *text + " is no port — not talking to the SDK", LogLevel::Warn);
    return std::nullopt;
  }
  return static_cast<int>(port);
}

std::optional<AgonesSdk::Address> AgonesSdk::fetch_address(const std::string& base_url, const std::string& port_name) {
  static const bool curl_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* easy = curl_ok ? curl_easy_init() : nullptr;
  if (!easy) return std::nullopt;
  std::string body;
  const std::string url = base_url + "/gameserver";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(REQUEST_TIMEOUT_S * 1000));
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (rc != CURLE_OK || status != 200) {
    log_line(strfmt("[agones] gameserver failed: %s", rc != CURLE_OK ? curl_easy_strerror(rc) : strfmt("HTTP %ld", status).c_str()),
             LogLevel::Warn);
    return std::nullopt;
  }
  // {"status": {"address": "…", "ports": [{"name": "game", "port": 7001}, …]}, …}
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  // The parse runs with exceptions off: a body that is not JSON gives a discarded value, which is
  // no object. st then stays null and the port check below returns empty.
  const nlohmann::json* st = doc.is_object() && doc.contains("status") && doc["status"].is_object() ? &doc["status"] : nullptr;
  Address out;
  if (st && st->contains("address") && (*st)["address"].is_string()) out.host = (*st)["address"].get<std::string>();
  if (st && st->contains("ports") && (*st)["ports"].is_array()) {
    for (const nlohmann::json& p : (*st)["ports"]) {
      if (!p.is_object() || !p.contains("port") || !p["port"].is_number_integer()) continue;
      const long long n = p["port"].get<long long>();
      if (n < 1 || n > 65535) continue;
      const bool named = p.contains("name") && p["name"].is_string() && p["name"].get<std::string>() == port_name;
      // The first usable port is held as a fallback until the named one turns up. With "metrics"
      // at 9000 before "game" at 7001, out.port goes from 9000 to 7001 and the search ends.
      if (named || out.port == 0) out.port = static_cast<int>(n);
      if (named) break;
    }
  }
  if (out.port == 0) {
    log_line("[agones] the game server names no port — players dial the port it listens on", LogLevel::Warn);
    return std::nullopt;
  }
  // Only the port is required: host is empty when the answer had no address text.
  return out;
}

AgonesSdk::AgonesSdk(GameServer& server, FleetAgent* agent, int sdk_port)
    : Node("AgonesSdk"), base_url(strfmt("http://127.0.0.1:%d", sdk_port)), _server(server), _agent(agent) {
  static const bool curl_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // If curl cannot start, _multi stays null and _post() and _reap() return at once, so the server
  // runs on without the SDK.
  if (curl_ok) _multi = curl_multi_init();
}

// The order matters to curl: easy handles leave the multi handle, then are freed with their
// Pending, and the multi handle goes last.
AgonesSdk::~AgonesSdk() {
  for (auto& p : _pending)
    if (_multi) curl_multi_remove_handle(multi_of(_multi), p->easy);
  _pending.clear();
  if (_multi) curl_multi_cleanup(multi_of(_multi));
}

// Only queues the call; the transfer starts when _reap() next runs. The url may be a local because
// curl copies it, and COPYPOSTFIELDS copies the body too.
void AgonesSdk::_post(const std::string& what) {
  if (!_multi) return;
  auto p = std::make_unique<Pending>();
  p->what = what;
  p->easy = curl_easy_init();
  if (!p->easy) return;
  p->headers = curl_slist_append(p->headers, "Content-Type: application/json");
  const std::string url = base_url + "/" + what;
  curl_easy_setopt(p->easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(p->easy, CURLOPT_HTTPHEADER, p->headers);
  curl_easy_setopt(p->easy, CURLOPT_COPYPOSTFIELDS, "{}");
  curl_easy_setopt(p->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(REQUEST_TIMEOUT_S * 1000));
  curl_easy_setopt(p->easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(p->easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(p->easy, CURLOPT_PRIVATE, p.get());
  curl_multi_add_handle(multi_of(_multi), p->easy);
  ++_sent;
  _pending.push_back(std::move(p));
}

void AgonesSdk::_reap() {
  if (!_multi) return;
  int running = 0;
  curl_multi_perform(multi_of(_multi), &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_of(_multi), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    long status = 0;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
    auto it = std::find_if(_pending.begin(), _pending.end(), [&](const auto& p) { return p->easy == msg->easy_handle; });
    if (it == _pending.end()) continue;
    if (msg->data.result != CURLE_OK || status < 200 || status > 299)
      log_warning(strfmt("[agones] %s failed: %s", (*it)->what.c_str(),
                         msg->data.result != CURLE_OK ? curl_easy_strerror(msg->data.result)
                                                      : strfmt("HTTP %ld", status).c_str()));
    // Comes after the result has been read: msg is no longer valid once its handle is removed. It
    // also comes before the erase, which frees the handle.
    curl_multi_remove_handle(multi_of(_multi), (*it)->easy);
    _pending.erase(it);
  }
}

void AgonesSdk::_process(double dt) {
  _reap();
  if (_shut_down || !_server.running()) return;
  if (!_ready) {
    // Set when the call is queued, not when it is answered, so waiting for the answer does not
    // queue another one each frame.
    _ready = true;
    log_line("[agones] ready");
    _post("ready");
  }
  // Held by a lobby: allocated, so that scaling down leaves this yard alone; released: ready.
  // A draining server stays as it is: it is not to be handed out again.
  const bool held = _agent && !_agent->lobby_id.empty();
  // FleetAgent::leave() clears lobby_id, which would look like a release; the draining check keeps
  // that from posting "ready" for a server on its way out.
  if (held != _allocated && !_server.draining()) {
    _allocated = held;
    log_line(held ? "[agones] allocated" : "[agones] ready again");
    _post(held ? "allocate" : "ready");
  }
  _health_s += dt;
  if (_health_s >= HEALTH_S) {
    // Starts again from zero, so the beat falls on whole frames: with a dt of 0.75 it is sent
    // every third frame, 2.25 s apart.
    _health_s = 0.0;
    _post("health");
  }
}

void AgonesSdk::shut_down() {
  if (_shut_down) return;
  _shut_down = true;
  log_line("[agones] shutdown");
  _post("shutdown");
  // The program exits next: wait for the answer, briefly.
  // The steady clock: under --fast the program's clock only moves with ticks, and none follow.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(SHUTDOWN_WAIT_S);
  // Waits for every call in flight, not just the shutdown. The 50 ms limit brings the loop back to
  // the deadline check even when no socket stirs.
  while (_multi && !_pending.empty() && std::chrono::steady_clock::now() < until) {
    curl_multi_wait(multi_of(_multi), nullptr, 0, 50, nullptr);
    _reap();
  }
}

}  // namespace flink
