#include "app/player_rig.h"

#include "sim/bird.h"

namespace flink {

void PlayerRig::setup(Bird* bird, bool use_xr) {
  _bird = BirdRef(bird);
  _use_xr = use_xr;
}

BirdInputFrame PlayerRig::gather_frame() {
  const Bird* b = _bird.get();
  BirdInputFrame f;
  if (bot_mode) {
    _synthetic.phase = bot_phase;
    f = _synthetic.next_frame(b && b->perched);
  } else if (_use_xr && _xr_source) {
    f = _xr_source->gather(b);
  } else if (!_use_xr && _desktop_source) {
    f = _desktop_source->gather(b);
  }
  if (menu_open) {
    BirdInputFrame quiet;
    quiet.head_yaw = f.head_yaw;
    quiet.head_pitch = f.head_pitch;
    f = quiet;
  }
  _last_frame = f;
  return f;
}

void PlayerRig::_physics_process(double dt) {
  Bird* b = _bird.get();
  // A game client gathers and applies frames itself.
  if (!b || networked) return;
  BirdInputFrame f = gather_frame();
  if (match_inputs_live && !match_inputs_live()) f = BirdInputFrame{};
  // Neutral frames pass the detector too, so a button held through a countdown presses anew.
  _edges.apply(f);
  b->apply_input(f, dt);
}

}  // namespace flink
