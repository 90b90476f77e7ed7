/*
 * Computes where the eye belongs behind a bird and moves a desktop camera or a headset origin
 * there. Each update eases view_yaw toward a target heading, then derives shown_yaw from it,
 * either directly or in snap turns. The headset follow reads shown_yaw and snapped, so the view
 * must be updated first in a frame.
 */
#include "app/follow_camera.h"

#include "app/app_settings.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "sim/bird_input_frame.h"
#include "sim/flight_model.h"

#include <algorithm>
#include <cmath>

namespace flink {

Vec3 FollowCamera::shown_position(const Bird& bird) { return bird.global_display_transform().origin; }

double FollowCamera::body_yaw(const Bird& bird) { return FlightModel::get_yaw(bird.global_transform().basis); }

Vec3 FollowCamera::eye_point(const Vec3& bird_pos, double yaw, double distance) {
  // Forward is -z, so local +z points behind the bird. Only yaw enters, so pitch and roll do not
  // swing the eye around.
  const Vec3 behind = basis_from_yaw(yaw) * Vec3(0, 0, 1);
  return bird_pos + behind * distance + Vec3(0, EYE_RISE_M, 0);
}

Vec3 FollowCamera::update_view(double dt, const Bird& bird, const BirdInputFrame* last_frame, const AppSettings& s) {
  const Vec3 pos = shown_position(bird);
  const double body = body_yaw(bird);
  double target = body;
  if (bird.perched) {
    if (last_frame) perch_orbit = wrap_angle(perch_orbit + last_frame->right.x * PERCH_ORBIT_SPEED * dt);
    target = body + perch_orbit;
  } else {
    perch_orbit = 0.0;
    if (bird.mode == Bird::Mode::ACRO) {
      // Fast acro flight is framed along its course; slow, the view holds still.
      const Vec3 v = bird.velocity();
      if (std::hypot(v.x, v.z) > ACRO_COURSE_MIN_SPEED)
        target = std::atan2(-v.x, -v.z);
      else
        target = view_yaw;
    }
  }
  // The cap at 1 keeps a long frame from overshooting the target.
  const double k = std::min(s.cam_yaw_speed * dt, 1.0);
  // Wrapping the difference takes the short way round: from 3.0 to -3.0 the raw -6.0 becomes about
  // +0.28.
  view_yaw = wrap_angle(view_yaw + wrap_angle(target - view_yaw) * k);
  const double before = shown_yaw;
  if (headset && s.snap_turn_deg > 0) {
    shown_yaw = snap_toward(shown_yaw, view_yaw, deg_to_rad(double(s.snap_turn_deg)));
    snapped = shown_yaw != before;
    turn_rate = 0.0;
  } else {
    shown_yaw = view_yaw;
    snapped = false;
    turn_rate = dt > 0.0 ? std::abs(wrap_angle(shown_yaw - before)) / dt : 0.0;
  }
  return eye_point(pos, shown_yaw, s.cam_follow_distance);
}

double FollowCamera::snap_toward(double shown, double target, double step) {
  if (!(step > 0.0)) return target;
  const double lag = wrap_angle(target - shown);
  // A turn starts once the lag reaches SNAP_AT of a step: that gives floor(1) = 1, and a lag of 1
  // + SNAP_AT steps gives 2. Smaller lags leave the shown yaw alone.
  const double steps = std::floor(std::abs(lag) / step + (1.0 - SNAP_AT));
  return steps >= 1.0 ? wrap_angle(shown + std::copysign(steps * step, lag)) : shown;
}

void FollowCamera::follow_desktop(Camera3D& camera, const Vec3& eye_target, const Vec3& bird_pos, double dt) {
  const Vec3 from = camera.global_position();
  camera.set_global_position(from + (eye_target - from) * std::min(DESKTOP_FOLLOW_RATE * dt, 1.0));
  // Aimed after the move, because the direction depends on the camera's new position.
  look_at(camera, bird_pos + Vec3(0, LOOK_RISE_M, 0));
}

void FollowCamera::follow_xr(Node3D& origin, const Node3D& headset, const Vec3& eye_target, double dt) const {
  Transform t = origin.global_transform();
  t.basis = basis_from_yaw(shown_yaw);
  origin.set_global_transform(t);
  // Read after the origin has turned, since that turn can carry the headset along. The origin then
  // shifts by the head's remaining distance to the eye target, all at once after a snap turn.
  const Vec3 head = headset.global_position();
  const double k = snapped ? 1.0 : std::min(XR_FOLLOW_RATE * dt, 1.0);
  origin.set_global_position(t.origin + (eye_target - head) * k);
}

void FollowCamera::snap(const Bird& bird, Camera3D* chase, const AppSettings& s) {
  view_yaw = shown_yaw = body_yaw(bird);
  perch_orbit = 0.0;
  turn_rate = 0.0;
  snapped = false;
  if (!chase) return;
  const Vec3 pos = shown_position(bird);
  chase->set_global_position(eye_point(pos, view_yaw, s.cam_follow_distance));
  look_at(*chase, pos);
}

void look_at(Node3D& node, const Vec3& target) {
  Transform t = node.global_transform();
  const Vec3 dir = target - t.origin;
  // A target at the node's own position gives no direction, so the old orientation stays.
  if (glm::length(dir) < 1e-9) return;
  t.basis = basis_looking(dir);
  node.set_global_transform(t);
}

}  // namespace flink
