// Game pads on the desktop, through SDL's game controller interface: the first connected pad
// reads as a pair of hand controllers (so it flies the bird and drives the menu exactly as
// the headset's controllers do), its rumble plays the haptic pulses, and pads may come and go
// while the game runs. Keyboard and mouse keep working beside it.
//
//   left stick: yaw and climb · right stick: sideways/roll and forward/pitch
//   right trigger: strike · left trigger or A (the lower face button): chirp
//   shoulder buttons: the grips · either stick click: mode · B or Y: back in the menu
#pragma once

#include "app/hud_effects.h"
#include "xr/controller_state.h"

#include <cstdint>
#include <functional>
#include <string>

struct _SDL_GameController;

namespace flink {

// One reading of a pad in SDL's terms: axes by SDL_GameControllerAxis (-32768..32767, sticks
// with y growing downward, triggers 0..32767) and held buttons by SDL_GameControllerButton.
struct PadReading {
  int16_t axes[6] = {0, 0, 0, 0, 0, 0};
  uint32_t buttons = 0;  // bit n: button n held
};

// The pad as a pair of hand controllers.
ControllerState pad_controls(const PadReading& r);

class Gamepads {
 public:
  static constexpr double TRIGGER_PRESSED = 0.5;  // of the trigger's travel

  // Starts SDL's game controller support (pad state also follows while the window is out of
  // focus, which is where a headset player's window usually is).
  Gamepads();
  ~Gamepads();
  Gamepads(const Gamepads&) = delete;
  Gamepads& operator=(const Gamepads&) = delete;

  // Once per frame after the event pump: forgets a pad that went away and opens the first
  // attached one when none is open, with a "[main]" line for each.
  void update();
  bool connected() const { return _pad != nullptr; }
  const std::string& name() const { return _name; }
  // What the open pad reads; all inactive without one.
  ControllerState state() const;
  // A pulse: the left hand's on the low-frequency motor, the right hand's on the other. Each
  // motor keeps its own pulse's duration (update() stops the shorter one when it ends).
  void rumble(HapticHand hand, double amplitude, double duration_s);
  // Monotonic seconds; empty uses the platform clock. Tests pin it.
  std::function<double()> clock;

 private:
  double _now() const;
  void _apply(double now);

  _SDL_GameController* _pad = nullptr;
  bool _ok = false;
  std::string _name;
  struct Motor {
    double amplitude = 0.0;
    double until = 0.0;
  } _motors[2];
};

}  // namespace flink
