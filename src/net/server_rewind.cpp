/*
 * Keeps recent poses in a ring: begin() opens the newest entry, add() fills it, and both lookups
 * scan for an exact tick.
 */
#include "net/server_rewind.h"

namespace flink {

void PoseHistory::begin(uint32_t tick) {
  int slot;
  if (_count < HISTORY_TICKS) {
    slot = (_head + _count) % HISTORY_TICKS;
    ++_count;
  } else {
    // A full ring gives up its oldest slot: with _head at 5, slot 5 is reused, _head becomes 6,
    // and (6 + 63) % 64 makes slot 5 the newest.
    slot = _head;
    _head = (_head + 1) % HISTORY_TICKS;
  }
  _ring[slot].tick = tick;
  _ring[slot].poses.clear();
}

void PoseHistory::add(int bird_id, const BirdPose& pose) {
  if (_count == 0) return;
  _ring[(_head + _count - 1) % HISTORY_TICKS].poses.push_back({bird_id, pose});
}

const PoseHistory::Entry* PoseHistory::_entry(uint32_t tick) const {
  for (int i = 0; i < _count; ++i) {
    const Entry& e = _ring[(_head + i) % HISTORY_TICKS];
    if (e.tick == tick) return &e;
  }
  return nullptr;
}

std::optional<BirdPose> PoseHistory::find(uint32_t tick, int bird_id) const {
  if (const Entry* e = _entry(tick))
    for (const auto& [id, pose] : e->poses)
      if (id == bird_id) return pose;
  return std::nullopt;
}

std::map<int, BirdPose> PoseHistory::at_tick(uint32_t tick) const {
  std::map<int, BirdPose> out;
  // A bird added twice keeps its last pose here, while find() returns its first.
  if (const Entry* e = _entry(tick))
    for (const auto& [id, pose] : e->poses) out[id] = pose;
  return out;
}

}  // namespace flink
