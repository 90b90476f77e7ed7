/*
 * Maps controller buttons and sticks to an input frame, shapes the sticks, then fills the head aim
 * from the headset camera's gaze. Without a camera or a bird the head aim keeps the frame's
 * starting value.
 */
#include "app/controller_frame.h"

#include "app/app_settings.h"
#include "app/stick_shaping.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"

#include <cmath>

namespace flink {

BirdInputFrame controller_frame(const ControllerState& c) {
  BirdInputFrame f;
  f.left = c.left.stick;
  f.right = c.right.stick;
  f.attack = c.right.trigger_click;
  f.grab_left = c.left.grip_click;
  f.grab_right = c.right.grip_click;
  f.mode_held = c.left.stick_click || c.right.stick_click;
  f.chirp_held = c.left.trigger_click || c.left.ax_button || c.right.ax_button;
  f.clamp_sticks();
  return f;
}

Vec2 gaze_head_aim(const Vec3& f, double perch_orbit, double bird_yaw) {
  // Yaw 0 faces -z and positive yaw turns left: a gaze of (-1, 0, 0) gives atan2(1, 0) = pi/2.
  const double gaze_yaw = std::atan2(-f.x, -f.z);
  const double len = glm::length(f);
  // A zero-length gaze counts as level instead of dividing by zero, and the clamp below keeps a
  // rounding excess over 1 from turning asin into NaN.
  const double up = len > 1e-12 ? f.y / len : 0.0;
  return Vec2(wrap_angle(gaze_yaw - perch_orbit - bird_yaw), std::asin(clampd(up, -1.0, 1.0)));
}

HeadsetFrameSource::HeadsetFrameSource(PlayerRig& rig, std::function<ControllerState()> controls)
    : _rig(rig), _controls(std::move(controls)) {}

BirdInputFrame HeadsetFrameSource::gather(const Bird* bird) {
  BirdInputFrame f = controller_frame(_controls ? _controls() : ControllerState{});
  shape_sticks(f, settings ? *settings : AppSettings::global());
  const Camera3D* head = _rig.xr_camera();
  if (head && bird) {
    const Vec2 aim = gaze_head_aim(head->global_transform().forward(), _rig.follow_camera().perch_orbit,
                                   FollowCamera::body_yaw(*bird));
    f.head_yaw = aim.x;
    f.head_pitch = aim.y;
  }
  return f;
}

}  // namespace flink
