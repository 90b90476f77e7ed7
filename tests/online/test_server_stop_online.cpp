// A fleet server stopped under a signed-in player: the player is told "server shutting down"
// and is back in the lobby menu, and the backend lists the yard no more right away.
#include "backend_process.h"
#include "child_process.h"
#include "core/platform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>

namespace flink {
namespace {

using testing::BackendProcess;
using testing::ChildProcess;

const std::string FLINK = testing::flink_program();

// Gives the page's body whatever its status, and an empty string when no answer came.
std::string yards_page(const BackendProcess& backend) {
  httplib::Client http("127.0.0.1", backend.port);
  auto res = http.Get("/yards");
  return res ? res->body : std::string();
}

TEST(OnlineServerStop, SigtermSendsThePlayerBackToTheMenuAndClosesTheYard) {
  const std::string quick = user_path("quick.json");
  ASSERT_TRUE(write_file_atomic(quick, R"({"end_on_timer_minutes": 10, "bots": 1})"));
  BackendProcess backend({"--quick-config", quick});
  ASSERT_TRUE(backend.start());
  // Server and player each get a user folder of their own, so neither reads the other's files.
  const std::string server_dir = user_path("server");
  make_dirs(server_dir);
  ChildProcess server({FLINK, "--fleet", "--port", "0"},
                      {"FLINK_USER_DIR=" + server_dir, "NAKAMA_URL=" + backend.url,
                       std::string("NAKAMA_HTTP_KEY=") + BackendProcess::HTTP_KEY, "PUBLIC_HOST=127.0.0.1"});
  // The player is given the backend's URL and no server address, so the server must be registered
  // before the player starts.
  ASSERT_TRUE(server.wait_for_text("[fleet] registered idle as gs-", 20000)) << server.output();

  const std::string dir = user_path("player");
  make_dirs(dir);
  ASSERT_TRUE(write_file_atomic(dir + "/server.cfg", "NAKAMA_URL=" + backend.url + "\nNAKAMA_SERVER_KEY=" +
                                                         BackendProcess::SERVER_KEY + "\n"));
  ChildProcess player({FLINK, "--headless", "--bot", "--quick"}, {"FLINK_USER_DIR=" + dir});
  ASSERT_TRUE(player.wait_for_text("[client] joined as bird ", 30000)) << player.output() << server.output();
  EXPECT_EQ(yards_page(backend).find("No open yards"), std::string::npos);

  server.signal(SIGTERM);
  // Waiting for the exit first makes the next check strict: the yard must be gone from the list by
  // the time the process has ended, with no polling.
  EXPECT_EQ(server.wait_exit(10000), 0) << server.output();
  EXPECT_NE(yards_page(backend).find("No open yards"), std::string::npos) << server.output() << backend.output();
  // A timeout of 0 is enough because the server has exited and can log nothing more.
  EXPECT_TRUE(server.wait_for_text("[fleet] releasing lobby ", 0)) << server.output();
  // The refusal has to reach the client first; leaving the yard then carries the same reason.
  ASSERT_TRUE(player.wait_for_text("[client] server refused us: server shutting down")) << player.output();
  ASSERT_TRUE(player.wait_for_text("[main] leaving the yard: server shutting down")) << player.output();
  // The reloaded scene's menu signs in again.
  int sign_ins = 0;
  // rfind at position 0 is a prefix test, and && raises the count only for lines that pass it. The
  // first sign-in came before the player joined, so only the second one shows that the menu is
  // back.
  EXPECT_TRUE(player.wait_for([&](const std::string& l) { return l.rfind("[lobby] signed in as", 0) == 0 && ++sign_ins == 2; },
                              20000))
      << player.output();
}

}  // namespace
}  // namespace flink
