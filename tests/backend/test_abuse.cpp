// The service against callers who push: forwarded addresses believed only from trusted
// proxies, wrong HTTP keys throttled, a per-player limit on procedures, bounded password
// hashing, and the health, readiness and metrics pages an operator watches it with.
#include "backend_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace flink::testing {
namespace {

class AbuseTest : public BackendTest {
 protected:
  Reply sign_in_from(const std::string& forwarded_for) {
    return request("POST", "/v2/account/authenticate/device?create=true", Json{{"id", "device-abuse-0001"}}.dump(),
                   {{"Authorization", "Basic " + tokens::base64_encode(std::string(BackendProcess::SERVER_KEY) + ":")},
                    {"X-Forwarded-For", forwarded_for}});
  }
  int count_lines(const std::string& part) {
    int n = 0;
    for (const std::string& l : backend->lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  // The count once `expected` lines came (the service's output is read on a thread of its own,
  // a moment after its answers), or when a few seconds passed without them.
  int count_lines_once(const std::string& part, int expected) {
    for (int i = 0; i < 250 && count_lines(part) < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a line too many
    return count_lines(part);
  }
};

TEST_F(AbuseTest, ForwardedAddressesKeyTheLimitsBehindATrustedProxy) {
  remember("device-abuse-0001");
  start({"--signin-rate", "0.5", "--trusted-proxy", "10.9.9.9,127.0.0.1"});
  struct Case {
    const char* forwarded_for;
    int status;
  };
  const Case cases[] = {
      {"203.0.113.1", 200},
      {"203.0.113.1", 429},               // that player's allowance is spent
      {"203.0.113.2", 200},               // another player behind the same proxy is not
      {"203.0.113.2, 10.9.9.9", 429},     // through two trusted proxies: still 203.0.113.2
      {"203.0.113.1, 203.0.113.3", 200},  // the client's own claim (left) is not believed
      {"garbage", 200},                   // nothing to believe: the proxy's own address
  };
  for (const Case& c : cases) EXPECT_EQ(sign_in_from(c.forwarded_for).status, c.status) << c.forwarded_for;
}

TEST_F(AbuseTest, WrongHttpKeysAreThrottledAndLoggedPerAddress) {
  start();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(server("fleet_release", {{"instance", "gs-1"}}, "wrong-key-but-long").status, 401);
  // Now even the right key waits: guessing is down to one try a second.
  Reply held = server("fleet_release", {{"instance", "gs-1"}});
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.header("Retry-After"), "1");
  EXPECT_EQ(count_lines_once("[fleet] wrong HTTP key from 127.0.0.1", 10), 10);
}

TEST_F(AbuseTest, APlayersProceduresHaveARateAndTheSameNameIsNotLoggedAgain) {
  start({"--user-rate", "1"});
  const std::string a = sign_in("device-abuse-0002"), b = sign_in("device-abuse-0003");
  EXPECT_EQ(user(a, "profile_set", {{"display_name", "Robin"}}).status, 200);
  EXPECT_EQ(user(a, "profile_set", {{"display_name", "Robin"}}).status, 200);
  Reply slowed = user(a, "profile_get");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_EQ(slowed.header("Retry-After"), "1");
  EXPECT_EQ(user(b, "profile_get").status, 200);
  EXPECT_EQ(count_lines_once("[profile] user ", 1), 1);
}

TEST_F(AbuseTest, WrongPasswordsInABurstGetABusyAnswerWhileCheapCallsGoOn) {
  start();
  const std::string token = sign_in("device-abuse-0004");
  Reply code = user(token, "link_code_request");
  ASSERT_EQ(code.status, 200);
  remember(code.body["code"]);
  const std::string form = "email=nobody%40example.com&password=wrong-password&code=" + code.body["code"].get<std::string>();
  std::vector<std::future<Reply>> burst;
  for (int i = 0; i < 16; ++i)
    burst.push_back(std::async(std::launch::async, [&] {
      return request("POST", "/link", form, {}, "application/x-www-form-urlencoded");
    }));
  // A generous wait: the bench measures how fast this is.
  EXPECT_EQ(user(token, "lobby_list").status, 200);
  int busy = 0;
  for (auto& f : burst) {
    Reply r = f.get();
    EXPECT_TRUE(r.status == 401 || r.status == 429 || r.status == 503) << r.status;
    if (r.status == 503) {
      ++busy;
      EXPECT_EQ(r.header("Retry-After"), "1");
    }
  }
  EXPECT_GT(busy, 0);
}

TEST_F(AbuseTest, HealthReadinessAndMetricsPages) {
  start();
  Reply health = request("GET", "/healthz"), ready = request("GET", "/readyz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.text, "ok\n");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.text, "ready\n");
  const std::string token = sign_in("device-abuse-0005");
  EXPECT_EQ(user(token, "lobby_list").status, 200);
  add_instance("gs-1", 31000);
  EXPECT_EQ(user(token, "lobby_nonesuch").status, 404);

  Reply m = request("GET", "/metrics");
  ASSERT_EQ(m.status, 200);
  for (const char* line : {"flink_backend_requests_total{procedure=\"lobby_list\",status=\"200\"} 1",
                           "flink_backend_requests_total{procedure=\"unknown_procedure\",status=\"404\"} 1",
                           "flink_backend_request_duration_seconds_count{procedure=\"fleet_register\"} 1",
                           "flink_backend_signins_total{kind=\"device\",result=\"ok\"} 1",
                           "flink_backend_open_lobbies 0", "flink_backend_instances 1"})
    EXPECT_NE(m.text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << m.text;

  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const std::string file = backend->data_dir + "/scrape.txt";
  std::ofstream(file) << m.text;
  EXPECT_EQ(std::system(("promtool check metrics < " + file + " >" + file + ".out 2>&1").c_str()), 0)
      << std::ifstream(file + ".out").rdbuf();
}

}  // namespace
}  // namespace flink::testing
