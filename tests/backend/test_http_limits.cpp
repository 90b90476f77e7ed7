// The service's HTTP side under load and abuse, over raw sockets: idle and slow connections
// cost no request thread, headers have a size and a deadline, one address has a connection
// cap, and a stop does not wait for idle connections.
#include "backend_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace flink::testing {
namespace {

// A raw TCP connection to the service on loopback.
class Raw {
 public:
  explicit Raw(int port) {
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(_fd);
      _fd = -1;
    }
  }
  ~Raw() {
    if (_fd >= 0) close(_fd);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return _fd >= 0; }
  bool send_text(const std::string& s) { return _fd >= 0 && ::send(_fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // What arrives until the peer closes, `until` shows up, or `wait_s` passes without data.
  std::string read_some(double wait_s, const std::string& until = "") {
    std::string got;
    char buf[4096];
    while (_fd >= 0) {
      pollfd p{_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait_s * 1000)) <= 0) break;
      const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }
  bool closed = false;

 private:
  int _fd = -1;
};

const std::string YARDS = "GET /yards HTTP/1.1\r\nHost: x\r\n\r\n";

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class HttpLimitsTest : public BackendTest {};

TEST_F(HttpLimitsTest, IdleAndSlowConnectionsLeaveTwoThreadsFree) {
  start({"--threads", "2"});
  std::vector<std::unique_ptr<Raw>> idle, slow;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<Raw>(backend->port));
    // One answered request each, then they stay open as keep-alive connections do.
    ASSERT_TRUE(idle.back()->send_text(YARDS));
    ASSERT_NE(idle.back()->read_some(10, "</html>").find("200 OK"), std::string::npos);
  }
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Raw>(backend->port));
    ASSERT_TRUE(slow.back()->send_text("POST /v2/rpc/lobby_list HTTP/1.1\r\nHost: x\r\nX-Slow: a"));
  }
  // A normal caller still gets its answer (a generous wait; the bench measures how fast).
  const std::string token = sign_in("device-http-0001");
  Reply r = user(token, "lobby_list");
  EXPECT_EQ(r.status, 200) << r.text;
  for (auto& c : idle) EXPECT_TRUE(c->send_text(YARDS));
  for (auto& c : idle) {
    const std::string again = c->read_some(10, "</html>");
    EXPECT_NE(again.find("200 OK"), std::string::npos) << again.substr(0, 300);
  }
}

TEST_F(HttpLimitsTest, OversizedHeadersGet431AndMemoryStaysFlat) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back in a quarantine, which would count as kept.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str(), 1);
#endif
  start();
  const std::string filler(1024, 'a');
  auto oversized_round = [&] {
    for (int i = 0; i < 8; ++i) {
      Raw c(backend->port);
      c.send_text("GET /yards HTTP/1.1\r\nHost: x\r\n");
      // 1 MB of headers; the service stops reading long before the end.
      for (int h = 0; h < 1024 && c.send_text("X-Filler: " + filler + "\r\n"); ++h) {
      }
      const std::string answer = c.read_some(10);
      EXPECT_NE(answer.find("431"), std::string::npos) << answer.substr(0, 200);
    }
  };
  // The first round warms the allocator's caches; later rounds must add nothing.
  oversized_round();
  const long before = resident_kib(backend->pid());
  oversized_round();
  oversized_round();
  // Far less than the 16 MB sent since: nothing of a refused header is kept.
  EXPECT_LT(resident_kib(backend->pid()) - before, 4 * 1024);

  // Many small headers are the same as a few large ones, and a long address too.
  Raw many(backend->port);
  std::string req = "GET /yards HTTP/1.1\r\n";
  for (int h = 0; h < 8000; ++h) req += "A: b\r\n";
  many.send_text(req + "\r\n");
  EXPECT_NE(many.read_some(10).find("431"), std::string::npos);
  Reply api = request("GET", "/v2/rpc/x?" + std::string(40 * 1024, 'q'));
  EXPECT_EQ(api.status, 431);
  EXPECT_TRUE(api.is_error_object()) << api.text;
}

TEST_F(HttpLimitsTest, SlowHeadersAreCutAtTheDeadlineAndOneAddressHasACap) {
  start({"--header-timeout", "1", "--max-per-address", "4"});
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Raw>(backend->port));
  // Accepted in the order they came: once the first is answered, the others are counted.
  ASSERT_TRUE(held[0]->send_text(YARDS));
  ASSERT_NE(held[0]->read_some(10, "</html>").find("200 OK"), std::string::npos);
  Raw fifth(backend->port);
  fifth.send_text(YARDS);
  EXPECT_EQ(fifth.read_some(10), "");
  EXPECT_TRUE(fifth.closed);
  held.clear();
  // Room again once they are gone (the service notices the closes on its own time).
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    Raw again(backend->port);
    again.send_text(YARDS);
    answered = again.read_some(10, "</html>").find("200 OK") != std::string::npos;
    if (!answered) usleep(50 * 1000);
  }
  EXPECT_TRUE(answered);
  {
    // Checked last: the cap above must not count this one while it closes.
    Raw slow(backend->port);
    slow.send_text("GET /yards HTTP/1.1\r\n");
    // A byte now and then would keep a per-read timeout happy forever.
    for (int i = 0; i < 100 && !slow.closed; ++i) {
      slow.send_text("X");
      slow.read_some(0.1);
    }
    EXPECT_TRUE(slow.closed);
  }
}

TEST_F(HttpLimitsTest, StopClosesIdleConnectionsAndBodiesHaveALimit) {
  start();
  const std::string token = sign_in("device-http-0002");
  Raw body(backend->port);
  body.send_text("POST /v2/rpc/profile_set?unwrap HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                 "\r\nContent-Length: 1000000\r\n\r\n");
  const std::string refused = body.read_some(10, "}");
  EXPECT_NE(refused.find("413"), std::string::npos) << refused;
  EXPECT_NE(refused.find("64 KiB"), std::string::npos) << refused;

  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<Raw>(backend->port));
    idle.back()->send_text(YARDS);
    idle.back()->read_some(10, "</html>");
  }
  Raw half(backend->port);
  half.send_text("GET /yards HTTP/1.1\r\n");
  // The idle connections would stay open for a minute; the stop does not wait for them.
  EXPECT_EQ(backend->stop(), 0);
  for (auto& c : idle) {
    c->read_some(1);
    EXPECT_TRUE(c->closed);
  }
}

}  // namespace
}  // namespace flink::testing
