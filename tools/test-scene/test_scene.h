// A small scene for screenshots, tests and benchmarks of the renderer when no world is at
// hand: a sunlit ground plane, boxes, spheres, a row of instanced cones, a label and the sky.
#pragma once

#include "engine/node3d.h"

#include <memory>

namespace flink {

// The scene's camera (current) looks from (0, 4, 9) at (0, 0.8, 0).
std::unique_ptr<Node3D> make_render_test_scene();

}  // namespace flink
