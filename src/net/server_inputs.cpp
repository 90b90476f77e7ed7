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
      _store(tick, message.frames[static_cast<size_t>(i)], message.render_tick == 0 ? 0u : static_cast<uint32_t>(std::max<int64_t>(render, 0)));
  }
  if (newest - _last_applied > MAX_BACKLOG) {
    _last_applied = newest - target();
    _drop_through(_last_applied);
  }
}

int64_t InputQueue::target() const {
  if (_leads.size() < 2) return MIN_TARGET;
  const auto [lo, hi] = std::minmax_element(_leads.begin(), _leads.end());
  return std::clamp<int64_t>(*hi - *lo + 1, MIN_TARGET, MAX_TARGET);
}

void InputQueue::_store(int64_t tick, const BirdInputFrame& frame, uint32_t render_tick) {
  auto it = std::lower_bound(_frames.begin(), _frames.end(), tick, [](const Queued& e, int64_t t) { return e.tick < t; });
  if (it != _frames.end() && it->tick == tick) return;  // the first copy to arrive wins
  _frames.insert(it, {tick, frame, render_tick});
}

void InputQueue::_drop_through(int64_t tick) {
  _frames.erase(_frames.begin(),
                std::find_if(_frames.begin(), _frames.end(), [tick](const Queued& e) { return e.tick > tick; }));
}

bool InputQueue::has_frame(int64_t tick) const {
  return std::any_of(_frames.begin(), _frames.end(), [tick](const Queued& e) { return e.tick == tick; });
}

bool InputQueue::_take_one(Applied& out) {
  const int64_t due = _last_applied + 1;
  if (!_frames.empty() && _frames.front().tick == due) {
    _last_input = _frames.front().frame;
    _last_render = _frames.front().render_tick;
    _frames.erase(_frames.begin());
  } else if (_newest - _last_applied >= target()) {
    // Every copy of this frame was lost, later ones are here: the last input stands in.
    ++_stand_ins;
  } else {
    return false;
  }
  _last_applied = due;
  out.frames[out.count++] = _last_input;
  out.render_tick = _last_render;
  return true;
}

InputQueue::Applied InputQueue::take(uint32_t now) {
  Applied out;
  if (_last_applied < 0) {
    out.count = 1;  // nothing heard yet: a neutral frame
    return out;
  }
  if (!_take_one(out)) {
    if (now - _last_heard >= SILENT_TICKS) {
      // A client gone quiet flies on neutral, not on whatever it last held.
      _last_input = BirdInputFrame{};
      out.count = 1;
      out.frames[0] = _last_input;
      return out;
    }
    ++_waits;
    _waited = true;
    _last_wait = now;
    return out;  // the bird holds still until its frame comes
  }
  const bool settled = !_waited || now - _last_wait >= WINDOW;
  if (settled && _newest - _last_applied > target() + SHRINK_SLACK && !_frames.empty() &&
      _frames.front().tick == _last_applied + 1) {
    ++_catch_ups;
    _take_one(out);
  }
  return out;
}

}  // namespace flink
