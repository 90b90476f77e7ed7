#include "net/server_inputs.h"

#include <algorithm>

namespace flink {

void InputQueue::receive(const InputMessage& message, uint32_t now) {
  const int64_t newest = message.newest_tick;
  const int64_t n = static_cast<int64_t>(message.frames.size());
  if (_last_applied < 0) _last_applied = newest - 1;
  _last_heard = now;
  _newest = std::max(_newest, newest);
  _leads.push_back(newest - static_cast<int64_t>(now));
  while (_leads.size() > WINDOW) _leads.pop_front();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t tick = newest - n + 1 + i;
    // The client's render tick moves one tick per frame: an older frame was gathered earlier.
    const int64_t render = static_cast<int64_t>(message.render_tick) - (newest - tick);
    if (tick > _last_applied)
      _store({tick, message.frames[static_cast<size_t>(i)],
              message.render_tick == 0 ? 0u : static_cast<uint32_t>(std::max<int64_t>(render, 0)), now});
  }
  if (newest - _last_applied > RESYNC_BACKLOG) {
    ++_resyncs;
    _skipped += static_cast<uint64_t>(newest - target() - _last_applied);
    _last_applied = newest - target();
    _drop_through(_last_applied);
  }
}

int64_t InputQueue::target() const {
  if (_leads.size() < 2) return MIN_TARGET;
  const auto [lo, hi] = std::minmax_element(_leads.begin(), _leads.end());
  return std::clamp<int64_t>(*hi - *lo + 1, MIN_TARGET, MAX_TARGET);
}

void InputQueue::_store(const Queued& q) {
  auto it = std::lower_bound(_frames.begin(), _frames.end(), q.tick, [](const Queued& e, int64_t t) { return e.tick < t; });
  if (it != _frames.end() && it->tick == q.tick) return;  // the first copy to arrive wins
  _frames.insert(it, q);
}

void InputQueue::_drop_through(int64_t tick) {
  _frames.erase(_frames.begin(),
                std::find_if(_frames.begin(), _frames.end(), [tick](const Queued& e) { return e.tick > tick; }));
}

bool InputQueue::has_frame(int64_t tick) const {
  return std::any_of(_frames.begin(), _frames.end(), [tick](const Queued& e) { return e.tick == tick; });
}

bool InputQueue::_take_one(uint32_t now, Applied& out) {
  const int64_t due = _last_applied + 1;
  uint32_t held = 0;
  if (!_frames.empty() && _frames.front().tick == due) {
    _last_input = _frames.front().frame;
    _last_render = _frames.front().render_tick;
    held = now - _frames.front().arrived;
    _frames.erase(_frames.begin());
  } else if (_newest - _last_applied >= target()) {
    // Every copy of this frame was lost, later ones are here: the last input stands in.
    ++_stand_ins;
  } else {
    return false;
  }
  _last_applied = due;
  out.render_ticks[static_cast<size_t>(out.count)] = _last_render;
  out.held_ticks[static_cast<size_t>(out.count)] = held;
  out.frames[static_cast<size_t>(out.count++)] = _last_input;
  return true;
}

void InputQueue::take(uint32_t now, Applied& out) {
  out.count = 0;
  if (_last_applied < 0) {
    out.count = 1;  // nothing heard yet: a neutral frame
    out.frames[0] = BirdInputFrame{};
    out.render_ticks[0] = 0;
    out.held_ticks[0] = 0;
    return;
  }
  if (!_take_one(now, out)) {
    if (now - _last_heard >= SILENT_TICKS) {
      // A client gone quiet flies on neutral, not on whatever it last held.
      _last_input = BirdInputFrame{};
      out.count = 1;
      out.frames[0] = _last_input;
      out.render_ticks[0] = 0;
      out.held_ticks[0] = 0;
      return;
    }
    ++_waits;
    _waited = true;
    _last_wait = now;
    return;  // the bird holds still until its frame comes
  }
  if (_newest - _last_applied > MAX_BACKLOG) {
    // Far behind the client (a burst after a stall): every frame down to the allowance now.
    while (_newest - _last_applied > target() && out.count < MAX_PER_TICK && _take_one(now, out)) {
    }
    ++_catch_ups;
    return;
  }
  const bool settled = !_waited || now - _last_wait >= WINDOW;
  if (settled && _newest - _last_applied > target() + SHRINK_SLACK && !_frames.empty() &&
      _frames.front().tick == _last_applied + 1) {
    ++_catch_ups;
    _take_one(now, out);
  }
}

}  // namespace flink
