// The server's memory of where every bird stood over the last HISTORY_TICKS ticks, so that a
// strike is judged against the rivals as the attacker's client was showing them (lag
// compensation). A ring of entries whose storage is reused: recording allocates nothing once
// the yard's size has been seen.
#pragma once

#include "sim/bird_state.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace flink {

class PoseHistory {
 public:
  static constexpr int HISTORY_TICKS = 64;

  // Starts the entry of `tick` (dropping the oldest once HISTORY_TICKS are held); add() then
  // fills it.
  void begin(uint32_t tick);
  void add(int bird_id, const BirdPose& pose);

  // The pose of `bird_id` in the entry of exactly `tick`, if both exist.
  std::optional<BirdPose> find(uint32_t tick, int bird_id) const;
  // Every pose of the entry of `tick`; empty when there is none.
  std::map<int, BirdPose> at_tick(uint32_t tick) const;
  size_t size() const { return _count; }
  void clear() { _count = 0; }

 private:
  struct Entry {
    uint32_t tick = 0;
    std::vector<std::pair<int, BirdPose>> poses;
  };
  const Entry* _entry(uint32_t tick) const;

  Entry _ring[HISTORY_TICKS];
  int _head = 0;  // slot of the oldest entry
  int _count = 0;
};

}  // namespace flink
