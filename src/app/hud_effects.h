// The HUD's reactions to what happens to the local bird: console lines about hits taken,
// chirps suffered and hits landed, the red vignette after a hit, the heartbeat overlay
// while energy runs low, the comfort vignette in fast turns and dives, with controller pulses (the headset's controllers, or a pad's rumble). Per rendered frame.
#pragma once

#include <functional>
#include <optional>

namespace flink {

enum class HapticHand { LEFT, RIGHT };

// What the feedback reads from the local bird each frame.
struct HudMeters {
  double energy = 0.0;
  double energy_max = 100.0;
  double aura = 0.0;
  bool attacking = false;
  bool ko = false;
  double attack_energy_cost = 2.0;  // a strike's own cost is no hit taken
};

class HudEffects {
 public:
  static constexpr double VIGNETTE_FADE = 0.3;
  static constexpr double LOW_ENERGY_PCT = 0.3;
  static constexpr double HEART_MIN_HZ = 1.1;
  static constexpr double HEART_MAX_HZ = 2.6;
  static constexpr double HIT_DROP = 3.0;      // energy lost in one frame that reads as a hit
  static constexpr double CHIRP_DROP = 1.5;    // aura lost in one frame that reads as a chirp
  static constexpr double LANDED_GAP_S = 0.2;  // landed hits closer than this give no feedback
  // The comfort vignette starts at the lower figure and is full at the upper one.
  static constexpr double COMFORT_TURN_FROM = 1.0;   // view turn, radians per second
  static constexpr double COMFORT_TURN_FULL = 4.0;
  static constexpr double COMFORT_DIVE_FROM = 4.0;   // descent, metres per second
  static constexpr double COMFORT_DIVE_FULL = 10.0;
  static constexpr double COMFORT_RISE_PER_S = 6.0;  // quick to close in, slower to open again
  static constexpr double COMFORT_FALL_PER_S = 2.0;

  // A pulse on one controller (amplitude 0..1, seconds): the headset's controllers in headset
  // play, a game pad's rumble on the desktop; empty sends none.
  std::function<void(HapticHand, double amplitude, double duration_s)> haptic_pulse;

  // Energy and aura drops since the previous frame: console lines, the vignette, pulses.
  void hit_feedback(const HudMeters& m, bool hit_flash);
  // The bird landed a strike or jab; `now` is the monotonic clock in seconds.
  void landed_hit(double damage, const HudMeters& m, double now);
  // Fades the vignette by dt.
  void vignette_step(double dt);
  // Advances the heartbeat by dt.
  void heartbeat_step(double dt, const HudMeters& m, bool low_energy_fx);
  // Eases the comfort vignette toward what the view's turn and the bird's descent call for;
  // switched off it is gone at once.
  void comfort_step(double dt, double turn_rate, double descent_speed, bool enabled);
  // The strength the turn and descent call for, 0..1.
  static double comfort_target(double turn_rate, double descent_speed);

  bool vignette_visible() const { return _vignette_left > 0.0; }
  double vignette_strength() const { return _vignette_left / VIGNETTE_FADE; }
  double vignette_left() const { return _vignette_left; }
  bool heartbeat_visible() const { return _heart_visible; }
  double heartbeat_strength() const { return _heart_strength; }
  double heartbeat_phase() const { return _heart_phase; }
  bool comfort_visible() const { return _comfort > 0.0; }
  double comfort_strength() const { return _comfort; }

 private:
  void _pulse(HapticHand hand, double amplitude, double duration);

  std::optional<double> _prev_energy;
  double _prev_aura = 0.0;
  double _vignette_left = 0.0;
  double _heart_phase = 0.0;
  bool _heart_visible = false;
  double _heart_strength = 0.0;
  double _landed_quiet_until = -1e300;
  double _comfort = 0.0;
};

}  // namespace flink
