// A game server over the transport double, in a small world (a floor and the yard's
// fountain), driven tick by tick. Peers are scripted: what they send is delivered inside the
// next tick's poll, and everything the server sends is kept in `net.sent`.
#pragma once

#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "net/fake_transport.h"
#include "net/game_server.h"
#include "core/token_codec.h"
#include "net/net_protocol.h"
#include "sim/bird.h"
#include "sim/match_director.h"
#include "world/fountain.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace flink::testing_net {

// A floor and the real fountain with its 26 seats.
inline std::unique_ptr<Node> fountain_world() {
  auto world = std::make_unique<Node3D>("World");
  auto floor = std::make_unique<StaticBody3D>("Floor", std::vector<CollisionShape>{CollisionShape::box(Vec3(80, 0.1, 80))});
  floor->set_position(Vec3(0, -0.1, 0));
  world->add(std::move(floor));
  add_fountain(*world, 2.0);
  return world;
}

inline Bytes hello_bytes(const std::string& name, const std::string& token = "", int version = NetProtocol::VERSION) {
  Bytes b = NetProtocol::encode_hello(name, token);
  b[1] = static_cast<uint8_t>(version);
  return b;
}

// A signed token for `secret` that expires in an hour.
inline std::string token_for(const std::string& secret, const std::string& user, const std::string& name = "") {
  nlohmann::ordered_json claims{{"e", static_cast<long long>(std::floor(unix_time())) + 3600}, {"u", user}};
  if (!name.empty()) claims["n"] = name;
  return tokens::make_match_token(claims, secret);
}

struct ServerRig {
  LogCapture log;
  std::unique_ptr<SceneTree> own_tree;
  SceneTree& tree;
  FakeTransport::Log net;
  GameServer* server = nullptr;
  uint64_t now_ms = 1000;

  // Settings go on `server` before start(). A fuzzer may lend a tree that outlives the rig,
  // since making one is the costliest part of a fresh server.
  explicit ServerRig(SceneTree* shared = nullptr)
      : own_tree(shared ? nullptr : std::make_unique<SceneTree>()), tree(shared ? *shared : *own_tree) {
    server = tree.root()->add(std::make_unique<GameServer>());
    server->make_transport = [this] { return std::make_unique<FakeTransport>(&net); };
    server->clock_ms = [this] { return now_ms; };
  }
  // Starts and lets the end-of-frame work (bots, world hash) run, without a tick.
  NetError start(bool with_world = true) {
    const NetError err = server->start(31000, with_world ? fountain_world() : nullptr);
    tree.frame(0.0);
    return err;
  }
  ~ServerRig() {
    if (!own_tree) tree.root()->remove_child(server);
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) tree.step();
  }

  void connect(int id) {
    net.incoming.push_back([id](FakeTransport& t) { t.join(id); });
  }
  void send(int id, const Bytes& data, Channel channel = Channel::EVENT) {
    net.incoming.push_back([id, data, channel](FakeTransport& t) { t.deliver(id, channel, data); });
  }
  void disconnect(int id) {
    net.incoming.push_back([id](FakeTransport& t) { t.leave(id); });
  }
  // Connects, says hello and ticks once.
  void join(int id, const std::string& name = "bird", const std::string& token = "") {
    connect(id);
    send(id, hello_bytes(name, token));
    tick();
  }
  void input(int id, uint32_t newest, const std::vector<BirdInputFrame>& frames, int64_t render = 0) {
    send(id, NetProtocol::encode_input(newest, frames, render), Channel::INPUT);
  }

  std::vector<std::string> byes(int peer) const {
    std::vector<std::string> out;
    for (const Sent& s : net.to(peer, NetProtocol::BYE)) out.push_back(NetProtocol::decode_bye(s.data));
    return out;
  }
  std::vector<int> bird_ids() const {
    std::vector<int> ids;
    for (const auto& [id, b] : server->birds()) ids.push_back(id);
    return ids;
  }
};

}  // namespace flink::testing_net
