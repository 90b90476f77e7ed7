// Where the server's snapshot record of a bird meets the bird's state record: one table of the
// record's fields that travel and, for each, which ways of taking the server's word take it.
// The server gives every row; the client's reconcile paths and its puppets take their columns.
//
// The snapshot type is a template parameter (any record with the wire's field names: pos,
// quat, vel, perched, latched, acro, energy01, aura01, ko, ko_left, attacking, retreating,
// landing, exiting, bathe_left, grab_left) so that the simulation needs no netcode.
#pragma once

#include "core/math.h"
#include "core/match_config.h"
#include "core/match_config_guards.h"
#include "sim/bird_combat_math.h"
#include "sim/bird_state.h"

#include <algorithm>
#include <cstddef>

namespace flink {

// The ways a bird takes the server's word.
enum WirePath : unsigned {
  WIRE_SYNC = 1u << 0,         // the client's first word of its own bird
  WIRE_UNPREDICTED = 1u << 1,  // own bird, no prediction of the acknowledged tick to compare
  WIRE_AGREED = 1u << 2,       // own bird, the prediction stands: the states the server decides
  WIRE_REPLAY = 1u << 3,       // own bird, restored from the server's word and replayed
  WIRE_PUPPET = 1u << 4,       // a rival shown from the snapshots
};

enum class WireField : unsigned {
  pos, basis, vel, perched, latched, mode, energy, aura,
  ko_left, ko, attacking, retreating, landing, exiting, bathe_left, grab_left,
  COUNT
};

// Which paths take each field. Everything not listed here is the client's own (or the
// present's, for the grab links): a replay takes it from the prediction record.
inline constexpr unsigned WIRE_TAKES[static_cast<size_t>(WireField::COUNT)] = {
    /* pos        */ WIRE_SYNC | WIRE_REPLAY | WIRE_PUPPET,  // unpredicted: by a hidden correction
    /* basis      */ WIRE_SYNC | WIRE_UNPREDICTED | WIRE_REPLAY | WIRE_PUPPET,
    /* vel        */ WIRE_SYNC | WIRE_UNPREDICTED | WIRE_REPLAY | WIRE_PUPPET,
    /* perched    */ WIRE_SYNC | WIRE_REPLAY | WIRE_PUPPET,
    /* latched    */ WIRE_SYNC | WIRE_REPLAY,
    /* mode       */ WIRE_REPLAY | WIRE_PUPPET,
    /* energy     */ WIRE_REPLAY | WIRE_PUPPET,
    /* aura       */ WIRE_REPLAY | WIRE_PUPPET,
    /* ko_left    */ WIRE_UNPREDICTED | WIRE_AGREED | WIRE_REPLAY | WIRE_PUPPET,  // agreed: as ko turns
    /* ko         */ WIRE_UNPREDICTED | WIRE_AGREED | WIRE_REPLAY | WIRE_PUPPET,
    /* attacking  */ WIRE_PUPPET,
    /* retreating */ WIRE_UNPREDICTED | WIRE_AGREED | WIRE_REPLAY | WIRE_PUPPET,
    /* landing    */ WIRE_UNPREDICTED | WIRE_AGREED | WIRE_REPLAY | WIRE_PUPPET,
    /* exiting    */ WIRE_SYNC | WIRE_UNPREDICTED | WIRE_AGREED | WIRE_REPLAY | WIRE_PUPPET,
    /* bathe_left */ WIRE_SYNC | WIRE_UNPREDICTED | WIRE_REPLAY | WIRE_PUPPET,  // agreed: runs here alike
    /* grab_left  */ WIRE_REPLAY | WIRE_PUPPET,
};

constexpr bool wire_takes(WirePath path, WireField f) { return (WIRE_TAKES[static_cast<size_t>(f)] & path) != 0; }
constexpr bool wire_takes_placement(WirePath path) {
  return wire_takes(path, WireField::pos) || wire_takes(path, WireField::basis);
}

// Writes every row of the table into the snapshot record. Meters travel as fractions.
template <typename Snapshot>
void give_wire(Snapshot& s, const Vec3& pos, const Basis& basis, const BirdTickState& t, const MatchConfig& c) {
  s.pos = pos;
  s.quat = glm::quat_cast(basis);
  s.vel = t.vel;
  s.perched = t.perched;
  s.latched = t.latched;
  s.acro = t.mode == FlightModel::Mode::ACRO;
  s.energy01 = t.energy / std::max(c.energy_max, 0.001);
  s.aura01 = t.aura / std::max(c.aura_max, 0.001);
  s.ko_left = t.ko_left;
  s.ko = t.ko;
  s.attacking = t.attacking;
  s.retreating = t.retreating;
  s.landing = t.landing;
  s.exiting = t.exiting;
  s.bathe_left = t.bathe_left;
  s.grab_left = t.grab_left;
}

// Takes the placement rows `P` takes. A puppet's rotation is normalised; the own bird's is
// taken as decoded.
template <WirePath P, typename Snapshot>
void take_wire_placement(Vec3& pos, Basis& basis, const Snapshot& s) {
  if constexpr (wire_takes(P, WireField::pos)) pos = s.pos;
  if constexpr (wire_takes(P, WireField::basis))
    basis = P == WIRE_PUPPET ? basis_from_quat(glm::normalize(s.quat)) : basis_from_quat(s.quat);
}

// Takes the other rows `P` takes. A puppet's meters are clamped to the configuration's range;
// the own bird's are taken as they come, so that a replay starts where the server stood.
template <WirePath P, typename Snapshot>
void take_wire(BirdTickState& t, const Snapshot& s, const MatchConfig& c) {
  if constexpr (wire_takes(P, WireField::vel)) t.vel = s.vel;
  if constexpr (wire_takes(P, WireField::perched)) t.perched = s.perched;
  if constexpr (wire_takes(P, WireField::latched)) t.latched = s.latched;
  if constexpr (wire_takes(P, WireField::mode)) t.mode = s.acro ? FlightModel::Mode::ACRO : FlightModel::Mode::HOVER;
  if constexpr (wire_takes(P, WireField::energy))
    t.energy = P == WIRE_PUPPET ? clamp_meter(s.energy01 * c.energy_max, c.energy_max) : s.energy01 * c.energy_max;
  if constexpr (wire_takes(P, WireField::aura))
    t.aura = P == WIRE_PUPPET ? clamp_meter(s.aura01 * c.aura_max, c.aura_max) : s.aura01 * c.aura_max;
  if constexpr (wire_takes(P, WireField::ko_left))
    if (P != WIRE_AGREED || t.ko != s.ko) t.ko_left = s.ko_left;
  if constexpr (wire_takes(P, WireField::ko)) t.ko = s.ko;
  if constexpr (wire_takes(P, WireField::attacking)) t.attacking = s.attacking;
  if constexpr (wire_takes(P, WireField::retreating)) t.retreating = s.retreating;
  if constexpr (wire_takes(P, WireField::landing)) t.landing = s.landing;
  if constexpr (wire_takes(P, WireField::exiting)) {
    // The grace left does not travel: an exit our record has not begun has just begun.
    if (s.exiting && !t.exiting) t.exit_left = guard::duration(c.safe_zone_exit_grace_s);
    t.exiting = s.exiting;
  }
  if constexpr (wire_takes(P, WireField::bathe_left)) t.bathe_left = s.bathe_left;
  if constexpr (wire_takes(P, WireField::grab_left)) t.grab_left = s.grab_left;
}

// Both at once, into a whole state record.
template <WirePath P, typename Snapshot>
void take_wire(BirdState& st, const Snapshot& s, const MatchConfig& c) {
  take_wire_placement<P>(st.pos, st.basis, s);
  take_wire<P>(static_cast<BirdTickState&>(st), s, c);
}

}  // namespace flink
