// Turns held buttons into press edges. One detector belongs to one pilot for its whole life and
// sees every frame of that pilot exactly once, in tick order (neutral stand-in frames included).
#pragma once

#include "sim/bird_input_frame.h"

namespace flink {

class InputEdges {
 public:
  // Overwrites the five derived fields of `frame` and remembers its held state.
  void apply(BirdInputFrame& frame);

 private:
  bool _prev_grab = false;
  bool _prev_attack = false;
  bool _prev_mode = false;
  bool _prev_chirp = false;
};

}  // namespace flink
