// The real program as a dedicated server, joined over real ENet on the loopback interface.
#include "child_process.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "net/enet_transport.h"
#include "net/net_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace flink {
namespace {

using testing::ChildProcess;

using testing::listening_port;

// Starts the real program as a child process and judges it from outside, by its exit status, its
// console lines and the packets it sends to a Peer. Peer drives an ENetTransport on the test's own
// thread, so packets are recorded only while run_until is polling. The joined server asks for port
// 0, and listening_port reads back the port it was given. The tests of refused starts wait for the
// exit first, then look for the line that explains it.
const std::string FLINK = testing::flink_program();

// A protocol peer that records what the server sends.
struct Peer {
  ENetTransport t;
  bool up = false;
  std::vector<std::pair<Channel, Bytes>> got;
  explicit Peer(int port) {
    // Both callbacks capture this, so a Peer has to stay where it was built.
    t.connected = [this] {
      up = true;
      t.send(0, Channel::EVENT, NetProtocol::encode_hello("e2e-bird"));
    };
    t.packet_received = [this](int, Channel c, const Bytes& d) { got.push_back({c, d}); };
    EXPECT_EQ(t.connect_to_server("127.0.0.1", port), NetError::OK);
  }
  template <class Done>
  bool run_until(Done done, int limit_ms = 10000) {
    // The steady clock keeps the limit true if the system time is changed. Polling comes before
    // done(), so the condition sees the packets that have just arrived.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
      t.poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<Bytes> of_type(uint8_t type) const {
    std::vector<Bytes> out;
    for (const auto& [c, d] : got)
      if (NetProtocol::peek_type(d) == type) out.push_back(d);
    return out;
  }
};

TEST(ServerBinary, JoinsAPeerAndSendsItsYardThenStopsCleanly) {
  ChildProcess server({FLINK, "--server", "--bots", "2", "--port", "0"});
  ASSERT_TRUE(server.started());
  const int port = listening_port(server);
  ASSERT_GT(port, 0) << server.output();
  // Two bots take ids 100 and 101, so this line means both are in the yard before the peer joins.
  ASSERT_TRUE(server.wait_for_text("[server] bot 101 spawned"));

  Peer peer(port);
  // Having snapshots on record also bounds the search for the first one below, which has no end
  // check of its own.
  ASSERT_TRUE(peer.run_until([&] { return peer.of_type(NetProtocol::SNAPSHOT).size() >= 30; })) << server.output();
  const auto welcomes = peer.of_type(NetProtocol::WELCOME);
  ASSERT_EQ(welcomes.size(), 1u);
  const WelcomeMessage w = NetProtocol::decode_welcome(welcomes[0]);
  EXPECT_EQ(w.version, NetProtocol::VERSION);
  EXPECT_GE(w.bird_id, 1);
  EXPECT_NE(w.config.value("world_hash", 0ull), 0ull);
  // WELCOME, then the match state, both before the first snapshot.
  size_t first_snapshot = 0;
  while (NetProtocol::peek_type(peer.got[first_snapshot].second) != NetProtocol::SNAPSHOT) ++first_snapshot;
  // With WELCOME at 0 and MATCH at 1, the first snapshot can be at index 2 at the earliest. Other
  // packets may lie between.
  ASSERT_GE(first_snapshot, 2u);
  EXPECT_EQ(NetProtocol::peek_type(peer.got[0].second), NetProtocol::WELCOME);
  EXPECT_EQ(NetProtocol::peek_type(peer.got[1].second), NetProtocol::MATCH);

  const SnapshotMessage s = NetProtocol::decode_snapshot(peer.of_type(NetProtocol::SNAPSHOT).back());
  // Two bots and the peer make three, in that order.
  ASSERT_EQ(s.states.size(), 3u);
  EXPECT_EQ(s.states[0].id, 100);
  EXPECT_EQ(s.states[1].id, 101);
  EXPECT_EQ(s.states[2].id, w.bird_id);
  EXPECT_FALSE(peer.of_type(NetProtocol::BUG_STATE).empty());
  EXPECT_TRUE(server.wait_for_text(strfmt("[server] peer %d joined as bird %d (e2e-bird)", w.bird_id, w.bird_id)));

  // A second server on the same port cannot bind and exits 1.
  ChildProcess second({FLINK, "--server", "--port", std::to_string(port)});
  EXPECT_EQ(second.wait_exit(20000), 1);
  EXPECT_TRUE(second.has_line("[main] server failed to start — exiting")) << second.output();
  // 98 is EADDRINUSE on Linux, so this check is tied to that platform's error numbers.
  EXPECT_NE(second.output().find(strfmt("ENet: cannot bind UDP %d (err 98)", port)), std::string::npos);

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.wait_for_text("[server] stopped at tick", 1000)) << server.output();
  // Nothing per tick: the whole run printed only event lines.
  EXPECT_LT(server.lines().size(), 20u) << server.output();
}

// Local play warns and goes on without a tree; a server must not, or it judges another world.
TEST(ServerBinary, AnIncompleteYardStopsTheServer) {
  namespace fs = std::filesystem;
  const fs::path app = fs::path(user_dir()) / "incomplete-app";
  struct Case {
    std::vector<std::string> args;
    const char* asset;
    bool corrupt;
  };
  const Case cases[] = {
      {{FLINK, "--server", "--port", "0"}, "world/trees/tree_3.glb", false},
      {{FLINK, "--fleet", "--port", "0"}, "assets/house.glb", true},
  };
  for (const Case& c : cases) {
    // Starts each case from a whole copy, or the tree removed by the first would still be absent
    // in the second.
    fs::remove_all(app);
    // The shipped data as links, one of them then removed or spoilt.
    const fs::path data = fs::canonical(app_dir());
    // The iterator gives a directory before its contents, so the folder exists when links are made
    // in it. Link targets must be absolute, because a relative one would be looked up from the
    // link's own folder.
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      const fs::path to = app / fs::relative(e.path(), data);
      if (e.is_directory()) fs::create_directories(to);
      else fs::create_symlink(e.path(), to);
    }
    // Deletes the link, not the shipped file. It must come before the write below, which would
    // otherwise follow the link and overwrite the real asset.
    fs::remove(app / c.asset);
    if (c.corrupt) std::ofstream(app / c.asset) << "glTF but not really";
    // The fleet settings are supplied so that the fleet case gets past the check that exits with
    // 2.
    ChildProcess server(c.args, {"FLINK_APP_DIR=" + app.string(), "NAKAMA_URL=http://127.0.0.1:9", "NAKAMA_HTTP_KEY=k",
                                 "PUBLIC_HOST=127.0.0.1"});
    EXPECT_EQ(server.wait_exit(20000), 1) << server.output();
    EXPECT_TRUE(server.has_line("[main] the yard is incomplete (" + (app / c.asset).string() +
                                " missing or unreadable) — exiting"))
        << server.output();
  }
}

TEST(ServerBinary, FleetWithoutItsSettingsExits2) {
  ChildProcess fleet({FLINK, "--fleet", "--port", "0"}, {"NAKAMA_URL=http://127.0.0.1:9", "NAKAMA_HTTP_KEY=k"});
  EXPECT_EQ(fleet.wait_exit(20000), 2) << fleet.output();
  EXPECT_TRUE(fleet.has_line("[fleet] NAKAMA_URL, NAKAMA_HTTP_KEY and PUBLIC_HOST are required")) << fleet.output();
}

}  // namespace
}  // namespace flink
