// One client's input on the server: the frames it sent, keyed by its own tick, taken out one
// per server tick. Redundant copies fill gaps left by lost datagrams; a client that runs ahead
// is pulled back to a short backlog; a client that falls silent keeps its last input.
//
// Bounded whatever the peer sends: only ticks after the last applied one are stored, and the
// cut keeps them within MAX_BACKLOG of it, so at most one message's frames (255) plus the
// backlog are ever held. Ticks are taken as 64-bit numbers, so ticks near the ends of u32 (or
// frames that would belong before tick 0) cannot wrap around.
#pragma once

#include "net/net_protocol.h"
#include "sim/bird_input_frame.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace flink {

class InputQueue {
 public:
  static constexpr int64_t MAX_BACKLOG = 10;    // INPUT_MAX_BACKLOG
  static constexpr int64_t TARGET_BACKLOG = 2;  // INPUT_TARGET_BACKLOG

  // Takes the frames of one INPUT. The first message starts the queue at its newest frame.
  void receive(const InputMessage& message);
  // The frame for this server tick: the one after the last applied if it is queued (it then
  // becomes the last input), otherwise the last input again (a neutral frame before any).
  // Edge fields are those of the received frame (clear); the caller's detector derives them.
  BirdInputFrame next();

  // The newest client tick applied or skipped; -1 before the first INPUT.
  int64_t last_applied() const { return _last_applied; }
  // What a snapshot acknowledges: the last applied tick, 0 while there is none.
  uint32_t ack_tick() const { return _last_applied < 0 ? 0u : static_cast<uint32_t>(_last_applied); }
  size_t queued() const { return _frames.size(); }
  bool has_frame(int64_t tick) const;
  const BirdInputFrame& last_input() const { return _last_input; }

 private:
  void _store(int64_t tick, const BirdInputFrame& frame);

  int64_t _last_applied = -1;
  BirdInputFrame _last_input;
  // Sorted by tick, every tick after _last_applied.
  std::vector<std::pair<int64_t, BirdInputFrame>> _frames;
};

}  // namespace flink
