/*
 * Turns changes in the bird's meters into timers, strengths and controller pulses that the HUD
 * reads back through the class's getters. hit_feedback compares each reading with the one from the
 * call before, so it must see readings in frame order; a hit starts the timer that vignette_step
 * runs down. The heartbeat and the comfort vignette keep their own state and advance by the dt
 * they are given. Pulses leave through _pulse, which does nothing while no callback is set.
 */
#include "app/hud_effects.h"

#include "core/log.h"
#include "core/math.h"

#include <algorithm>
#include <cmath>

namespace flink {

void HudEffects::_pulse(HapticHand hand, double amplitude, double duration) {
  if (haptic_pulse) haptic_pulse(hand, amplitude, duration);
}

void HudEffects::hit_feedback(const HudMeters& m, bool hit_flash) {
  if (!_prev_energy) {
    _prev_energy = m.energy;
    return;
  }
  // Positive when the meter fell, so a gain passes neither threshold. With a strike cost of 2.0, a
  // drop of 4 is a hit while not attacking, but an attacking bird must lose more than 5.
  const double drop = *_prev_energy - m.energy;
  const double aura_drop = _prev_aura - m.aura;
  _prev_energy = m.energy;
  _prev_aura = m.aura;
  // A strike spends energy of its own; only a larger drop while striking is a hit.
  const bool took_hit = drop > HIT_DROP && (!m.attacking || drop > m.attack_energy_cost + HIT_DROP);
  const bool chirped = aura_drop > CHIRP_DROP;
  if (took_hit) {
    log_line(strfmt("[combat] TOOK a hit: -%.1f energy  (self: E %.0f A %.0f)", drop, m.energy, m.aura));
    if (hit_flash) _vignette_left = VIGNETTE_FADE;
    _pulse(HapticHand::LEFT, 1.0, 0.3);
    _pulse(HapticHand::RIGHT, 1.0, 0.3);
  }
  if (chirped) {
    log_line(strfmt("[combat] chirped at: -%.1f aura  (self: E %.0f A %.0f)", aura_drop, m.energy, m.aura));
    _pulse(HapticHand::LEFT, 0.4, 0.12);
  }
}

void HudEffects::landed_hit(double damage, const HudMeters& m, double now) {
  // A hit at 10.0 silences those before 10.2; the silenced ones return before the window is moved,
  // so a steady stream still reports regularly.
  if (now < _landed_quiet_until) return;
  _landed_quiet_until = now + LANDED_GAP_S;
  log_line(strfmt("[combat] landed a hit: %.0f dmg  (self: E %.0f A %.0f)", damage, m.energy, m.aura));
  _pulse(HapticHand::RIGHT, 0.6, 0.1);
}

void HudEffects::vignette_step(double dt) {
  if (_vignette_left > 0.0) _vignette_left = std::max(0.0, _vignette_left - dt);
}

void HudEffects::heartbeat_step(double dt, const HudMeters& m, bool low_energy_fx) {
  const double e = m.energy / std::max(m.energy_max, 0.001);
  // Written so that a NaN reading also stops the beat.
  if (!(e < LOW_ENERGY_PCT) || m.ko || !low_energy_fx) {
    _heart_visible = false;
    _heart_strength = 0.0;
    _heart_phase = 0.0;
    return;
  }
  const double urgency = clampd(1.0 - e / LOW_ENERGY_PCT, 0.0, 1.0);
  // The phase counts cycles and is summed step by step, so a change of rate never makes it jump.
  // At 15 % energy urgency is 0.5 and the rate 1.85 Hz.
  _heart_phase += dt * (HEART_MIN_HZ + (HEART_MAX_HZ - HEART_MIN_HZ) * urgency);
  if (_heart_phase >= 1.0) {
    // Keeps the fraction past the beat, so the rhythm does not drift; a dt spanning several cycles
    // still gives one pulse per hand.
    _heart_phase = std::fmod(_heart_phase, 1.0);
    const double amp = 0.25 + 0.35 * urgency;
    _pulse(HapticHand::LEFT, amp, 0.08);
    _pulse(HapticHand::RIGHT, amp, 0.08);
  }
  // A sharp beat over the first 45 % of each cycle, then rest.
  const double beat = _heart_phase < 0.45 ? std::pow(std::sin(PI * (_heart_phase / 0.45)), 1.6) : 0.0;
  _heart_visible = true;
  _heart_strength = beat * (0.18 + 0.32 * urgency);
}

double HudEffects::comfort_target(double turn_rate, double descent_speed) {
  auto ramp = [](double v, double from, double full) {
    // Written so that a NaN reading calls for nothing.
    return v > from ? clampd((v - from) / (full - from), 0.0, 1.0) : 0.0;
  };
  // The stronger cause wins, they do not add up: a turn of 2.5 gives 0.5, a descent of 5.5 gives
  // 0.25, the result is 0.5.
  return std::max(ramp(turn_rate, COMFORT_TURN_FROM, COMFORT_TURN_FULL),
                  ramp(descent_speed, COMFORT_DIVE_FROM, COMFORT_DIVE_FULL));
}

void HudEffects::comfort_step(double dt, double turn_rate, double descent_speed, bool enabled) {
  if (!enabled) {
    _comfort = 0.0;
    return;
  }
  const double target = comfort_target(turn_rate, descent_speed);
  if (!(dt > 0.0)) return;
  // min and max stop the step at the target, so a long frame cannot overshoot. Opening from 1 to 0
  // takes half a second.
  _comfort = target > _comfort ? std::min(target, _comfort + COMFORT_RISE_PER_S * dt)
                               : std::max(target, _comfort - COMFORT_FALL_PER_S * dt);
}

}  // namespace flink
