// The stateless flight integrator: one tick of orientation and velocity in hover or acro, the
// speed limit and the yard containment. The bird moves the body by the velocity afterwards.
#pragma once

#include "core/math.h"
#include "sim/bird_input_frame.h"
#include "core/match_config.h"

namespace flink {

class FlightModel {
 public:
  enum class Mode { HOVER, ACRO };

  static constexpr double G = 9.81;
  // Lowest height of a body; the hard limit of the floor.
  static constexpr double FLOOR_M = 0.05;
  // Room beyond the flying area before the position is clamped.
  static constexpr double WALL_MARGIN_M = 2.0;
  static constexpr double CEILING_MARGIN_M = 4.0;

  // Updates body.basis (orientation) and `velocity`; body.origin changes only when the hard
  // limit clamps it. Allocation-free and deterministic.
  static void step(Transform& body, Vec3& velocity, const BirdInputFrame& frame, const MatchConfig& cfg,
                   Mode mode, double dt);

  // Heading of the orientation's forward (-Z) axis: 0 faces -Z, positive turns left.
  static double get_yaw(const Basis& basis);

 private:
  static void _hover(Transform& body, Vec3& velocity, const BirdInputFrame& frame, const MatchConfig& cfg,
                     double dt);
  static void _acro(Transform& body, Vec3& velocity, const BirdInputFrame& frame, const MatchConfig& cfg,
                    double dt);
  static void _contain(Transform& body, Vec3& velocity, const MatchConfig& cfg, double dt);
};

}  // namespace flink
