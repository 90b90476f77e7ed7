/*
 * Pins the wire format of NetProtocol byte for byte and checks how its decoders treat short,
 * malformed and out-of-range input. A typical test encodes a message, reads single fields at fixed
 * offsets with the little-endian helpers, then decodes the same bytes and compares what survived
 * quantising. Others build or alter datagrams by hand to reach states the encoders do not produce.
 * The last tests cover the perch text and its hash, the number a welcome message carries inside
 * its config. The tests share no state, so an offset or size that changes in the protocol has to
 * be changed in each test that spells it out.
 */
#include "net/net_protocol.h"

#include "engine/node3d.h"
#include "engine/scene_tree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace flink {
namespace {

using ordered_json = nlohmann::ordered_json;
using P = NetProtocol;

// The top byte is widened to unsigned before the shift because a byte promotes to signed int,
// where a value of 128 or more shifted by 24 would not fit. There is no bounds check, so callers
// assert the message size first.
uint32_t u32_at(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
// The cast back to 16 bits restores the sign: bytes 0xA4 0xC2 combine to 49828 and come out as
// -15708.
int16_t i16_at(const Bytes& b, size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); }
float f32_at(const Bytes& b, size_t at) {
  float f;
  // Copying the bytes also avoids reading a float through a pointer that may be misaligned, since
  // records start at odd offsets.
  std::memcpy(&f, &b[at], 4);  // the test machine is little-endian, like the wire
  return f;
}

TEST(NetProtocol, HelloBytesAndTokenRules) {
  const Bytes msg = P::encode_hello("ab", "t");
  // Type 1 and version 11 come first, then two strings, each with a four-byte little-endian length
  // before its characters.
  EXPECT_EQ(msg, (Bytes{1, 11, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 't'}));
  HelloMessage h = P::decode_hello(msg);
  EXPECT_EQ(h.version, 11);
  EXPECT_EQ(h.name, "ab");
  EXPECT_EQ(h.token, "t");

  // Ending after the name and an explicit empty token decode alike.
  const Bytes no_token(msg.begin(), msg.begin() + 8);
  // The token length is still written when the token is empty, giving 2 + 4 + 2 + 4 = 12 bytes,
  // while the cut copy above stops after 8.
  const Bytes empty_token = P::encode_hello("ab");
  EXPECT_EQ(empty_token.size(), 12u);
  for (const Bytes& m : {no_token, empty_token}) {
    h = P::decode_hello(m);
    EXPECT_EQ(h.name, "ab");
    EXPECT_EQ(h.token, "");
  }
}

TEST(NetProtocol, ShortDatagramsReadZeroAndEmpty) {
  // A name length running past the end gives an empty name, and nothing after it is read.
  const Bytes long_name{1, 11, 200, 0, 0, 0, 'a', 'b'};
  HelloMessage h = P::decode_hello(long_name);
  EXPECT_EQ(h.version, 11);
  EXPECT_EQ(h.name, "");
  EXPECT_EQ(h.token, "");

  // A tick cut after two of its four bytes reads as 0.
  const Bytes cut_welcome{2, 11, 7, 0x10, 0x20};
  WelcomeMessage w = P::decode_welcome(cut_welcome);
  EXPECT_EQ(w.bird_id, 7);
  EXPECT_EQ(w.tick, 0u);
  EXPECT_TRUE(w.config.is_object() && w.config.empty());

  // The braces make a one-byte message holding type 5; parentheses would make five zero bytes.
  EXPECT_EQ(P::decode_bye(Bytes{5}), "");
  EXPECT_EQ(P::decode_snapshot(Bytes{}).states.size(), 0u);
  EXPECT_EQ(P::decode_input(Bytes{3, 1}).newest_tick, 0u);

  // Counts are believed; missing records read as zeros (and a zero quaternion as the identity).
  const SnapshotMessage s = P::decode_snapshot(Bytes{4, 1, 0, 0, 0, 0, 0, 0, 0, 2});
  EXPECT_EQ(s.tick, 1u);
  ASSERT_EQ(s.states.size(), 2u);
  EXPECT_EQ(s.states[1].id, 0);
  EXPECT_EQ(s.states[1].quat.w, 1.0);
  EXPECT_EQ(s.states[1].grab_target, 0);
}

TEST(NetProtocol, PeekType) {
  // An empty datagram peeks as 0, a value none of the message types in these tests uses.
  EXPECT_EQ(P::peek_type(Bytes{}), 0);
  EXPECT_EQ(P::peek_type(P::encode_bye("x")), P::BYE);
  EXPECT_EQ(P::peek_type(P::encode_bugs({})), P::BUG_STATE);
}

TEST(NetProtocol, WelcomeCarriesConfigAndWorldHash) {
  ordered_json config = {{"max_players", 8}, {"energy_max", 100.5}, {"name", "yard"}};
  // The hash is 2^53 - 1, the largest value the 53-bit fold can give. It must come back exactly,
  // not rounded through a narrower number.
  const Bytes msg = P::encode_welcome(3, 123456, config, 9007199254740991ull);
  ASSERT_GE(msg.size(), 11u);
  EXPECT_EQ(msg[0], P::WELCOME);
  EXPECT_EQ(msg[1], 11);
  EXPECT_EQ(msg[2], 3);
  EXPECT_EQ(u32_at(msg, 3), 123456u);
  // The JSON length sits at offset 7, after type, version, id and a four-byte tick, so the text
  // starts at 11 and fills the rest of the message.
  EXPECT_EQ(u32_at(msg, 7), msg.size() - 11);

  const WelcomeMessage w = P::decode_welcome(msg);
  EXPECT_EQ(w.version, 11);
  EXPECT_EQ(w.bird_id, 3);
  EXPECT_EQ(w.tick, 123456u);
  EXPECT_EQ(w.config["max_players"], 8);
  EXPECT_EQ(w.config["energy_max"], 100.5);
  EXPECT_EQ(w.config["world_hash"].get<uint64_t>(), 9007199254740991ull);
  EXPECT_EQ(w.config.begin().key(), "max_players");  // field order survives

  // With no hash argument the config still gains a world_hash key, holding 0.
  EXPECT_EQ(P::decode_welcome(P::encode_welcome(1, 0, ordered_json::object())).config["world_hash"], 0);
}

TEST(NetProtocol, WelcomeWithoutObjectDecodesEmptyConfig) {
  // Covers valid JSON of the wrong kind, text that is not JSON, no text at all, and JSON cut off
  // midway. The header is well formed each time, so only the config may fall back, and decoding
  // must not throw.
  for (const std::string text : {"[1,2]", "not json", "", "{\"a\":"}) {
    Bytes msg{2, 11, 1, 0, 0, 0, 0};
    const uint32_t n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) msg.push_back(static_cast<uint8_t>(n >> (8 * i)));
    msg.insert(msg.end(), text.begin(), text.end());
    const WelcomeMessage w = P::decode_welcome(msg);
    EXPECT_TRUE(w.config.is_object() && w.config.empty()) << text;
  }
}

TEST(NetProtocol, AngleCodes) {
  struct Case {
    double radians;
    int16_t code;
    double decoded;
  };
  // Angles are wrapped into the range from -PI up to but not including PI, then stored in steps of
  // 0.0001 radian. 1.5 * PI becomes -PI / 2 and code -15708; 7.0 becomes 7 - 2 * PI = 0.7168 and
  // code 7168. PI itself lands on -PI, so both ends share one code, and NaN is sent as 0.
  const Case cases[] = {
      {1.5 * PI, -15708, -1.5708}, {PI, -31416, -3.1416}, {-PI, -31416, -3.1416},
      {7.0, 7168, 0.7168},         {0.0, 0, 0.0},         {-0.25, -2500, -0.25},
      {NAN, 0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P::_angle_i16(c.radians), c.code) << c.radians;
    BirdInputFrame f;
    f.head_yaw = c.radians;
    f.head_pitch = -c.radians;
    const InputMessage m = P::decode_input(P::encode_input(1, std::span(&f, 1)));
    ASSERT_EQ(m.frames.size(), 1u);
    EXPECT_DOUBLE_EQ(m.frames[0].head_yaw, c.decoded) << c.radians;
  }
}

TEST(NetProtocol, InputFrameBytes) {
  BirdInputFrame f;
  f.left = {-1.0, 0.5};
  f.right = {2.0, -0.004};
  f.attack = true;
  f.chirp_held = true;
  f.head_yaw = 0.25;
  f.head_pitch = -0.5;
  BirdInputFrame g = f;
  g.perch_point = {1.5, -2.0, 3.25};
  g.grab_left = g.grab_right = g.mode_held = true;
  const BirdInputFrame frames[] = {f, g};
  const Bytes msg = P::encode_input(500, frames, 480);
  // The header is type, two four-byte ticks and a count, 10 bytes. A frame takes four stick bytes,
  // one byte of bits and two angles, 9 bytes; a perch point adds three floats, making 21.
  ASSERT_EQ(msg.size(), 10u + 9 + 21);
  EXPECT_EQ(msg[0], P::INPUT);
  EXPECT_EQ(u32_at(msg, 1), 500u);
  EXPECT_EQ(u32_at(msg, 5), 480u);
  EXPECT_EQ(msg[9], 2);
  // Sticks are clamped to -1..1 and scaled by 127, so 2.0 on the right stick is sent as 127, the
  // same as 1.0.
  EXPECT_EQ(static_cast<int8_t>(msg[10]), -127);
  EXPECT_EQ(static_cast<int8_t>(msg[11]), 64);  // 63.5 rounds away from zero
  EXPECT_EQ(static_cast<int8_t>(msg[12]), 127);
  EXPECT_EQ(static_cast<int8_t>(msg[13]), -1);  // -0.508 rounds to -1
  EXPECT_EQ(msg[14], P::BIT_ATTACK | P::BIT_CHIRP);
  EXPECT_EQ(i16_at(msg, 15), 2500);
  EXPECT_EQ(i16_at(msg, 17), -5000);
  // The second frame starts at 10 + 9 = 19 and its bits follow four stick bytes. BIT_PERCH_POINT
  // tells the decoder that 12 more bytes follow the angles; without it the next frame would be
  // read from the wrong place.
  EXPECT_EQ(msg[19 + 4], P::BIT_GRAB_L | P::BIT_GRAB_R | P::BIT_ATTACK | P::BIT_MODE | P::BIT_CHIRP | P::BIT_PERCH_POINT);
  EXPECT_EQ(f32_at(msg, 28), 1.5f);
  EXPECT_EQ(f32_at(msg, 32), -2.0f);
  EXPECT_EQ(f32_at(msg, 36), 3.25f);

  const InputMessage m = P::decode_input(msg);
  EXPECT_EQ(m.newest_tick, 500u);
  EXPECT_EQ(m.render_tick, 480u);
  ASSERT_EQ(m.frames.size(), 2u);
  EXPECT_EQ(m.frames[0].left.x, -1.0);
  // The rounding shows on the way back: 0.5 was sent as 64 and returns as 64 / 127, about 0.504.
  EXPECT_DOUBLE_EQ(m.frames[0].left.y, 64 / 127.0);
  EXPECT_EQ(m.frames[0].right.x, 1.0);
  EXPECT_TRUE(m.frames[0].attack && m.frames[0].chirp_held);
  EXPECT_FALSE(m.frames[0].grab_left || m.frames[0].grab_right || m.frames[0].mode_held);
  EXPECT_FALSE(is_set(m.frames[0].perch_point));
  EXPECT_EQ(m.frames[1].perch_point, Vec3(1.5, -2.0, 3.25));
  EXPECT_TRUE(m.frames[1].grab_left && m.frames[1].grab_right && m.frames[1].mode_held);
  // Only held buttons travel. The second frame was sent with grab_left, attack and mode_held set,
  // yet these fields stay false after decoding, so a receiver cannot take them from the message.
  for (const BirdInputFrame& d : m.frames)
    EXPECT_FALSE(d.grab || d.grab_pressed || d.attack_pressed || d.mode_toggle || d.chirp);
}

TEST(NetProtocol, InputTickRules) {
  std::vector<BirdInputFrame> six(6);
  // Six frames without perch points take 10 + 6 * 9 = 64 bytes.
  EXPECT_EQ(P::encode_input(7, six).size(), 64u);
  // The render tick is clamped into the unsigned 32-bit range instead of wrapping; -6 would
  // otherwise arrive as a tick near four billion.
  EXPECT_EQ(u32_at(P::encode_input(7, six, -6), 5), 0u);
  EXPECT_EQ(u32_at(P::encode_input(7, six, int64_t{1} << 40), 5), 0xFFFFFFFFu);

  // The lowest stick code reads as -1 after the clamp.
  Bytes raw = P::encode_input(7, std::span(six).first(1));
  // 0x80 is -128, which scales to about -1.008. The encoder sends -127 for a full negative stick,
  // so the byte is written by hand to reach the decoder's clamp.
  raw[10] = 0x80;
  EXPECT_EQ(P::decode_input(raw).frames[0].left.x, -1.0);

  // Past 255 frames only the newest are sent, so frame i still belongs to newest - N + 1 + i.
  std::vector<BirdInputFrame> many(300);
  many.back().attack = true;
  // The count is one byte, so 45 of the 300 frames are dropped from the front. The first one sent
  // belongs to tick 1000 - 255 + 1 = 746, and the attack set on the last frame proves that the
  // tail was kept.
  const InputMessage m = P::decode_input(P::encode_input(1000, many));
  ASSERT_EQ(m.frames.size(), 255u);
  EXPECT_TRUE(m.frames.back().attack);
}

TEST(NetProtocol, BirdRecordBytes) {
  SnapshotState s;
  s.id = 101;
  s.pos = {1.0, -2.5, 1000.125};
  s.quat = Quat(0.5, 0.5, -0.5, 0.5);  // w, x, y, z
  s.vel = {400.0, -400.0, 0.125};
  s.perched = s.acro = s.latched = s.grabbed = true;
  s.energy01 = 1.7;
  s.aura01 = 0.5;
  s.ko_left = 30.0;
  s.bathe_left = 2.25;
  s.grab_left = -1.0;
  s.grab_target = 7;
  s.head_yaw = 1.5 * PI;
  s.head_pitch = 0.1;
  const Bytes msg = P::encode_snapshot(900, 850, std::span(&s, 1));
  // One bird record is 39 bytes after the 10-byte header. The offsets below are relative to the
  // record start r.
  ASSERT_EQ(msg.size(), 49u);
  EXPECT_EQ(msg[0], P::SNAPSHOT);
  EXPECT_EQ(u32_at(msg, 1), 900u);
  EXPECT_EQ(u32_at(msg, 5), 850u);
  EXPECT_EQ(msg[9], 1);
  const size_t r = 10;
  EXPECT_EQ(msg[r + 0], 101);
  EXPECT_EQ(f32_at(msg, r + 1), 1.0f);
  EXPECT_EQ(f32_at(msg, r + 5), -2.5f);
  EXPECT_EQ(f32_at(msg, r + 9), 1000.125f);
  EXPECT_EQ(i16_at(msg, r + 13), 16384);  // x: 0.5 * 32767 = 16383.5, away from zero
  EXPECT_EQ(i16_at(msg, r + 15), -16384);
  EXPECT_EQ(i16_at(msg, r + 17), 16384);
  EXPECT_EQ(i16_at(msg, r + 19), 16384);  // w last
  // Velocity goes in steps of 0.01 and saturates: 400.0 would be 40000, so it stops at 32767 and
  // decodes as 327.67. Wrapping would turn a fast bird around.
  EXPECT_EQ(i16_at(msg, r + 21), 32767);
  EXPECT_EQ(i16_at(msg, r + 23), -32768);
  EXPECT_EQ(i16_at(msg, r + 25), 13);  // 12.5 away from zero
  EXPECT_EQ(msg[r + 27] | (msg[r + 28] << 8), P::F_PERCHED | P::F_ACRO | P::F_LATCHED | P::F_GRABBED);
  // The two 01 values are clamped to 0..1 and scaled by 255, so 1.7 is sent as a full 255.
  EXPECT_EQ(msg[r + 29], 255);
  EXPECT_EQ(msg[r + 30], 128);  // 127.5
  // The three left values use steps of 0.1 in one byte. 30.0 would need 300 and stops at 255,
  // decoding as 25.5, while -1.0 is raised to 0.
  EXPECT_EQ(msg[r + 31], 255);
  EXPECT_EQ(msg[r + 32], 23);  // 22.5
  EXPECT_EQ(msg[r + 33], 0);
  EXPECT_EQ(msg[r + 34], 7);
  EXPECT_EQ(i16_at(msg, r + 35), -15708);
  EXPECT_EQ(i16_at(msg, r + 37), 1000);

  const SnapshotMessage m = P::decode_snapshot(msg);
  EXPECT_EQ(m.tick, 900u);
  EXPECT_EQ(m.ack_input_tick, 850u);
  ASSERT_EQ(m.states.size(), 1u);
  const SnapshotState& d = m.states[0];
  EXPECT_EQ(d.id, 101);
  // Exact equality holds because these coordinates fit a 32-bit float without rounding.
  EXPECT_EQ(d.pos, Vec3(1.0, -2.5, 1000.125));
  // Code 16384 alone would give slightly more than 0.5. Normalising four codes of equal size
  // brings each back to 0.5, which is why the tolerance can be this tight.
  EXPECT_NEAR(d.quat.x, 0.5, 1e-12);
  EXPECT_NEAR(d.quat.y, -0.5, 1e-12);
  EXPECT_NEAR(d.quat.w, 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(d.vel.x, 327.67);
  EXPECT_DOUBLE_EQ(d.vel.y, -327.68);
  EXPECT_DOUBLE_EQ(d.vel.z, 0.13);
  EXPECT_TRUE(d.perched && d.acro && d.latched && d.grabbed);
  EXPECT_FALSE(d.drinking || d.ko || d.attacking || d.retreating || d.chirping || d.landing || d.exiting ||
               d.grabbing);
  EXPECT_EQ(d.energy01, 1.0);
  EXPECT_DOUBLE_EQ(d.aura01, 128 / 255.0);
  EXPECT_DOUBLE_EQ(d.ko_left, 25.5);
  EXPECT_DOUBLE_EQ(d.bathe_left, 2.3);
  EXPECT_EQ(d.grab_left, 0.0);
  EXPECT_EQ(d.grab_target, 7);
  EXPECT_DOUBLE_EQ(d.head_yaw, -1.5708);
  EXPECT_DOUBLE_EQ(d.head_pitch, 0.1);
}

TEST(NetProtocol, SnapshotDefaultsAndNormalising) {
  SnapshotState plain;
  plain.energy01 = -0.3;
  const SnapshotState d = P::decode_snapshot(P::encode_snapshot(1, 0, std::span(&plain, 1))).states.at(0);
  // A state that grabs nobody must keep the NO_GRAB value through the one-byte field, since 0 is
  // what a missing record reads as.
  EXPECT_EQ(d.grab_target, P::NO_GRAB);
  EXPECT_EQ(d.energy01, 0.0);
  EXPECT_EQ(d.quat, Quat(1.0, 0.0, 0.0, 0.0));

  // Codes that are not a unit quaternion arrive normalised.
  Bytes msg = P::encode_snapshot(1, 0, std::span(&plain, 1));
  // In wire order x, y, z, w this is 1000 for x and w. The length is 1000 * sqrt(2), so both
  // become sqrt(0.5), about 0.7071, although the raw codes are only about 0.03 of full scale.
  const int16_t codes[4] = {1000, 0, 0, 1000};
  std::memcpy(&msg[10 + 13], codes, sizeof codes);
  const Quat q = P::decode_snapshot(msg).states.at(0).quat;
  EXPECT_NEAR(q.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(glm::length(q), 1.0, 1e-12);
}

TEST(NetProtocol, SnapshotManyBirdsAndHeaderPatch) {
  std::vector<SnapshotState> birds(16);
  for (int i = 0; i < 16; ++i) {
    birds[i].id = i + 1;
    birds[i].pos = {i * 1.5, 2.0, -i * 0.25};
    birds[i].quat = glm::angleAxis(i * 0.3, glm::normalize(Vec3(1, 2, 3)));
  }
  Bytes msg = P::encode_snapshot(10, 5, birds);
  EXPECT_EQ(msg.size(), 10u + 39 * 16);
  // Rewrites the tick and the acknowledged input tick in the encoded bytes; the count and the
  // records behind them must stay untouched, as the loop below checks.
  P::patch_snapshot_header(msg, 77, 66);
  const SnapshotMessage m = P::decode_snapshot(msg);
  EXPECT_EQ(m.tick, 77u);
  EXPECT_EQ(m.ack_input_tick, 66u);
  ASSERT_EQ(m.states.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(m.states[i].id, i + 1);
    EXPECT_EQ(m.states[i].pos, birds[i].pos);
    // A quaternion and its negative are the same rotation, so the absolute dot product is compared
    // and a flipped sign would pass.
    EXPECT_NEAR(std::abs(glm::dot(m.states[i].quat, birds[i].quat)), 1.0, 1e-8);
  }
  // The bird count is one byte too, so 300 states are cut to 255 instead of the count wrapping to
  // 44.
  EXPECT_EQ(P::decode_snapshot(P::encode_snapshot(0, 0, std::vector<SnapshotState>(300))).states.size(), 255u);
}

TEST(NetProtocol, BugsRoundTrip) {
  const std::vector<BugRecord> bugs{{3, {0.5, 1.25, -7.0}}, {200, {-1.0, 0.0, 2.0}}};
  const Bytes msg = P::encode_bugs(bugs);
  // Two header bytes, type and count, then 13 per bug: a one-byte id and three floats.
  EXPECT_EQ(msg.size(), 2u + 2 * 13);
  EXPECT_EQ(msg[2], 3);
  EXPECT_EQ(f32_at(msg, 3), 0.5f);
  const std::vector<BugRecord> d = P::decode_bugs(msg);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].id, 200);
  EXPECT_EQ(d[1].pos, bugs[1].pos);
  EXPECT_EQ(d[0].pos, bugs[0].pos);
}

TEST(NetProtocol, ByeRoundTrip) {
  const Bytes msg = P::encode_bye("yard is full");
  EXPECT_EQ(msg.size(), 1u + 4 + 12);
  EXPECT_EQ(P::decode_bye(msg), "yard is full");
}

TEST(NetProtocol, MatchResultsRules) {
  const Bytes empty = P::encode_match(2, 42.5, ordered_json::array());
  // 42.5 is the float 0x422A0000, stored low byte first. An empty result list is sent as flag 0
  // with no length or text after it.
  EXPECT_EQ(empty, (Bytes{7, 2, 0x00, 0x00, 0x2A, 0x42, 0}));
  MatchMessage m = P::decode_match(empty);
  EXPECT_EQ(m.state, 2);
  EXPECT_EQ(m.time_left, 42.5);
  EXPECT_TRUE(m.results.is_array() && m.results.empty());

  // The explicit array call keeps the outer braces a list; the inner brace pairs that start with a
  // string become object fields.
  const ordered_json rows = ordered_json::array(
      {{{"id", 1}, {"name", "robin"}, {"score", 12.5}, {"stats", {{"bugs", 3}, {"kos_dealt", 1}}}}});
  const Bytes full = P::encode_match(3, 0.0, rows);
  EXPECT_EQ(full[6], 1);
  m = P::decode_match(full);
  EXPECT_EQ(m.state, 3);
  EXPECT_EQ(m.results, rows);
  // Results passed as an empty object must not disturb the state byte, here 255 for the sandbox.
  EXPECT_EQ(P::decode_match(P::encode_match(P::MATCH_SANDBOX, 0.0, ordered_json::object())).state, 255);

  // Results that are not an array, or a flag other than exactly 1, give an empty list.
  Bytes not_array = P::encode_match(3, 0.0, ordered_json::array({1}));
  // Keeps type, state, time and the flag, which is 1 because the list was not empty, and drops the
  // length and text so that an object can be attached in their place.
  not_array.resize(7);
  const std::string obj = "{\"id\":1}";
  for (int i = 0; i < 4; ++i) not_array.push_back(static_cast<uint8_t>(obj.size() >> (8 * i)));
  not_array.insert(not_array.end(), obj.begin(), obj.end());
  EXPECT_TRUE(P::decode_match(not_array).results.empty());
  Bytes flag_two = full;
  flag_two[6] = 2;
  EXPECT_TRUE(P::decode_match(flag_two).results.empty());
}

TEST(NetProtocol, WorldPerchText) {
  struct Case {
    std::vector<Vec3> positions;
    std::string text;
  };
  // Coordinates become whole centimetres, halves rounding away from zero, so 0.125 gives 13.
  // Triples are sorted as text, not as numbers: "100,0,0" comes before "20,0,0", and a minus sign
  // comes before digits. Sorting numerically would change the text and so the hash.
  const Case cases[] = {
      {{}, ""},
      {{{0.125, -0.125, 0.0}}, "13,-13,0"},
      {{{0.2, 0, 0}, {1.0, 0, 0}, {-0.5, 0, 0}}, "-50,0,0,100,0,0,20,0,0"},
      {{{1.004, 2.0, 3.0}, {-0.006, 0, 0}}, "-1,0,0,100,200,300"},
  };
  for (const Case& c : cases) EXPECT_EQ(P::world_perch_text(c.positions), c.text);
}

TEST(NetProtocol, WorldPerchHash) {
  const std::vector<Vec3> a{{1.0, 2.0, 3.0}, {-4.5, 0.3, 12.0}, {7.77, 1.0, -3.0}};
  const std::vector<Vec3> reordered{a[2], a[0], a[1]};
  std::vector<Vec3> nudged = a;
  // -4.5 + 0.004 is -449.6 centimetres and still rounds to -450, while the 0.01 move below gives
  // -449 and must change the hash.
  nudged[1].x += 0.004;  // same centimetre
  std::vector<Vec3> moved = a;
  moved[1].x += 0.01;
  const uint64_t h = P::world_perch_hash(a);
  EXPECT_EQ(P::world_perch_hash(reordered), h);
  EXPECT_EQ(P::world_perch_hash(nudged), h);
  EXPECT_NE(P::world_perch_hash(moved), h);
  EXPECT_EQ(P::world_perch_hash({}), P::text_hash(""));
}

TEST(NetProtocol, WorldPerchHashOfATree) {
  // Markers are read at their world positions, and only those tagged "perch" count.
  SceneTree tree;
  auto* branch = tree.root()->emplace_child<Node3D>("Branch");
  branch->set_position({10.0, 1.0, 0.0});
  auto* seat = branch->emplace_child<Node3D>("Seat");
  seat->set_position({0.5, 0.25, -2.0});
  seat->add_to_group("perch");
  auto* rim = tree.root()->emplace_child<Node3D>("Rim");
  rim->set_position({-1.0, 0.0, 3.0});
  rim->add_to_group("perch");
  rim->add_to_group("fountain");
  auto* feeder = tree.root()->emplace_child<Node3D>("Feeder");
  feeder->add_to_group("feeder");
  // The seat's expected position is its own offset plus that of its parent, 10.0 + 0.5 and 1.0 +
  // 0.25. The rim is in two groups but counts once, and the feeder is left out.
  const std::vector<Vec3> expected{{10.5, 1.25, -2.0}, {-1.0, 0.0, 3.0}};
  EXPECT_EQ(P::world_perch_hash(tree), P::world_perch_hash(expected));
  // The rim comes first although it was added later, because its text starts with a minus sign.
  EXPECT_EQ(P::world_perch_hash(tree), P::text_hash("-100,0,300,1050,125,-200"));

  SceneTree empty;
  EXPECT_EQ(P::world_perch_hash(empty), P::text_hash(""));
}

TEST(NetProtocol, TextHashIsFoldedFnv1a) {
  // 64-bit FNV-1a of "" and "a", folded to 53 bits.
  constexpr uint64_t MASK53 = (uint64_t{1} << 53) - 1;
  for (auto [text, fnv] : {std::pair<std::string, uint64_t>{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}})
    EXPECT_EQ(P::text_hash(text), (fnv >> 53) ^ (fnv & MASK53));
  for (const char* t : {"", "0,0,0", "100,-200,300,1,2,3"}) {
    const uint64_t v = P::text_hash(t);
    // A welcome encoded without a hash carries 0, so a text hash of 0 could not be told apart from
    // it.
    EXPECT_GE(v, 1u);
    EXPECT_LT(v, uint64_t{1} << 53);
  }
}

}  // namespace
}  // namespace flink
