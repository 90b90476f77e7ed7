// Real ENet over the loopback interface, on ports the system picks.
#include "net/enet_transport.h"

#include "core/log.h"

#include <enet/enet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace flink {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Received {
  int peer_id;
  Channel channel;
  Bytes data;
};

// Everything a transport raised, in order.
struct Recorder {
  int connected = 0;
  std::vector<std::string> disconnected;
  std::vector<int> joined, left;
  std::vector<Received> packets;

  explicit Recorder(NetTransport& t) {
    t.connected = [this] { ++connected; };
    t.disconnected = [this](const std::string& r) { disconnected.push_back(r); };
    t.peer_joined = [this](int id) { joined.push_back(id); };
    t.peer_left = [this](int id) { left.push_back(id); };
    t.packet_received = [this](int id, Channel c, const Bytes& d) { packets.push_back({id, c, d}); };
  }
  size_t count_on(Channel c) const {
    size_t n = 0;
    for (const Received& p : packets) n += p.channel == c;
    return n;
  }
};

// Polls every transport until `done` holds, with short waits, for at most `limit`.
template <class Done>
bool pump(std::initializer_list<ENetTransport*> transports, Done done,
          std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = Clock::now() + limit;
  while (true) {
    for (ENetTransport* t : transports) t->poll();
    if (done()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.bind_host = "127.0.0.1";
    ASSERT_EQ(server.start_server(0), NetError::OK);
    port = server.local_port();
    ASSERT_GT(port, 0);
  }

  // A connected client; the server has raised peer_joined for it.
  std::unique_ptr<ENetTransport> dial(Recorder*& rec) {
    auto client = std::make_unique<ENetTransport>();
    recorders.push_back(std::make_unique<Recorder>(*client));
    rec = recorders.back().get();
    EXPECT_EQ(client->connect_to_server("127.0.0.1", port), NetError::OK);
    const size_t joined_before = server_rec.joined.size();
    Recorder* r = rec;
    EXPECT_TRUE(pump({&server, client.get()}, [&] { return r->connected == 1 && server_rec.joined.size() > joined_before; }));
    return client;
  }

  ENetTransport server;
  Recorder server_rec{server};
  int port = 0;
  std::vector<std::unique_ptr<Recorder>> recorders;
};

TEST(NetTransportBase, AbstractOperationsReport) {
  struct Bare : NetTransport {};
  Bare t;
  LogCapture log;
  EXPECT_EQ(t.start_server(1234), NetError::UNCONFIGURED);
  EXPECT_EQ(t.connect_to_server("127.0.0.1", 1234), NetError::UNCONFIGURED);
  t.send(1, Channel::EVENT, Bytes{1});
  t.broadcast(Channel::EVENT, Bytes{1});
  t.disconnect_peer(1);
  t.poll();
  t.close();
  ASSERT_EQ(log.warnings().size(), 4u);
  EXPECT_EQ(log.warnings()[0], "NetTransport is abstract — use a concrete adapter");
}

TEST(ENetTransportIdle, WithoutHostEverythingIsQuiet) {
  ENetTransport t;
  Recorder rec(t);
  t.send(1, Channel::EVENT, Bytes{1});
  t.broadcast(Channel::INPUT, Bytes{1});
  t.disconnect_peer(1);
  t.poll();
  t.close();
  EXPECT_FALSE(t.has_host());
  EXPECT_EQ(t.local_port(), 0);
  EXPECT_EQ(t.connect_to_server("127.0.0.1", 70000), NetError::CANT_CONNECT);
  EXPECT_FALSE(t.has_host());
  EXPECT_EQ(rec.connected + rec.disconnected.size() + rec.packets.size(), 0u);
}

TEST_F(TransportTest, BusyPortReportsBindError) {
  ENetTransport second;
  second.bind_host = "127.0.0.1";
  LogCapture log;
  EXPECT_EQ(second.start_server(port), NetError::CANT_CREATE);
  EXPECT_FALSE(second.has_host());
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(log.warnings()[0], strfmt("ENet: cannot bind UDP %d (err 98)", port));
}

TEST_F(TransportTest, PeerIdsCountFromOneAndAreNotReused) {
  Recorder *ra, *rb, *rc;
  auto a = dial(ra);
  auto b = dial(rb);
  EXPECT_EQ(server_rec.joined, (std::vector<int>{1, 2}));
  EXPECT_EQ(server.peer_ids(), (std::vector<int>{1, 2}));

  a->close();
  ASSERT_TRUE(pump({&server}, [&] { return server_rec.left.size() == 1; }));
  EXPECT_EQ(server_rec.left[0], 1);
  EXPECT_TRUE(ra->disconnected.empty());  // close raises nothing locally

  auto c = dial(rc);
  EXPECT_EQ(server_rec.joined.back(), 3);
  EXPECT_EQ(server.peer_ids(), (std::vector<int>{2, 3}));
}

TEST_F(TransportTest, ChannelsCarryDatagramsBothWays) {
  Recorder *ra, *rb;
  auto a = dial(ra);
  auto b = dial(rb);
  a->send(0, Channel::INPUT, Bytes{3, 1});
  a->send(0, Channel::SNAPSHOT, Bytes{4, 2});
  b->send(99, Channel::EVENT, Bytes{1, 3});  // a client ignores the id it is given
  a->poll();
  b->poll();
  ASSERT_TRUE(pump({&server}, [&] { return server_rec.packets.size() == 3; }));
  for (const Received& p : server_rec.packets) {
    const int expected_peer = p.data[1] == 3 ? 2 : 1;
    EXPECT_EQ(p.peer_id, expected_peer);
    EXPECT_EQ(static_cast<int>(p.channel), p.data[1] - 1);
  }

  server.send(2, Channel::EVENT, Bytes{2, 11});
  server.send(42, Channel::EVENT, Bytes{9});  // unknown id: nothing
  server.broadcast(Channel::SNAPSHOT, Bytes{4});
  server.poll();
  ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return ra->packets.size() == 1 && rb->packets.size() == 2; }));
  EXPECT_EQ(ra->packets[0].peer_id, 0);
  EXPECT_EQ(ra->packets[0].channel, Channel::SNAPSHOT);
  EXPECT_EQ(rb->packets[0].data, (Bytes{2, 11}));
  EXPECT_EQ(rb->packets[1].data, (Bytes{4}));
  // A client has nobody to broadcast to: the reliable marker sent after it arrives alone.
  a->broadcast(Channel::EVENT, Bytes{1});
  a->send(0, Channel::EVENT, Bytes{9});
  a->poll();
  ASSERT_TRUE(pump({&server}, [&] { return server_rec.packets.size() > 3; }));
  EXPECT_EQ(server_rec.packets.size(), 4u);
  EXPECT_EQ(server_rec.packets.back().data, (Bytes{9}));
}

TEST_F(TransportTest, LongSnapshotsStayUnreliable) {
  // A plain ENet client sees how each datagram was sent: a snapshot longer than ENet's
  // fragment size must still arrive unreliable, an event reliable.
  ENetHost* raw = enet_host_create(nullptr, 1, ENetTransport::CHANNELS, 0, 0);
  ASSERT_NE(raw, nullptr);
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  ASSERT_NE(enet_host_connect(raw, &address, ENetTransport::CHANNELS, 0), nullptr);
  std::map<uint8_t, std::pair<size_t, enet_uint32>> got;  // first byte -> length, flags
  bool up = false;
  auto service_raw = [&] {
    ENetEvent e;
    while (enet_host_service(raw, &e, 0) > 0) {
      if (e.type == ENET_EVENT_TYPE_CONNECT) up = true;
      if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        got[e.packet->data[0]] = {e.packet->dataLength, e.packet->flags};
        enet_packet_destroy(e.packet);
      }
    }
  };
  ASSERT_TRUE(pump({&server}, [&] { service_raw(); return up && !server_rec.joined.empty(); }));
  const int id = server_rec.joined.back();
  server.send(id, Channel::SNAPSHOT, Bytes(4000, 4));
  server.send(id, Channel::EVENT, Bytes(4000, 7));
  ASSERT_TRUE(pump({&server}, [&] { service_raw(); return got.size() == 2; }));
  EXPECT_EQ(got[4].first, 4000u);
  EXPECT_EQ(got[7].first, 4000u);
  EXPECT_EQ(got[4].second & ENET_PACKET_FLAG_RELIABLE, 0u);
  EXPECT_NE(got[7].second & ENET_PACKET_FLAG_RELIABLE, 0u);
  enet_host_destroy(raw);
}

TEST_F(TransportTest, AServerRefusesHugeDatagrams) {
  Recorder* rc;
  auto client = dial(rc);
  static_assert(ENetTransport::SERVER_MAX_DATAGRAM < 100 * 1024);
  client->send(0, Channel::INPUT, Bytes(100 * 1024, 3));
  pump({&server, client.get()}, [] { return false; }, std::chrono::milliseconds(50));
  client->send(0, Channel::INPUT, Bytes(100, 3));  // in a datagram of its own
  client->poll();
  ASSERT_TRUE(pump({&server, client.get()}, [&] { return !server_rec.packets.empty(); }));
  pump({&server, client.get()}, [] { return false; }, std::chrono::milliseconds(100));
  ASSERT_EQ(server_rec.packets.size(), 1u);
  EXPECT_EQ(server_rec.packets[0].data.size(), 100u);
}

TEST_F(TransportTest, ByeBeforeDisconnectPeerStillArrives) {
  Recorder* ra;
  auto a = dial(ra);
  server.send(1, Channel::EVENT, Bytes{5, 'b', 'y', 'e'});
  server.disconnect_peer(1);
  server.send(1, Channel::EVENT, Bytes{5, 'l', 'a', 't', 'e'});  // dropped
  EXPECT_EQ(server.peer_ids(), (std::vector<int>{1}));  // known until the disconnect completes
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return !ra->disconnected.empty() && !server_rec.left.empty(); }));
  ASSERT_EQ(ra->packets.size(), 1u);
  EXPECT_EQ(ra->packets[0].data, (Bytes{5, 'b', 'y', 'e'}));
  EXPECT_EQ(ra->disconnected, (std::vector<std::string>{"server closed the connection"}));
  EXPECT_EQ(server_rec.left, (std::vector<int>{1}));
  EXPECT_TRUE(server.peer_ids().empty());
}

TEST_F(TransportTest, FullLossDropsUnreliableButNotEvents) {
  Recorder* ra;
  auto a = dial(ra);
  a->sim_loss_pct = 100.0;
  for (int i = 0; i < 20; ++i) {
    a->send(0, Channel::INPUT, Bytes{3});
    a->send(0, Channel::SNAPSHOT, Bytes{4});
    a->send(0, Channel::EVENT, Bytes{1, static_cast<uint8_t>(i)});
  }
  EXPECT_EQ(a->outbox_size(), 20u);  // only the EVENT datagrams were kept
  // A reliable marker sent last, with the simulation off, arrives after everything sent before.
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return a->outbox_size() == 0; }));
  a->sim_loss_pct = 0.0;
  a->send(0, Channel::EVENT, Bytes{1, 99});
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return server_rec.count_on(Channel::EVENT) == 21; }));
  EXPECT_EQ(server_rec.packets.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(server_rec.packets[i].data[1], i);  // reliable and in order

  // Each peer's copy of a broadcast goes through the simulation on its own.
  server.sim_loss_pct = 100.0;
  server.broadcast(Channel::SNAPSHOT, Bytes{4});
  server.broadcast(Channel::EVENT, Bytes{7});
  EXPECT_EQ(server.outbox_size(), 1u);
}

TEST_F(TransportTest, HalfTheRoundTripDelaysEachSend) {
  Recorder* ra;
  auto a = dial(ra);
  a->sim_rtt_ms = 100.0;
  const auto sent = Clock::now();
  a->send(0, Channel::EVENT, Bytes{1});
  a->send(0, Channel::INPUT, Bytes{3});
  EXPECT_EQ(a->outbox_size(), 2u);
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return server_rec.packets.size() == 2; }));
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(50));
  EXPECT_EQ(a->outbox_size(), 0u);
}

TEST_F(TransportTest, TheSimulationHoldsAndDropsIncomingDatagramsToo) {
  Recorder* ra;
  auto a = dial(ra);
  // Half the round trip on the way in, the server's own sends going out at once.
  a->sim_rtt_ms = 100.0;
  const auto sent = Clock::now();
  server.send(1, Channel::SNAPSHOT, Bytes{4});
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return a->inbox_size() == 1 || !ra->packets.empty(); }));
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return !ra->packets.empty(); }));
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(48));  // the hold counts whole milliseconds

  // Full loss: unreliable datagrams never reach the handler, EVENT ones all do, in order, however
  // the jitter shuffles their release times.
  ra->packets.clear();
  a->sim_rtt_ms = 20.0;
  a->sim_jitter_ms = 50.0;
  a->sim_loss_pct = 100.0;
  for (int i = 0; i < 20; ++i) {
    server.send(1, Channel::SNAPSHOT, Bytes{4});
    server.send(1, Channel::EVENT, Bytes{1, static_cast<uint8_t>(i)});
  }
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return ra->packets.size() == 20; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ra->packets[i].data, (Bytes{1, static_cast<uint8_t>(i)}));
  EXPECT_EQ(ra->count_on(Channel::SNAPSHOT), 0u);

  // Jitter without loss on a sequenced channel: a queue's jitter, every datagram in the order
  // sent (a snapshot and the bugs sent in one tick must not overtake each other).
  ra->packets.clear();
  a->sim_loss_pct = 0.0;
  for (uint8_t i = 0; i < 40; ++i) {
    server.send(1, Channel::SNAPSHOT, Bytes{4, i});
    server.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return a->inbox_size() == 0 && ra->packets.size() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pump({&server, a.get()}, [&] { return a->inbox_size() == 0; });
  ASSERT_FALSE(ra->packets.empty());
  for (size_t i = 1; i < ra->packets.size(); ++i) EXPECT_GT(ra->packets[i].data[1], ra->packets[i - 1].data[1]);
  EXPECT_EQ(ra->packets.size(), 40u);  // ±50 ms around 10 ms, 40 sent a millisecond apart: none lost
}

TEST_F(TransportTest, WaitKeepsWhatArrivesForTheNextPoll) {
  Recorder* ra;
  auto a = dial(ra);
  EXPECT_GE(a->round_trip_ms(0), 0.0);
  EXPECT_LT(server.round_trip_ms(77), 0.0);  // not a peer
  a->send(0, Channel::EVENT, Bytes{1, 2});
  a->poll();
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (server.packets_kept() == 0 && Clock::now() < end) server.wait(20.0);
  EXPECT_TRUE(server_rec.packets.empty());  // nothing is raised outside poll
  server.poll();
  ASSERT_EQ(server_rec.packets.size(), 1u);
  EXPECT_EQ(server_rec.packets[0].data, (Bytes{1, 2}));
  EXPECT_EQ(server_rec.packets[0].peer_id, 1);
}

TEST_F(TransportTest, OutboxReleaseRules) {
  Recorder* ra;
  auto a = dial(ra);
  // Jitter alone leaves the simulation off: the datagram goes straight to ENet.
  a->sim_jitter_ms = 40.0;
  a->send(0, Channel::INPUT, Bytes{3});
  EXPECT_EQ(a->outbox_size(), 0u);
  // With the simulation on, even a zero delay waits for the next poll.
  a->sim_jitter_ms = 0.0;
  a->sim_loss_pct = 1e-12;
  a->send(0, Channel::EVENT, Bytes{1});
  EXPECT_EQ(a->outbox_size(), 1u);
  a->poll();
  EXPECT_EQ(a->outbox_size(), 0u);
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return server_rec.packets.size() == 2; }));
}

TEST_F(TransportTest, CloseRaisesNothingAndDropsTheOutbox) {
  Recorder *ra, *rb;
  auto a = dial(ra);
  auto b = dial(rb);
  b->sim_rtt_ms = 10.0;
  b->send(0, Channel::EVENT, Bytes{1});
  b->close();
  EXPECT_EQ(b->outbox_size(), 0u);
  EXPECT_FALSE(b->has_host());

  server.close();
  EXPECT_FALSE(server.has_host());
  // The far end is told: the remaining client learns that the server is gone.
  ASSERT_TRUE(pump({a.get()}, [&] { return !ra->disconnected.empty(); }));
  EXPECT_TRUE(server_rec.left.empty());
  EXPECT_TRUE(server_rec.packets.empty());
  EXPECT_TRUE(rb->disconnected.empty());
}

TEST_F(TransportTest, HandlerMayCloseInsidePoll) {
  Recorder* ra;
  auto a = dial(ra);
  int seen = 0;
  a->packet_received = [&](int, Channel, const Bytes&) {
    ++seen;
    a->close();
  };
  for (int i = 0; i < 5; ++i) server.send(1, Channel::EVENT, Bytes{static_cast<uint8_t>(i)});
  server.poll();
  ASSERT_TRUE(pump({&server, a.get()}, [&] { return seen > 0; }));
  a->poll();  // without a host: nothing more
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(a->has_host());
}

TEST_F(TransportTest, IdsStayWithinHumanRangeOverManyConnections) {
  Recorder* r;
  auto first = dial(r);  // id 1 stays connected for the whole run
  std::vector<int> ids{server_rec.joined.back()};
  while (ids.size() < ENetTransport::MAX_PEER_ID + 2) {
    auto c = dial(r);
    ids.push_back(server_rec.joined.back());
    c->close();
    const size_t left_before = server_rec.left.size();
    ASSERT_TRUE(pump({&server}, [&] { return server_rec.left.size() > left_before; }));
  }
  // 1..99 in order, then the counter wraps and skips 1, which is still connected.
  for (int i = 0; i < ENetTransport::MAX_PEER_ID; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(ids[99], 2);
  EXPECT_EQ(ids[100], 3);
}

}  // namespace
}  // namespace flink
