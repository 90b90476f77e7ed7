// The simulated bird: one per local pilot, bot, server-side player and client-side puppet.
//
// One record and one tick order. `apply_input` advances everything a bird does in a fixed
// order; the behaviours live in their own files around it: flight and the tick (bird.cpp),
// perching (bird_perching.cpp), feeders, fountain and retreat (bird_feeding.cpp), strikes,
// chirps and knock-outs (bird_combat.cpp), carrying rivals (bird_grab.cpp), the networked
// client's state tools (bird_net.cpp).
//
// The bird is a kinematic sphere in floating motion, swept through the tree's collision world
// against the static world (layer 1) only, so birds never collide with each other. It lives in
// world space: its parent carries no placement. It never ticks itself; its owner (the player
// rig, a bot's driver, the server, the client) calls `apply_input` once per tick, so the same
// code runs in local play, on the server and in the client's prediction. Nothing in it asks
// which of these it is. Same frames from the same state give the same result to the last bit.
#pragma once

#include "engine/node3d.h"
#include "engine/signal.h"
#include "sim/bird_input_frame.h"
#include "sim/bird_markers.h"
#include "sim/bird_state.h"
#include "sim/bird_wire.h"
#include "sim/flight_model.h"
#include "core/match_config.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace flink {

// The state that travels and is restored (`BirdTickState`) is the bird's own storage, a private
// base: capture and restore copy it whole, and the fields others may touch are named below.
class Bird : public Node3D, private BirdTickState {
 public:
  using Mode = FlightModel::Mode;

  static constexpr double COLLISION_RADIUS = 0.09;
  static constexpr double VISUAL_CORRECT_RATE = 8.0;  // per second
  static constexpr double VISUAL_CORRECT_MAX = 0.4;   // metres
  static constexpr int FREE_POS_HISTORY = BirdFlightMemory::FREE_POS_HISTORY;
  // The knock-out and post-grab fall use their own gravity, not the flight model's.
  static constexpr double FALL_GRAVITY = 9.8;
  static constexpr double FALL_BRAKE = 4.0;  // m/s^2 toward zero horizontal speed
  static constexpr double SUBSTEP_M = 0.05;
  static constexpr int MAX_SUBSTEPS = 8;

  // Without a configuration the bird makes a default one of its own.
  explicit Bird(std::shared_ptr<MatchConfig> config = nullptr, std::string name = "Bird");
  ~Bird() override;

  // --- configuration -----------------------------------------------------------------------
  const MatchConfig& config() const { return *_config; }
  const std::shared_ptr<MatchConfig>& shared_config() const { return _config; }
  // Null installs a default record.
  void set_config(std::shared_ptr<MatchConfig> config);

  // --- the tick ------------------------------------------------------------------------------
  // One tick of `dt` seconds. The frame's derived edges must already be set; perching by the
  // bird's own search writes the chosen point into `frame.perch_point`.
  void apply_input(BirdInputFrame& frame, double dt);
  void apply_input(BirdInputFrame&& frame, double dt) { apply_input(frame, dt); }

  // --- networked client ---------------------------------------------------------------------
  BirdState capture_state() const;
  // Sets every captured field; no event. Collisions are off exactly while in an autoland.
  void restore_state(const BirdState& s);
  // Updates a puppet from a decoded snapshot state (any record with the wire's field names:
  // the puppet's column of the wire table (bird_wire.h), and drinking, chirping, head_yaw,
  // head_pitch). Leaves the perch latch and the grab links alone.
  template <typename Snapshot>
  void apply_snapshot_state(const Snapshot& s);
  // Takes in place the fields that `P` takes of a snapshot state (bird_wire.h): no event, no
  // change to collisions.
  template <WirePath P, typename Snapshot>
  void take_snapshot_state(const Snapshot& s);
  // The server's word of this bird: every row of the wire table and what the looks show
  // (drinking, chirping, head aim). The id and the grab links are the caller's.
  template <typename Snapshot>
  void fill_snapshot_state(Snapshot& s) const;
  // Moves to `position`, hiding a small jump behind the display offset.
  void correct_to(const Vec3& position);
  // A jump shorter than VISUAL_CORRECT_MAX goes into the display offset so the shown model
  // stays put and glides to the body; longer jumps show as they are.
  void hide_correction(const Vec3& displacement);
  // Where the shown model sits relative to the body.
  const Vec3& visual_offset() const { return _visual_offset; }

  // --- match flow ------------------------------------------------------------------------------
  // Back to a fresh bird in place: links, perch, bath, knock-out, autoland, strikes cleared,
  // meters full, hover, statistics zeroed. Position, heading, head aim and the regrab arm stay.
  void reset_for_match();
  // Seats the bird, latched and bathing (no minimum bath), on the nearest free fountain seat.
  bool spawn_perched_at_fountain();

  // --- fountain --------------------------------------------------------------------------------
  // The fountain centre (mean of the "fountain" markers), or an unset point without any.
  Vec3 fountain_pos();
  // A fountain exists and the bird is within the safe-zone radius of its centre.
  bool in_safe_zone();
  // Untouchable: flying itself home (retreat or landing lock), which it cannot steer, or the
  // safe zone is on and the bird is leaving it or inside it.
  bool is_protected();

  // --- combat (bird_combat.cpp) --------------------------------------------------------------
  double aura01() const;
  double damage_scale() const;
  double energy_cost_scale() const;
  // Returns true when this hit knocked the bird out.
  bool take_hit(double damage, const Vec3& impulse);
  // Where a body with these head angles aims: forward (-z) pitched about the body's right,
  // turned about its up, then carried by the body's orientation.
  static Vec3 aim_dir(const Basis& body, double yaw, double pitch);

  // --- grabbing (bird_grab.cpp) --------------------------------------------------------------
  bool can_be_grabbed();
  Vec3 grab_hold_point() const;
  // Ends this bird's hold on a rival, dropping the rival into a short fall.
  void release_grab();

  // The marker index of one tag, brought up to date; null outside a tree. The indexes are
  // shared with the other birds of the tree (and read by their bots).
  const BirdMarkerIndex* markers(BirdMarkerIndex BirdMarkers::*which);

  // --- read-only views of the private bookkeeping -------------------------------------------
  Vec3 velocity() const { return vel; }
  void set_velocity(const Vec3& v) { vel = v; }
  bool perch_latched() const { return latched; }
  bool regrab_armed() const { return regrab; }
  bool prev_hit() const { return _flight.prev_hit; }
  double prev_contact_ny() const { return _flight.prev_contact_ny; }
  int stuck_ticks() const { return _flight.stuck_ticks; }
  // Oldest first.
  std::vector<Vec3> free_positions() const;
  bool collisions_enabled() const { return _collide; }
  Vec3 retreat_point() const { return retreat_pt; }
  double attack_windup() const { return windup; }
  double attack_cooldown() const { return att_cd; }
  double chirp_cooldown() const { return chirp_cd; }
  double ko_reduced() const { return ko_red; }
  double grab_aim_s() const { return grab_aim; }
  double grab_immunity() const { return grab_imm; }
  int escape_waggles() const { return waggles; }
  // On a fountain seat: perched with a "fountain" marker within reach of the feet.
  bool on_fountain_perch();
  // Another perched bird sits on the seat of `point`.
  bool is_spot_occupied(const Vec3& point);

  // --- gameplay state --------------------------------------------------------------------------
  // Of the stored record (see BirdTickState for their meaning and initial values).
  using BirdTickState::mode;
  using BirdTickState::energy;
  using BirdTickState::aura;
  using BirdTickState::perched;
  using BirdTickState::ko;
  using BirdTickState::ko_left;
  using BirdTickState::attacking;
  using BirdTickState::retreating;
  using BirdTickState::landing;
  using BirdTickState::bathing;
  using BirdTickState::bathe_left;
  using BirdTickState::exiting;
  using BirdTickState::exit_left;
  using BirdTickState::grabbing;
  using BirdTickState::grabbed_by;
  using BirdTickState::grab_left;
  using BirdTickState::grab_fall;
  // Not restored: the looks' and the tally's.
  bool drinking = false;
  double head_yaw = 0.0;
  double head_pitch = 0.0;
  bool chirping = false;
  BirdStats stats;
  // Presentation only: a hit sets the glow's time left, the looks count it down.
  double hit_glow_left = 0.0;

  // --- network and presentation --------------------------------------------------------------
  int net_id = -1;
  bool remote = false;
  bool debug_trace = false;
  // When set and it answers, strikes, jabs and grab candidates see a rival at this pose
  // instead of where it stands now (the server's rewind).
  std::function<std::optional<BirdPose>(const Bird& rival)> opponent_pose;

  // --- events ----------------------------------------------------------------------------------
  Signal<Mode> mode_changed;
  Signal<bool> perched_changed;
  Signal<double> hit_landed;
  // A rival's chirp has just drained this bird's aura (the looks start the drain ring).
  Signal<> flash_drained;

 protected:
  void _process(double delta) override;

 private:
  friend class BirdRef;

  // bird.cpp: the tick's own steps.
  void _set_mode(Mode m);
  void _update_head(const BirdInputFrame& f);
  void _fly(const BirdInputFrame& f, double dt);
  void _fall_step(double dt);
  // Sub-stepped collide-and-slide of `pos` by the velocity over dt; returns whether anything
  // was touched and the most floor-like contact normal (zero when only walls or ceilings).
  bool _move(Vec3& pos, double dt, Vec3& best_normal);
  void _crash_check(Transform& body, double impact_speed);
  void _push_free_position(const Vec3& p);
  void _drain_energy(double dt);

  // bird_perching.cpp
  void _update_perch(BirdInputFrame& f);
  void _perched_turn(const BirdInputFrame& f, double dt);
  void _try_perch(BirdInputFrame& f);
  bool _validate_perch_point(const Vec3& point);
  void _do_perch(const Vec3& point);
  void _release_perch();
  bool _floor_condition() const { return !_flight.prev_hit || _flight.prev_contact_ny > 0.7; }
  bool _held_by_bath() const { return bathe_left > 0.0; }

  // bird_feeding.cpp
  void _update_feeding(const BirdInputFrame& f, double dt);
  bool _feeder_contested(const Vec3& feeder);
  void _update_bathing(double dt);
  void _update_safe_zone(double dt);
  void _start_retreat();
  void _start_landing();
  void _begin_autoland();
  void _tick_autoland(double dt);
  Vec3 _pick_fountain_perch();

  // bird_combat.cpp
  void _combat_step(const BirdInputFrame& f, double dt);
  void _ko_tick(const BirdInputFrame& f, double dt);
  void _enter_ko();
  BirdPose _pose_of(const Bird& rival) const;
  // Every other bird tagged "birds", in listing order.
  std::vector<Bird*> _rivals() const;
  void _chirp();
  void _claw_jab();
  void _resolve_strike();
  void _bank_damage(Bird& victim, double damage);

  // bird_grab.cpp
  void _grabbed_tick(const BirdInputFrame& f, double dt);
  void _carry_tick(double dt);
  void _grab_attempt(const BirdInputFrame& f, double dt);
  void _latch(Bird& rival);

  std::shared_ptr<MatchConfig> _config;
  std::shared_ptr<BirdMarkers> _marker_sets;
  // Outlived by weak references, which then read as "no longer exists".
  std::shared_ptr<Bird* const> _life;

  bool _collide = true;
  double _chirp_flash = 0.0;
  Vec3 _fountain_center = unset_point();
  // This tick's grip, noted by the combat step for the carry that follows it.
  bool _grip_held = false;

  // Flight bookkeeping: `_prev_hit`, `_prev_contact_ny`, `_stuck_ticks`, `_free_positions`.
  BirdFlightMemory _flight;

  Vec3 _visual_offset{0.0};
};

template <WirePath P, typename Snapshot>
void Bird::take_snapshot_state(const Snapshot& s) {
  if constexpr (wire_takes_placement(P)) {
    Vec3 pos = position();
    Basis b = basis();
    take_wire_placement<P>(pos, b, s);
    set_transform(Transform(b, pos));
  }
  take_wire<P>(static_cast<BirdTickState&>(*this), s, config());
}

template <typename Snapshot>
void Bird::apply_snapshot_state(const Snapshot& s) {
  take_snapshot_state<WIRE_PUPPET>(s);
  drinking = s.drinking;
  chirping = s.chirping;
  head_yaw = s.head_yaw;
  head_pitch = s.head_pitch;
  bathing = on_fountain_perch();
}

template <typename Snapshot>
void Bird::fill_snapshot_state(Snapshot& s) const {
  give_wire(s, position(), basis(), *this, config());
  s.drinking = drinking;
  s.chirping = chirping;
  s.head_yaw = head_yaw;
  s.head_pitch = head_pitch;
}

}  // namespace flink
