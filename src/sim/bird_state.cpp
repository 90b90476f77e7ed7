/*
 * Ties a reference to a bird through the bird's shared life token, so it can tell when that bird
 * is gone, and writes the statistics out under fixed keys.
 */
#include "sim/bird_state.h"

#include "sim/bird.h"

#include <nlohmann/json.hpp>

namespace flink {

BirdRef::BirdRef(const Bird* bird) {
  if (!bird) return;
  _life = bird->_life;
  _set = true;
}

nlohmann::ordered_json BirdStats::to_dict() const {
  nlohmann::ordered_json j;
  j["damage_dealt"] = damage_dealt;
  j["fed"] = fed;
  j["feeder_s"] = feeder_s;
  j["uncontested_feeder_s"] = uncontested_feeder_s;
  j["aura_drained"] = aura_drained;
  j["bugs"] = bugs;
  j["kos_dealt"] = kos_dealt;
  j["times_kod"] = times_kod;
  j["fledglings"] = fledglings;
  return j;
}

}  // namespace flink
