/*
 * Turns each protocol message into a datagram and back. Encoders quantise their values and append
 * them to a Writer; decoders take the same fields in the same order from a Reader. Nothing on the
 * wire names or tags a field, so each write and its matching read must change together, as must
 * the sizes the encoders reserve. Decoders skip the type byte unchecked, so the caller picks the
 * right one with peek_type first. The last functions reduce the perch layout to a sorted text and
 * a 53-bit hash that two sides can compare.
 */
#include "net/net_protocol.h"

#include "engine/node3d.h"
#include "engine/scene_tree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace flink {

namespace {

using ordered_json = nlohmann::ordered_json;

// Rounds half away from zero and clamps into [lo, hi]; NaN becomes 0 (then clamped).
int64_t quantize(double v, double lo, double hi) {
  // NaN has to go first: it compares false with both bounds and would reach the integer cast,
  // which is undefined for it. Clamping while still a double keeps that cast in range for
  // infinities too.
  if (std::isnan(v)) v = 0.0;
  v = std::round(v);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<int64_t>(v);
}

// Growing output buffer. Numbers are split by shifts, lowest byte first, so the result does not
// depend on the byte order of the machine. The reserve size only saves reallocations; a wrong one
// does not change the output.
class Writer {
 public:
  explicit Writer(size_t reserve = 0) { _out.reserve(reserve); }
  void u8(uint8_t v) { _out.push_back(v); }
  void i8(int8_t v) { _out.push_back(static_cast<uint8_t>(v)); }
  void u16(uint16_t v) {
    _out.push_back(static_cast<uint8_t>(v));
    _out.push_back(static_cast<uint8_t>(v >> 8));
  }
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) _out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Narrows to 32 bits and sends the bit pattern, with no quantising step, so a NaN or an infinity
  // travels as it is.
  void f32(double v) { u32(std::bit_cast<uint32_t>(static_cast<float>(v))); }
  void text(std::string_view s) {
    // The length counts bytes, not characters, and costs 4 bytes even for an empty text.
    u32(static_cast<uint32_t>(s.size()));
    _out.insert(_out.end(), s.begin(), s.end());
  }
  // Moves the buffer out, so this must be the last call on a Writer.
  Bytes take() { return std::move(_out); }

 private:
  Bytes _out;
};

// Never reads past the end: a short read yields 0 (or the empty text) and consumes the rest.
class Reader {
 public:
  // Keeps only a view: the datagram must outlive the Reader.
  explicit Reader(std::span<const uint8_t> data) : _data(data) {}
  // _pos never passes the end of the data, so this subtraction cannot wrap.
  size_t remaining() const { return _data.size() - _pos; }

  uint8_t u8() { return static_cast<uint8_t>(_le(1)); }
  // The signed reads reinterpret the same bits: byte 0x81 becomes -127.
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() { return static_cast<uint16_t>(_le(2)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() { return static_cast<uint32_t>(_le(4)); }
  double f32() { return static_cast<double>(std::bit_cast<float>(u32())); }
  std::string text() {
    uint32_t n = u32();
    // The claimed length is compared with what is left before anything is allocated, so a length
    // of 4294967295 in a short datagram costs nothing. Adding it to _pos instead could wrap where
    // size_t has 32 bits.
    if (n > remaining()) {
      _pos = _data.size();
      return {};
    }
    std::string s(reinterpret_cast<const char*>(_data.data() + _pos), n);
    _pos += n;
    return s;
  }

 private:
  uint64_t _le(size_t n) {
    // Dropping the leftover bytes makes later reads give 0 too. With two bytes left, a u32 read
    // returns 0, and a u8 read after it also returns 0 instead of a stray byte.
    if (remaining() < n) {
      _pos = _data.size();
      return 0;
    }
    uint64_t v = 0;
    // Bytes 0x10 0x27 give 0x2710, that is 10000. Each byte is widened before the shift, since it
    // would otherwise be shifted as an int and could reach the sign bit.
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(_data[_pos + i]) << (8 * i);
    _pos += n;
    return v;
  }

  std::span<const uint8_t> _data;
  size_t _pos = 0;
};

std::string dump_json(const ordered_json& j) {
  // Replacing bad UTF-8 keeps dump() from throwing on a text that came from anywhere.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// With exceptions off, bad text gives a discarded value that is neither object nor array, so the
// callers' kind checks also catch syntax errors.
ordered_json parse_json(const std::string& text) {
  return ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The symmetric range lets 0 and both ends survive exactly: 0.5 becomes 63.5, rounds to 64 and is
// read back as about 0.504.
int8_t stick_code(double v) { return static_cast<int8_t>(quantize(clampd(v, -1.0, 1.0) * 127.0, -127, 127)); }
uint8_t fraction_code(double v) { return static_cast<uint8_t>(quantize(v * 255.0, 0, 255)); }
// Holds 0 to 25.5 seconds: 3.14 is sent as 31 and read as 3.1, 40 is cut to 255, and a negative
// time becomes 0.
uint8_t tenths_code(double v) { return static_cast<uint8_t>(quantize(v * 10.0, 0, 255)); }
int16_t quat_code(double v) {
  return static_cast<int16_t>(quantize(clampd(v, -1.0, 1.0) * NetProtocol::QUAT_SCALE, -32768, 32767));
}
// Hundredths per unit, so each component is limited to -327.68..327.67; 12.34 is sent as 1234.
int16_t vel_code(double v) { return static_cast<int16_t>(quantize(v * NetProtocol::VEL_SCALE, -32768, 32767)); }
double angle_value(int16_t code) { return code / NetProtocol::ANGLE_SCALE; }

// Takes 9 bytes, or 21 with a perch point. BIT_PERCH_POINT is the only sign that the three floats
// follow, so one test, has_point, decides both the bit and the floats; if they disagreed, every
// later frame would be read from the wrong offset.
void write_frame(Writer& w, const BirdInputFrame& f) {
  w.i8(stick_code(f.left.x));
  w.i8(stick_code(f.left.y));
  w.i8(stick_code(f.right.x));
  w.i8(stick_code(f.right.y));
  const bool has_point = is_set(f.perch_point);
  uint8_t bits = 0;
  if (f.grab_left) bits |= NetProtocol::BIT_GRAB_L;
  if (f.grab_right) bits |= NetProtocol::BIT_GRAB_R;
  if (f.attack) bits |= NetProtocol::BIT_ATTACK;
  if (f.mode_held) bits |= NetProtocol::BIT_MODE;
  if (f.chirp_held) bits |= NetProtocol::BIT_CHIRP;
  if (has_point) bits |= NetProtocol::BIT_PERCH_POINT;
  w.u8(bits);
  w.i16(NetProtocol::_angle_i16(f.head_yaw));
  w.i16(NetProtocol::_angle_i16(f.head_pitch));
  if (has_point) {
    w.f32(f.perch_point.x);
    w.f32(f.perch_point.y);
    w.f32(f.perch_point.z);
  }
}

BirdInputFrame read_frame(Reader& r) {
  BirdInputFrame f;
  f.left.x = r.i8() / 127.0;
  f.left.y = r.i8() / 127.0;
  f.right.x = r.i8() / 127.0;
  f.right.y = r.i8() / 127.0;
  f.clamp_sticks();  // the lowest code, -128, becomes -1
  const uint8_t bits = r.u8();
  f.grab_left = bits & NetProtocol::BIT_GRAB_L;
  f.grab_right = bits & NetProtocol::BIT_GRAB_R;
  f.attack = bits & NetProtocol::BIT_ATTACK;
  f.mode_held = bits & NetProtocol::BIT_MODE;
  f.chirp_held = bits & NetProtocol::BIT_CHIRP;
  f.head_yaw = angle_value(r.i16());
  f.head_pitch = angle_value(r.i16());
  // Without the bit nothing is consumed and perch_point keeps its default; the next frame starts
  // right after the head pitch.
  if (bits & NetProtocol::BIT_PERCH_POINT) {
    f.perch_point.x = r.f32();
    f.perch_point.y = r.f32();
    f.perch_point.z = r.f32();
  }
  return f;
}

// Packs the booleans that read_state unpacks. The flags from F_LANDING (256) up do not fit in one
// byte, hence the 16-bit field.
uint16_t state_flags(const SnapshotState& s) {
  uint16_t f = 0;
  if (s.perched) f |= NetProtocol::F_PERCHED;
  if (s.drinking) f |= NetProtocol::F_DRINKING;
  if (s.acro) f |= NetProtocol::F_ACRO;
  if (s.ko) f |= NetProtocol::F_KO;
  if (s.attacking) f |= NetProtocol::F_ATTACKING;
  if (s.retreating) f |= NetProtocol::F_RETREATING;
  if (s.chirping) f |= NetProtocol::F_CHIRPING;
  if (s.latched) f |= NetProtocol::F_LATCHED;
  if (s.landing) f |= NetProtocol::F_LANDING;
  if (s.exiting) f |= NetProtocol::F_EXITING;
  if (s.grabbing) f |= NetProtocol::F_GRABBING;
  if (s.grabbed) f |= NetProtocol::F_GRABBED;
  return f;
}

// Writes 39 bytes: id 1, position 12, quaternion 8, velocity 6, flags 2, fractions 2, timers 3,
// grab target 1, head angles 4. A change here must be matched in read_state and BIRD_RECORD_BYTES.
void write_state(Writer& w, const SnapshotState& s) {
  w.u8(static_cast<uint8_t>(s.id));
  w.f32(s.pos.x);
  w.f32(s.pos.y);
  w.f32(s.pos.z);
  w.i16(quat_code(s.quat.x));
  w.i16(quat_code(s.quat.y));
  w.i16(quat_code(s.quat.z));
  w.i16(quat_code(s.quat.w));
  w.i16(vel_code(s.vel.x));
  w.i16(vel_code(s.vel.y));
  w.i16(vel_code(s.vel.z));
  w.u16(state_flags(s));
  w.u8(fraction_code(s.energy01));
  w.u8(fraction_code(s.aura01));
  w.u8(tenths_code(s.ko_left));
  w.u8(tenths_code(s.bathe_left));
  w.u8(tenths_code(s.grab_left));
  w.u8(static_cast<uint8_t>(s.grab_target));
  w.i16(NetProtocol::_angle_i16(s.head_yaw));
  w.i16(NetProtocol::_angle_i16(s.head_pitch));
}

SnapshotState read_state(Reader& r) {
  SnapshotState s;
  s.id = r.u8();
  s.pos.x = r.f32();
  s.pos.y = r.f32();
  s.pos.z = r.f32();
  // Separate statements fix the order of the reads, which operands of a single expression would
  // not. Rounding leaves the codes slightly off unit length, so the result is divided by its
  // length below.
  const double qx = r.i16() / NetProtocol::QUAT_SCALE;
  const double qy = r.i16() / NetProtocol::QUAT_SCALE;
  const double qz = r.i16() / NetProtocol::QUAT_SCALE;
  const double qw = r.i16() / NetProtocol::QUAT_SCALE;
  const double len = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  // All four codes zero cannot be normalised; the identity is the only sound reading.
  if (len > 0.0) {
    s.quat.x = qx / len;
    s.quat.y = qy / len;
    s.quat.z = qz / len;
    s.quat.w = qw / len;
  }
  s.vel.x = r.i16() / NetProtocol::VEL_SCALE;
  s.vel.y = r.i16() / NetProtocol::VEL_SCALE;
  s.vel.z = r.i16() / NetProtocol::VEL_SCALE;
  const uint16_t f = r.u16();
  s.perched = f & NetProtocol::F_PERCHED;
  s.drinking = f & NetProtocol::F_DRINKING;
  s.acro = f & NetProtocol::F_ACRO;
  s.ko = f & NetProtocol::F_KO;
  s.attacking = f & NetProtocol::F_ATTACKING;
  s.retreating = f & NetProtocol::F_RETREATING;
  s.chirping = f & NetProtocol::F_CHIRPING;
  s.latched = f & NetProtocol::F_LATCHED;
  s.landing = f & NetProtocol::F_LANDING;
  s.exiting = f & NetProtocol::F_EXITING;
  s.grabbing = f & NetProtocol::F_GRABBING;
  s.grabbed = f & NetProtocol::F_GRABBED;
  s.energy01 = r.u8() / 255.0;
  s.aura01 = r.u8() / 255.0;
  s.ko_left = r.u8() / 10.0;
  s.bathe_left = r.u8() / 10.0;
  s.grab_left = r.u8() / 10.0;
  s.grab_target = r.u8();
  s.head_yaw = angle_value(r.i16());
  s.head_pitch = angle_value(r.i16());
  return s;
}

}  // namespace

// Wrapping comes before scaling, because the clamp alone would cut large angles at 3.2767. An
// angle of 3.5 wraps to about -2.78319 and is sent as -27832, which is the same direction.
int16_t NetProtocol::_angle_i16(double radians) {
  // wrap_angle maps pi itself to -pi, so the codes stay within -31416..31416.
  return static_cast<int16_t>(quantize(wrap_angle(radians) * ANGLE_SCALE, -32768, 32767));
}

uint8_t NetProtocol::peek_type(std::span<const uint8_t> data) { return data.empty() ? 0 : data[0]; }

Bytes NetProtocol::encode_hello(std::string_view player_name, std::string_view match_token) {
  // Two single bytes plus two 4-byte text lengths make the 10.
  Writer w(10 + player_name.size() + match_token.size());
  w.u8(HELLO);
  w.u8(VERSION);
  w.text(player_name);
  w.text(match_token);
  return w.take();
}

HelloMessage NetProtocol::decode_hello(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  HelloMessage m;
  // The version is only reported, not compared; accepting or refusing it is up to the caller.
  m.version = r.u8();
  m.name = r.text();
  if (r.remaining() > 0) m.token = r.text();
  return m;
}

Bytes NetProtocol::encode_welcome(int bird_id, uint32_t tick, const ordered_json& config, uint64_t world_hash) {
  ordered_json body = config.is_object() ? config : ordered_json::object();
  // Stored as a JSON integer. Values from text_hash stay below 2^53, so a reader that keeps
  // numbers as doubles still gets them exactly.
  body["world_hash"] = world_hash;
  const std::string text = dump_json(body);
  Writer w(11 + text.size());
  w.u8(WELCOME);
  w.u8(VERSION);
  w.u8(static_cast<uint8_t>(bird_id));
  w.u32(tick);
  w.text(text);
  return w.take();
}

WelcomeMessage NetProtocol::decode_welcome(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  WelcomeMessage m;
  m.version = r.u8();
  m.bird_id = r.u8();
  m.tick = r.u32();
  ordered_json config = parse_json(r.text());
  // Anything but an object is dropped and the default empty object stays.
  if (config.is_object()) m.config = std::move(config);
  return m;
}

Bytes NetProtocol::encode_input(uint32_t newest_tick, std::span<const BirdInputFrame> frames, int64_t render_tick) {
  // Cutting from the front keeps the tick rule. Of 300 frames ending at tick 1000, those for ticks
  // 746 to 1000 remain, and the first one sent still works out as 1000 - 255 + 1 = 746.
  if (frames.size() > MAX_COUNT) frames = frames.last(MAX_COUNT);
  Writer w(10 + frames.size() * FRAME_PERCH_BYTES);
  w.u8(INPUT);
  w.u32(newest_tick);
  // Clamped as a signed 64-bit value before the cast, which would turn -1 into 4294967295.
  w.u32(static_cast<uint32_t>(std::clamp<int64_t>(render_tick, 0, std::numeric_limits<uint32_t>::max())));
  w.u8(static_cast<uint8_t>(frames.size()));
  for (const BirdInputFrame& f : frames) write_frame(w, f);
  return w.take();
}

InputMessage NetProtocol::decode_input(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  InputMessage m;
  m.newest_tick = r.u32();
  m.render_tick = r.u32();
  // One byte bounds the loop and the reservation to 255. The list always gets this many entries:
  // frames missing from a short datagram are added with zeroed inputs.
  const int n = r.u8();
  m.frames.reserve(n);
  for (int i = 0; i < n; ++i) m.frames.push_back(read_frame(r));
  return m;
}

Bytes NetProtocol::encode_snapshot(uint32_t tick, uint32_t ack_input_tick, std::span<const SnapshotState> states) {
  if (states.size() > MAX_COUNT) states = states.first(MAX_COUNT);
  Writer w(SNAPSHOT_HEADER_BYTES + states.size() * BIRD_RECORD_BYTES);
  w.u8(SNAPSHOT);
  w.u32(tick);
  w.u32(ack_input_tick);
  w.u8(static_cast<uint8_t>(states.size()));
  for (const SnapshotState& s : states) write_state(w, s);
  return w.take();
}

// The tick lies at bytes 1..4 and the acknowledgement at 5..8, between the type and the count,
// both lowest byte first as in Writer::u32. Only the size is checked, not the type, so pass
// nothing but encoded snapshots. The offsets must follow encode_snapshot.
void NetProtocol::patch_snapshot_header(Bytes& snapshot, uint32_t tick, uint32_t ack_input_tick) {
  if (snapshot.size() < SNAPSHOT_HEADER_BYTES) return;
  for (int i = 0; i < 4; ++i) {
    snapshot[1 + i] = static_cast<uint8_t>(tick >> (8 * i));
    snapshot[5 + i] = static_cast<uint8_t>(ack_input_tick >> (8 * i));
  }
}

SnapshotMessage NetProtocol::decode_snapshot(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  SnapshotMessage m;
  m.tick = r.u32();
  m.ack_input_tick = r.u32();
  // As in decode_input, the count decides the size of the list: a cut datagram yields trailing
  // states with id 0, zero position and identity rotation.
  const int n = r.u8();
  m.states.reserve(n);
  for (int i = 0; i < n; ++i) m.states.push_back(read_state(r));
  return m;
}

Bytes NetProtocol::encode_bugs(std::span<const BugRecord> bugs) {
  if (bugs.size() > MAX_COUNT) bugs = bugs.first(MAX_COUNT);
  // The type and the count make the 2; each record is an id byte and three floats.
  Writer w(2 + bugs.size() * BUG_RECORD_BYTES);
  w.u8(BUG_STATE);
  w.u8(static_cast<uint8_t>(bugs.size()));
  for (const BugRecord& b : bugs) {
    w.u8(static_cast<uint8_t>(b.id));
    w.f32(b.pos.x);
    w.f32(b.pos.y);
    w.f32(b.pos.z);
  }
  return w.take();
}

std::vector<BugRecord> NetProtocol::decode_bugs(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  const int n = r.u8();
  std::vector<BugRecord> bugs;
  bugs.reserve(n);
  for (int i = 0; i < n; ++i) {
    BugRecord b;
    b.id = r.u8();
    b.pos.x = r.f32();
    b.pos.y = r.f32();
    b.pos.z = r.f32();
    bugs.push_back(b);
  }
  return bugs;
}

Bytes NetProtocol::encode_bye(std::string_view reason) {
  Writer w(5 + reason.size());
  w.u8(BYE);
  w.text(reason);
  return w.take();
}

std::string NetProtocol::decode_bye(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  return r.text();
}

Bytes NetProtocol::encode_match(int state, double time_left, const ordered_json& results) {
  // Without results the flag byte is 0 and no text follows, not even a length.
  const bool with_results = results.is_array() && !results.empty();
  const std::string text = with_results ? dump_json(results) : std::string();
  Writer w(11 + text.size());
  w.u8(MATCH);
  w.u8(static_cast<uint8_t>(state));
  w.f32(time_left);
  w.u8(with_results ? 1 : 0);
  if (with_results) w.text(text);
  return w.take();
}

MatchMessage NetProtocol::decode_match(std::span<const uint8_t> data) {
  Reader r(data);
  r.u8();
  MatchMessage m;
  m.state = r.u8();
  m.time_left = r.f32();
  // Only a flag of exactly 1 makes the reader look for the text.
  if (r.u8() == 1) {
    ordered_json results = parse_json(r.text());
    if (results.is_array()) m.results = std::move(results);
  }
  return m;
}

// Builds one key per perch, so (1.234, 0, -2.5) becomes "123,0,-250". Going through an integer
// also turns a rounded -0.0 into plain "0". Sorting the keys removes any dependence on input
// order; the order is by text, so "10,0,0" comes before "2,0,0". Duplicates are kept, so two
// perches on one spot differ from a single one.
std::string NetProtocol::world_perch_text(std::span<const Vec3> perch_positions) {
  constexpr double LIMIT = 9.0e15;  // keeps a wild coordinate inside a long long
  std::vector<std::string> keys;
  keys.reserve(perch_positions.size());
  for (const Vec3& p : perch_positions) {
    // LIMIT allows 16 digits and a sign, so three numbers, two commas and the terminator need at
    // most 54 characters.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld,%lld,%lld", static_cast<long long>(quantize(p.x * 100.0, -LIMIT, LIMIT)),
                  static_cast<long long>(quantize(p.y * 100.0, -LIMIT, LIMIT)),
                  static_cast<long long>(quantize(p.z * 100.0, -LIMIT, LIMIT)));
    keys.emplace_back(buf);
  }
  // std::string compares as unsigned bytes, which is plain character-code order.
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) joined += ',';
    joined += keys[i];
  }
  return joined;
}

uint64_t NetProtocol::world_perch_hash(std::span<const Vec3> perch_positions) {
  return text_hash(world_perch_text(perch_positions));
}

// Tagged nodes that are not Node3D fail the cast and are skipped. The order in which the group
// lists its nodes does not matter, as the keys get sorted.
uint64_t NetProtocol::world_perch_hash(SceneTree& tree) {
  std::vector<Vec3> positions;
  for (Node* n : tree.get_nodes_in_group("perch"))
    if (const auto* marker = dynamic_cast<const Node3D*>(n)) positions.push_back(marker->global_position());
  return world_perch_hash(positions);
}

uint64_t NetProtocol::text_hash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Reading as unsigned char matters: where char is signed, bytes above 127 would be sign-extended
  // and change the hash from one platform to another.
  for (unsigned char c : text) {
    h ^= c;
    // Unsigned overflow wraps modulo 2^64, which the algorithm relies on.
    h *= 0x100000001b3ull;
  }
  constexpr uint64_t MASK53 = (uint64_t{1} << 53) - 1;
  // Mixes the top 11 bits into the low 53 instead of discarding them.
  const uint64_t folded = (h >> 53) ^ (h & MASK53);
  return folded == 0 ? 1 : folded;
}

}  // namespace flink
