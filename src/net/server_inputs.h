// One client's input on the server: the frames it sent, keyed by its own tick, taken out one
// per server tick. Redundant copies fill gaps left by lost datagrams; a jitter allowance keeps
// starvation rare; a client that runs ahead is pulled back; a client that falls silent flies
// neutral.
//
// The bird is a pure function of the frames it applied, so the queue only ever moves its
// timing, never its path: when the frame due has not arrived the bird holds still for that
// tick (the buffer grows by one tick, the bird's course is the client's, only later), and when
// the queue runs deeper than the jitter allowance plus SHRINK_SLACK with no wait for WINDOW
// ticks, it applies two frames in one tick. The allowance works like the interpolation delay
// on the client: each INPUT's newest tick minus the server tick it arrived at is that
// message's lead, and the spread of the leads over the last WINDOW messages (plus one) is how
// deep the queue must run for the frame due to have arrived even in the latest of them.
// A frame missing while later ones are queued (every redundant copy lost) is stood in for by
// the last input: it counts as applied, and a late copy is dropped, so the bird never steps
// twice for one frame of its client. A client silent for SILENT_TICKS flies a neutral frame
// (not acknowledged as any of its frames).
//
// Every tick the queue acknowledges was applied (or stood in for): a queue deeper than
// MAX_BACKLOG applies the frames down to the allowance in one tick instead of skipping them.
// Only a client further ahead than RESYNC_BACKLOG (a clock jump, or a peer that lies) starts
// over at its newest frames, and its reconciliation takes the server's word once.
//
// Bounded whatever the peer sends: only ticks after the last applied one are stored, and a
// message beyond RESYNC_BACKLOG starts the queue over, so at most one message's frames (255)
// plus the backlog are ever held. Ticks are taken as 64-bit numbers, so ticks near the ends of
// u32 (or frames that would belong before tick 0) cannot wrap around.
#pragma once

#include "net/net_protocol.h"
#include "sim/bird_input_frame.h"

#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace flink {

class InputQueue {
 public:
  // The allowance, in frames queued ahead of the one due: never below MIN_TARGET, never above
  // MAX_TARGET (what the client's six redundant copies can still fill).
  static constexpr int64_t MIN_TARGET = 2;
  static constexpr int64_t MAX_TARGET = 8;
  static constexpr int64_t SHRINK_SLACK = 2;
  static constexpr int64_t MAX_BACKLOG = 16;
  static constexpr int64_t RESYNC_BACKLOG = 60;
  static constexpr size_t WINDOW = 120;  // messages or ticks: two seconds at 60 Hz
  // Ticks without any INPUT after which the bird flies a neutral frame instead of waiting
  // (half a second).
  static constexpr uint32_t SILENT_TICKS = 30;
  // The most frames one tick applies: a catch-up from RESYNC_BACKLOG down to the allowance.
  static constexpr int MAX_PER_TICK = static_cast<int>(RESYNC_BACKLOG);

  // What one server tick takes out: no frame (the bird holds still), one, or more to catch
  // up; each with the render tick its client was showing when it gathered it (0: none) and
  // the ticks it waited here since its first copy arrived.
  struct Applied {
    int count = 0;
    std::array<BirdInputFrame, MAX_PER_TICK> frames;
    std::array<uint32_t, MAX_PER_TICK> render_ticks{};
    std::array<uint32_t, MAX_PER_TICK> held_ticks{};
  };

  // Takes the frames of one INPUT, arriving at server tick `now`. The first message starts the
  // queue at its newest frame.
  void receive(const InputMessage& message, uint32_t now = 0);
  // The frames for server tick `now` (see the header comment). Edge fields are those of the
  // received frames (clear); the caller's detector derives them.
  Applied take(uint32_t now) {
    Applied out;
    take(now, out);
    return out;
  }
  void take(uint32_t now, Applied& out);

  // The newest client tick applied, stood in for or skipped; -1 before the first INPUT.
  int64_t last_applied() const { return _last_applied; }
  // What a snapshot acknowledges: the last applied tick, 0 while there is none.
  uint32_t ack_tick() const { return _last_applied < 0 ? 0u : static_cast<uint32_t>(_last_applied); }
  size_t queued() const { return _frames.size(); }
  bool has_frame(int64_t tick) const;
  const BirdInputFrame& last_input() const { return _last_input; }
  // Frames the queue now wants held ahead of the one due.
  int64_t target() const;
  // Ticks the bird held still for a late frame, ticks that caught up with more than one
  // frame, frames the last input stood in for, and restarts past RESYNC_BACKLOG.
  uint64_t waits() const { return _waits; }
  uint64_t catch_ups() const { return _catch_ups; }
  uint64_t stand_ins() const { return _stand_ins; }
  uint64_t resyncs() const { return _resyncs; }
  uint64_t skipped() const { return _skipped; }  // frames passed over by those restarts

 private:
  struct Queued {
    int64_t tick;
    BirdInputFrame frame;
    uint32_t render_tick;
    uint32_t arrived;  // server tick
  };
  void _store(const Queued& q);
  void _drop_through(int64_t tick);
  // Takes the frame due into `out` (queued, or the last input standing in); false to wait.
  bool _take_one(uint32_t now, Applied& out);

  int64_t _last_applied = -1;
  int64_t _newest = -1;  // newest client tick heard of
  BirdInputFrame _last_input;
  uint32_t _last_render = 0;
  uint32_t _last_heard = 0;  // server tick of the latest INPUT
  uint32_t _last_wait = 0;   // server tick of the latest wait
  bool _waited = false;
  uint64_t _waits = 0;
  uint64_t _catch_ups = 0;
  uint64_t _stand_ins = 0;
  uint64_t _resyncs = 0;
  uint64_t _skipped = 0;
  std::deque<int64_t> _leads;  // newest tick minus arrival tick, per message
  // Sorted by tick, every tick after _last_applied.
  std::vector<Queued> _frames;
};

}  // namespace flink
