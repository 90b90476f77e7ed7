// The real server and real headless clients over loopback: joining, puppets coming and going,
// a server that goes away and comes back, and a refusal.
#include "child_process.h"
#include "core/log.h"
#include "core/platform.h"

#include <gtest/gtest.h>


namespace flink {
namespace {

using testing::ChildProcess;

using testing::listening_port;

// Every server and client below is a separate process running this one program, so the tests can
// judge them only by printed lines and exit codes.
const std::string FLINK = testing::flink_program();

std::vector<std::string> client_args(int port) {
  return {FLINK, "--headless", "--bot", "--connect", "127.0.0.1:" + std::to_string(port)};
}

TEST(ClientBinary, JoinsSeesPuppetsSurvivesARestartAndStopsOnRefusal) {
  // Port 0 lets the system pick a free port, which is then read back from the server's output.
  auto server = std::make_unique<ChildProcess>(std::vector<std::string>{FLINK, "--server", "--bots", "1", "--port", "0"});
  const int port = listening_port(*server);
  ASSERT_GT(port, 0) << server->output();
  // Kept as text because the restarted server must take the same port: the first client redials
  // the address it was started with.
  const std::string at = std::to_string(port);

  ChildProcess a(client_args(port));
  ASSERT_TRUE(a.wait_for_text("[client] connecting to 127.0.0.1:" + at)) << a.output();
  // The ids rely on the order of joining: this client is in before the second one starts, so they
  // become birds 1 and 2, while the server's bot shows up as bird 100.
  ASSERT_TRUE(a.wait_for_text("[client] joined as bird 1 at server tick")) << a.output();
  ASSERT_TRUE(a.wait_for_text("[client] bird 100 appeared")) << a.output();
  ASSERT_TRUE(a.wait_for_text("[netstat] snapshots=", 5000)) << a.output();

  {
    // The inner scope ends this client while the first keeps running, which must then report bird
    // 2 as gone.
    ChildProcess b(client_args(port));
    ASSERT_TRUE(b.wait_for_text("[client] joined as bird 2")) << b.output();
    ASSERT_TRUE(a.wait_for_text("[client] bird 2 appeared")) << a.output();
  }  // b stops
  ASSERT_TRUE(a.wait_for_text("[client] bird 2 left", 8000)) << a.output();

  // The server goes away: a's connection fails and it redials by itself.
  EXPECT_EQ(server->stop(), 0);
  ASSERT_TRUE(a.wait_for_text("[main] connection failed: server closed the connection")) << a.output();
  ASSERT_TRUE(a.wait_for_text("[client] disconnected (server closed the connection) — retrying in 3 s")) << a.output();
  server = std::make_unique<ChildProcess>(std::vector<std::string>{FLINK, "--server", "--bots", "1", "--port", at});
  ASSERT_EQ(listening_port(*server), port) << server->output();
  // The search starts at the current line count, since the join line from the first connection
  // would otherwise match at once. The prefix leaves out the bird number, so any id will do after
  // the restart.
  ASSERT_TRUE(a.wait_for([](const std::string& l) { return l.rfind("[client] joined as bird", 0) == 0; }, 15000,
                         a.lines().size()))
      << a.output();

  // A full yard refuses a newcomer, which then stays idle.
  const std::string cfg = user_path("one-seat.json");
  // Two seats and two bots leave 2 - 2 = 0 seats for a player.
  ASSERT_TRUE(write_file_atomic(cfg, R"({"max_players": 2})"));
  ChildProcess full({FLINK, "--server", "--bots", "2", "--port", "0", "--match-config", cfg});
  const int full_port = listening_port(full);
  ASSERT_GT(full_port, 0) << full.output();
  ChildProcess c(client_args(full_port));
  ASSERT_TRUE(c.wait_for_text("[client] server refused us: yard is full")) << c.output();
  ASSERT_TRUE(c.wait_for_text("[main] connection failed: server closed the connection")) << c.output();
  // Longer than the 3 s retry delay, so a client that still meant to redial would have done so by
  // now.
  c.pump(3500);
  EXPECT_EQ(c.output().find("retrying"), std::string::npos) << c.output();
  EXPECT_EQ(c.stop(), 0);
  EXPECT_EQ(a.stop(), 0);
}

TEST(ClientBinary, BadPortsAndUnreachableHosts) {
  // In turn: not a number, below the range, above 65535, and empty.
  for (const char* target : {"127.0.0.1:abc", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:"}) {
    ChildProcess c({FLINK, "--headless", "--connect", target});
    EXPECT_EQ(c.wait_exit(20000), 2) << target << "\n" << c.output();
    EXPECT_TRUE(c.has_line(std::string("[main] bad server address '") + target +
                           "': the port must be a whole number from 1 to 65535"))
        << c.output();
  }
  // No host at all cannot even be dialled (no name lookup involved).
  ChildProcess c({FLINK, "--headless", "--connect", ":4000", "--quit-after", "0.5"});
  // Unlike a bad port, which exits with 2, a failed dial does not end the program: it runs until
  // the half second is up and exits with 0.
  EXPECT_EQ(c.wait_exit(20000), 0) << c.output();
  EXPECT_TRUE(c.has_line("[main] could not reach :4000")) << c.output();
}

}  // namespace
}  // namespace flink
