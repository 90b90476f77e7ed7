// The slim server's metrics page, scraped from the running program: Prometheus' checker takes
// it, its counters move when a player joins and plays and when a draining server refuses a
// newcomer, and the port answers only its two pages. The slim binary loads no display, sound
// or headset library.
#include "child_process.h"
#include "core/platform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>

namespace flink {
namespace {

using testing::ChildProcess;
using testing::listening_port;

// SERVER is the slim binary from the build folder. FLINK is the full program and plays the clients
// here in headless mode.
const std::string SERVER = std::string(FLINK_BUILD_DIR) + "/flink-server";
const std::string FLINK = testing::flink_program();

// The port is read from the server's own log line, so "tcp/40123" gives 40123. If the line does
// not come within 20 s or holds no number the result is 0, which callers must rule out before they
// scrape.
int metrics_port(ChildProcess& server) {
  auto line = server.wait_for_text("[metrics] serving /metrics on tcp/", 20000);
  std::smatch m;
  return line && std::regex_search(*line, m, std::regex("tcp/(\\d+)")) ? std::stoi(m[1]) : 0;
}

// An empty string stands for every failure: no connection, no answer within 5 s or a status other
// than 200. value() then gives -1 for any series.
std::string scrape(int port) {
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(5, 0);
  auto res = http.Get("/metrics");
  return res && res->status == 200 ? res->body : std::string();
}

// The value of one series ("name" or "name{labels}"); -1 when the page lacks it.
double value(const std::string& page, const std::string& series) {
  // The newline before and the space after tie the match to a whole series at the start of a line.
  // Comment lines that mention the name, and longer names that begin with it, do not match.
  const size_t at = page.find("\n" + series + " ");
  if (at == std::string::npos) return -1.0;
  // The 2 skips the newline and the space around the series: in "\na 3\n" the match is at 0, the
  // series is 1 long, and parsing starts at 3, on the digit.
  return std::strtod(page.c_str() + at + series.size() + 2, nullptr);
}

// The command goes through the shell and only its standard output is kept, so a caller who wants
// error text adds 2>&1. The exit status is dropped, and a pipe that cannot be opened gives an
// empty string.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(ServerMetrics, TheScrapedPageMovesWithPlayAndPassesPromtool) {
  ChildProcess server({SERVER, "--bots", "2", "--port", "0", "--minutes", "10"}, {"METRICS_PORT=0"});
  const int port = listening_port(server);
  const int page = metrics_port(server);
  ASSERT_GT(port, 0) << server.output();
  ASSERT_GT(page, 0) << server.output();

  // Scraped before any client starts: the zero counts below hold only now, and the tick count is
  // the baseline for the later comparison.
  const std::string before = scrape(page);
  ASSERT_FALSE(before.empty()) << server.output();
  EXPECT_EQ(value(before, "flink_server_players"), 0) << before;
  EXPECT_EQ(value(before, "flink_server_datagrams_received_total"), 0) << before;

  ChildProcess player({FLINK, "--headless", "--bot", "--connect", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(player.wait_for_text("[client] joined as bird 1", 20000)) << player.output();
  std::string during;
  // Up to 150 scrapes, 100 ms apart. Running out of tries does not fail here; the snapshot check
  // below does that. A failed scrape reads as -1, so the loop just goes on.
  for (int i = 0; i < 150; ++i) {  // snapshots go out every second tick; wait for a few
    during = scrape(page);
    if (value(during, "flink_server_snapshots_sent_total") >= 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(value(during, "flink_server_players"), 1) << during;
  EXPECT_EQ(value(during, "flink_server_bots"), 2) << during;
  EXPECT_GE(value(during, "flink_server_snapshots_sent_total"), 10) << during;
  EXPECT_GT(value(during, "flink_server_datagrams_received_total"), 0) << during;
  EXPECT_GT(value(during, "flink_server_received_bytes_total"), 0) << during;
  // More bytes than datagrams means they average over one byte each; a byte counter that went up
  // by one per datagram would fail.
  EXPECT_GT(value(during, "flink_server_sent_bytes_total"), value(during, "flink_server_datagrams_sent_total"))
      << during;
  EXPECT_GT(value(during, "flink_server_tick_duration_seconds_count"),
            value(before, "flink_server_tick_duration_seconds_count"))
      << during;

  // A draining server sends a newcomer away, and counts why.
  EXPECT_EQ(value(during, "flink_server_refusals_total{reason=\"draining\"}"), 0) << during;
  ASSERT_TRUE(server.wait_for_text("[match] starting in", 20000)) << server.output();
  server.signal(SIGUSR1);
  // The newcomer may start only once the server has logged that it drains; the signal is handled
  // in another process, and an earlier client could still be let in.
  ASSERT_TRUE(server.wait_for_text("[server] draining")) << server.output();
  ChildProcess late({FLINK, "--headless", "--bot", "--connect", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(late.wait_for_text("[client] server refused us: server shutting down", 20000)) << late.output();
  const std::string after = scrape(page);
  EXPECT_EQ(value(after, "flink_server_refusals_total{reason=\"draining\"}"), 1) << after;
  EXPECT_EQ(value(after, "flink_server_draining"), 1) << after;

  // This skip ends the test, so it comes after every check that does not need promtool.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const std::string file = user_path("server-scrape.txt");
  // The unnamed stream closes at the end of this statement, so the page is fully on disk before
  // promtool reads it.
  std::ofstream(file) << after;
  EXPECT_EQ(std::system(("promtool check metrics < " + file + " >" + file + ".out 2>&1").c_str()), 0)
      << std::ifstream(file + ".out").rdbuf() << after;
}

TEST(ServerMetrics, ThePortAnswersItsPagesOnly) {
  ChildProcess server({SERVER, "--port", "0", "--no-match"}, {"METRICS_PORT=0"});
  const int page = metrics_port(server);
  ASSERT_GT(page, 0) << server.output();
  httplib::Client http("127.0.0.1", page);
  http.set_read_timeout(5, 0);
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  // An unknown path gives 404, a known page asked with the wrong method 405, and a query string
  // does not change which page is meant.
  for (const Case& c : {Case{"GET", "/healthz", 200}, Case{"GET", "/metrics?x=1", 200}, Case{"GET", "/", 404},
                        Case{"GET", "/../etc/passwd", 404}, Case{"POST", "/metrics", 405}}) {
    auto res = std::string(c.method) == "GET" ? http.Get(c.path) : http.Post(c.path, "x", "text/plain");
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
  }
  // A request head that never ends is cut off; the page still answers the next scraper.
  httplib::Client flood("127.0.0.1", page);
  flood.set_read_timeout(5, 0);
  auto big = flood.Get("/metrics", {{"X-Fill", std::string(8000, 'a')}});
  // A dropped connection and an error status both pass; only a 200 fails.
  EXPECT_FALSE(big && big->status == 200);
  EXPECT_FALSE(scrape(page).empty());
}

TEST(ServerMetrics, AMetricsPortThatIsNoNumberStopsTheServer) {
  // The value starts with a digit on purpose: a parser that stops at the first bad character would
  // take it as 9.
  ChildProcess server({SERVER, "--port", "0"}, {"METRICS_PORT=9x"});
  EXPECT_EQ(server.wait_exit(10000), 2) << server.output();
  EXPECT_TRUE(server.has_line("[main] METRICS_PORT 9x: not a whole number from 0 to 65535")) << server.output();
}

TEST(SlimServer, LoadsNoDisplaySoundOrHeadsetLibrary) {
  const std::string libs = run_output("ldd " + SERVER + " 2>&1");
  // Proves that ldd really listed libraries; with empty output all the absence checks below would
  // pass.
  ASSERT_NE(libs.find("libc.so"), std::string::npos) << libs;
  for (const char* lib : {"libSDL2", "libX11", "libGL", "libEGL", "libepoxy", "libopenxr"})
    EXPECT_EQ(libs.find(lib), std::string::npos) << lib << " in\n" << libs;
  // Cutting the 6 characters of "flink " leaves the version and its newline, so both programs must
  // report the same version.
  EXPECT_EQ(run_output(SERVER + " --version"), "flink-server " + run_output(FLINK + " --version").substr(6));
}

}  // namespace
}  // namespace flink
