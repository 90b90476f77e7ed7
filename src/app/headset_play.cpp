/*
 * Runs one headset frame at a time around the game's scene tree, from the runtime's events to the
 * submitted eyes. The session supplies frame timing, poses and eye textures, while the eye helper
 * binds those textures for the renderer and copies one to the window. The rig belongs to the main
 * scene, which can be replaced during a tick, so it is looked up by name at each use and never
 * stored. When the runtime gives no frame, the tree is ticked by the wall clock instead.
 */
#include "app/headset_play.h"

#include "app/controller_frame.h"
#include "app/game_main.h"
#include "app/hud.h"
#include "app/player_rig.h"
#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "render/game_window.h"
#include "render/renderer.h"
#include "xr/headset_eyes.h"

#include <thread>

namespace flink {

namespace {

PlayerRig* rig_of(SceneTree& tree) {
  Node* main = tree.main_scene();
  return main ? main->find_child_as<PlayerRig>("PlayerRig") : nullptr;
}

Hand hand_of(HapticHand h) { return h == HapticHand::LEFT ? Hand::LEFT : Hand::RIGHT; }

}  // namespace

// On failure the session's own error text is passed through and nothing is built.
std::unique_ptr<HeadsetPlay> HeadsetPlay::start(std::string& error) {
  auto session = HeadsetSession::start(error);
  if (!session) return nullptr;
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<HeadsetPlay> p(new HeadsetPlay());
  p->_session = std::move(session);
  p->_eyes = std::make_unique<HeadsetEyes>();
  return p;
}

// The session is shut down first, while the eye objects still exist; then the eyes go, and the
// session object last.
HeadsetPlay::~HeadsetPlay() {
  if (_session) _session->shutdown();
  _eyes.reset();
  _session.reset();
}

std::string HeadsetPlay::refresh_text() const { return refresh_rate_text(_session->refresh_rate()); }

// Called every frame, so it must be cheap and repeatable: a rig that already has a frame source is
// left alone, and a rig from a reloaded scene has none and gets hooked. The hooks capture the raw
// session pointer, so they may run only while this object lives.
void HeadsetPlay::attach(PlayerRig& rig) {
  if (!rig.use_xr() || rig.xr_source()) return;
  HeadsetSession* s = _session.get();
  rig.set_xr_source(std::make_unique<HeadsetFrameSource>(rig, [s] { return s->controls(); }));
  rig.controllers = [s]() -> std::optional<ControllerState> { return s->controls(); };
  if (Hud* hud = rig.hud())
    hud->effects().haptic_pulse = [s](HapticHand h, double a, double d) { s->pulse(hand_of(h), a, d); };
}

void HeadsetPlay::_idle_frame(SceneTree& tree) {
  // No headset frames (the runtime paused the session): the game goes on in real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto now = std::chrono::steady_clock::now();
  // _last is also set on every headset frame, so the first idle tick after a pause covers only the
  // time since the last one, not the whole session.
  tree.frame(std::chrono::duration<double>(now - _last).count());
  _last = now;
}

HeadsetPlay::Outcome HeadsetPlay::frame(SceneTree& tree, Renderer& renderer, GameWindow& window) {
  // Reads the status afresh at each call, because polling events, waiting for a frame and
  // submitting it can each come before a change.
  auto outcome = [this] {
    switch (_session->status()) {
      case HeadsetStatus::EXITING:
        return Outcome::EXIT;
      case HeadsetStatus::LOST:
        return Outcome::LOST;
      default:
        return Outcome::CONTINUE;
    }
  };
  _session->poll_events();
  if (outcome() != Outcome::CONTINUE) return outcome();
  if (PlayerRig* rig = rig_of(tree)) attach(*rig);

  const std::optional<HeadsetFrame> f = _session->begin_frame();
  if (!f) {
    // A missing frame can mean the session is ending and not just paused, so the status is checked
    // before idling.
    if (outcome() != Outcome::CONTINUE) return outcome();
    _idle_frame(tree);
    return Outcome::CONTINUE;
  }
  _last = std::chrono::steady_clock::now();

  // Poses first, so that the tick's gaze and the frame's follow camera see this frame's head.
  if (PlayerRig* rig = rig_of(tree); rig && rig->use_xr() && rig->xr_rig()) {
    // Without a valid head pose the camera keeps its last transform and does not jump to the
    // origin.
    if (Camera3D* head = rig->xr_camera(); head && f->head_valid) head->set_transform(f->head);
    const char* names[] = {"LeftHand", "RightHand"};
    for (int h = 0; h < 2; ++h) {
      auto* node = rig->xr_rig()->find_child_as<Node3D>(names[h]);
      const std::optional<Transform> pose = _session->hand_pose(h == 0 ? Hand::LEFT : Hand::RIGHT);
      if (!node) continue;
      // A hand that is not tracked is hidden; its node keeps the old transform until a pose
      // returns.
      node->set_visible(pose.has_value());
      if (pose) node->set_transform(*pose);
    }
  }
  tree.frame(f->delta_s);

  // The main scene may have been rebuilt at the end of the frame: look the rig up again.
  PlayerRig* rig = rig_of(tree);
  bool mirrored = false;
  if (f->should_render && f->eyes_valid && rig && rig->use_xr() && rig->xr_rig()) {
    // Eye poses are relative to the rig, and its transform is read after the tick so that this
    // frame's flight is included. With an unrotated rig at x = 10 and an eye at x = 0.03, the eye
    // is drawn from x = 10.03.
    const Transform origin = rig->xr_rig()->global_transform();
    const Camera3D* head = rig->xr_camera();
    const int w = _session->eye_width(), h = _session->eye_height();
    for (int eye = 0; eye < 2; ++eye) {
      const unsigned texture = _session->acquire_eye(eye);
      if (texture && _eyes->bind(texture, w, h)) {
        EyeView v;
        v.pose = origin * f->eyes[eye].pose;
        v.angle_left = f->eyes[eye].angle_left;
        v.angle_right = f->eyes[eye].angle_right;
        v.angle_up = f->eyes[eye].angle_up;
        v.angle_down = f->eyes[eye].angle_down;
        // Only the second eye asks to reuse the shadows, so the left eye has to be drawn first.
        v.reuse_shadow = eye == 1;
        if (head) {
          v.near_m = head->near;
          v.far_m = head->far;
        }
        renderer.render_eye(tree, w, h, v);
        if (eye == 0) {
          _eyes->mirror_to_window(w, h, window.width(), window.height());
          mirrored = true;
        }
      }
      // Runs even when the texture was missing or would not bind, and unbinds before the texture
      // goes back to the session.
      _eyes->unbind();
      _session->release_eye(eye);
    }
  }
  // Each frame that was begun is ended here, including those with nothing to draw.
  _session->end_frame();
  // Without a fresh mirror image the window keeps its previous picture.
  if (mirrored) window.swap();
  return outcome();
}

// A null scene is allowed: the lines are still logged and only the rig's switch is skipped.
void return_to_desktop(Node* main_scene) {
  log_line("[main] XR session lost — desktop mode");
  log_desktop_controls();
  if (auto* rig = main_scene ? main_scene->find_child_as<PlayerRig>("PlayerRig") : nullptr) rig->leave_headset();
}

}  // namespace flink
