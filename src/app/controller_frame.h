// Hand controllers as a frame source: the headset's two controllers (and, through the same
// mapping, a game pad) turned into the rig's input frame, and the head aim taken from where
// the player looks.
//
//   left stick: yaw and climb · right stick: sideways/roll and forward/pitch
//   right trigger: strike · left grip / right grip: the grips · either stick click: mode
//   left trigger, or the lower face button of either hand (A, X): chirp
#pragma once

#include "app/player_rig.h"
#include "xr/controller_state.h"

#include <functional>

namespace flink {

struct AppSettings;

// The controllers' frame before stick shaping; the head aim stays zero.
BirdInputFrame controller_frame(const ControllerState& c);

// The head aim from the headset's gaze: `forward` is the headset camera's forward in the
// world, `perch_orbit` the follow camera's orbit around a perched bird, `bird_yaw` the body's
// heading. Yaw (x) wrapped into [-pi, pi), pitch (y) positive when looking up.
Vec2 gaze_head_aim(const Vec3& forward, double perch_orbit, double bird_yaw);

// Headset play's frame source: the controllers, shaped, with the gaze head aim from the
// rig's headset camera.
class HeadsetFrameSource : public FrameSource {
 public:
  HeadsetFrameSource(PlayerRig& rig, std::function<ControllerState()> controls);
  // The shaping settings; null reads the program's global settings at every use.
  const AppSettings* settings = nullptr;
  BirdInputFrame gather(const Bird* bird) override;

 private:
  PlayerRig& _rig;
  std::function<ControllerState()> _controls;
};

}  // namespace flink
