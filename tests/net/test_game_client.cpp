// The game client against a scripted server, tick by tick.
#include "engine/visual_nodes.h"
#include "net/client_fixture.h"
#include "world/bug_visual.h"

#include <gtest/gtest.h>

namespace flink {
namespace {

using namespace testing_net;

// A joined and synced client whose bird hovers in open air.
struct Synced : ClientRig {
  Synced() {
    join(1, 1000);
    tick();
    snapshot(1002, 1001, {own_state()});
    tick();
    EXPECT_TRUE(client->synced());
  }
  // Predicts one more tick and returns it with the bird's position then.
  std::pair<uint32_t, Vec3> predict() {
    tick();
    return {client->client_tick(), bird->position()};
  }
};

TEST(GameClient, DialsSaysHelloAndJoins) {
  ClientRig rig;
  int joined_as = -1;
  rig.client->joined.connect([&](int id) { joined_as = id; });
  ASSERT_EQ(rig.start("robin", "tok"), NetError::OK);
  EXPECT_TRUE(rig.log.has_line("[client] connecting to 127.0.0.1:31000"));
  rig.connection_up();
  rig.tick();
  ASSERT_EQ(rig.net.sent.size(), 1u);
  const HelloMessage h = NetProtocol::decode_hello(rig.net.sent[0].data);
  EXPECT_EQ(h.name, "robin");
  EXPECT_EQ(h.token, "tok");
  EXPECT_EQ(rig.frames_gathered, 0) << "only the poll until joined";

  auto cfg = MatchConfig{}.to_dict();
  cfg["energy_max"] = 50.0;
  rig.from_server(NetProtocol::encode_welcome(7, 500, cfg));
  rig.tick();
  EXPECT_EQ(joined_as, 7);
  EXPECT_TRUE(rig.client->connected);
  EXPECT_EQ(rig.bird->net_id, 7);
  EXPECT_EQ(rig.bird->config().energy_max, 50.0);
  EXPECT_TRUE(rig.log.has_line("[client] joined as bird 7 at server tick 500"));
  // The first INPUT: tick T + 1, one frame, the render tick T.
  const auto inputs = rig.inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].newest_tick, 501u);
  EXPECT_EQ(inputs[0].frames.size(), 1u);
  EXPECT_EQ(inputs[0].render_tick, 500u);
  // Before any snapshot the render tick's target is -6: it jumps there and is sent as 0.
  rig.tick();
  EXPECT_EQ(rig.inputs().back().render_tick, 0u);
}

TEST(GameClient, WelcomeOfAnotherVersionOrWorldIsReported) {
  ClientRig rig;
  std::vector<std::string> failures;
  rig.client->connection_failed.connect([&](const std::string& r) { failures.push_back(r); });
  rig.start();
  rig.connection_up();
  Bytes old = NetProtocol::encode_welcome(1, 10, MatchConfig{}.to_dict());
  old[1] = 10;
  rig.from_server(old);
  rig.tick();
  EXPECT_EQ(failures, std::vector<std::string>{"protocol mismatch: server v10, client v11"});
  EXPECT_FALSE(rig.client->connected);

  rig.from_server(NetProtocol::encode_welcome(1, 10, MatchConfig{}.to_dict(), 12345));
  rig.tick();
  EXPECT_TRUE(rig.client->connected) << "play goes on";
  EXPECT_TRUE(rig.log.has_line("[client] !!! WORLD MISMATCH (stale build?) — expect perch chaos !!!"));
}

TEST(GameClient, InputsCarryOnlyUnacknowledgedFramesAtMostSix) {
  Synced rig;
  for (int i = 0; i < 20; ++i) {
    const uint32_t t = rig.client->client_tick();
    if (i % 2 == 0) rig.snapshot(2000 + i, t - 3, {rig.own_state()});
    rig.tick();
    const InputMessage m = rig.inputs().back();
    EXPECT_LE(m.frames.size(), 6u);
    EXPECT_EQ(m.newest_tick, rig.client->client_tick());
  }
  // With acknowledgements three ticks behind, no message repeats an acknowledged frame.
  EXPECT_LE(rig.inputs().back().frames.size(), 5u);
  EXPECT_LE(rig.client->input_history_size(), 5u);
}

TEST(GameClient, SmallErrorsStandAndLargerOnesReplay) {
  struct Case {
    const char* what;
    Vec3 offset;
    bool flags_differ;
    bool replay;
    bool glides;  // the jump is hidden behind the display offset
  };
  const Case cases[] = {
      {"1.5 cm with other flags", Vec3(0.015, 0, 0), true, false, false},
      {"3 cm", Vec3(0.03, 0, 0), false, true, true},
      {"30 cm glides", Vec3(0, 0, 0.3), false, true, true},
      {"50 cm jumps", Vec3(0.5, 0, 0), false, true, false},
  };
  for (const Case& c : cases) {
    Synced rig;
    const auto [t, p] = rig.predict();
    rig.tick(2);
    const Vec3 before = rig.bird->position();
    SnapshotState s = rig.own_state();
    s.pos = p + c.offset;
    s.attacking = s.chirping = c.flags_differ;
    rig.snapshot(3000, t, {s});
    rig.tick();
    EXPECT_EQ(rig.client->stats().replays, c.replay ? 1u : 0u) << c.what;
    EXPECT_NEAR(glm::length(rig.bird->position() - before - c.offset), 0.0, c.replay ? 0.02 : glm::length(c.offset) + 0.02)
        << c.what;
    EXPECT_EQ(glm::length(rig.bird->visual_offset()) > 0.2 * glm::length(c.offset), c.glides) << c.what;
    // What the player sees: a replay moves the bird by about the error, a glitch beyond 5 cm.
    const NetStats& st = rig.client->stats();
    EXPECT_EQ(st.corrections, c.replay ? 1u : 0u) << c.what;
    EXPECT_EQ(st.glitches, glm::length(c.offset) > NetStats::GLITCH_M ? 1u : 0u) << c.what;
    if (c.replay) {
      EXPECT_NEAR(st.jump_max, glm::length(c.offset), 0.02) << c.what;
    }
    EXPECT_NEAR(st.error_mean(), glm::length(c.offset), 1e-6) << c.what;
  }
}

// The jump to the fountain at a new countdown is a respawn, not a prediction error.
TEST(GameClient, ARespawnStaysOutOfTheErrorFigures) {
  for (const bool countdown : {false, true}) {
    Synced rig;
    const auto [t, p] = rig.predict();
    rig.tick();
    if (countdown) rig.from_server(NetProtocol::encode_match(1, 3.0, nlohmann::ordered_json::array()));
    SnapshotState s = rig.own_state();
    s.pos = p + Vec3(20, 0, 0);
    rig.snapshot(3000, t, {s});
    rig.tick();
    EXPECT_EQ(rig.client->stats().replays, 1u) << countdown;
    EXPECT_NEAR(rig.client->stats().error_max, countdown ? 0.0 : 20.0, 0.5) << countdown;
    // The comparison after it counts again.
    const auto [t2, p2] = rig.predict();
    rig.tick();
    s.pos = p2 + Vec3(0.3, 0, 0);
    rig.snapshot(3004, t2, {s});
    rig.tick();
    EXPECT_NEAR(rig.client->stats().error_max, countdown ? 0.3 : 20.0, 0.05) << countdown;
  }
}

TEST(GameClient, BeforeTheServerAppliedAFrameOfOursItsBirdIsNotForcedOnOurs) {
  // Right after the sync our first INPUT is still on the way: the snapshots acknowledge a tick
  // we never predicted. Nothing is corrected until one acknowledges a predicted tick.
  Synced rig;
  const auto [t, p] = rig.predict();
  SnapshotState s = rig.own_state();
  s.pos = p + Vec3(0.5, 0, 0);
  rig.snapshot(3000, t - 3, {s});
  rig.tick();
  EXPECT_EQ(rig.client->stats().corrections, 0u);
  EXPECT_EQ(rig.client->stats().comparisons, 0u);
  rig.snapshot(3002, t, {s});  // now it has our frame: compared and replayed
  rig.tick();
  EXPECT_EQ(rig.client->stats().comparisons, 1u);
  EXPECT_EQ(rig.client->stats().replays, 1u);
  EXPECT_EQ(rig.client->stats().corrections, 1u);
}

TEST(GameClient, RepeatsOfAnAcknowledgedTickAreComparedNotTeleportedTo) {
  // The server waited for a late frame and acknowledges the same tick again: the prediction
  // of that tick is still there to compare with, and a disagreement replays from it.
  Synced rig;
  const auto [t, p] = rig.predict();
  rig.tick();
  SnapshotState s = rig.own_state();
  s.pos = p;
  rig.snapshot(3000, t, {s});
  rig.tick();
  rig.snapshot(3002, t, {s});
  rig.tick();
  EXPECT_EQ(rig.client->stats().comparisons, 2u);
  EXPECT_EQ(rig.client->stats().corrections, 0u);  // the repeat agrees: nothing moves
  s.pos = p + Vec3(1, 0, 0);
  s.ko = true;
  s.ko_left = 4.0;
  rig.snapshot(3004, t, {s});
  rig.tick();
  rig.snapshot(3006, t, {s});  // and again, now agreeing with the corrected record
  rig.tick();
  EXPECT_EQ(rig.client->stats().comparisons, 4u);
  EXPECT_EQ(rig.client->stats().replays, 1u);
  EXPECT_EQ(rig.client->stats().corrections, 1u);
  EXPECT_EQ(rig.client->stats().glitches, 1u);
  EXPECT_NEAR(rig.client->stats().jump_max, 1.0, 0.05);
  EXPECT_NEAR(rig.client->stats().error_mean(), 0.25, 1e-6);  // over the four comparisons
  EXPECT_NE(rig.client->diagnostic_line().find(" corrections=1 glitches=1 jump_mean="), std::string::npos);
  EXPECT_NE(rig.client->diagnostic_line().find("m rtt=0ms"), std::string::npos) << rig.client->diagnostic_line();
  EXPECT_TRUE(rig.bird->ko);
  EXPECT_NEAR(rig.bird->ko_left, 4.0, 0.1);
}

TEST(GameClient, OutsideLivePlayThePilotFliesNeutralButFramesStillGo) {
  Synced rig;
  rig.pilot.attack = true;
  rig.pilot.left = Vec2(1, 1);
  rig.from_server(NetProtocol::encode_match(0, 0.0, nlohmann::ordered_json::array()));  // warm-up
  const size_t sent = rig.inputs().size();
  rig.tick(5);
  EXPECT_EQ(rig.inputs().size(), sent + 5);
  const InputMessage last = rig.inputs().back();
  for (const BirdInputFrame& f : last.frames) {
    EXPECT_FALSE(f.attack);
    EXPECT_EQ(f.left, Vec2(0, 0));
  }
  EXPECT_FALSE(rig.client->match_live());
  rig.from_server(NetProtocol::encode_match(2, 100.0, nlohmann::ordered_json::array()));
  rig.tick();
  EXPECT_TRUE(rig.inputs().back().frames.back().attack);
}

TEST(GameClient, MatchStatesKeepResultsUntilTheNextCountdown) {
  ClientRig rig;
  rig.join();
  std::vector<int> changes;
  rig.client->match_changed.connect([&](int s) { changes.push_back(s); });
  const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(R"([{"id":1,"name":"a","score":3,"stats":{}}])");
  for (const auto& [state, res] : std::vector<std::pair<int, nlohmann::ordered_json>>{
           {2, nlohmann::ordered_json::array()}, {2, nlohmann::ordered_json::array()}, {3, rows}, {0, nlohmann::ordered_json::array()}})
    rig.from_server(NetProtocol::encode_match(state, 1.0, res));
  rig.tick();
  EXPECT_EQ(changes, (std::vector<int>{2, 3, 0}));
  EXPECT_EQ(rig.client->match_results, rows);
  rig.from_server(NetProtocol::encode_match(1, 5.0, nlohmann::ordered_json::array()));
  rig.tick();
  EXPECT_TRUE(rig.client->match_results.empty());
}

TEST(GameClient, PuppetsAppearBlendAndLeave) {
  ClientRig rig;
  rig.join(1, 1000);
  rig.snapshot(1000, 0, {state_at(100, Vec3(1, 1, 1))});
  rig.tick();
  ASSERT_NE(rig.client->remote(100), nullptr);
  EXPECT_TRUE(rig.log.has_line("[client] bird 100 appeared"));
  EXPECT_TRUE(rig.client->remote(100)->remote);
  for (uint32_t t = 1002; t <= 1120; t += 2) rig.snapshot(t, 0, {});
  rig.tick();
  EXPECT_NE(rig.client->remote(100), nullptr) << "120 ticks without news is not yet too many";
  rig.snapshot(1122, 0, {});
  rig.tick();
  EXPECT_EQ(rig.client->remote(100), nullptr);
  EXPECT_TRUE(rig.log.has_line("[client] bird 100 left"));
  rig.snapshot(1124, 0, {state_at(100, Vec3(2, 1, 1))});
  rig.tick();
  EXPECT_NE(rig.client->remote(100), nullptr);
}

TEST(GameClient, ShownStateBlendsTheBracketingPairWithoutExtrapolating) {
  std::deque<std::pair<uint32_t, SnapshotState>> buf;
  SnapshotState a = state_at(5, Vec3(0, 0, 0)), b = state_at(5, Vec3(4, 0, 0));
  a.head_yaw = 3.0;
  b.head_yaw = -3.0;  // the short way is across pi
  b.ko = true;
  buf.push_back({100, a});
  buf.push_back({102, b});
  const SnapshotState mid = GameClient::shown_state(buf, 101.5);
  EXPECT_NEAR(mid.pos.x, 3.0, 1e-9);
  EXPECT_TRUE(mid.ko) << "flags come from the newer entry";
  EXPECT_GT(std::abs(mid.head_yaw), 3.0);
  EXPECT_NEAR(GameClient::shown_state(buf, 105).pos.x, 4.0, 1e-9);
  EXPECT_NEAR(GameClient::shown_state(buf, 90).pos.x, 0.0, 1e-9);
}

TEST(GameClient, GrabLinksComeFromTheHoldersTarget) {
  Synced rig;
  SnapshotState holder = state_at(100, Vec3(3, 2.2, 3));
  holder.grabbing = true;
  holder.grab_target = 1;
  holder.grab_left = 2.5;
  SnapshotState me = rig.own_state();
  me.grabbed = true;
  rig.snapshot(3000, 0, {holder, me});
  rig.tick();
  Bird* puppet = rig.client->remote(100);
  ASSERT_NE(puppet, nullptr);
  EXPECT_EQ(rig.bird->grabbed_by.get(), puppet);
  EXPECT_EQ(puppet->grabbing.get(), rig.bird);
  EXPECT_NEAR(puppet->grab_left, 2.5, 1e-9);
  holder.grab_target = NetProtocol::NO_GRAB;
  holder.grabbing = false;
  me.grabbed = false;
  rig.snapshot(3002, 0, {holder, me});
  rig.tick();
  EXPECT_FALSE(rig.bird->grabbed_by.is_set());
}

TEST(GameClient, BugPuppetsGlideAndLinger) {
  ClientRig rig;
  rig.client->make_bug_puppet = bug_visual_maker();  // as the game wires it
  rig.join();
  rig.snapshot(2000, 0, {});
  rig.from_server(NetProtocol::encode_bugs(std::vector<BugRecord>{{3, Vec3(1, 2, 3)}}), Channel::SNAPSHOT);
  rig.tick();
  auto* shown = dynamic_cast<MeshInstance3D*>(rig.client->bug_puppet(3));
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->cast_shadow);
  rig.from_server(NetProtocol::encode_bugs(std::vector<BugRecord>{{3, Vec3(2, 2, 3)}}), Channel::SNAPSHOT);
  rig.tick();
  const double x = rig.client->bug_puppet(3)->position().x;
  EXPECT_GT(x, 1.0);
  EXPECT_LT(x, 2.0);
  rig.snapshot(2120, 0, {});
  rig.tick();
  EXPECT_NE(rig.client->bug_puppet(3), nullptr);
  rig.snapshot(2121, 0, {});
  rig.tick();
  EXPECT_EQ(rig.client->bug_puppet(3), nullptr);
}

TEST(GameClient, ALostConnectionRedialsButARefusalDoesNot) {
  ClientRig rig;
  std::vector<std::string> failures;
  rig.client->connection_failed.connect([&](const std::string& r) { failures.push_back(r); });
  rig.join(1, 1000);
  rig.snapshot(1000, 0, {state_at(100, Vec3(1, 1, 1))});
  rig.connection_lost();
  rig.tick();
  EXPECT_EQ(failures, std::vector<std::string>{"server closed the connection"});
  EXPECT_TRUE(rig.log.has_line("[client] disconnected (server closed the connection) — retrying in 3 s"));
  EXPECT_FALSE(rig.client->connected);
  EXPECT_EQ(rig.client->bird_id, -1);
  EXPECT_TRUE(rig.client->remote_ids().empty());
  EXPECT_EQ(rig.net.dialled.size(), 1u);
  rig.tick(170);
  EXPECT_EQ(rig.net.dialled.size(), 1u);
  rig.tick(12);
  EXPECT_EQ(rig.net.dialled.size(), 2u) << "redialled after 3 s";

  std::vector<std::string> refusals;
  rig.client->rejected.connect([&](const std::string& r) { refusals.push_back(r); });
  rig.connection_up();
  rig.from_server(NetProtocol::encode_bye("yard is full"));
  rig.connection_lost();
  rig.tick(200);
  EXPECT_EQ(refusals, std::vector<std::string>{"yard is full"});
  EXPECT_TRUE(rig.log.has_line("[client] server refused us: yard is full"));
  EXPECT_EQ(rig.net.dialled.size(), 2u) << "no redial after a refusal";
}

TEST(GameClient, SnapshotSilenceCountsAsALostServer) {
  // A killed server sends nothing, not even a goodbye: two silent seconds are enough.
  ClientRig rig;
  rig.join(1, 1000);
  rig.snapshot(1000, 0, {state_at(100, Vec3(1, 1, 1))});
  const int silent_ticks = static_cast<int>(GameClient::SNAPSHOT_SILENCE_S * 60.0);
  rig.tick(silent_ticks - 5);
  rig.snapshot(1100, 0, {state_at(100, Vec3(1, 1, 1))});  // a snapshot starts the count again
  rig.tick(silent_ticks - 5);
  EXPECT_TRUE(rig.client->connected);
  rig.tick(10);
  EXPECT_FALSE(rig.client->connected);
  EXPECT_TRUE(rig.log.has_line("[client] disconnected (server closed the connection) — retrying in 3 s"));
  rig.tick(static_cast<int>(GameClient::RECONNECT_DELAY * 60.0) + 5);
  EXPECT_EQ(rig.net.dialled.size(), 2u) << "redials as for any lost connection";
}

TEST(GameClient, AJoinPerchedAtTheFountainTakesOffWithoutACorrection) {
  // The real server over the transport double, each side in its own world: the bird joins
  // perched on a fountain seat, sits a moment and climbs away. The prediction must leave the
  // seat on the very tick the server's bird does, whatever our bird's bath was before.
  ServerRig server;
  server.server->match_enabled = false;
  ASSERT_EQ(server.start(), NetError::OK);
  ClientRig rig;
  // Our own bird has sat on a seat of our world since long before: its bath has run out.
  ASSERT_TRUE(rig.bird->spawn_perched_at_fountain());
  rig.tick(200);
  rig.start();
  rig.connection_up();
  server.connect(1);
  size_t to_server = 0, to_client = 0;
  const auto exchange = [&] {
    for (; to_server < rig.net.sent.size(); ++to_server)
      server.send(1, rig.net.sent[to_server].data, rig.net.sent[to_server].channel);
    for (; to_client < server.net.sent.size(); ++to_client)
      if (server.net.sent[to_client].peer == 1) rig.from_server(server.net.sent[to_client].data, server.net.sent[to_client].channel);
  };
  int server_left = -1, client_left = -1;  // the tick each bird left its seat
  double hold = 1e9;                        // our bird's bath hold only runs down
  for (int i = 0; i < 60 * 4; ++i) {
    // Sits for half a second, then climbs away forward.
    if (i == 30) rig.pilot.left.y = rig.pilot.right.y = 1.0;
    rig.tick();
    exchange();
    server.tick();
    // The server's bird has only now sat down: its bath holds it a while, ours does not.
    if (i == 0) {
      ASSERT_EQ(server.server->birds().size(), 1u);
      server.server->birds()[0].second->bathing = false;
    }
    exchange();
    if (rig.client->synced() && rig.bird->perched) {
      EXPECT_LE(rig.bird->bathe_left, hold) << "tick " << i;
      hold = rig.bird->bathe_left;
    }
    if (server_left < 0 && !server.server->birds()[0].second->perched) server_left = i;
    if (client_left < 0 && !rig.bird->perched) client_left = i;
    if (i == 20) {
      ASSERT_TRUE(rig.client->synced());
      EXPECT_TRUE(rig.bird->perched);
    }
  }
  const NetStats& st = rig.client->stats();
  EXPECT_GT(st.comparisons, 60u);
  ASSERT_GT(server_left, 60);  // the hold kept it a good while
  // The server stepped its bird once before our first frame reached it: a tick apart at most.
  EXPECT_NEAR(client_left, server_left, 1);
  EXPECT_EQ(st.glitches, 0u) << rig.client->diagnostic_line();
  EXPECT_LE(st.jump_max, NetStats::GLITCH_M) << rig.client->diagnostic_line();
}

}  // namespace
}  // namespace flink
