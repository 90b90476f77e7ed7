// The feeder and house models as glTF scenes, built from primitives and a few shapes of their own.
#pragma once

#include "engine/gltf_io.h"

namespace flink::assets {

// Origin at the feeder's hanging point: the saucer's underside, with the perch ring of radius
// 0.13 m at 0.033 m and the nectar reservoir (radius 0.05 m) up to 0.2 m.
GltfScene make_feeder_model();
// Origin at the base centre; 3.15 wide (x), 2.55 high, 2.94 deep (z); the door faces -z.
GltfScene make_house_model();

}  // namespace flink::assets
