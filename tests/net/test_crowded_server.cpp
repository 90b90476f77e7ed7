// A server among connections that do not behave, over real ENet on loopback addresses: silent
// connections from other hosts neither fill the yard nor outstay the hello deadline, and a
// lobby's settings that cannot be meant are refused while players past the seats hear "yard is
// full" at once. Each address of 127.0.0.0/8 stands for another host.
#include "child_process.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "net/enet_transport.h"
#include "net/game_server.h"
#include "net/net_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace flink {
namespace {

using testing::ChildProcess;
using testing::listening_port;
using Clock = std::chrono::steady_clock;

// A connection from `from` that keeps its ENet link alive and, unless `hello`, never says a word.
struct Dialer {
  ENetTransport t;
  bool up = false;
  std::vector<Bytes> got;
  Dialer(const std::string& from, int port, bool hello) {
    t.bind_host = from;
    t.connected = [this, hello] {
      up = true;
      if (hello) t.send(0, Channel::EVENT, NetProtocol::encode_hello("crowd"));
    };
    t.disconnected = [this](const std::string&) { up = false; };
    t.packet_received = [this](int, Channel, const Bytes& d) { got.push_back(d); };
    EXPECT_EQ(t.connect_to_server("127.0.0.1", port), NetError::OK);
  }
  bool has(uint8_t type) const {
    for (const Bytes& d : got)
      if (NetProtocol::peek_type(d) == type) return true;
    return false;
  }
};

int count_up(const std::vector<std::unique_ptr<Dialer>>& ds, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from; i < to; ++i) n += ds[i]->up ? 1 : 0;
  return n;
}

TEST(CrowdedServer, SilentConnectionsDoNotKeepAPlayerOut) {
  ChildProcess server({testing::flink_program(), "--server", "--bots", "8", "--port", "0"});
  const int port = listening_port(server);
  ASSERT_GT(port, 0) << server.output();

  // 16 dial from one host (only PEERS_PER_ADDRESS get in), 8 from another.
  std::vector<std::unique_ptr<Dialer>> silent;
  for (int i = 0; i < 24; ++i) silent.push_back(std::make_unique<Dialer>(i < 16 ? "127.0.0.2" : "127.0.0.3", port, false));
  const auto poll_all = [&] {
    for (auto& d : silent) d->t.poll();
  };
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end && !(count_up(silent, 0, 16) >= GameServer::PEERS_PER_ADDRESS && count_up(silent, 16, 24) == 8)) {
    poll_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server.pump();
  ASSERT_EQ(count_up(silent, 16, 24), 8) << server.output();
  // Until the first drop, one host holds no more than its share of the table.
  if (!server.wait_for_text("dropped:", 1)) {
    EXPECT_EQ(count_up(silent, 0, 16), GameServer::PEERS_PER_ADDRESS);
  }

  // A real player joins beside them.
  const auto dialled = Clock::now();
  ChildProcess player({testing::flink_program(), "--headless", "--bot", "--connect", "127.0.0.1:" + std::to_string(port)});
  bool joined = false;
  while (!joined && Clock::now() < dialled + std::chrono::seconds(30)) {
    poll_all();
    player.pump(5);
    joined = player.wait_for_text("[client] joined as bird", 1).has_value();
  }
  ASSERT_TRUE(joined) << player.output() << server.output();
  std::printf("[test] the player joined %lld ms after dialling\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dialled).count()));

  // The silent ones are sent away by the hello deadline; the player stays.
  int dropped = 0;
  while (dropped < 16 && Clock::now() < dialled + std::chrono::seconds(40)) {
    poll_all();
    server.pump(5);
    dropped = 0;
    for (const std::string& l : server.lines()) dropped += l.find("dropped: no hello within 3 s") != std::string::npos;
  }
  EXPECT_GE(dropped, 16) << server.output();
  player.pump();
  EXPECT_FALSE(player.wait_for_text("[client] disconnected", 1)) << player.output();
  EXPECT_EQ(player.stop(), 0);
  EXPECT_EQ(server.stop(), 0);
}

TEST(CrowdedServer, LobbySettingsThatCannotBeMeantAreRefusedAndPlayersPastTheSeatsHearAtOnce) {
  LogCapture log;
  SceneTree tree;
  auto* server = tree.root()->add(std::make_unique<GameServer>());
  ASSERT_EQ(server->start(0, nullptr), NetError::OK);
  tree.frame(0.0);
  server->apply_lobby_config({{"max_players", 24},
                              {"end_on_timer_minutes", 1e-300},
                              {"match_countdown_s", 1e-300},
                              {"match_results_s", -1},
                              {"bug_count", 255},
                              {"bots", 0}});
  const MatchConfig& cfg = *server->config;
  EXPECT_EQ(cfg.max_players, 16);
  EXPECT_EQ(cfg.end_on_timer_minutes, 15.0);
  EXPECT_EQ(cfg.match_countdown_s, 5.0);
  EXPECT_EQ(cfg.match_results_s, 20.0);
  EXPECT_EQ(cfg.bug_count, 8);

  // 24 players from three hosts.
  std::vector<std::unique_ptr<Dialer>> players;
  for (int i = 0; i < 24; ++i)
    players.push_back(std::make_unique<Dialer>("127.0.0." + std::to_string(10 + i / 8), server->bound_port(), true));
  const auto answered = [&] {
    int n = 0;
    for (auto& p : players) n += p->has(NetProtocol::WELCOME) || p->has(NetProtocol::BYE);
    return n;
  };
  const auto start = Clock::now();
  while (answered() < 24 && Clock::now() < start + std::chrono::seconds(20)) {
    tree.step();
    for (auto& p : players) p->t.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("[test] all 24 answered within %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  int welcomed = 0, full = 0;
  for (auto& p : players) {
    welcomed += p->has(NetProtocol::WELCOME);
    for (const Bytes& d : p->got)
      if (NetProtocol::peek_type(d) == NetProtocol::BYE) full += NetProtocol::decode_bye(d) == "yard is full";
  }
  EXPECT_EQ(welcomed, 16);
  EXPECT_EQ(full, 8);
  server->stop();
}

}  // namespace
}  // namespace flink
