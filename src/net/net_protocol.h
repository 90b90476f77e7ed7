// The datagram format spoken between the match server and its clients, protocol version 11.
//
// One message is one datagram: the first byte names its type and the datagram boundary ends it.
// Every number is little-endian; "rounded" means to the nearest whole number, halves away from
// zero. Decoders never read past the end of a datagram: a missing number reads as 0, a missing
// text (or one whose length runs past the end) reads as empty, and JSON of the wrong kind
// reads as an empty object or array. Where a value is quantised to a whole-number code, NaN
// encodes as 0 and an infinity clamps like any value out of range (an infinite angle wraps to
// NaN and so encodes as 0).
#pragma once

#include "core/math.h"
#include "core/version.h"
#include "sim/bird_input_frame.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flink {

class SceneTree;

using Bytes = std::vector<uint8_t>;

// The per-bird record of a snapshot (39 bytes on the wire).
struct SnapshotState {
  int id = 0;  // written as its low byte
  Vec3 pos{0.0};
  Quat quat{1.0, 0.0, 0.0, 0.0};  // unit length after decoding
  Vec3 vel{0.0};
  bool perched = false;
  bool drinking = false;
  bool acro = false;
  bool ko = false;
  bool attacking = false;
  bool retreating = false;
  bool chirping = false;
  bool latched = false;
  bool landing = false;
  bool exiting = false;
  bool grabbing = false;
  bool grabbed = false;
  double energy01 = 0.0;    // 0..1 in steps of 1/255
  double aura01 = 0.0;      // 0..1 in steps of 1/255
  double ko_left = 0.0;     // seconds, 0..25.5 in tenths
  double bathe_left = 0.0;  // seconds, 0..25.5 in tenths
  double grab_left = 0.0;   // seconds, 0..25.5 in tenths
  int grab_target = 255;    // NO_GRAB, or the id of the held bird (low byte)
  double head_yaw = 0.0;    // radians, relative to the body
  double head_pitch = 0.0;
};

struct BugRecord {
  int id = 0;  // written as its low byte
  Vec3 pos{0.0};
};

struct HelloMessage {
  int version = 0;
  std::string name;
  std::string token;  // empty when the sender gave none
};

struct WelcomeMessage {
  int version = 0;
  int bird_id = 0;
  uint32_t tick = 0;
  nlohmann::ordered_json config = nlohmann::ordered_json::object();  // always an object
};

struct InputMessage {
  uint32_t newest_tick = 0;
  uint32_t render_tick = 0;
  std::vector<BirdInputFrame> frames;  // oldest first; edge fields clear
};

struct SnapshotMessage {
  uint32_t tick = 0;
  uint32_t ack_input_tick = 0;
  std::vector<SnapshotState> states;
};

struct MatchMessage {
  int state = 0;
  double time_left = 0.0;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();  // always an array
};

class NetProtocol {
 public:
  NetProtocol() = delete;

  static constexpr int VERSION = WIRE_PROTOCOL;
  // The BYE reason of a server leaving service: not a refusal of this player, so a client
  // may dial again (a restarted server), and a yard's player goes back to the lobby.
  static constexpr const char* BYE_SHUTTING_DOWN = "server shutting down";
  // The BYE reason of a player whose account joined again from another client.
  static constexpr const char* BYE_SIGNED_IN_ELSEWHERE = "signed in from another client";
  static constexpr int NO_GRAB = 255;
  static constexpr int MATCH_SANDBOX = 255;
  static constexpr double ANGLE_SCALE = 10000.0;
  static constexpr double QUAT_SCALE = 32767.0;
  static constexpr double VEL_SCALE = 100.0;

  // Message types: the first byte of every datagram (0 is no type).
  static constexpr uint8_t HELLO = 1;
  static constexpr uint8_t WELCOME = 2;
  static constexpr uint8_t INPUT = 3;
  static constexpr uint8_t SNAPSHOT = 4;
  static constexpr uint8_t BYE = 5;
  static constexpr uint8_t BUG_STATE = 6;
  static constexpr uint8_t MATCH = 7;

  // Button bits of an input frame.
  static constexpr uint8_t BIT_GRAB_L = 1;
  static constexpr uint8_t BIT_GRAB_R = 2;
  static constexpr uint8_t BIT_ATTACK = 4;
  static constexpr uint8_t BIT_MODE = 8;
  static constexpr uint8_t BIT_CHIRP = 16;
  static constexpr uint8_t BIT_PERCH_POINT = 32;

  // Flag bits of a bird record.
  static constexpr uint16_t F_PERCHED = 1;
  static constexpr uint16_t F_DRINKING = 2;
  static constexpr uint16_t F_ACRO = 4;
  static constexpr uint16_t F_KO = 8;
  static constexpr uint16_t F_ATTACKING = 16;
  static constexpr uint16_t F_RETREATING = 32;
  static constexpr uint16_t F_CHIRPING = 64;
  static constexpr uint16_t F_LATCHED = 128;
  static constexpr uint16_t F_LANDING = 256;
  static constexpr uint16_t F_EXITING = 512;
  static constexpr uint16_t F_GRABBING = 1024;
  static constexpr uint16_t F_GRABBED = 2048;

  static constexpr size_t BIRD_RECORD_BYTES = 39;
  static constexpr size_t SNAPSHOT_HEADER_BYTES = 10;
  static constexpr size_t FRAME_BYTES = 9;
  static constexpr size_t FRAME_PERCH_BYTES = 21;
  static constexpr size_t BUG_RECORD_BYTES = 13;
  // Counts are one byte; longer lists are cut (see each encoder).
  static constexpr size_t MAX_COUNT = 255;

  // First byte of a datagram, 0 for an empty one.
  static uint8_t peek_type(std::span<const uint8_t> data);

  static Bytes encode_hello(std::string_view player_name, std::string_view match_token = "");
  static HelloMessage decode_hello(std::span<const uint8_t> data);

  // `config` is the match configuration object; "world_hash" is added to (or replaces the key
  // in) a copy of it. A `config` that is not an object is sent as {"world_hash": ...}.
  static Bytes encode_welcome(int bird_id, uint32_t tick, const nlohmann::ordered_json& config,
                              uint64_t world_hash = 0);
  static WelcomeMessage decode_welcome(std::span<const uint8_t> data);

  // Frame i of N belongs to client tick newest_tick - N + 1 + i. More than 255 frames: only
  // the newest 255 are sent, which keeps that tick rule true. A negative render tick is sent
  // as 0, one beyond 32 bits as the largest u32.
  static Bytes encode_input(uint32_t newest_tick, std::span<const BirdInputFrame> frames,
                            int64_t render_tick = 0);
  static InputMessage decode_input(std::span<const uint8_t> data);

  // More than 255 states: the first 255 are sent.
  static Bytes encode_snapshot(uint32_t tick, uint32_t ack_input_tick,
                               std::span<const SnapshotState> states);
  // Rewrites the tick and acknowledgement of an encoded snapshot in place, so the records can
  // be encoded once and sent to every recipient with its own header. Too short: unchanged.
  static void patch_snapshot_header(Bytes& snapshot, uint32_t tick, uint32_t ack_input_tick);
  static SnapshotMessage decode_snapshot(std::span<const uint8_t> data);

  // More than 255 bugs: the first 255 are sent.
  static Bytes encode_bugs(std::span<const BugRecord> bugs);
  static std::vector<BugRecord> decode_bugs(std::span<const uint8_t> data);

  static Bytes encode_bye(std::string_view reason);
  static std::string decode_bye(std::span<const uint8_t> data);

  // `state`: 0 WARMUP, 1 COUNTDOWN, 2 LIVE, 3 ENDED or MATCH_SANDBOX. The results are written
  // only when `results` is a non-empty array.
  static Bytes encode_match(int state, double time_left, const nlohmann::ordered_json& results);
  static MatchMessage decode_match(std::span<const uint8_t> data);

  // Fingerprint of the perch layout: the world positions of every marker tagged "perch", in
  // any order. Each becomes "x,y,z" in whole centimetres (rounded), the keys are sorted by
  // byte value and joined with ",", and the joined text goes through text_hash.
  static uint64_t world_perch_hash(std::span<const Vec3> perch_positions);
  // The same over the world positions of the 3D nodes tagged "perch" in `tree`.
  static uint64_t world_perch_hash(SceneTree& tree);
  // The joined text that world_perch_hash hashes.
  static std::string world_perch_text(std::span<const Vec3> perch_positions);

  // The protocol's text hash, fixed for every build and machine: 64-bit FNV-1a over the
  // bytes (offset basis 0xcbf29ce484222325, prime 0x100000001b3), folded to 53 bits as
  // (h >> 53) ^ (h & (2^53 - 1)), with a result of 0 replaced by 1. The value is therefore
  // within 1..2^53 - 1: it survives a JSON number exactly and never reads as "no hash".
  static uint64_t text_hash(std::string_view text);

  // Angle code: wrapped into [-pi, pi), times ANGLE_SCALE, rounded, clamped to i16.
  static int16_t _angle_i16(double radians);
};

}  // namespace flink
