// A game client over the transport double, with its local bird in a floor-and-fountain
// world, facing a scripted server: the test queues what the server says, the next tick's poll
// delivers it, and every INPUT the client sends is kept.
#pragma once

#include "net/server_fixture.h"

#include "engine/visual_nodes.h"
#include "net/game_client.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flink::testing_net {

inline SnapshotState state_at(int id, const Vec3& pos) {
  SnapshotState s;
  s.id = id;
  s.pos = pos;
  s.energy01 = 1.0;
  s.aura01 = 1.0;
  return s;
}

struct ClientRig {
  LogCapture log;
  SceneTree tree;
  FakeTransport::Log net;
  Bird* bird = nullptr;
  GameClient* client = nullptr;
  BirdInputFrame pilot;  // what the rig gives the client every tick
  int frames_gathered = 0;

  ClientRig() {
    tree.root()->add(fountain_world());
    bird = tree.root()->add(std::make_unique<Bird>(nullptr, "Bird"));
    bird->set_position(Vec3(3, 2, 3));
    client = tree.root()->add(std::make_unique<GameClient>());
    client->make_transport = [this] { return std::make_unique<FakeTransport>(&net); };
  }
  NetError start(const std::string& name = "bird", const std::string& token = "") {
    return client->start("127.0.0.1", 31000, bird, [this] {
      ++frames_gathered;
      return pilot;
    }, name, token);
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) tree.step();
  }
  void from_server(const Bytes& data, Channel channel = Channel::EVENT) {
    net.incoming.push_back([data, channel](FakeTransport& t) { t.deliver(0, channel, data); });
  }
  void connection_up() {
    net.incoming.push_back([](FakeTransport& t) { t.up(); });
  }
  void connection_lost() {
    net.incoming.push_back([](FakeTransport& t) { t.down(); });
  }
  // Connects and takes a WELCOME for `id` at server tick `at` with the default settings.
  void join(int id = 1, uint32_t at = 1000, nlohmann::ordered_json config = MatchConfig{}.to_dict()) {
    start();
    connection_up();
    from_server(NetProtocol::encode_welcome(id, at, config));
    tick();
  }
  void snapshot(uint32_t tick_no, uint32_t ack, const std::vector<SnapshotState>& states) {
    from_server(NetProtocol::encode_snapshot(tick_no, ack, states), Channel::SNAPSHOT);
  }
  // The snapshot state of the local bird as it stands now (the server agrees with it).
  SnapshotState own_state() const {
    SnapshotState s = state_at(client->bird_id, bird->position());
    s.quat = glm::quat_cast(bird->basis());
    s.vel = bird->velocity();
    s.perched = bird->perched;
    s.latched = bird->perch_latched();
    s.energy01 = bird->energy / bird->config().energy_max;
    s.aura01 = bird->aura / bird->config().aura_max;
    return s;
  }
  std::vector<InputMessage> inputs() const {
    std::vector<InputMessage> out;
    for (const Sent& s : net.sent)
      if (s.type() == NetProtocol::INPUT) out.push_back(NetProtocol::decode_input(s.data));
    return out;
  }
};

}  // namespace flink::testing_net
