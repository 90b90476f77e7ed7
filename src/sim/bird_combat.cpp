// Strikes, claw jabs, chirps and knock-outs.
//
// TODO(combat): the combat step, the knock-out tick, entering the knock-out and taking hits
// are still to be written; until then a bird neither fights nor can be hurt. The meters' scales
// below are complete: the flight drain already depends on them.
#include "sim/bird.h"

#include <algorithm>

namespace flink {

double Bird::aura01() const { return clampd(aura / std::max(config().aura_max, 0.001), 0.0, 1.0); }

double Bird::damage_scale() const { return 1.0 + aura01() * config().aura_attack_power_bonus; }

double Bird::energy_cost_scale() const { return 1.0 - aura01() * config().aura_energy_efficiency; }

// Step 14 of the tick: protection check, chirp, claw jab, grab attempt, strike start and
// resolution. Stub: fights nothing.
void Bird::_combat_step(const BirdInputFrame& /*f*/, double /*dt*/) {}

// Replaces the whole tick while `ko` is set: mashes, penalty countdown, the fall step, and the
// retreat once the penalty is over. Stub: the bird stays down.
void Bird::_ko_tick(const BirdInputFrame& /*f*/, double /*dt*/) {}

// Stub: nothing knocks a bird out yet.
void Bird::_enter_ko() {}

// Stub: every hit is refused.
bool Bird::take_hit(double /*damage*/, const Vec3& /*impulse*/) { return false; }

}  // namespace flink
