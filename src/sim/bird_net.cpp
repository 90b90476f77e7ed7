// The networked client's tools: the state record it predicts with, puppets updated from
// snapshots, and corrections hidden behind the display offset.
#include "sim/bird.h"

namespace flink {

BirdState Bird::capture_state() const {
  BirdState s;
  static_cast<BirdTickState&>(s) = *this;
  s.pos = position();
  s.basis = basis();
  s.flight = _flight;
  return s;
}

void Bird::restore_state(const BirdState& s) {
  set_transform(Transform(s.basis, s.pos));
  static_cast<BirdTickState&>(*this) = s;
  if (s.flight) _flight = *s.flight;
  _collide = !(retreating || landing);
}

void Bird::correct_to(const Vec3& p) {
  const Vec3 displacement = p - position();
  set_position(p);
  hide_correction(displacement);
}

void Bird::hide_correction(const Vec3& displacement) {
  if (glm::length(displacement) < VISUAL_CORRECT_MAX) _visual_offset -= displacement;
}

}  // namespace flink
