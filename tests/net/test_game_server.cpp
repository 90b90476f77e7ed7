// The game server, tick by tick, over the transport double.
#include "net/server_fixture.h"

#include "core/match_config_ranges.h"
#include "net/server_inputs.h"
#include "world/bug_manager.h"

#include <gtest/gtest.h>

#include <limits>

namespace flink {
namespace {

using namespace testing_net;

BirdInputFrame frame_x(double x) {
  BirdInputFrame f;
  f.right = Vec2(x, 0.0);
  return f;
}

std::vector<BirdInputFrame> frames_x(std::initializer_list<double> xs) {
  std::vector<BirdInputFrame> out;
  for (double x : xs) out.push_back(frame_x(x));
  return out;
}

InputMessage input_msg(uint32_t newest, int count, double first_x = 0.0) {
  InputMessage m;
  m.newest_tick = newest;
  for (int i = 0; i < count; ++i) m.frames.push_back(frame_x(first_x + 0.01 * i));
  return m;
}

// ---------------------------------------------------------------------------------------------
// Input queue

TEST(InputQueue, QueueRules) {
  struct Step {
    uint32_t newest;
    int frames;
  };
  struct Case {
    const char* what;
    int64_t start;  // last applied before the messages (-1: fresh)
    std::vector<Step> messages;
    int64_t last_applied;
    std::vector<int64_t> queued;
  };
  const Case cases[] = {
      {"first INPUT starts at its newest frame", -1, {{500, 6}}, 499, {500}},
      {"six new frames are all queued", 500, {{506, 6}}, 500, {501, 502, 503, 504, 505, 506}},
      {"copies change nothing", 500, {{506, 6}, {506, 6}, {504, 4}}, 500, {501, 502, 503, 504, 505, 506}},
      {"a gap within a second is kept for the catch-up", 500, {{506, 6}, {520, 6}}, 500,
       {501, 502, 503, 504, 505, 506, 515, 516, 517, 518, 519, 520}},
      {"more than a second ahead starts over at the allowance", 500, {{506, 6}, {570, 6}}, 568, {569, 570}},
      {"ticks at the end of u32", -1, {{std::numeric_limits<uint32_t>::max(), 6}}, 4294967294LL, {4294967295LL}},
      {"frames that would belong before tick 0", 500, {{2, 6}}, 500, {}},
      {"a jump to the end of u32 keeps two", 500, {{std::numeric_limits<uint32_t>::max(), 255}}, 4294967293LL,
       {4294967294LL, 4294967295LL}},
  };
  for (const Case& c : cases) {
    InputQueue q;
    // Every message arrives at the server tick equal to its newest tick: no jitter.
    if (c.start >= 0) {
      q.receive(input_msg(static_cast<uint32_t>(c.start), 1), static_cast<uint32_t>(c.start));
      q.take(static_cast<uint32_t>(c.start));  // applies c.start
      ASSERT_EQ(q.last_applied(), c.start) << c.what;
    }
    for (const Step& s : c.messages) q.receive(input_msg(s.newest, s.frames), s.newest);
    EXPECT_EQ(q.last_applied(), c.last_applied) << c.what;
    EXPECT_EQ(q.queued(), c.queued.size()) << c.what;
    for (int64_t t : c.queued) EXPECT_TRUE(q.has_frame(t)) << c.what << " tick " << t;
  }
}

InputMessage one_frame(uint32_t tick, double x, uint32_t render = 0) {
  InputMessage m;
  m.newest_tick = tick;
  m.frames = {frame_x(x)};
  m.render_tick = render;
  return m;
}

TEST(InputQueue, ALateFrameHoldsTheBirdAndALostOneIsStoodInFor) {
  InputQueue q;
  EXPECT_EQ(q.take(0).count, 1);  // nothing heard yet: one neutral frame
  q.receive(one_frame(502, 0.5, 90), 100);
  InputQueue::Applied a = q.take(100);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.frames[0].right.x, 0.5);
  EXPECT_EQ(a.render_ticks[0], 90u);  // the render tick travels with its frame
  // 503 is late: the bird holds still (no frame), so it never steps twice for one client frame.
  EXPECT_EQ(q.take(101).count, 0);
  EXPECT_EQ(q.last_applied(), 502);
  EXPECT_EQ(q.waits(), 1u);
  q.receive(one_frame(503, 0.6), 102);
  a = q.take(102);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.frames[0].right.x, 0.6);
  // Every copy of 504 lost, 505 and 506 here: the last input stands in for 504, and a late copy
  // of 504 is dropped.
  q.receive(one_frame(505, 0.8), 103);
  q.receive(one_frame(506, 0.9), 103);
  a = q.take(103);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.frames[0].right.x, 0.6);
  EXPECT_EQ(q.last_applied(), 504);
  EXPECT_EQ(q.stand_ins(), 1u);
  q.receive(input_msg(505, 2, 0.7), 104);  // 504 again, with 505
  EXPECT_FALSE(q.has_frame(504));
  EXPECT_EQ(q.take(104).frames[0].right.x, 0.8);
  a = q.take(105);
  EXPECT_EQ(a.frames[0].right.x, 0.9);
  EXPECT_EQ(a.held_ticks[0], 2u);  // arrived at 103, applied at 105: the rewind may reach that further
  // Silent for half a second: neutral, and the queue does not move.
  EXPECT_EQ(q.take(110).count, 0);
  a = q.take(104 + InputQueue::SILENT_TICKS);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.frames[0].right.x, 0.0);
  EXPECT_EQ(q.ack_tick(), 506u);
}

TEST(InputQueue, TheAllowanceFollowsTheJitterAndDeepQueuesCatchUpWithEveryFrame) {
  InputQueue q;
  // Arrivals that wobble by three ticks around a steady lead ask for four frames ahead.
  for (uint32_t t = 1000; t < 1040; ++t) q.receive(one_frame(t, 0.1), t - 100 + (t % 2 ? 3 : 0));
  EXPECT_EQ(q.target(), 4);
  // Forty queued, far past the backlog: one tick applies every frame down to the allowance,
  // and acknowledges no frame it did not apply.
  InputQueue::Applied a = q.take(940);
  EXPECT_EQ(a.count, 36);
  EXPECT_EQ(q.last_applied(), 999 + 36);
  EXPECT_EQ(q.ack_tick(), 1035u);
  EXPECT_EQ(q.queued(), 4u);
  // One frame in, one out, steady: the wobble leaves the window and the allowance its floor.
  for (uint32_t t = 1040; t < 1040 + InputQueue::WINDOW; ++t) {
    q.receive(one_frame(t, 0.1), t - 100);
    EXPECT_EQ(q.take(t - 100).count, 1);
  }
  EXPECT_EQ(q.target(), InputQueue::MIN_TARGET);
  // A burst of six on top of the four held: two frames a tick until within reach.
  const uint32_t newest = 1040 + InputQueue::WINDOW - 1 + 6;
  q.receive(input_msg(newest, 6), newest - 100);
  const int64_t before = q.last_applied();
  a = q.take(newest - 100);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(q.last_applied(), before + 2);
  EXPECT_EQ(q.catch_ups(), 2u);
  EXPECT_EQ(q.stand_ins(), 0u);
  EXPECT_EQ(q.resyncs(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Start, cadence and snapshots

TEST(GameServer, StartListensAndSpawnsBotsAfterTheListeningLine) {
  ServerRig rig;
  rig.server->bot_count = 3;
  rig.server->config->max_players = 30;
  ASSERT_EQ(rig.start(), NetError::OK);
  EXPECT_EQ(rig.net.started_port, 31000);
  EXPECT_EQ(rig.net.started_max_peers, 30 + GameServer::CONNECTION_MARGIN);
  EXPECT_EQ(rig.net.peers_per_address, GameServer::PEERS_PER_ADDRESS);
  const auto& lines = rig.log.lines();
  ASSERT_GE(lines.size(), 5u);
  const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  EXPECT_LT(at("[server] listening on udp/31000 (tick 60 Hz, snapshots 30 Hz)"), at("[server] WARNING: 26 fountain perches < 30 max players"));
  EXPECT_LT(at("[server] WARNING: 26 fountain perches < 30 max players"), at("[server] bot 100 spawned"));
  EXPECT_TRUE(rig.log.has_line("[server] bot 102 spawned"));
  EXPECT_EQ(rig.bird_ids(), (std::vector<int>{100, 101, 102}));
  EXPECT_NE(rig.server->world_hash(), 0u);
  // The first bot of an empty server stands at the first ring point.
  const Vec3 p = rig.server->bird(100)->position();
  EXPECT_NEAR(p.x, 1.6, 1e-9);
  EXPECT_NEAR(p.y, 1.2, 1e-9);
  EXPECT_NEAR(p.z, 0.0, 1e-9);
  const Vec3 third = GameServer::spawn_ring_point(2);
  EXPECT_NEAR(third.x, 0.0, 1e-9);
  EXPECT_NEAR(third.z, 1.6, 1e-9);
  EXPECT_EQ(GameServer::spawn_ring_point(8), GameServer::spawn_ring_point(0));
}

TEST(GameServer, OnlyAYardWithNoBirdAndNoConnectionIsIdle) {
  {
    ServerRig rig;
    EXPECT_FALSE(rig.server->idle());  // not started
    rig.start();
    EXPECT_TRUE(rig.server->idle());
    rig.connect(1);  // a connection on its way in
    rig.tick();
    EXPECT_FALSE(rig.server->idle());
  }
  ServerRig rig;
  rig.server->bot_count = 1;
  ASSERT_EQ(rig.server->start(31000, fountain_world()), NetError::OK);
  EXPECT_FALSE(rig.server->idle()) << "the bots come at the end of the first frame: not idle before";
  rig.tree.frame(0.0);
  EXPECT_FALSE(rig.server->idle());
}

TEST(GameServer, FailedTransportStartIsReturned) {
  ServerRig rig;
  rig.net.fail_start = true;
  EXPECT_EQ(rig.start(), NetError::CANT_CREATE);
  EXPECT_FALSE(rig.server->running());
  rig.tick(3);  // nothing happens without a transport
  EXPECT_EQ(rig.server->tick, 0u);
}

TEST(GameServer, WelcomeMatchThenSnapshotsEverySecondTickAndMatchEverySixtieth) {
  ServerRig rig;
  rig.server->bot_count = 1;
  rig.start();
  rig.join(1, "robin");
  EXPECT_TRUE(rig.log.has_line("[server] peer 1 connected"));
  EXPECT_TRUE(rig.log.has_line("[server] peer 1 joined as bird 1 (robin)"));
  ASSERT_GE(rig.net.sent.size(), 2u);
  EXPECT_EQ(rig.net.sent[0].type(), NetProtocol::WELCOME);
  EXPECT_EQ(rig.net.sent[1].type(), NetProtocol::MATCH);
  const WelcomeMessage w = NetProtocol::decode_welcome(rig.net.sent[0].data);
  EXPECT_EQ(w.bird_id, 1);
  EXPECT_EQ(w.tick, 0u);  // admitted in the poll of tick 1, before it advanced
  EXPECT_EQ(w.config.value("world_hash", 0ull), rig.server->world_hash());
  EXPECT_EQ(w.config.value("max_players", 0), 16);

  rig.net.sent.clear();
  rig.tick(119);  // ticks 2..120
  const auto snaps = rig.net.to(1, NetProtocol::SNAPSHOT);
  ASSERT_EQ(snaps.size(), 60u);
  EXPECT_EQ(NetProtocol::decode_snapshot(snaps[0].data).tick, 2u);
  EXPECT_EQ(NetProtocol::decode_snapshot(snaps.back().data).tick, 120u);
  EXPECT_EQ(rig.net.to(1, NetProtocol::BUG_STATE).size(), 60u);
  // Each snapshot is followed by the bugs, on the snapshot channel.
  for (size_t i = 0; i + 1 < rig.net.sent.size(); ++i)
    if (rig.net.sent[i].type() == NetProtocol::SNAPSHOT) {
      EXPECT_EQ(rig.net.sent[i + 1].type(), NetProtocol::BUG_STATE);
      EXPECT_EQ(rig.net.sent[i + 1].channel, Channel::SNAPSHOT);
    }
  const SnapshotMessage s = NetProtocol::decode_snapshot(snaps.back().data);
  ASSERT_EQ(s.states.size(), 2u);
  EXPECT_EQ(s.states[0].id, 100);  // bird order: the bot came first
  EXPECT_EQ(s.states[1].id, 1);
  EXPECT_TRUE(s.states[1].perched);  // seated on the fountain
  EXPECT_EQ(s.ack_input_tick, 0u);   // no INPUT yet
  // Match state: changes (warm-up to countdown...) plus the heartbeat at ticks 60 and 120.
  EXPECT_GE(rig.net.to(1, NetProtocol::MATCH).size(), 2u);
}

TEST(GameServer, MatchHeartbeatEverySecondInSandbox) {
  ServerRig rig;
  rig.server->match_enabled = false;
  rig.start(false);
  rig.join(1);
  rig.net.sent.clear();
  rig.tick(179);  // ticks 2..180
  const auto matches = rig.net.to(1, NetProtocol::MATCH);
  ASSERT_EQ(matches.size(), 3u);  // ticks 60, 120, 180
  const MatchMessage m = NetProtocol::decode_match(matches[0].data);
  EXPECT_EQ(m.state, NetProtocol::MATCH_SANDBOX);
  EXPECT_EQ(rig.net.count(NetProtocol::BUG_STATE), 0u);  // no world, no bugs
}

// ---------------------------------------------------------------------------------------------
// Stepping and inputs

TEST(GameServer, QueuedFramesAreAppliedOnePerTickAndAcknowledged) {
  ServerRig rig;
  rig.server->match_enabled = false;  // inputs always live
  rig.start();
  rig.join(1);
  rig.input(1, 500, frames_x({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}), 0);
  rig.tick();
  const InputQueue* q = rig.server->input_queue(1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->last_applied(), 500);  // 499 + the frame of 500 applied in this tick
  EXPECT_EQ(q->queued(), 0u);
  rig.input(1, 506, frames_x({1, 1, 1, 1, 1, 1}));
  rig.tick();
  EXPECT_EQ(q->last_applied(), 501);
  EXPECT_EQ(q->queued(), 5u);
  rig.tick(5);
  EXPECT_EQ(q->last_applied(), 506);
  rig.net.sent.clear();
  rig.tick(2);
  const auto snaps = rig.net.to(1, NetProtocol::SNAPSHOT);
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(NetProtocol::decode_snapshot(snaps.back().data).ack_input_tick, 506u);
}

TEST(GameServer, OutsideLivePlayEveryBirdGetsNeutralFramesAndFramesAreStillTaken) {
  ServerRig rig;
  rig.server->config->match_min_players = 2;  // stays in warm-up with one player
  rig.start();
  rig.join(1);
  ASSERT_FALSE(rig.server->director->inputs_live());
  Bird* bird = rig.server->bird(1);
  const Vec3 seat = bird->position();
  BirdInputFrame climb;
  climb.left = Vec2(0.0, 1.0);
  rig.input(1, 100, {climb, climb, climb});
  rig.tick(5);
  // 100 is taken as a neutral frame: what a snapshot acknowledges was applied.
  EXPECT_EQ(rig.server->input_queue(1)->queued(), 0u);
  EXPECT_EQ(rig.server->input_queue(1)->last_applied(), 100);
  EXPECT_EQ(bird->position(), seat);
}

TEST(GameServer, RenderTicksAreClampedAndRewindStrikesToWhatTheClientSaw) {
  ServerRig rig;
  rig.server->match_enabled = false;
  rig.start(false);
  rig.join(1);
  rig.join(2);
  rig.tick(10);
  const uint32_t now = rig.server->tick;
  rig.input(1, 10, {BirdInputFrame{}}, now + 500);  // ahead of the server
  rig.tick();
  EXPECT_EQ(rig.server->render_tick_of(1), now);
  Bird* attacker = rig.server->bird(1);
  Bird* rival = rig.server->bird(2);
  ASSERT_TRUE(attacker->opponent_pose);
  // The render tick equals the tick just ended: the history holds it.
  auto pose = attacker->opponent_pose(*rival);
  ASSERT_TRUE(pose.has_value());
  EXPECT_EQ(pose->pos, rig.server->poses_at_tick(now).at(2).pos);
  // Move the rival; a view of an older tick still sees it where it was.
  rival->set_position(rival->position() + Vec3(1, 0, 0));
  rig.tick();
  pose = attacker->opponent_pose(*rival);
  ASSERT_TRUE(pose.has_value());
  EXPECT_NE(pose->pos, rival->position());
  // A render tick of 0, or one more than 64 ticks old, uses the current pose.
  rig.input(1, 11, {BirdInputFrame{}}, 0);
  rig.tick();
  EXPECT_FALSE(attacker->opponent_pose(*rival).has_value());
  rig.input(1, 12, {BirdInputFrame{}}, now);
  rig.tick(GameServer::HISTORY_TICKS + 2);
  EXPECT_FALSE(attacker->opponent_pose(*rival).has_value());
  EXPECT_TRUE(rig.server->poses_at_tick(now).empty());
}

TEST(GameServer, TheRewindReachesNoFurtherThanTheMeasuredRoundTripAllows) {
  ServerRig rig;
  rig.server->match_enabled = false;
  rig.start(false);
  rig.join(1);
  rig.join(2);
  rig.tick(50);
  Bird* attacker = rig.server->bird(1);
  Bird* rival = rig.server->bird(2);
  // Moving the rival a metre a tick makes every recorded tick tell apart.
  auto step_rival = [&](int n) {
    for (int i = 0; i < n; ++i) {
      rival->set_position(rival->position() + Vec3(1, 0, 0));
      rig.tick();
    }
  };
  step_rival(40);
  struct Case {
    const char* what;
    double rtt_ms;
    uint32_t behind;    // how old the client's render tick is
    uint32_t expected;  // how old the pose it is given
  };
  // 50 ms: 3 ticks, + 6 interpolation + 4 slack = 13; 200 ms: 12 + 10 = 22.
  const Case cases[] = {
      {"an honest view within the bound", 50.0, 10, 10},
      {"a view older than 50 ms allows is brought forward", 50.0, 30, 13},
      {"a longer round trip allows more", 200.0, 30, 22},
      {"no measurement: the history's own limit", -1.0, 30, 30},
  };
  uint32_t frame = 100;
  for (const Case& c : cases) {
    rig.net.rtt_ms = c.rtt_ms;
    rig.input(1, ++frame, {BirdInputFrame{}}, rig.server->tick + 1 - c.behind);
    rig.tick();
    const uint32_t now = rig.server->tick;
    auto pose = attacker->opponent_pose(*rival);
    ASSERT_TRUE(pose.has_value()) << c.what;
    EXPECT_EQ(pose->pos, rig.server->poses_at_tick(now - c.expected).at(2).pos) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Admission

TEST(GameServer, RefusalsSendTheReasonAndDisconnect) {
  struct Case {
    const char* what;
    std::string secret;
    bool listener;
    int max_players;
    int version;
    std::string token;
    std::string line;  // "" when the refusal prints no line of its own
    std::string reason;
  };
  const std::string secret = "lobby-secret";
  const Case cases[] = {
      {"old protocol", "", false, 16, 10, "", "[server] peer 1 rejected: protocol v10 (server v11)",
       "protocol mismatch — update your build (server v11)"},
      {"missing token", secret, true, 16, 11, "", "[server] peer 1 rejected: bad or missing match token",
       "not admitted — rejoin the lobby"},
      {"bad token, nobody listening", secret, false, 16, 11, token_for("other", "u1"),
       "[server] peer 1 rejected: bad or missing match token", "not admitted — rejoin the lobby"},
      {"full yard", "", false, 1, 11, "", "[server] peer 1 refused: yard is full", "yard is full"},
  };
  for (const Case& c : cases) {
    ServerRig rig;
    rig.server->match_secret = c.secret;
    rig.server->config->max_players = c.max_players;
    rig.server->bot_count = c.max_players == 1 ? 1 : 0;
    if (c.listener) rig.server->admission_unknown.connect([] {});
    rig.start(false);
    rig.connect(1);
    rig.send(1, hello_bytes("robin", c.token, c.version));
    rig.tick();
    EXPECT_EQ(rig.byes(1), std::vector<std::string>{c.reason}) << c.what;
    EXPECT_EQ(rig.net.disconnect_requests, std::vector<int>{1}) << c.what;
    EXPECT_TRUE(rig.log.has_line(c.line)) << c.what;
    EXPECT_EQ(rig.server->bird(1), nullptr) << c.what;
    // The refused peer's further hellos are not heard while it leaves.
    rig.send(1, hello_bytes("robin"));
    rig.tick();
    EXPECT_EQ(rig.byes(1).size(), 1u) << c.what;
    rig.disconnect(1);
    rig.tick();
    EXPECT_TRUE(rig.log.has_line("[server] peer 1 disconnected")) << c.what;
  }
}

TEST(GameServer, TokensNameThePlayerAndASecondSignInSendsTheFirstAway) {
  ServerRig rig;
  rig.server->match_secret = "s3cret";
  int roster_changes = 0;
  rig.server->roster_changed.connect([&] { ++roster_changes; });
  rig.start(false);
  rig.join(1, "hello-name", token_for("s3cret", "user-7", "Robin"));
  ASSERT_NE(rig.server->bird(1), nullptr);
  EXPECT_EQ(rig.server->roster(), (std::vector<PeerIdentity>{{"user-7", "Robin"}}));
  EXPECT_TRUE(rig.log.has_line("[server] peer 1 joined as bird 1 (Robin)"));
  rig.join(2, "x", token_for("s3cret", "user-7"));
  EXPECT_EQ(rig.byes(1), std::vector<std::string>{"signed in from another client"});
  EXPECT_NE(rig.server->bird(1), nullptr) << "stays until the transport reports it gone";
  EXPECT_EQ(rig.server->roster().back(), (PeerIdentity{"user-7", "x"}));
  rig.disconnect(1);
  rig.tick();
  EXPECT_EQ(rig.server->bird(1), nullptr);
  EXPECT_EQ(rig.server->roster(), (std::vector<PeerIdentity>{{"user-7", "x"}}));
  EXPECT_EQ(roster_changes, 3);
}

TEST(GameServer, WithoutASecretAnyTokenPassesAndNamesMayRepeat) {
  ServerRig rig;
  rig.start(false);
  rig.join(1, "sam", "garbage.token");
  rig.join(2, "sam");
  EXPECT_EQ(rig.server->roster(), (std::vector<PeerIdentity>{{"", "sam"}, {"", "sam"}}));
}

TEST(GameServer, UnknownTokensAreParkedUntilRetriedOrTooOld) {
  ServerRig rig;
  rig.server->match_secret = "idle-secret";
  int unknown = 0;
  rig.server->admission_unknown.connect([&] { ++unknown; });
  rig.start(false);
  const std::string token = token_for("lobby-secret", "u1", "Wren");
  rig.join(1, "a", token);
  rig.join(2, "b", token_for("lobby-secret", "u2"));
  EXPECT_EQ(unknown, 2);
  EXPECT_TRUE(rig.server->is_pending(1));
  EXPECT_TRUE(rig.byes(1).empty());
  // The lobby's secret arrives: a retry admits both.
  rig.server->match_secret = "lobby-secret";
  rig.server->retry_pending_hellos();
  EXPECT_NE(rig.server->bird(1), nullptr);
  EXPECT_NE(rig.server->bird(2), nullptr);
  EXPECT_FALSE(rig.server->is_pending(1));

  // Another one never verifies: a retry parks it anew, and 8 s after that it is refused.
  rig.join(3, "c", token_for("nobody-knows", "u3"));
  EXPECT_EQ(unknown, 3);
  rig.now_ms += 5000;
  rig.server->retry_pending_hellos();
  EXPECT_EQ(unknown, 4);
  rig.now_ms += 8000;
  rig.tick();
  EXPECT_TRUE(rig.server->is_pending(3));
  rig.now_ms += 1;
  rig.tick();
  EXPECT_FALSE(rig.server->is_pending(3));
  EXPECT_EQ(rig.byes(3), std::vector<std::string>{"not admitted — rejoin the lobby"});
  EXPECT_TRUE(rig.log.has_line("[server] peer 3 rejected: bad or missing match token"));
}

TEST(GameServer, FullYardCountsBotsAndLeavingFreesGrabs) {
  ServerRig rig;
  rig.server->config->max_players = 4;
  rig.server->bot_count = 3;
  rig.server->match_enabled = false;
  rig.start(false);
  rig.join(1);
  rig.join(2);
  EXPECT_NE(rig.server->bird(1), nullptr);
  EXPECT_EQ(rig.byes(2), std::vector<std::string>{"yard is full"});

  // A player leaving while holding a bot: both are free before its bird goes.
  Bird* holder = rig.server->bird(1);
  Bird* held = rig.server->bird(100);
  holder->grabbing = BirdRef(held);
  held->grabbed_by = BirdRef(holder);
  rig.disconnect(1);
  rig.tick();
  EXPECT_EQ(rig.server->bird(1), nullptr);
  EXPECT_FALSE(held->grabbed_by.is_set());
}

TEST(GameServer, ConnectionsWithoutAHelloOrThatLingerAfterARefusalAreDropped) {
  ServerRig rig;
  rig.server->match_enabled = false;
  rig.start(false);
  rig.connect(1);                                   // never says anything
  rig.send(1, Bytes{0xEE, 1, 2});                   // or only garbage
  rig.connect(2);
  rig.send(2, hello_bytes("old", "", 3));           // refused, but does not leave
  rig.join(3);                                      // a player
  const auto limit = static_cast<uint64_t>(GameServer::HELLO_DEADLINE_S * 1000.0);
  rig.now_ms += limit - 1;
  rig.tick();
  EXPECT_TRUE(rig.net.drops.empty());
  rig.now_ms += 1;
  rig.tick();
  EXPECT_EQ(rig.net.drops, (std::vector<int>{1, 2}));
  EXPECT_TRUE(rig.log.has_line("[server] peer 1 dropped: no hello within 3 s"));
  EXPECT_TRUE(rig.log.has_line("[server] peer 2 dropped: still connected after its refusal"));
  rig.now_ms += 60000;
  rig.tick();
  EXPECT_EQ(rig.net.drops.size(), 2u);  // the player stays, each drop happens once
  EXPECT_NE(rig.server->bird(3), nullptr);
}

TEST(GameServer, SeatsAreFixedAtStartAndLobbyValuesOutsideTheirRangesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const MatchConfig d;
  struct Case {
    const char* what;
    nlohmann::ordered_json lobby;
    const char* field;
    double expect;
    const char* line;  // nullptr: no refusal
  };
  const Case cases[] = {
      {"tiny timer", {{"end_on_timer_minutes", 1e-300}}, "end_on_timer_minutes", d.end_on_timer_minutes,
       "[server] lobby setting refused: end_on_timer_minutes 1e-300 is outside 0 or 0.01 to 10080"},
      {"huge timer", {{"end_on_timer_minutes", 1e300}}, "end_on_timer_minutes", d.end_on_timer_minutes,
       "[server] lobby setting refused: end_on_timer_minutes 1e+300 is outside 0 or 0.01 to 10080"},
      {"negative timer", {{"end_on_timer_minutes", -5}}, "end_on_timer_minutes", d.end_on_timer_minutes,
       "[server] lobby setting refused: end_on_timer_minutes -5 is outside 0 or 0.01 to 10080"},
      {"no number", {{"match_results_s", nan}}, "match_results_s", d.match_results_s,
       "[server] lobby setting refused: match_results_s nan is outside 0 or 0.1 to 3600"},
      {"tiny countdown", {{"match_countdown_s", 1e-300}}, "match_countdown_s", d.match_countdown_s,
       "[server] lobby setting refused: match_countdown_s 1e-300 is outside 0 or 0.1 to 3600"},
      {"bug storm", {{"bug_count", 255}}, "bug_count", double(d.bug_count),
       "[server] lobby setting refused: bug_count 255 is outside 0 to 32"},
      {"whole far out", {{"attack_knockback", 1e300}}, "attack_knockback", double(d.attack_knockback),
       "[server] lobby setting refused: attack_knockback 1e+300 is outside 0 to 100"},
      {"seats beyond the server's", {{"max_players", 24}}, "max_players", 16,
       "[server] lobby setting refused: max_players 24 is above this server's 16 seats"},
      {"fewer seats", {{"max_players", 8}}, "max_players", 8, nullptr},
      {"short match", {{"end_on_timer_minutes", 0.15}, {"match_results_s", 1}}, "end_on_timer_minutes", 0.15, nullptr},
      {"no timer", {{"end_on_timer_minutes", 0}}, "end_on_timer_minutes", 0.0, nullptr},
      {"fraction of a whole", {{"bug_count", 8.9}}, "bug_count", 8, nullptr},
  };
  for (const Case& c : cases) {
    ServerRig rig;
    rig.start(false);
    rig.server->apply_lobby_config(c.lobby);
    const MatchConfigField* f = MatchConfig::find_field(c.field);
    const MatchConfig& cfg = *rig.server->config;
    const double got = f->type == FieldType::WHOLE ? cfg.*(f->whole) : cfg.*(f->real);
    EXPECT_EQ(got, c.expect) << c.what;
    if (c.line) {
      EXPECT_TRUE(rig.log.has_line(c.line)) << c.what;
    } else {
      EXPECT_FALSE(rig.log.has_line_containing("refused")) << c.what;
    }
  }

  // The seats come from the settings at start, within 1..MAX_SEATS.
  ServerRig big;
  big.server->config->max_players = 500;
  big.start(false);
  EXPECT_EQ(big.server->seats(), MAX_SEATS);
  EXPECT_EQ(big.net.started_max_peers, MAX_SEATS + GameServer::CONNECTION_MARGIN);
}

// A network blip costs no score: a player who comes back into the same live match (by user
// id) has its statistics again, whether its old connection was noticed gone first or not.
TEST(GameServer, ARejoiningPlayerKeepsItsMatchStatisticsUntilTheMatchEnds) {
  ServerRig rig;
  rig.server->match_secret = "s3cret";
  rig.server->config->match_countdown_s = 0.1;
  rig.start(false);
  const auto damage = [&](int id) { return rig.server->director->match_stats(id).value("damage_dealt", -1.0); };
  rig.join(1, "a", token_for("s3cret", "u1"));
  rig.join(2, "b", token_for("s3cret", "u2"));
  rig.tick(20);
  ASSERT_EQ(rig.server->director->state, MatchDirector::State::LIVE);
  rig.server->bird(1)->stats.damage_dealt += 40.0;
  rig.server->bird(2)->stats.damage_dealt += 10.0;

  // Gone, then back on a new connection.
  rig.disconnect(1);
  rig.tick();
  rig.join(3, "a", token_for("s3cret", "u1"));
  EXPECT_EQ(damage(3), 40.0);
  EXPECT_TRUE(rig.log.has_line("[server] peer 3 takes up its match where its earlier connection left it"));

  // Back before the old connection has timed out: the old one is sent away and hands over.
  rig.join(4, "b", token_for("s3cret", "u2"));
  EXPECT_EQ(damage(4), 0.0);
  rig.disconnect(2);
  rig.tick();
  EXPECT_EQ(damage(4), 10.0);

  // A new match starts everyone from zero, returning players too.
  rig.disconnect(3);
  rig.tick();
  rig.server->director->reset();
  rig.join(5, "a", token_for("s3cret", "u1"));
  rig.tick(20);
  ASSERT_EQ(rig.server->director->state, MatchDirector::State::LIVE);
  EXPECT_EQ(damage(5), 0.0);
}

TEST(GameServer, NamesAreCleanedBeforeTheyReachALogLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"robin", "robin"},
      {"  spaced  ", "spaced"},
      {"evil\n[server] peer 9 joined", "evil[server] peer 9 join"},  // cut at 24,
      {"bell\x07\x1b[31m", "bell[31m"},
      {"", "bird"},
      {"\n\t\r", "bird"},
      {"\xff\xfe ok", "ok"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // été stays
      {std::string(100, 'x'), std::string(24, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(GameServer::clean_name(in), out) << in;
}

// ---------------------------------------------------------------------------------------------
// The fleet agent's controls

TEST(GameServer, LobbyConfigResetsTheSettingsAndSetsTheBots) {
  ServerRig rig;
  rig.server->bot_count = 5;
  rig.server->config->end_on_timer_minutes = 3.0;
  rig.start(false);
  EXPECT_EQ(rig.bird_ids(), (std::vector<int>{100, 101, 102, 103, 104}));
  rig.server->apply_lobby_config({{"bots", 2}, {"bug_count", 4}});
  EXPECT_EQ(rig.bird_ids(), (std::vector<int>{100, 101}));
  EXPECT_EQ(rig.server->config->bug_count, 4);
  EXPECT_EQ(rig.server->config->end_on_timer_minutes, MatchConfig{}.end_on_timer_minutes);
  EXPECT_EQ(rig.server->director->state, MatchDirector::State::WARMUP);
  EXPECT_TRUE(rig.log.has_line("[server] lobby config applied: {\"bug_count\":4} (bots 2)"));
  rig.server->apply_lobby_config({{"bots", 12}});
  EXPECT_EQ(rig.bird_ids(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
  rig.server->apply_lobby_config(nlohmann::ordered_json::object());
  EXPECT_TRUE(rig.bird_ids().empty());
}

TEST(GameServer, KickAllSendsEveryPlayerAwayAndKeepsTheBots) {
  ServerRig rig;
  rig.server->bot_count = 1;
  rig.start(false);
  rig.join(1);
  rig.join(2);
  rig.server->kick_all("lobby released");
  EXPECT_EQ(rig.byes(1), std::vector<std::string>{"lobby released"});
  EXPECT_EQ(rig.byes(2), std::vector<std::string>{"lobby released"});
  EXPECT_EQ(rig.bird_ids(), std::vector<int>{100});
  EXPECT_TRUE(rig.server->roster().empty());
  EXPECT_EQ(rig.server->director->state, MatchDirector::State::WARMUP);
  rig.disconnect(1);
  rig.tick();  // the late departure only prints its line again
  EXPECT_EQ(rig.bird_ids(), std::vector<int>{100});
}

TEST(GameServer, MatchReportNamesBotsAndPlayers) {
  ServerRig rig;
  rig.server->bot_count = 1;
  rig.server->config->end_on_timer_minutes = 1.0 / 60.0;  // one second of play
  rig.server->config->match_countdown_s = 0.1;
  rig.start(false);
  rig.join(1, "sam");
  nlohmann::ordered_json report;
  rig.server->match_ended.connect([&](const nlohmann::ordered_json& r) { report = r; });
  for (int i = 0; i < 200 && report.is_null(); ++i) rig.tick();
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["match"], 1);
  EXPECT_EQ(report["ended_at"].get<std::string>().size(), 19u);
  EXPECT_TRUE(report["config"].is_object());
  ASSERT_EQ(report["players"].size(), 2u);
  for (const auto& row : report["players"]) {
    EXPECT_EQ(row["user_id"], "");
    const bool bot = row["bot"].get<bool>();
    EXPECT_EQ(row["name"], bot ? "bot 1" : "sam");
    EXPECT_TRUE(row["stats"].is_object());
  }
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST(GameServer, GarbageFromPeersIsIgnored) {
  ServerRig rig;
  rig.server->match_enabled = false;
  rig.start(false);
  rig.join(1);
  rig.connect(2);
  const Bytes junk[] = {
      {},
      {0},
      {NetProtocol::HELLO},
      {NetProtocol::INPUT, 0xff},
      {NetProtocol::SNAPSHOT, 1, 2, 3},
      {NetProtocol::WELCOME},
      {200, 1, 2},
      Bytes(70000, NetProtocol::INPUT),
      NetProtocol::encode_input(std::numeric_limits<uint32_t>::max(), std::vector<BirdInputFrame>(255), -5),
  };
  for (const Bytes& b : junk) {
    rig.send(1, b, Channel::INPUT);
    rig.send(2, b, Channel::INPUT);  // no bird: INPUTs are not heard
    rig.tick();
  }
  EXPECT_LE(rig.server->input_queue(1)->queued(), static_cast<size_t>(InputQueue::MAX_TARGET));
  EXPECT_EQ(rig.server->bird(2), nullptr);
  EXPECT_NE(rig.server->bird(1), nullptr);
  // Peer 2's empty HELLO still decodes (version 0) and is refused properly.
  EXPECT_EQ(rig.byes(2).size(), 1u);
}

}  // namespace
}  // namespace flink
