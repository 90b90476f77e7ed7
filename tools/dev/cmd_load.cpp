// flink-dev load HOST:PORT --clients N --seconds S [--loss PCT] [--lag MS] [--pid PID]
// Dials N protocol peers at one game server on this machine, flies each with a synthetic
// pattern (no rendering, no prediction) and reports per-client throughput, the snapshot rate
// seen and any refusal. With --pid it also reports the server's resident memory at the start
// and the end. Bounded: at most 99 clients for at most an hour, and only a loopback address.
#include "dev_command.h"

#include "core/log.h"
#include "net/enet_transport.h"
#include "net/net_protocol.h"

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace flink::dev {
namespace {

// Checked against --clients before a peer is built, and printed in the usage text, so changing it
// here keeps both in step.
constexpr int MAX_CLIENTS = 99;
constexpr double MAX_SECONDS = 3600.0;

// The transport callbacks hold a raw pointer to this struct, so it must stay at one address from
// dialling until the last poll or close.
struct LoadClient {
  int index = 0;
  std::unique_ptr<ENetTransport> t = std::make_unique<ENetTransport>();
  bool joined = false;
  int bird_id = -1;
  uint32_t tick = 0;
  // Highest snapshot tick seen so far, from which the render tick of the input packets is derived.
  uint32_t latest_server_tick = 0;
  std::string refused;
  bool lost = false;
  size_t snapshots = 0;
  size_t bytes_in = 0;
  size_t bytes_out = 0;
  double joined_at = 0.0;
  // The newest frames, oldest first, at most six; the whole window goes into each input packet.
  std::vector<BirdInputFrame> history;
};

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Reads the VmRSS line of the Linux proc status file. Returns -1 when the file cannot be opened or
// has no such line, for instance because the process has ended.
long rss_kib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      f >> kib;
      return kib;
    }
    // Skips the rest of the line; key is only scratch space here, as the loop condition overwrites
    // it.
    std::getline(f, key);
  }
  return -1;
}

// A slow loop around the yard, different for every client.
BirdInputFrame pattern(int index, double t) {
  BirdInputFrame f;
  const double a = t + index * 0.7;
  // For the first 1.5 s the left y value is held at 0.8, then it swings between -0.3 and 0.3.
  f.left = Vec2(0.35 * std::cos(a * 0.6), t < 1.5 ? 0.8 : 0.3 * std::sin(a * 0.9));
  f.right = Vec2(0.3 * std::sin(a), 0.6);
  f.head_yaw = 0.3 * std::sin(a * 0.5);
  // True for the first 0.1 s of each 3 s cycle, about six ticks. Client 1 has a = t + 0.7, so its
  // first attack begins at t = 2.3.
  f.attack = std::fmod(a, 3.0) < 0.1;
  return f;
}

int usage() {
  std::fprintf(stderr, "usage: flink-dev load HOST:PORT --clients N --seconds S [--loss PCT] [--lag MS] [--pid PID]\n"
                       "  HOST must be a loopback address; N is 1..%d, S at most %.0f\n", MAX_CLIENTS, MAX_SECONDS);
  return 2;
}

int run_load(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help") return usage();
  const std::string target = args[0];
  // Splits at the last colon, so "::1:7000" gives host "::1" and port 7000.
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return usage();
  const std::string host = target.substr(0, colon);
  int port = 0, clients = 1, pid = 0;
  double seconds = 10.0, loss = 0.0, lag = 0.0;
  // stoi and stod throw on text that is not a number or is out of range; the catch below turns
  // both into the usage text.
  try {
    port = std::stoi(target.substr(colon + 1));
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
      const std::string& k = args[i];
      const std::string& v = args[i + 1];
      if (k == "--clients") clients = std::stoi(v);
      else if (k == "--seconds") seconds = std::stod(v);
      else if (k == "--loss") loss = std::stod(v);
      else if (k == "--lag") lag = std::stod(v);
      else if (k == "--pid") pid = std::stoi(v);
      else return usage();
    }
  } catch (...) {
    return usage();
  }
  if (!is_loopback(host)) {
    std::fprintf(stderr, "flink-dev load: %s is not a loopback address; load is only sent to this machine\n", host.c_str());
    return 2;
  }
  // Written as !(seconds > 0.0) so that NaN, which stod accepts, is refused too; seconds <= 0.0
  // would let it through.
  if (port < 1 || port > 65535 || clients < 1 || clients > MAX_CLIENTS || !(seconds > 0.0) || seconds > MAX_SECONDS)
    return usage();

  // Taken before the first dial, so the figure does not include the load of this run.
  const long rss_start = pid > 0 ? rss_kib(pid) : -1;
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  auto now_s = [&] { return std::chrono::duration<double>(clock::now() - t0).count(); };

  // Sized once and never grown: the callbacks below keep pointers to the elements, and a
  // reallocation would leave them dangling. It is declared after now_s, which one callback holds
  // by reference, so the peers are destroyed first.
  std::vector<LoadClient> peers(static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    LoadClient& c = peers[static_cast<size_t>(i)];
    c.index = i + 1;
    c.t->sim_rtt_ms = lag;
    c.t->sim_loss_pct = loss;
    LoadClient* self = &c;
    // The byte counts here and below are message sizes as encoded or received, without transport
    // overhead.
    c.t->connected = [self] {
      const Bytes hello = NetProtocol::encode_hello(strfmt("load-%d", self->index));
      self->bytes_out += hello.size();
      self->t->send(0, Channel::EVENT, hello);
    };
    c.t->disconnected = [self](const std::string&) { self->lost = true; };
    c.t->packet_received = [self, &now_s](int, Channel, const Bytes& d) {
      self->bytes_in += d.size();
      switch (NetProtocol::peek_type(d)) {
        // Input numbering continues from the server's tick: after a welcome with tick 500 the
        // first input carries 501.
        case NetProtocol::WELCOME: {
          const WelcomeMessage w = NetProtocol::decode_welcome(d);
          self->joined = true;
          self->joined_at = now_s();
          self->bird_id = w.bird_id;
          self->tick = w.tick;
          break;
        }
        case NetProtocol::SNAPSHOT: {
          const SnapshotMessage s = NetProtocol::decode_snapshot(d);
          ++self->snapshots;
          // max keeps the value from going backwards when an older snapshot arrives late.
          self->latest_server_tick = std::max(self->latest_server_tick, s.tick);
          break;
        }
        case NetProtocol::BYE:
          self->refused = NetProtocol::decode_bye(d);
          break;
        default:
          break;
      }
    };
    // OK does not yet mean joined; that takes a WELCOME during a later poll. One failed dial ends
    // the whole run with status 1.
    if (c.t->connect_to_server(host, port) != NetError::OK) {
      std::fprintf(stderr, "flink-dev load: cannot dial %s:%d\n", host.c_str(), port);
      return 1;
    }
  }
  log_line(strfmt("[load] %d clients -> %s:%d for %.0f s (lag %.0f ms, loss %.1f%%)", clients, host.c_str(), port,
                  seconds, lag, loss));

  const auto tick_len = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
  auto next = clock::now();
  while (now_s() < seconds) {
    for (LoadClient& c : peers) {
      c.t->poll();
      // A client that has not joined, was lost or was refused is still polled, so its callbacks
      // can run, but it sends no input.
      if (!c.joined || c.lost || !c.refused.empty()) continue;
      ++c.tick;
      c.history.push_back(pattern(c.index, now_s()));
      if (c.history.size() > 6) c.history.erase(c.history.begin());
      // Widened to signed before subtracting: with no snapshot yet this gives -6 instead of
      // wrapping round to a huge unsigned tick.
      const int64_t render = static_cast<int64_t>(c.latest_server_tick) - 6;
      const Bytes input = NetProtocol::encode_input(c.tick, c.history, render);
      c.bytes_out += input.size();
      c.t->send(0, Channel::INPUT, input);
    }
    // Advances from the planned time, not from now, so after a late pass the following ones sleep
    // less or not at all and the average stays at 60 per second.
    next += tick_len;
    std::this_thread::sleep_until(next);
  }
  // Picks up what arrived during the last sleep, so that it counts in the report.
  for (LoadClient& c : peers) c.t->poll();

  int joined = 0, refused = 0;
  double min_rate = 1e9, sum_rate = 0.0;
  for (LoadClient& c : peers) {
    // Rates run from the moment of joining: 570 snapshots after joining at 0.5 s of a 10 s run are
    // 570 / 9.5 = 60 per second. The floor covers a welcome in the final poll, where the
    // difference can be zero or negative.
    const double span = std::max(seconds - c.joined_at, 1e-3);
    const double rate = c.joined ? c.snapshots / span : 0.0;
    joined += c.joined;
    refused += !c.refused.empty();
    if (c.joined) {
      min_rate = std::min(min_rate, rate);
      sum_rate += rate;
    }
    log_line(strfmt("[load] client %d: %s, %.1f snapshots/s, in %.1f KB/s, out %.1f KB/s%s%s", c.index,
                    c.joined ? strfmt("bird %d", c.bird_id).c_str() : "not joined", rate, c.bytes_in / span / 1024.0,
                    c.bytes_out / span / 1024.0, c.refused.empty() ? "" : ", refused: ", c.refused.c_str()));
    c.t->close();
  }
  log_line(strfmt("[load] %d/%d joined, %d refused, snapshots/s min %.1f mean %.1f", joined, clients, refused,
                  joined ? min_rate : 0.0, joined ? sum_rate / joined : 0.0));
  // The end figure is read after close() was called on each client.
  if (pid > 0) log_line(strfmt("[load] server RSS %ld KiB at start, %ld KiB at end", rss_start, rss_kib(pid)));
  return joined == clients && refused == 0 ? 0 : 1;
}

DevCommand reg("load", "dial N synthetic clients at a server on this machine and report throughput", &run_load);

}  // namespace
}  // namespace flink::dev
