// The view that follows the local bird: it turns after the bird's heading (or, in acro, its
// course over the ground), swings around a perched bird with the right stick, and trails
// behind it at the comfort distance. The desktop chase camera glides to the eye point; in
// headset play the XR origin is turned and moved so that the player's head ends up there, and
// with snap turning set the headset view turns in whole steps instead of smoothly.
#pragma once

#include "core/math.h"

namespace flink {

class Bird;
class Camera3D;
class Node3D;
struct AppSettings;
struct BirdInputFrame;

class FollowCamera {
 public:
  static constexpr double PERCH_ORBIT_SPEED = 2.2;  // radians per second at full stick
  static constexpr double EYE_RISE_M = 0.12;        // eye point above the bird
  static constexpr double LOOK_RISE_M = 0.05;       // desktop aim point above the bird
  static constexpr double ACRO_COURSE_MIN_SPEED = 1.0;
  static constexpr double DESKTOP_FOLLOW_RATE = 10.0;  // per second
  static constexpr double XR_FOLLOW_RATE = 8.0;        // per second
  // A snap is taken once the view lags this share of a step behind: after it the view leads by
  // the rest, so a heading that wavers about one point never snaps back and forth.
  static constexpr double SNAP_AT = 0.6;

  double view_yaw = 0.0;
  double perch_orbit = 0.0;  // 0 unless perched
  // Headset play (set by the rig): only there does snap turning apply.
  bool headset = false;
  // The yaw the view shows: the view yaw itself, or with snap turning the last step taken.
  double shown_yaw = 0.0;
  // How fast the shown yaw turned smoothly in the last update, radians per second; a snap is
  // no turn for the eye, so it counts 0.
  double turn_rate = 0.0;
  // The last update took a snap: the headset then moves to the new eye point at once.
  bool snapped = false;

  // Turns the view for one frame and returns the eye target. `last_frame` is the rig's most
  // recently gathered frame, or null before the first.
  Vec3 update_view(double dt, const Bird& bird, const BirdInputFrame* last_frame, const AppSettings& settings);
  // The chase camera glides toward the eye target, then looks just above the bird.
  static void follow_desktop(Camera3D& camera, const Vec3& eye_target, const Vec3& bird_pos, double dt);
  // The XR origin turns to the shown yaw at once, then moves the headset toward the eye target
  // (all the way after a snap).
  void follow_xr(Node3D& origin, const Node3D& headset, const Vec3& eye_target, double dt) const;

  // The shown yaw after snapping toward `target` in steps of `step` radians.
  static double snap_toward(double shown, double target, double step);

  // At set-up: the view takes the bird's heading; a chase camera, when given, is put behind it.
  void snap(const Bird& bird, Camera3D* chase, const AppSettings& settings);

  // The point `distance` metres behind a view of `yaw` from `bird_pos`, raised by the eye rise.
  static Vec3 eye_point(const Vec3& bird_pos, double yaw, double distance);
  // Where the bird is shown now (between ticks) and its body heading.
  static Vec3 shown_position(const Bird& bird);
  static double body_yaw(const Bird& bird);
};

// Turns `node` (in world space) to look from where it is at `target`; a target on the node
// itself leaves it as it was.
void look_at(Node3D& node, const Vec3& target);

}  // namespace flink
