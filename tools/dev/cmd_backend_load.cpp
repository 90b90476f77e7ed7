// flink-dev backend-load URL [URL...] --what signin|quick|mix [--clients N] [--seconds S]
//                        [--instances N] [--users N] [--idle N] [--hashing N]
// Loads flink-backend services on this machine for a while and reports the calls per second
// and their p50/p99 latency. Each client thread sends one call after another over a kept-alive
// connection, to the given services in turn (as a load balancer would), so that several
// services on one database are loaded as one.
//   signin  device sign-ins, each a new device (an account made, a session signed)
//   quick   lobby_quick by N signed-in players over fake fleet instances, which it registers
//           and keeps alive with heartbeats (every player holds at most one seat, so the yards
//           never run out of places)
//   mix     quick-play, lobby_list and fleet_heartbeat in turn (the calls a busy yard list and
//           a fleet make), reported together and each on its own
// Around the measured calls: --idle N connections are opened first, each answered once and then
// held open without a word (keep-alive connections between requests; the service must keep them
// at no cost), and counted again at the end; --hashing N threads keep N password hashes coming
// (guests linking new web accounts, 600,000 rounds each), the service's most expensive work.
// The keys come from FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY, as for the service.
// Bounded: loopback addresses only, at most 256 clients and 15,000 idle connections for at most
// ten minutes.
#include "dev_command.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/token_codec.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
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
constexpr int MAX_IDLE = 15000;
constexpr int MAX_HASHING = 64;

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
    const int status = _post(url, body, "Content-Type: application/json", auth, text);
    answer = Json::parse(text, nullptr, false);
    return status;
  }

  // A form post whose answer is not read (a web page).
  int post_form(const std::string& url, const std::string& form) {
    std::string text;
    return _post(url, form, "Content-Type: application/x-www-form-urlencoded", "", text);
  }

 private:
  int _post(const std::string& url, const std::string& body, const char* content_type, const std::string& auth,
            std::string& text) {
    curl_slist* headers = curl_slist_append(nullptr, content_type);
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
    return static_cast<int>(status);
  }

  CURL* _h;
};

struct Settings {
  std::vector<std::string> urls;
  std::string what;
  int clients = 16;
  double seconds = 5.0;
  int instances = 32;
  int users = 256;
  int idle = 0;
  int hashing = 0;
  std::string server_key, http_key;
};

// The port of an http://HOST:PORT URL (loopback checked before).
int url_port(const std::string& url) {
  const size_t colon = url.rfind(':');
  return colon == std::string::npos ? 80 : std::atoi(url.c_str() + colon + 1);
}

// Connections that were answered once and then say nothing. Opened in batches so that the
// service's listen queue is never the limit being measured.
class IdleConnections {
 public:
  ~IdleConnections() {
    for (int fd : _fds) close(fd);
  }
  // How many of `n` could be opened and were answered.
  int open(int port, int n) {
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: load\r\n\r\n";
    for (int done = 0; done < n;) {
      std::vector<int> batch;
      for (; done < n && batch.size() < 256; ++done) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return static_cast<int>(_fds.size());
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          close(fd);
          continue;
        }
        batch.push_back(fd);
      }
      for (int fd : batch) {
        std::string got;
        char buf[1024];
        while (got.find("\r\n\r\n") == std::string::npos || got.find("ok\n") == std::string::npos) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 10000) <= 0) break;
          const ssize_t r = recv(fd, buf, sizeof buf, 0);
          if (r <= 0) break;
          got.append(buf, static_cast<size_t>(r));
        }
        if (got.rfind("HTTP/1.1 200", 0) == 0) _fds.push_back(fd);
        else close(fd);
      }
    }
    return static_cast<int>(_fds.size());
  }
  // How many are still open (the service closed none of them).
  int still_open() const {
    int n = 0;
    for (int fd : _fds) {
      pollfd p{fd, POLLIN, 0};
      char c;
      if (poll(&p, 1, 0) == 0 || recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0) ++n;
    }
    return n;
  }
  int count() const { return static_cast<int>(_fds.size()); }

 private:
  std::vector<int> _fds;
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
               "usage: flink-dev backend-load URL [URL...] --what signin|quick|mix [--clients N] [--seconds S]\n"
               "                              [--instances N] [--users N] [--idle N] [--hashing N]\n"
               "  URLs are http://HOST:PORT of services on this machine; N clients is 1..%d, S at most %.0f,\n"
               "  idle connections at most %d, hashing threads at most %d\n"
               "  the keys come from FLINK_BACKEND_SERVER_KEY and FLINK_BACKEND_HTTP_KEY\n",
               MAX_CLIENTS, MAX_SECONDS, MAX_IDLE, MAX_HASHING);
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
      else if (a == "--idle") s.idle = std::stoi(v);
      else if (a == "--hashing") s.hashing = std::stoi(v);
      else return usage();
    }
  } catch (...) {
    return usage();
  }
  if (s.urls.empty() || (s.what != "signin" && s.what != "quick" && s.what != "mix") || s.idle < 0 ||
      s.idle > MAX_IDLE || s.hashing < 0 || s.hashing > MAX_HASHING || s.clients < 1 || s.clients > MAX_CLIENTS ||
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
  if (s.what != "signin") {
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

  IdleConnections idle;
  if (s.idle > 0) {
    // One file per connection: as many as this process may have.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    const int opened = idle.open(url_port(s.urls[0]), s.idle);
    if (opened < s.idle)
      std::fprintf(stderr, "flink-dev backend-load: only %d of %d idle connections were answered\n", opened, s.idle);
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

  // Password hashes in the background: a new guest links a new web account, over and over.
  std::atomic<bool> hashing_done{false};
  std::atomic<long> hashes{0}, turned_away{0};
  std::vector<std::thread> hashers;
  for (int h = 0; h < s.hashing; ++h) {
    hashers.emplace_back([&, h] {
      Http http;
      Json answer;
      for (long n = 0; !hashing_done; ++n) {
        const std::string who = tag + "-" + std::to_string(h) + "-" + std::to_string(n);
        if (http.post(s.urls[0] + "/v2/account/authenticate/device?create=true", Json{{"id", "bench-linker-" + who}}.dump(),
                      basic(s), answer) != 200 || !answer.contains("token"))
          continue;
        const std::string session = answer["token"];
        if (http.post(rpc_url(s.urls[0], "link_code_request"), "{}", "Bearer " + session, answer) != 200 ||
            !answer.contains("code"))
          continue;
        const std::string form = "email=" + percent_encode("bench-" + who + "@example.com") +
                                 "&password=bench-password&action=create&code=" +
                                 percent_encode(answer["code"].get<std::string>());
        const int status = http.post_form(s.urls[0] + "/link", form);
        if (status == 200) ++hashes;
        else if (status == 503) ++turned_away;
      }
    });
  }

  // --- Measured
  constexpr int KINDS = 3;
  const char* kind_names[KINDS] = {"quick", "list", "heartbeat"};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(s.clients) * KINDS);
  std::atomic<long> failed{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
  std::vector<std::thread> clients;
  for (int t = 0; t < s.clients; ++t) {
    clients.emplace_back([&, t] {
      std::vector<std::unique_ptr<Http>> links;
      for (size_t i = 0; i < n_urls; ++i) links.push_back(std::make_unique<Http>());
      Json answer;
      for (long n = 0; Clock::now() < end; ++n) {
        const size_t at = static_cast<size_t>(n + t) % n_urls;
        const int kind = s.what == "mix" ? static_cast<int>((n + t) % KINDS) : 0;
        const auto t0 = Clock::now();
        int status = 0;
        bool good = false;
        const std::string& session = sessions.empty() ? std::string()
                                                      : sessions[static_cast<size_t>(t + n * s.clients) % sessions.size()];
        if (s.what == "signin") {
          const Json body = {{"id", "bench-device-" + tag + "-" + std::to_string(t) + "-" + std::to_string(n)}};
          status = links[at]->post(s.urls[at] + "/v2/account/authenticate/device?create=true", body.dump(), basic(s),
                                   answer);
          good = answer.is_object() && answer.contains("token");
        } else if (kind == 0) {
          status = links[at]->post(rpc_url(s.urls[at], "lobby_quick"), "{}", "Bearer " + session, answer);
          good = answer.is_object() && answer.contains("token");
        } else if (kind == 1) {
          status = links[at]->post(rpc_url(s.urls[at], "lobby_list"), "{}", "Bearer " + session, answer);
          good = answer.is_object() && answer.contains("lobbies");
        } else {
          const std::string& name = instances[static_cast<size_t>(t + n) % instances.size()];
          const Json beat = {{"instance", name}, {"players", Json::array()}, {"match_state", "WARMUP"}};
          status = links[at]->post(server_url(s.urls[at], s, "fleet_heartbeat"), beat.dump(), "", answer);
          good = answer.is_object();
        }
        latencies[static_cast<size_t>(t * KINDS + kind)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 200 || !good) ++failed;
      }
    });
  }
  for (auto& c : clients) c.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  hashing_done = true;
  for (auto& h : hashers) h.join();
  {
    std::lock_guard lock(stop_mutex);
    stopping = true;
  }
  stop_cv.notify_all();
  keeper.join();

  auto percentiles = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(std::floor(p * v.size())))]; };
    return std::pair{pct(0.50), pct(0.99)};
  };
  std::vector<double> all;
  std::string kinds;
  for (int k = 0; k < (s.what == "mix" ? KINDS : 1); ++k) {
    std::vector<double> mine;
    for (int t = 0; t < s.clients; ++t) {
      const auto& v = latencies[static_cast<size_t>(t * KINDS + k)];
      mine.insert(mine.end(), v.begin(), v.end());
    }
    all.insert(all.end(), mine.begin(), mine.end());
    if (s.what == "mix") {
      const auto [p50, p99] = percentiles(mine);
      char part[128];
      std::snprintf(part, sizeof part, "; %s p50 %.2f p99 %.2f ms", kind_names[k], p50, p99);
      kinds += part;
    }
  }
  const auto [p50, p99] = percentiles(all);
  std::string around;
  if (s.idle > 0) around += strfmt(", %d idle connections (%d still open)", idle.count(), idle.still_open());
  if (s.hashing > 0) around += strfmt(", %ld accounts hashed beside (%ld turned away busy)", hashes.load(), turned_away.load());
  std::printf("[load] %s on %zu service%s, %d clients%s, %.1f s: %zu calls (%ld failed), %.0f per second, "
              "p50 %.2f ms, p99 %.2f ms%s\n",
              s.what.c_str(), n_urls, n_urls == 1 ? "" : "s", s.clients, around.c_str(), elapsed, all.size(),
              failed.load(), static_cast<double>(all.size()) / elapsed, p50, p99, kinds.c_str());
  curl_global_cleanup();
  return failed.load() == 0 ? 0 : 1;
}

DevCommand reg("backend-load", "sign-ins, quick-plays or a yard-list mix per second against flink-backend services here",
               &run_backend_load);

}  // namespace
}  // namespace flink::dev
