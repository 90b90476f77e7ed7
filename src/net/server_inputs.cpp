#include "net/server_inputs.h"

#include <algorithm>

namespace flink {

void InputQueue::receive(const InputMessage& message) {
  const int64_t newest = message.newest_tick;
  const int64_t n = static_cast<int64_t>(message.frames.size());
  if (_last_applied < 0) _last_applied = newest - 1;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t tick = newest - n + 1 + i;
    if (tick > _last_applied) _store(tick, message.frames[static_cast<size_t>(i)]);
  }
  if (newest - _last_applied > MAX_BACKLOG) {
    _last_applied = newest - TARGET_BACKLOG;
    const int64_t keep_after = _last_applied;
    _frames.erase(_frames.begin(), std::find_if(_frames.begin(), _frames.end(),
                                                [keep_after](const auto& e) { return e.first > keep_after; }));
  }
}

void InputQueue::_store(int64_t tick, const BirdInputFrame& frame) {
  auto it = std::lower_bound(_frames.begin(), _frames.end(), tick,
                             [](const auto& e, int64_t t) { return e.first < t; });
  if (it != _frames.end() && it->first == tick) return;  // the first copy to arrive wins
  _frames.insert(it, {tick, frame});
}

bool InputQueue::has_frame(int64_t tick) const {
  return std::any_of(_frames.begin(), _frames.end(), [tick](const auto& e) { return e.first == tick; });
}

BirdInputFrame InputQueue::next() {
  if (!_frames.empty() && _last_applied >= 0 && _frames.front().first == _last_applied + 1) {
    _last_input = _frames.front().second;
    _frames.erase(_frames.begin());
    ++_last_applied;
  }
  return _last_input;
}

}  // namespace flink
