// The yard's sky: the sun, the procedural sky and the clouds. Presentation only.
#pragma once

#include "engine/mesh.h"
#include "engine/node.h"
#include "core/rng.h"

namespace flink {

constexpr uint64_t CLOUD_SEED = 7;
constexpr int CLOUD_STREAKS = 4;
constexpr int CLOUD_PUFFS = 20;

// A white cloud texture whose alpha fades out from the centre, broken up by coherent noise
// seeded with one draw from `rng`.
Image make_cloud_texture(Rng& rng, int width, int height, double density, double stretch);

// Adds "Sun", "Sky" and the cloud nodes under `parent`, in that order.
void add_environment(Node& parent);

}  // namespace flink
