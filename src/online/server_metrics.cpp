/*
 * Serves the game server's counters through a small non-blocking HTTP listener that advances a
 * step per frame. After listen() has opened the socket, _process accepts waiting connections and
 * _serve takes each from reading its request head, through _answer, to writing the reply.
 * Connection::reply holds the phase: empty while reading, filled while writing. observe_tick
 * gathers the tick histogram between scrapes, and text() joins it with values read from the
 * GameServer at that moment. Nothing is locked, so the frame step, observe_tick and text() have to
 * share one thread.
 */
#include "online/server_metrics.h"

#include "core/log.h"
#include "core/version.h"
#include "net/game_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flink {

namespace {

// The shortest text that reads back as the same double ("0.00025", not "0.00025000000000000001").
std::string number(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no check. Unlike printf, to_chars ignores the locale, so the decimal sign
  // stays a point.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The format wants these two lines once per metric name, ahead of its samples. Metrics with
// several labelled samples therefore call this once and append the samples themselves.
void header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void single(std::string& out, const char* name, const char* type, const char* help, const std::string& value) {
  header(out, name, type, help);
  out += std::string(name) + " " + value + "\n";
}

// Content-Length counts the body's bytes, and "Connection: close" matches _serve, which gives up
// the connection after one reply.
std::string reply(int status, const char* reason, const char* type, const std::string& body) {
  return strfmt("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", status, reason,
                type, body.size()) +
         body;
}

// The present flags are read and kept, so only O_NONBLOCK is added.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

ServerMetrics::ServerMetrics(GameServer& server) : Node("ServerMetrics"), _server(server) {}

ServerMetrics::~ServerMetrics() {
  // Connection holds a plain descriptor and does not close it itself, so whoever drops one must
  // close it.
  for (Connection& c : _connections) ::close(c.fd);
  if (_listen_fd >= 0) ::close(_listen_fd);
}

bool ServerMetrics::listen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_line(strfmt("[metrics] no socket: %s", std::strerror(errno)), LogLevel::Error);
    return false;
  }
  const int on = 1;
  // Lets a restarted server bind its port again while old connections still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    log_line(strfmt("[metrics] cannot listen on tcp/%d: %s", port, std::strerror(errno)), LogLevel::Error);
    ::close(fd);
    return false;
  }
  // Asks for the address actually bound: for port 0 this is where the system's choice becomes
  // known.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Without this the accept loop would stall the frame once no connection is waiting. The members
  // are set only after every step has succeeded, so a failed first listen() leaves _listen_fd at
  // -1 and _process idle.
  set_nonblocking(fd);
  _listen_fd = fd;
  _port = ntohs(addr.sin_port);
  log_line(strfmt("[metrics] serving /metrics on tcp/%d", _port));
  return true;
}

void ServerMetrics::observe_tick(double seconds) {
  // Buckets are cumulative, so a tick counts in each one whose bound it does not exceed: 0.003 s
  // raises the six from 0.004 to 0.25. A tick of 0.3 s raises none and shows only in _tick_count,
  // which the page prints as the "+Inf" bucket.
  for (size_t i = 0; i < TICK_BUCKETS.size(); ++i)
    if (seconds <= TICK_BUCKETS[i]) ++_tick_buckets[i];
  ++_tick_count;
  _tick_sum += seconds;
}

std::string ServerMetrics::text() const {
  const GameServer::Counters& c = _server.counters();
  std::string out;
  header(out, "flink_server_info", "gauge", "The build and wire protocol of this server.");
  out += strfmt("flink_server_info{version=\"%s\",protocol=\"%d\"} 1\n", FLINK_VERSION, WIRE_PROTOCOL);
  header(out, "flink_server_tick_duration_seconds", "histogram", "Seconds one frame of the server's loop worked.");
  // The stored counts are already cumulative and are printed as they are; summing them here would
  // count ticks twice.
  for (size_t i = 0; i < TICK_BUCKETS.size(); ++i)
    out += "flink_server_tick_duration_seconds_bucket{le=\"" + number(TICK_BUCKETS[i]) + "\"} " +
           std::to_string(_tick_buckets[i]) + "\n";
  out += "flink_server_tick_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(_tick_count) + "\n";
  out += "flink_server_tick_duration_seconds_sum " + number(_tick_sum) + "\n";
  out += "flink_server_tick_duration_seconds_count " + std::to_string(_tick_count) + "\n";
  single(out, "flink_server_players", "gauge", "Admitted players.", std::to_string(_server.peer_identity.size()));
  single(out, "flink_server_bots", "gauge", "Bots flying in the yard.", std::to_string(_server.bots()));
  single(out, "flink_server_connections", "gauge", "Connections the transport holds, players or not.",
         std::to_string(_server.connected_peers()));
  single(out, "flink_server_seats", "gauge", "Seats of the yard.", std::to_string(_server.seats()));
  single(out, "flink_server_draining", "gauge", "1 while the server takes nobody new.",
         _server.draining() || _server.shutting_down() ? "1" : "0");
  single(out, "flink_server_match_in_progress", "gauge", "1 while a match counts down or is live.",
         _server.match_in_progress() ? "1" : "0");
  single(out, "flink_server_datagrams_received_total", "counter", "Datagrams received from clients.",
         std::to_string(c.datagrams_in));
  single(out, "flink_server_received_bytes_total", "counter", "Protocol bytes received from clients.",
         std::to_string(c.bytes_in));
  single(out, "flink_server_datagrams_sent_total", "counter", "Datagrams sent to clients.",
         std::to_string(c.datagrams_out));
  single(out, "flink_server_sent_bytes_total", "counter", "Protocol bytes sent to clients.", std::to_string(c.bytes_out));
  single(out, "flink_server_snapshots_sent_total", "counter", "Bird snapshots sent, one per player each time.",
         std::to_string(c.snapshots_sent));
  header(out, "flink_server_refusals_total", "counter", "Connections sent away before they joined, by reason.");
  // Walks the fixed list of kinds rather than the map, so a reason that has not occurred yet still
  // appears, with 0. A new reason has to be added to REFUSAL_KINDS to show up on the page.
  for (const char* reason : GameServer::REFUSAL_KINDS) {
    const auto it = c.refusals.find(reason);
    out += strfmt("flink_server_refusals_total{reason=\"%s\"} %llu\n", reason,
                  static_cast<unsigned long long>(it == c.refusals.end() ? 0 : it->second));
  }
  header(out, "flink_server_input_corrections_total", "counter",
          "Corrections of a player's input stream: a tick its bird held still for a late frame, a frame lost for "
          "good (the last input repeated), or frames skipped when a client more than a second ahead started over.");
  out += "flink_server_input_corrections_total{kind=\"waited\"} " + std::to_string(c.input_waits) + "\n";
  out += "flink_server_input_corrections_total{kind=\"repeated\"} " + std::to_string(c.input_repeats) + "\n";
  out += "flink_server_input_corrections_total{kind=\"skipped\"} " + std::to_string(c.input_skips) + "\n";
  single(out, "flink_server_matches_ended_total", "counter", "Matches that ended with results.",
         std::to_string(c.matches_ended));
  single(out, "flink_server_scrapes_total", "counter", "Pages of these metrics served.", std::to_string(_scrapes));
  return out;
}

std::string ServerMetrics::_answer(const std::string& head) {
  // Only the request line matters: "GET /path HTTP/1.x".
  const std::string line = head.substr(0, head.find("\r\n"));
  // "GET /metrics?x=1 HTTP/1.1" gives the method "GET" and, with the query cut off, the path
  // "/metrics". A line without a second space leaves the path empty: "GET /metrics" alone gets
  // 404.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  const std::string method = line.substr(0, sp1);
  std::string path = sp2 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));
  if (method != "GET" && method != "HEAD") return reply(405, "Method Not Allowed", "text/plain", "GET only\n");
  if (path == "/metrics") {
    // Raised before the page is built, so the page counts itself and the first one shows 1. A HEAD
    // request counts as well.
    ++_scrapes;
    return reply(200, "OK", "text/plain; version=0.0.4; charset=utf-8", text());
  }
  if (path == "/healthz") return reply(200, "OK", "text/plain", "ok\n");
  return reply(404, "Not Found", "text/plain", "not found\n");
}

void ServerMetrics::_accept() {
  while (_listen_fd >= 0) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
    // asked for here; _serve relies on it.
    const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // nothing waiting (or a connection that went away before it was taken)
    // Surplus connections are taken and closed at once rather than left in the backlog; with 16
    // held, the next one is dropped here.
    if (_connections.size() >= MAX_CONNECTIONS) {
      ::close(fd);
      continue;
    }
    Connection c;
    c.fd = fd;
    _connections.push_back(std::move(c));
  }
}

// Does what the socket allows without waiting, then returns true to be called again next frame. On
// false the caller closes the descriptor.
bool ServerMetrics::_serve(Connection& c, double dt) {
  c.age_s += dt;
  if (c.reply.empty()) {
    char buf[1024];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.head.append(buf, static_cast<size_t>(n));
        // Tested after appending, so head may briefly exceed the limit by one buffer: at most 4096
        // + 1024 = 5120 bytes.
        if (c.head.size() > MAX_HEAD_BYTES) return false;
        continue;
      }
      if (n == 0) return false;  // closed before a whole request
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return false;
    }
    // The blank line ends the head. Until it arrives the connection is kept, but only while
    // younger than 2 seconds.
    if (c.head.find("\r\n\r\n") == std::string::npos) return c.age_s < REQUEST_LIMIT_S;
    const bool head_only = c.head.rfind("HEAD ", 0) == 0;
    // _answer returns at least a status line, so reply is no longer empty and later frames go
    // straight to writing.
    c.reply = _answer(c.head);
    // A HEAD reply keeps its headers, including the Content-Length of the full body, and is cut
    // right after the blank line; the 4 covers "\r\n\r\n".
    if (head_only) c.reply.resize(c.reply.find("\r\n\r\n") + 4);
  }
  while (c.written < c.reply.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE could end the
    // process. written remembers the position when the socket takes only part of the reply.
    const ssize_t n = ::send(c.fd, c.reply.data() + c.written, c.reply.size() - c.written, MSG_NOSIGNAL);
    if (n > 0) {
      c.written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The age runs on from acceptance and is not reset for writing, so reading and writing
    // together get 4 seconds.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return c.age_s < REQUEST_LIMIT_S * 2;
    return false;
  }
  return false;  // all written: done
}

void ServerMetrics::_process(double dt) {
  if (_listen_fd < 0) return;
  _accept();
  // The index advances only past connections that stay. Erasing moves the next one into the same
  // slot, and stepping on would skip it for this frame.
  for (size_t i = 0; i < _connections.size();) {
    if (_serve(_connections[i], dt)) {
      ++i;
      continue;
    }
    ::close(_connections[i].fd);
    _connections.erase(_connections.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace flink
