// SNAPSHOT and BUG_STATE: fixed-size records behind a one-byte count; the perch hash of
// whatever positions they carry.
#include "fuzz_check.h"
#include "net/net_protocol.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

using flink::NetProtocol;

namespace {
// Positions may hold NaN, which == would report as changed, so a component also matches when both
// sides are NaN. Infinities match through ==.
bool same_vec(const flink::Vec3& a, const flink::Vec3& b) {
  for (int i = 0; i < 3; ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}
// NaN fails both comparisons, so this also rejects values that aren't numbers.
bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }
}  // namespace

// The same bytes are read twice, as a snapshot and as a bug list. Each result is encoded and
// decoded again, and the positions of both go into one hash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);

  const flink::SnapshotMessage m = NetProtocol::decode_snapshot(in);
  FUZZ_CHECK(m.states.size() <= NetProtocol::MAX_COUNT);
  for (const flink::SnapshotState& s : m.states) {
    // Every decoded rotation must have unit length, even when the bytes are arbitrary; a NaN
    // length fails too.
    FUZZ_CHECK(std::abs(glm::length(s.quat) - 1.0) < 1e-9);
    FUZZ_CHECK(in_range(s.energy01, 0, 1) && in_range(s.aura01, 0, 1));
    FUZZ_CHECK(in_range(s.ko_left, 0, 25.5) && in_range(s.bathe_left, 0, 25.5) && in_range(s.grab_left, 0, 25.5));
    FUZZ_CHECK(in_range(s.id, 0, 255) && in_range(s.grab_target, 0, 255));
  }
  const flink::Bytes encoded = NetProtocol::encode_snapshot(m.tick, m.ack_input_tick, m.states);
  FUZZ_CHECK(encoded.size() == NetProtocol::SNAPSHOT_HEADER_BYTES + m.states.size() * NetProtocol::BIRD_RECORD_BYTES);
  const flink::SnapshotMessage r = NetProtocol::decode_snapshot(encoded);
  // The equal record count also guards the loop below, which indexes both lists with the same i.
  FUZZ_CHECK(r.tick == m.tick && r.ack_input_tick == m.ack_input_tick && r.states.size() == m.states.size());
  std::vector<flink::Vec3> positions;
  for (size_t i = 0; i < m.states.size(); ++i) {
    const flink::SnapshotState& a = m.states[i];
    const flink::SnapshotState& b = r.states[i];
    // Velocity is compared with plain ==, so unlike a position it must never decode to NaN.
    FUZZ_CHECK(a.id == b.id && a.grab_target == b.grab_target && same_vec(a.pos, b.pos) && a.vel == b.vel);
    FUZZ_CHECK(a.energy01 == b.energy01 && a.aura01 == b.aura01 && a.ko_left == b.ko_left &&
               a.bathe_left == b.bathe_left && a.grab_left == b.grab_left);
    FUZZ_CHECK(a.perched == b.perched && a.acro == b.acro && a.grabbed == b.grabbed && a.latched == b.latched);
    // q and -q are the same rotation, so the sign of the dot product is dropped: -0.99995 is
    // 0.00005 away from 1 and passes. The tolerance allows for small changes in the components on
    // re-encoding.
    FUZZ_CHECK(std::abs(std::abs(glm::dot(a.quat, b.quat)) - 1.0) < 1e-4);
    positions.push_back(a.pos);
  }

  const std::vector<flink::BugRecord> bugs = NetProtocol::decode_bugs(in);
  FUZZ_CHECK(bugs.size() <= NetProtocol::MAX_COUNT);
  const std::vector<flink::BugRecord> bugs2 = NetProtocol::decode_bugs(NetProtocol::encode_bugs(bugs));
  FUZZ_CHECK(bugs2.size() == bugs.size());
  for (size_t i = 0; i < bugs.size(); ++i) {
    FUZZ_CHECK(bugs[i].id == bugs2[i].id && same_vec(bugs[i].pos, bugs2[i].pos));
    positions.push_back(bugs[i].pos);
  }

  const uint64_t hash = NetProtocol::world_perch_hash(positions);
  // The hash must be nonzero and below 2^53, where a double holds every integer exactly. This
  // applies to an empty position list and to NaN coordinates as well.
  FUZZ_CHECK(hash >= 1 && hash < (uint64_t{1} << 53));
  return 0;
}
