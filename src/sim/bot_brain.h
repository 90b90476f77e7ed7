// The computer pilot of one bird. Once per tick its owner asks it to think about its bird and
// gets one input frame back, which goes through the bot's own InputEdges and into apply_input
// exactly like a player's frame. The brain sees only what a bird could know: its own bird, the
// other birds (tag "birds") and the world's markers ("perch", "fountain", "feeder").
//
// Four states: wander between the trees, fight a rival, panic to a branch, recharge at a
// feeder. While the bird is knocked out or flying itself home the brain stands aside with
// neutral frames. Every random choice comes from `rng`, drawn in a fixed order, so a brain
// seeded the same way makes the same choices in the same situation.
//
// The owner calls `think` only while the match inputs are live; otherwise it feeds the bird a
// neutral frame without asking the brain, so that none of the brain's clocks run.
//
// State and perception live in bot_brain.cpp, steering and the manoeuvres in
// bot_brain_steering.cpp.
#pragma once

#include "core/math.h"
#include "core/rng.h"
#include "sim/bird_input_frame.h"
#include "sim/bird_state.h"
#include "sim/bot_brain_markers.h"

#include <array>
#include <deque>
#include <utility>

namespace flink {

class Bird;
struct MatchConfig;

class BotBrain {
 public:
  enum class State { WANDER = 0, FIGHT = 1, PANIC = 2, RECHARGE = 3 };

  static constexpr double FEEDER_STAND = 0.18;     // m from a feeder marker to where a bot drinks
  static constexpr double JUST_HIT_DROP = 3.0;     // energy lost between two calls that counts as a hit
  static constexpr double SCAN_INTERVAL_S = 0.2;   // sight scans
  static constexpr double TARGET_KEEP_FACTOR = 1.5;  // a target stays valid out to this × sight range
  static constexpr double PANIC_MAX_FLIGHT_S = 8.0;
  static constexpr int STAND_PROBES = 12;
  static constexpr double STAND_PROBE_RADIUS = 0.09;
  static constexpr double AVOID_FEEDER_S = 20.0;
  static constexpr double STUCK_RECENT_S = 4.0;
  static constexpr double WEDGE_SPEED = 0.3;  // m/s; slower while touching the world is a wedge

  State state = State::WANDER;
  // Seeded by the owner right after creation ("local-bot-%d", "hummingbot-%d").
  Rng rng;

  // This tick's frame for `bird`; `delta` is the tick length in seconds.
  BirdInputFrame think(Bird& bird, double delta);

  // Entering PANIC: forgets the target and the panic point and restarts the panic clocks.
  void enter_panic(const MatchConfig& config);

  // --- read-only views, for the owner's displays, scenarios and tests ------------------------
  Bird* target() const { return _target.get(); }
  double time() const { return _time; }
  bool post_retreat() const { return _post_retreat; }
  bool just_hit() const { return _just_hit; }
  const Vec3& waypoint() const { return _waypoint; }
  const Vec3& panic_point() const { return _panic_point; }
  const Vec3& feeder_target() const { return _feeder_target; }
  const Vec3& feeder_side() const { return _feeder_side; }
  const Vec3& avoided_feeder() const { return _avoid_feeder; }
  double escape_time() const { return _escape_time; }
  int stuck_streak() const { return _stuck_streak; }
  // Energy lost over the panic window (negative for a gain).
  double energy_loss() const;

 private:
  friend struct BotBrainTestAccess;  // unit tests reach the steering helpers directly

  // bot_brain.cpp: perception and the state machine.
  void _forget(bool post_retreat);
  void _track_energy(const Bird& bird);
  void _update_state(Bird& bird, double delta);
  void _enter_fight(Bird* rival, const MatchConfig& config);
  // The next random pause between strikes or chirps: one draw each.
  double _attack_interval(const MatchConfig& config);
  double _chirp_interval(const MatchConfig& config);
  Bird* _detect(Bird& bird, double delta);
  bool _fair_rival(Bird& bird, Bird* other) const;
  bool _target_valid(Bird& bird) const;
  bool _line_of_sight(Bird& bird, const Bird& rival) const;

  // bot_brain_steering.cpp: flying.
  void _steer(Bird& bird, BirdInputFrame& frame, const Vec3& point, double speed_scale);
  Vec3 _keep_out_of_dome(Bird& bird, const Vec3& point);
  void _aim_head(const Bird& bird, BirdInputFrame& frame, const Vec3& point) const;
  void _do_wander(Bird& bird, BirdInputFrame& frame, double delta);
  void _do_fight(Bird& bird, BirdInputFrame& frame, double delta);
  void _do_panic(Bird& bird, BirdInputFrame& frame, double delta);
  void _do_recharge(Bird& bird, BirdInputFrame& frame, double delta);
  Vec3 _random_tree_point(Bird& bird, const MatchConfig& config);
  Vec3 _nearest_tree_perch(Bird& bird);
  Vec3 _nearest_feeder(Bird& bird);
  Vec3 _feeder_stand_dir(Bird& bird, const Vec3& feeder);
  bool _perch_nearby(Bird& bird, const MatchConfig& config);
  void _unstick(Bird& bird, BirdInputFrame& frame, double delta);
  void _leave_panic();

  double _time = 0.0;
  BirdRef _target;
  double _detect_timer = 0.0;
  std::deque<std::pair<double, double>> _energy_hist;  // (time, energy), oldest first
  double _prev_energy = -1.0;                          // negative: none yet
  bool _just_hit = false;
  bool _post_retreat = false;
  double _post_retreat_wait = 0.0;

  Vec3 _waypoint = unset_point();
  double _loiter = 0.0;

  double _attack_timer = 0.0;
  double _chirp_timer = 0.0;
  double _strafe = 0.0;
  double _strafe_timer = 0.0;

  Vec3 _panic_point = unset_point();
  double _panic_perch_left = 0.0;
  double _panic_flight_time = 0.0;

  Vec3 _feeder_target = unset_point();
  Vec3 _feeder_side = unset_point();

  double _escape_time = 0.0;
  std::array<double, 4> _escape_stick{};  // turn, climb, forward, sideways
  int _stuck_streak = 0;
  double _stuck_recent = 0.0;
  Vec3 _avoid_feeder = unset_point();
  double _avoid_timer = 0.0;

  BotTreePoints _tree_points;
};

}  // namespace flink
