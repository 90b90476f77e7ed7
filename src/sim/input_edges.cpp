/*
 * Compares held buttons with those of the previous call; the two grab buttons count as one, so
 * adding the second to the first is no new press.
 */
#include "sim/input_edges.h"

namespace flink {

void InputEdges::apply(BirdInputFrame& frame) {
  frame.grab = frame.grab_left || frame.grab_right;
  frame.grab_pressed = frame.grab && !_prev_grab;
  frame.attack_pressed = frame.attack && !_prev_attack;
  frame.mode_toggle = frame.mode_held && !_prev_mode;
  frame.chirp = frame.chirp_held && !_prev_chirp;
  _prev_grab = frame.grab;
  _prev_attack = frame.attack;
  _prev_mode = frame.mode_held;
  _prev_chirp = frame.chirp_held;
}

}  // namespace flink
