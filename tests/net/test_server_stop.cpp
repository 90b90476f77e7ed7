// A real server leaving service with a real client on it: a drain lets the match under way
// end and takes nobody new, then the players are told "server shutting down" and the program
// ends with status 0. A client started with --connect dials again after that (a restarted
// server would take it back). Every console line carries its time stamp and level.
#include "child_process.h"
#include "core/platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include "std_regex.h"

namespace flink {
namespace {

using testing::ChildProcess;
using testing::listening_port;

const std::string FLINK = testing::flink_program();

std::vector<std::string> client_args(int port) {
  return {FLINK, "--headless", "--bot", "--connect", "127.0.0.1:" + std::to_string(port)};
}

bool all_stamped(const ChildProcess& p) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) )");
  for (const std::string& l : p.raw_lines())
    if (!std::regex_search(l, stamp)) return false;
  return !p.raw_lines().empty();
}

TEST(ServerStop, ADrainFinishesTheMatchRefusesNewcomersThenSaysGoodbye) {
  const std::string cfg = user_path("short-match.json");
  ASSERT_TRUE(write_file_atomic(cfg, R"({"match_countdown_s": 0.5, "match_results_s": 30})"));
  ChildProcess server({FLINK, "--server", "--bots", "1", "--port", "0", "--minutes", "0.05", "--match-config", cfg});
  const int port = listening_port(server);
  ASSERT_GT(port, 0) << server.output();

  ChildProcess player(client_args(port));
  ASSERT_TRUE(player.wait_for_text("[client] joined as bird 1")) << player.output();
  ASSERT_TRUE(server.wait_for_text("[match] starting in")) << server.output();
  server.signal(SIGUSR1);
  ASSERT_TRUE(server.wait_for_text("[server] draining: no new players, finishing the match")) << server.output();

  ChildProcess late(client_args(port));
  ASSERT_TRUE(late.wait_for_text("[client] server refused us: server shutting down")) << late.output();

  // The match runs to its end (its log written), then everyone is told.
  ASSERT_TRUE(server.wait_for_text("[match] raw stats logged to ", 20000)) << server.output();
  EXPECT_EQ(server.wait_exit(10000), 0) << server.output();
  EXPECT_TRUE(server.has_line("[main] drained — stopping")) << server.output();
  EXPECT_TRUE(server.has_line("[server] shutting down: 1 players told \"server shutting down\"")) << server.output();
  ASSERT_TRUE(player.wait_for_text("[client] server refused us: server shutting down")) << player.output();
  ASSERT_TRUE(player.wait_for_text("[client] disconnected (server closed the connection) — retrying in 3 s"))
      << player.output();
  EXPECT_TRUE(all_stamped(server)) << server.output();
}

TEST(ServerStop, SigtermWritesTheOpenMatchAndEndsAtOnce) {
  ChildProcess server({FLINK, "--server", "--bots", "1", "--port", "0", "--minutes", "10"});
  const int port = listening_port(server);
  ASSERT_GT(port, 0) << server.output();
  ChildProcess player(client_args(port));
  ASSERT_TRUE(player.wait_for_text("[client] joined as bird 1")) << player.output();
  ASSERT_TRUE(server.wait_for_text("[match] LIVE", 20000)) << server.output();

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(5000), 0) << server.output();
  EXPECT_TRUE(server.has_line("[main] SIGTERM — stopping")) << server.output();
  EXPECT_TRUE(server.wait_for_text("[match] raw stats logged to ", 0)) << server.output();
  ASSERT_TRUE(player.wait_for_text("[client] server refused us: server shutting down")) << player.output();
}

}  // namespace
}  // namespace flink
