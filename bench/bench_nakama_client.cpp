// What the backend client costs a frame: NakamaClient::poll() with no exchange, and with
// exchanges in flight to a loopback listener that takes the connection and never answers
// (the worst case of a slow backend). Target: a small fraction of a 11 ms (90 Hz) frame.
#include "core/log.h"
#include "online/nakama_client.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace flink {
namespace {

// A socket that listens on an OS-chosen loopback port and never accepts.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 64);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd); }
};

void BM_NakamaClientPoll(benchmark::State& state) {
  LogCapture quiet;
  SilentListener listener;
  NakamaClient c;
  c.setup("http://127.0.0.1:" + std::to_string(listener.port), "k", "h");
  c.timeout_s = 600.0;
  for (int i = 0; i < state.range(0); ++i) c.rpc_server("fleet_heartbeat", {{"instance", "gs-bench"}});
  for (int i = 0; i < 20; ++i) c.poll();  // connected and sent
  for (auto _ : state) c.poll();
  state.counters["in_flight"] = static_cast<double>(c.in_flight());
}
BENCHMARK(BM_NakamaClientPoll)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flink
