// Named events with connect / disconnect / emit.
// Emission is safe when a handler disconnects itself or others, connects new handlers (they
// run from the next emission), or destroys the object that owns the signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace flink {

using ConnectionId = uint64_t;

template <typename... Args>
class Signal {
 public:
  using Handler = std::function<void(Args...)>;

  Signal() : _state(std::make_shared<State>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  ConnectionId connect(Handler h) {
    ConnectionId id = ++_state->next_id;
    _state->slots.push_back(std::make_shared<Slot>(Slot{id, std::move(h), true}));
    return id;
  }
  void disconnect(ConnectionId id) {
    auto& slots = _state->slots;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i]->id == id) {
        slots[i]->connected = false;
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }
  void disconnect_all() {
    for (auto& s : _state->slots) s->connected = false;
    _state->slots.clear();
  }
  bool is_connected(ConnectionId id) const {
    for (const auto& s : _state->slots)
      if (s->id == id) return true;
    return false;
  }
  size_t connection_count() const { return _state->slots.size(); }

  void emit(Args... args) const {
    // Hold the state and a snapshot of the slots: handlers may disconnect or destroy us.
    std::shared_ptr<State> keep = _state;
    std::vector<std::shared_ptr<Slot>> snapshot = keep->slots;
    for (const auto& slot : snapshot) {
      if (slot->connected) slot->handler(args...);
    }
  }

 private:
  struct Slot {
    ConnectionId id;
    Handler handler;
    bool connected;
  };
  struct State {
    ConnectionId next_id = 0;
    std::vector<std::shared_ptr<Slot>> slots;
  };
  std::shared_ptr<State> _state;
};

}  // namespace flink
