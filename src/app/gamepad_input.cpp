/*
 * Turns the first usable SDL game controller into the same two-handed controller state that
 * headset play produces, and plays haptic pulses on its motors. Each call of update() either tends
 * the open pad or looks for one, and state() then reads that pad into a PadReading and maps it
 * with pad_controls(). Rumble keeps an amplitude and an end time for each motor; rumble() stores a
 * pulse and update() notices when one has run out, both handing over to _apply(), the one place
 * that drives the hardware.
 */
#include "app/gamepad_input.h"

#include "core/log.h"
#include "core/platform.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// The clamp is for the negative end: -32768 / 32767 is slightly below -1.
double stick_axis(int16_t v) { return clampd(v / 32767.0, -1.0, 1.0); }
bool held(const PadReading& r, SDL_GameControllerButton b) { return (r.buttons >> b) & 1u; }
// The comparison is strict: a reading of 16384 (0.50002) counts as held, 16383 (0.49998) does not.
bool trigger_held(int16_t v) { return v / 32767.0 > Gamepads::TRIGGER_PRESSED; }

}  // namespace

ControllerState pad_controls(const PadReading& r) {
  ControllerState c;
  c.left.active = c.right.active = true;
  // SDL's sticks grow downward; the controllers' grow forward.
  c.left.stick = Vec2(stick_axis(r.axes[SDL_CONTROLLER_AXIS_LEFTX]), -stick_axis(r.axes[SDL_CONTROLLER_AXIS_LEFTY]));
  c.right.stick = Vec2(stick_axis(r.axes[SDL_CONTROLLER_AXIS_RIGHTX]), -stick_axis(r.axes[SDL_CONTROLLER_AXIS_RIGHTY]));
  c.left.trigger_click = trigger_held(r.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT]);
  c.right.trigger_click = trigger_held(r.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT]);
  c.left.grip_click = held(r, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  c.right.grip_click = held(r, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  c.left.stick_click = held(r, SDL_CONTROLLER_BUTTON_LEFTSTICK);
  c.right.stick_click = held(r, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
  c.right.ax_button = held(r, SDL_CONTROLLER_BUTTON_A);
  c.right.by_button = held(r, SDL_CONTROLLER_BUTTON_B);
  c.left.by_button = held(r, SDL_CONTROLLER_BUTTON_Y);
  return c;
}

Gamepads::Gamepads() {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  _ok = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

// The pad is closed while the subsystem still runs. SDL counts subsystem starts, so only a start
// that succeeded is paired with a quit.
Gamepads::~Gamepads() {
  if (_pad) SDL_GameControllerClose(_pad);
  if (_ok) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

double Gamepads::_now() const { return clock ? clock() : ticks_msec() / 1000.0; }

void Gamepads::update() {
  if (!_ok) return;
  // After a disconnect the code falls through to the scan below, so another attached pad can take
  // over in the same call. Clearing the motors keeps an old pulse from carrying over to it.
  if (_pad && !SDL_GameControllerGetAttached(_pad)) {
    log_line("[main] game controller disconnected: " + _name);
    SDL_GameControllerClose(_pad);
    _pad = nullptr;
    _name.clear();
    _motors[0] = _motors[1] = Motor{};
  }
  if (_pad) {
    const double now = _now();
    // Re-sending matters only while both pulses are stored. _apply() clears the ended one, so this
    // turns false and the shorter pulse's end costs one extra call, not one per frame.
    const bool both_on = _motors[0].amplitude > 0.0 && _motors[1].amplitude > 0.0;
    const bool one_ended = _motors[0].until <= now || _motors[1].until <= now;
    if (both_on && one_ended) _apply(now);
    return;
  }
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // A pad that fails to open leaves _pad null and the loop tries the next device.
    if ((_pad = SDL_GameControllerOpen(i))) {
      const char* name = SDL_GameControllerName(_pad);
      _name = name ? name : "game controller";
      log_line("[main] game controller connected: " + _name);
      break;
    }
  }
}

ControllerState Gamepads::state() const {
  if (!_pad) return ControllerState{};
  PadReading r;
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
    r.axes[a] = SDL_GameControllerGetAxis(_pad, static_cast<SDL_GameControllerAxis>(a));
  // The bound of 32 keeps the shift inside the 32-bit button mask.
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; ++b)
    if (SDL_GameControllerGetButton(_pad, static_cast<SDL_GameControllerButton>(b))) r.buttons |= 1u << b;
  return pad_controls(r);
}

void Gamepads::rumble(HapticHand hand, double amplitude, double duration_s) {
  if (!_pad) return;
  const double now = _now();
  // A new pulse replaces whatever that hand's motor was playing; a negative duration counts as
  // already over.
  _motors[hand == HapticHand::LEFT ? 0 : 1] = {clampd(amplitude, 0.0, 1.0), now + std::max(duration_s, 0.0)};
  _apply(now);
}

// With a left pulse of 0.2 s and a right one of 0.5 s, the first call runs both motors for 500 ms;
// the call after 0.2 s sends left 0 and right for the remaining 300 ms. When both have ended it
// sends zero strength, which stops the pad.
void Gamepads::_apply(double now) {
  // One call sets both motors for one duration: it runs as long as the longer pulse, and
  // update() sets it again without the shorter one once that has run out.
  double lasts = 0.0;
  Uint16 strength[2] = {0, 0};
  for (int m = 0; m < 2; ++m) {
    if (_motors[m].until <= now) {
      _motors[m] = Motor{};
      continue;
    }
    strength[m] = static_cast<Uint16>(std::lround(_motors[m].amplitude * 0xFFFF));
    lasts = std::max(lasts, _motors[m].until - now);
  }
  SDL_GameControllerRumble(_pad, strength[0], strength[1], static_cast<Uint32>(std::lround(lasts * 1000.0)));
}

}  // namespace flink
