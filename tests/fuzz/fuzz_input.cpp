// INPUT: frames of 9 or 21 bytes behind a one-byte count.
#include "fuzz_check.h"
#include "net/net_protocol.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using flink::NetProtocol;

namespace {
// Compares directions modulo a full turn: 3.1415 and -3.1415 differ by 6.283, which leaves a
// remainder of about -0.0002, so they match. A NaN on either side fails the comparison.
bool same_angle(double a, double b) {
  const double d = std::remainder(a - b, flink::TAU);
  return std::abs(d) < 1e-3;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flink::InputMessage m = NetProtocol::decode_input(std::span<const uint8_t>(data, size));
  FUZZ_CHECK(m.frames.size() <= NetProtocol::MAX_COUNT);
  for (const flink::BirdInputFrame& f : m.frames) {
    for (double v : {f.left.x, f.left.y, f.right.x, f.right.y}) FUZZ_CHECK(v >= -1.0 && v <= 1.0);
    // The bound lies slightly beyond pi, so one direction can have two valid readings: 3.2 and
    // about -3.083 are both in range.
    FUZZ_CHECK(std::abs(f.head_yaw) <= 3.2768 && std::abs(f.head_pitch) <= 3.2768);
    // These flags must be false after decoding, whatever the bytes say; the held flags are the
    // ones compared after the round trip below.
    FUZZ_CHECK(!f.grab && !f.grab_pressed && !f.attack_pressed && !f.mode_toggle && !f.chirp);
  }

  const flink::Bytes encoded = NetProtocol::encode_input(m.newest_tick, m.frames, m.render_tick);
  const flink::InputMessage r = NetProtocol::decode_input(encoded);
  FUZZ_CHECK(r.newest_tick == m.newest_tick && r.render_tick == m.render_tick);
  FUZZ_CHECK(r.frames.size() == m.frames.size());
  // Ten bytes come before the frames, then each adds its own size: one plain frame and one with a
  // perch point give 10 + 9 + 21 = 40.
  size_t expected = 10;
  for (size_t i = 0; i < m.frames.size(); ++i) {
    const flink::BirdInputFrame& a = m.frames[i];
    const flink::BirdInputFrame& b = r.frames[i];
    FUZZ_CHECK(a.left == b.left && a.right == b.right);
    FUZZ_CHECK(a.grab_left == b.grab_left && a.grab_right == b.grab_right && a.attack == b.attack &&
               a.mode_held == b.mode_held && a.chirp_held == b.chirp_held);
    FUZZ_CHECK(same_angle(a.head_yaw, b.head_yaw) && same_angle(a.head_pitch, b.head_pitch));
    // Presence must agree for every frame, but the coordinates are compared only when the point is
    // set.
    FUZZ_CHECK(flink::is_set(b.perch_point) == flink::is_set(a.perch_point));
    if (flink::is_set(a.perch_point)) FUZZ_CHECK(a.perch_point == b.perch_point);
    expected += flink::is_set(a.perch_point) ? NetProtocol::FRAME_PERCH_BYTES : NetProtocol::FRAME_BYTES;
  }
  FUZZ_CHECK(encoded.size() == expected);
  return 0;
}
