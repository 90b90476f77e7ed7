// Plain records around a bird: a link to another bird that notices when it is gone, the pose a
// rival is seen at, the raw statistics, and the state record the networked client captures,
// restores and replays from.
#pragma once

#include "core/math.h"
#include "sim/flight_model.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <memory>
#include <optional>

namespace flink {

class Bird;

// A reference to another bird (the rival carried, the carrier). It can be empty (no bird), or
// set and still alive, or set on a bird that has since been destroyed: the rules tell
// "holds nobody" apart from "holds a bird that no longer exists".
class BirdRef {
 public:
  BirdRef() = default;
  explicit BirdRef(const Bird* bird);

  // Set at all (even if the bird has since gone).
  bool is_set() const { return _set; }
  // The bird while it exists; nullptr when empty or gone.
  Bird* get() const {
    auto p = _life.lock();
    return p ? *p : nullptr;
  }
  bool refers_to(const Bird* b) const { return b != nullptr && get() == b; }
  void reset() {
    _life.reset();
    _set = false;
  }
  // Two references are equal when both are empty or both name the same living bird.
  bool operator==(const BirdRef& o) const { return _set == o._set && get() == o.get(); }

 private:
  std::weak_ptr<Bird* const> _life;
  bool _set = false;
};

// How a strike, jab or grab sees a rival.
struct BirdPose {
  Vec3 pos{0.0};
  Basis basis{1.0};
  double head_yaw = 0.0;
  double head_pitch = 0.0;
};

// Raw statistics, in the order scoring and logs list them.
struct BirdStats {
  double damage_dealt = 0.0;
  double fed = 0.0;
  double feeder_s = 0.0;
  double uncontested_feeder_s = 0.0;
  double aura_drained = 0.0;
  int bugs = 0;
  int kos_dealt = 0;
  int times_kod = 0;
  int fledglings = 0;

  // {"damage_dealt": ..., ..., "fledglings": ...}: reals as reals, whole keys as integers.
  nlohmann::ordered_json to_dict() const;
  bool operator==(const BirdStats&) const = default;
};

// The flight bookkeeping: the last flying tick's contact, the stuck count and the history of
// free positions (a ring of the newest FREE_POS_HISTORY, `free_head` the oldest slot).
struct BirdFlightMemory {
  static constexpr int FREE_POS_HISTORY = 30;
  bool prev_hit = false;
  double prev_contact_ny = 1.0;
  int stuck_ticks = 0;
  std::array<Vec3, FREE_POS_HISTORY> free_ring{};
  int free_head = 0;
  int free_count = 0;

  bool operator==(const BirdFlightMemory&) const = default;
};

// What a bird carries from tick to tick, but its placement (the node's transform) and its flight
// bookkeeping: the bird's own storage, which its behaviours read and write. Member names are
// the record's keys; every initial value is the value taken when a source has nothing for it.
struct BirdTickState {
  Vec3 vel{0.0};
  FlightModel::Mode mode = FlightModel::Mode::HOVER;
  bool perched = false;
  bool latched = false;
  double energy = 0.0;
  double aura = 0.0;

  bool regrab = true;
  bool ko = false;
  double ko_left = 0.0;
  double ko_red = 0.0;
  double att_cd = 0.0;
  double windup = -1.0;
  double chirp_cd = 0.0;
  bool attacking = false;
  bool retreating = false;
  Vec3 retreat_pt = unset_point();
  bool landing = false;
  bool bathing = false;
  double bathe_left = 0.0;
  bool exiting = false;
  double exit_left = 0.0;
  BirdRef grabbing;
  BirdRef grabbed_by;
  double grab_left = 0.0;
  double grab_aim = 0.0;
  double grab_imm = 0.0;
  double grab_fall = 0.0;
  int waggles = 0;
  int waggle_sign = 0;

  bool operator==(const BirdTickState&) const = default;
};

// What the networked client keeps of its own bird per tick, and restores before a replay: the
// bird's storage with its placement and flight bookkeeping.
struct BirdState : BirdTickState {
  Vec3 pos{0.0};
  Basis basis{1.0};
  // Always captured; restored only when present. Without it a replay keeps the bookkeeping
  // of the bird's present, which can grip the ground or rescue differently than the first
  // time; a replay that starts from a captured record stays exact to the last bit.
  std::optional<BirdFlightMemory> flight;

  bool operator==(const BirdState&) const = default;
};

}  // namespace flink
