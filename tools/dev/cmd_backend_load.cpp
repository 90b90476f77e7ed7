// flink-dev backend-load URL [URL...] --what signin|quick [--clients N] [--seconds S]
//                        [--instances N] [--users N]
// Loads flink-backend services on this machine for a while and reports the calls per second
// and their p50/p99 latency. Each client thread sends one call after another over a kept-alive
// connection, to the given services in turn (as a load balancer would), so that several
// services on one database are loaded as one.
//   signin  device sign-ins, each a new device (an account made, a session signed)
//   quick   lobby_quick by N signed-in players over fake fleet instances, which it registers
//           and keeps alive with heartbeats (every player holds at most one seat, so the yards
//           never run out of places)
// The keys come from FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY, as for the service.
// Bounded: loopback addresses only, at most 256 clients for at most ten minutes.
#include "dev_command.h"

#include "core/platform.h"
#include "core/token_codec.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flink::dev {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int MAX_CLIENTS = 256;
constexpr double MAX_SECONDS = 600.0;

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// The host of an http:// URL, or empty.
std::string http_host(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return {};
  const std::string rest = url.substr(scheme.size());
  const size_t end = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, end);
  if (authority.find('@') != std::string::npos) return {};
  if (!authority.empty() && authority[0] == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.rfind(':'));
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One kept-alive connection.
class Http {
 public:
  Http() : _h(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(_h); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // The status (0: no answer) and the parsed body.
  int post(const std::string& url, const std::string& body, const std::string& auth, Json& answer) {
    std::string text;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!auth.empty()) headers = curl_slist_append(headers, ("Authorization: " + auth).c_str());
    curl_easy_setopt(_h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(_h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(_h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(_h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(_h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(_h, CURLOPT_WRITEDATA, &text);
    curl_easy_setopt(_h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(_h, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(_h);
    curl_slist_free_all(headers);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(_h, CURLINFO_RESPONSE_CODE, &status);
    answer = Json::parse(text, nullptr, false);
    return static_cast<int>(status);
  }

 private:
  CURL* _h;
};

struct Settings {
  std::vector<std::string> urls;
  std::string what;
  int clients = 16;
  double seconds = 5.0;
  int instances = 32;
  int users = 256;
  std::string server_key, http_key;
};

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else out += std::string("%") + hex[c >> 4] + hex[c & 15];
  }
  return out;
}

std::string basic(const Settings& s) { return "Basic " + tokens::base64_encode(s.server_key + ":"); }
std::string rpc_url(const std::string& base, const char* id) { return base + "/v2/rpc/" + id + "?unwrap"; }
std::string server_url(const std::string& base, const Settings& s, const char* id) {
  return base + "/v2/rpc/" + id + "?http_key=" + percent_encode(s.http_key) + "&unwrap";
}

int usage() {
  std::fprintf(stderr,
               "usage: flink-dev backend-load URL [URL...] --what signin|quick [--clients N] [--seconds S]\n"
               "                              [--instances N] [--users N]\n"
               "  URLs are http://HOST:PORT of services on this machine; N clients is 1..%d, S at most %.0f\n"
               "  the keys come from FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY\n",
               MAX_CLIENTS, MAX_SECONDS);
  return 2;
}

int run_backend_load(const std::vector<std::string>& args) {
  Settings s;
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        s.urls.push_back(a);
        continue;
      }
      if (a == "--help" || i + 1 >= args.size()) return usage();
      const std::string& v = args[++i];
      if (a == "--what") s.what = v;
      else if (a == "--clients") s.clients = std::stoi(v);
      else if (a == "--seconds") s.seconds = std::stod(v);
      else if (a == "--instances") s.instances = std::stoi(v);
      else if (a == "--users") s.users = std::stoi(v);
      else return usage();
    }
  } catch (...) {
    return usage();
  }
  if (s.urls.empty() || (s.what != "signin" && s.what != "quick") || s.clients < 1 || s.clients > MAX_CLIENTS ||
      !(s.seconds > 0) || s.seconds > MAX_SECONDS || s.instances < 1 || s.instances > 1000 || s.users < 1 ||
      s.users > 10000)
    return usage();
  for (std::string& u : s.urls) {
    while (!u.empty() && u.back() == '/') u.pop_back();
    if (!is_loopback(http_host(u))) {
      std::fprintf(stderr, "flink-dev backend-load: %s is not an http:// URL of this machine\n", u.c_str());
      return 2;
    }
  }
  s.server_key = env_var("FLINK_BACKEND_SERVER_KEY").value_or("");
  s.http_key = env_var("FLINK_BACKEND_HTTP_KEY").value_or("");
  if (s.server_key.empty() || s.http_key.empty()) {
    std::fprintf(stderr, "flink-dev backend-load: FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY are required\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string tag = tokens::hex(tokens::random_bytes(4));
  const size_t n_urls = s.urls.size();

  // --- Setting up (not measured)
  std::vector<std::string> sessions;
  std::vector<std::string> instances;
  if (s.what == "quick") {
    Http http;
    Json answer;
    for (int i = 0; i < s.instances; ++i) {
      instances.push_back("bench-" + tag + "-" + std::to_string(i));
      const Json reg = {{"instance", instances.back()}, {"host", "127.0.0.1"}, {"port", 40000 + i}, {"version", "bench"}};
      if (http.post(server_url(s.urls[0], s, "fleet_register"), reg.dump(), "", answer) != 200) {
        std::fprintf(stderr, "flink-dev backend-load: fleet_register failed (is the HTTP key right?)\n");
        return 1;
      }
    }
    for (int i = 0; i < s.users; ++i) {
      const Json body = {{"id", "bench-player-" + tag + "-" + std::to_string(i)}};
      const std::string url = s.urls[i % n_urls] + "/v2/account/authenticate/device?create=true";
      if (http.post(url, body.dump(), basic(s), answer) != 200 || !answer.contains("token")) {
        std::fprintf(stderr, "flink-dev backend-load: sign-in failed (is the server key right?)\n");
        return 1;
      }
      sessions.push_back(answer["token"]);
    }
  }

  // Keeps the fake instances alive while the clients run.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::thread keeper([&] {
    if (instances.empty()) return;
    Http http;
    std::unique_lock lock(stop_mutex);
    while (!stop_cv.wait_for(lock, std::chrono::seconds(5), [&] { return stopping; })) {
      lock.unlock();
      Json answer;
      for (const std::string& name : instances) {
        const Json beat = {{"instance", name}, {"players", Json::array()}, {"match_state", "WARMUP"}};
        http.post(server_url(s.urls.back(), s, "fleet_heartbeat"), beat.dump(), "", answer);
      }
      lock.lock();
    }
  });

  // --- Measured
  std::vector<std::vector<double>> latencies(static_cast<size_t>(s.clients));
  std::atomic<long> failed{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
  std::vector<std::thread> clients;
  for (int t = 0; t < s.clients; ++t) {
    clients.emplace_back([&, t] {
      std::vector<std::unique_ptr<Http>> links;
      for (size_t i = 0; i < n_urls; ++i) links.push_back(std::make_unique<Http>());
      std::vector<double>& mine = latencies[static_cast<size_t>(t)];
      Json answer;
      for (long n = 0; Clock::now() < end; ++n) {
        const size_t at = static_cast<size_t>(n + t) % n_urls;
        const auto t0 = Clock::now();
        int status = 0;
        if (s.what == "signin") {
          const Json body = {{"id", "bench-device-" + tag + "-" + std::to_string(t) + "-" + std::to_string(n)}};
          status = links[at]->post(s.urls[at] + "/v2/account/authenticate/device?create=true", body.dump(), basic(s),
                                   answer);
        } else {
          const std::string& session = sessions[static_cast<size_t>(t + n * s.clients) % sessions.size()];
          status = links[at]->post(rpc_url(s.urls[at], "lobby_quick"), "{}", "Bearer " + session, answer);
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 200 || !answer.is_object() || !answer.contains("token")) ++failed;
      }
    });
  }
  for (auto& c : clients) c.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  {
    std::lock_guard lock(stop_mutex);
    stopping = true;
  }
  stop_cv.notify_all();
  keeper.join();

  std::vector<double> all;
  for (const auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(std::floor(p * all.size())))];
  };
  std::printf("[load] %s on %zu service%s, %d clients, %.1f s: %zu calls (%ld failed), %.0f per second, "
              "p50 %.2f ms, p99 %.2f ms\n",
              s.what.c_str(), n_urls, n_urls == 1 ? "" : "s", s.clients, elapsed, all.size(), failed.load(),
              static_cast<double>(all.size()) / elapsed, pct(0.50), pct(0.99));
  curl_global_cleanup();
  return failed.load() == 0 ? 0 : 1;
}

DevCommand reg("backend-load", "sign-ins or quick-plays per second against flink-backend services here",
               &run_backend_load);

}  // namespace
}  // namespace flink::dev
