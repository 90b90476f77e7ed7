// A server in an Agones pod, against a stand-in for the SDK sidecar: Ready once listening,
// Health every few seconds, Allocated while a lobby holds the yard and Ready again once it is
// let go, Shutdown when told to stop; an SDK that fails is one warning and the server serves on.
#include "backend_process.h"
#include "child_process.h"
#include "core/platform.h"
#include "online/scripted_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace flink {
namespace {

using testing::BackendProcess;
using testing::ChildProcess;
using testing_net::ScriptedServer;

const std::string SERVER = std::string(FLINK_BUILD_DIR) + "/flink-server";

// Gives the paths in order of arrival, from a copy that seen() takes under its lock, so calls may
// keep coming in meanwhile.
std::vector<std::string> paths(ScriptedServer& sdk) {
  std::vector<std::string> out;
  for (const auto& s : sdk.seen()) out.push_back(s.path);
  return out;
}

// Waits until the SDK has been sent `path` `times` times.
bool wait_for_path(ScriptedServer& sdk, const std::string& path, int times = 1, int limit_ms = 10000) {
  // Time is counted in sleeps, not by a clock: 10000 ms in steps of 50 makes 200 looks, and really
  // lasts a little longer.
  for (int waited = 0; waited < limit_ms; waited += 50) {
    const std::vector<std::string> sent = paths(sdk);
    // Counts from the start of the test, not from this call, so a wait for a repeated path must
    // include the earlier ones.
    if (std::count(sent.begin(), sent.end(), path) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(AgonesSdk, ReadyThenHealthThenShutdownOnStop) {
  ScriptedServer sdk;
  sdk.answer(200, "{}");
  ChildProcess server({SERVER, "--port", "0"}, {"AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.port)});
  ASSERT_TRUE(server.wait_for_text("[agones] ready", 20000)) << server.output();
  ASSERT_TRUE(wait_for_path(sdk, "/ready"));
  ASSERT_TRUE(wait_for_path(sdk, "/health")) << server.output();
  // Health calls may begin only after the server has said it is ready.
  EXPECT_EQ(paths(sdk).front(), "/ready");
  EXPECT_EQ(sdk.seen().front().content_type, "application/json");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(5000), 0) << server.output();
  EXPECT_TRUE(server.has_line("[agones] shutdown")) << server.output();
  // The process has ended by now, so the record is complete: no health call may follow the
  // shutdown.
  EXPECT_EQ(paths(sdk).back(), "/shutdown");
}

TEST(AgonesSdk, ALobbyHoldingTheYardAllocatesItUntilItLetsGo) {
  ScriptedServer sdk;
  sdk.answer(200, "{}");
  const std::string quick = user_path("agones-quick.json");
  ASSERT_TRUE(write_file_atomic(quick, R"({"end_on_timer_minutes": 10, "bots": 1})"));
  BackendProcess backend({"--quick-config", quick});
  ASSERT_TRUE(backend.start());
  const std::string server_dir = user_path("agones-server");
  make_dirs(server_dir);
  // The server and the player get separate user directories. The 0.5 s release time stands in for
  // the usual 90 s, which would outlast the 20 s wait at the end.
  ChildProcess server({SERVER, "--fleet", "--port", "0"},
                      {"FLINK_USER_DIR=" + server_dir, "NAKAMA_URL=" + backend.url,
                       std::string("NAKAMA_HTTP_KEY=") + BackendProcess::HTTP_KEY, "PUBLIC_HOST=127.0.0.1",
                       "FLINK_TEST_EMPTY_RELEASE_S=0.5", "AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.port)});
  // The player starts only after this, so that there is an idle server for its lobby to claim.
  ASSERT_TRUE(server.wait_for_text("[fleet] registered idle as gs-", 20000)) << server.output();
  const std::string dir = user_path("agones-player");
  make_dirs(dir);
  ASSERT_TRUE(write_file_atomic(dir + "/server.cfg", "NAKAMA_URL=" + backend.url + "\nNAKAMA_SERVER_KEY=" +
                                                         BackendProcess::SERVER_KEY + "\n"));
  {
    // The block sets the player's lifetime: leaving it destroys the ChildProcess, and the release
    // below depends on the player being gone.
    ChildProcess player({testing::flink_program(), "--headless", "--bot", "--quick"}, {"FLINK_USER_DIR=" + dir});
    ASSERT_TRUE(player.wait_for_text("[client] joined as bird ", 30000)) << player.output() << server.output();
    ASSERT_TRUE(server.wait_for_text("[agones] allocated")) << server.output();
    EXPECT_TRUE(wait_for_path(sdk, "/allocate"));
  }
  // The player gone, the lobby lets the empty yard go: ready for the next one.
  ASSERT_TRUE(server.wait_for_text("[agones] ready again", 20000)) << server.output();
  // The first /ready came at startup, so two in all means one more after the release.
  EXPECT_TRUE(wait_for_path(sdk, "/ready", 2));
}

TEST(AgonesSdk, AFleetServerRegistersTheAddressAgonesGaveIt) {
  ScriptedServer sdk;  // the SDK and, for the registration, the backend
  sdk.answer([](const httplib::Request& req, httplib::Response& res) {
    // The metrics port is listed first on purpose for the check: the server must pick the port by
    // its name, giving 7123 and not 9100. Other paths, registration included, get an empty object,
    // so the test looks only at the address lines.
    res.set_content(req.path == "/gameserver"
                        ? R"({"object_meta": {"name": "yards-x7"}, "status": {"state": "Scheduled", "address": "10.1.2.3",
                             "ports": [{"name": "metrics", "port": 9100}, {"name": "game", "port": 7123}]}})"
                        : "{}",
                    "application/json");
  });
  ChildProcess server({SERVER, "--fleet", "--port", "0"},
                      {"NAKAMA_URL=" + sdk.url, "NAKAMA_HTTP_KEY=k", "PUBLIC_HOST=", "FLEET_INSTANCE=yards-x7",
                       "AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.port)});
  ASSERT_TRUE(server.wait_for_text("[agones] players dial 10.1.2.3:7123", 20000)) << server.output();
  // The fleet's own line must show the same address, which proves it was passed on and not just
  // read.
  EXPECT_TRUE(server.wait_for_text("(public 10.1.2.3:7123)")) << server.output();
}

TEST(AgonesSdk, AFailingSdkIsReportedAndTheServerServesOn) {
  ScriptedServer sdk;
  sdk.answer(500, "{}");
  ChildProcess server({SERVER, "--port", "0"}, {"AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.port)});
  ASSERT_TRUE(server.wait_for_text("[agones] ready failed: HTTP 500", 20000)) << server.output();
  // A failed ready call must not keep the health calls from starting.
  ASSERT_TRUE(wait_for_path(sdk, "/health")) << server.output();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(5000), 0) << server.output();
}

TEST(AgonesSdk, APortThatIsNoPortLeavesTheSdkAlone) {
  // A lenient parser would read 80x as 80, so the whole text has to be checked. The server quits
  // by itself after 0.2 s and needs no signal.
  ChildProcess server({SERVER, "--port", "0", "--fast", "--quit-after", "0.2"}, {"AGONES_SDK_HTTP_PORT=80x"});
  EXPECT_EQ(server.wait_exit(10000), 0) << server.output();
  EXPECT_TRUE(server.has_line("[agones] AGONES_SDK_HTTP_PORT 80x is no port — not talking to the SDK"))
      << server.output();
  EXPECT_FALSE(server.has_line("[agones] ready")) << server.output();
}

}  // namespace
}  // namespace flink
