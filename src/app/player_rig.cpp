/*
 * Flies the local bird and shows it. setup() binds the bird, the cameras and the HUD, and has to
 * run before frames are presented. On a physics tick gather_frame() picks one input source, and in
 * local play the result goes through the match gate and the edge detector to the bird. On a
 * rendered frame _present() moves the camera first and updates the HUD last, so the HUD works from
 * the new view. The two paths share _last_frame, through which the pilot's aim reaches the camera.
 */
#include "app/player_rig.h"

#include "app/app_settings.h"
#include "app/desktop_input.h"
#include "app/hud.h"
#include "app/hud_match_source.h"
#include "app/menu_controls.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "engine/screen_overlay.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "sim/match_director.h"

#include <algorithm>

namespace flink {

PlayerRig::PlayerRig(std::string name) : Node3D(std::move(name)) {}

PlayerRig::~PlayerRig() { _disconnect_bird(); }

// The hit handler captures this rig, so it has to be disconnected before the rig dies or binds
// another bird. The bird may be gone already, in which case only the id is cleared; 0 means no
// connection.
void PlayerRig::_disconnect_bird() {
  if (Bird* b = _bird.get(); b && _hit_connection) b->hit_landed.disconnect(_hit_connection);
  _hit_connection = 0;
}

Camera3D* PlayerRig::chase_camera() const { return find_child_as<Camera3D>("ChaseCamera"); }
Node3D* PlayerRig::xr_rig() const { return find_child_as<Node3D>("XRRig"); }
Camera3D* PlayerRig::xr_camera() const {
  Node3D* rig = xr_rig();
  return rig ? rig->find_child_as<Camera3D>("XRCamera") : nullptr;
}
Camera3D* PlayerRig::active_camera() const { return _use_xr ? xr_camera() : chase_camera(); }

// Adds just the nodes that are missing, so nodes supplied by the scene are kept and a repeated
// setup() makes no duplicates.
void PlayerRig::_ensure_nodes() {
  if (!chase_camera()) emplace_child<Camera3D>("ChaseCamera");
  Node3D* xr = xr_rig();
  if (!xr) xr = emplace_child<Node3D>("XRRig");
  if (!xr->find_child("XRCamera")) xr->emplace_child<Camera3D>("XRCamera");
  if (!xr->find_child("LeftHand")) xr->emplace_child<Node3D>("LeftHand");
  if (!xr->find_child("RightHand")) xr->emplace_child<Node3D>("RightHand");
}

void PlayerRig::setup(Bird* bird, bool use_xr) {
  _disconnect_bird();
  _bird = BirdRef(bird);
  _use_xr = use_xr;
  _ensure_nodes();
  xr_rig()->set_visible(use_xr);
  chase_camera()->current = !use_xr;
  xr_camera()->current = use_xr;
  // An existing HUD is kept, along with the camera it was built on. Whoever switches the display
  // mode must therefore reset _hud first, as leave_headset() does.
  if (!_hud) _hud = std::make_unique<Hud>(*active_camera());
  // The desktop shows the HUD as screen panels; the headset keeps it in front of the eyes.
  auto* overlay = find_child_as<ScreenOverlay>(HUD_OVERLAY_NAME);
  if (!use_xr && !overlay) overlay = emplace_child<ScreenOverlay>(HUD_OVERLAY_NAME);
  if (use_xr && overlay) {
    remove_child(overlay);
    overlay = nullptr;
  }
  _hud->set_screen_overlay(overlay);
  // Without a bird the cameras and the HUD still exist, but no hits are heard and the view is not
  // placed.
  if (!bird) return;
  _hit_connection = bird->hit_landed.connect([this](double damage) {
    if (Bird* b = _bird.get()) _hud->on_hit_landed(damage, *b, clock ? clock() : ticks_msec() / 1000.0);
  });
  _camera.headset = use_xr;
  _camera.snap(*bird, use_xr ? nullptr : chase_camera(), AppSettings::global());
}

std::optional<MenuControls> PlayerRig::controller_menu() const {
  if (!controllers) return std::nullopt;
  const std::optional<ControllerState> c = controllers();
  if (!c) return std::nullopt;
  return menu_controls(*c);
}

// Does nothing on the desktop, so a repeated call is harmless. The mode changes only inside
// setup(), after the HUD is dropped, so that the new one is built on the chase camera.
void PlayerRig::leave_headset() {
  if (!_use_xr) return;
  _xr_source.reset();
  controllers = {};
  if (_hud) {
    _hud->remove();
    _hud.reset();
  }
  setup(_bird.get(), false);
}

void PlayerRig::attach_match_director(const MatchDirector* director) {
  if (!director) {
    match_inputs_live = {};
    _director_match.reset();
    return;
  }
  // The lambda keeps the bare pointer: detach with null before the director is destroyed.
  match_inputs_live = [director] { return director->inputs_live(); };
  _director_match = director_match_source(director);
}

void PlayerRig::set_client_match_source(std::unique_ptr<MatchSource> source) { _client_match = std::move(source); }

const MatchSource* PlayerRig::match_source() const {
  if (_client_match) return _client_match.get();
  if (_director_match && _director_match->active()) return _director_match.get();
  return nullptr;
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
  // The source is still read while the menu is open, but its frame is cut down to head yaw and
  // pitch before it is stored, so the camera sees the reduced frame too.
  if (menu_open) {
    BirdInputFrame quiet;
    quiet.head_yaw = f.head_yaw;
    quiet.head_pitch = f.head_pitch;
    f = quiet;
  }
  _last_frame = f;
  _gathered = true;
  return f;
}

void PlayerRig::_physics_process(double dt) {
  Bird* b = _bird.get();
  // A game client gathers and applies frames itself.
  if (!b || networked) return;
  BirdInputFrame f = gather_frame();
  // Replaces only the local copy. _last_frame keeps what the pilot did, so the view still follows
  // the aim during a countdown.
  if (match_inputs_live && !match_inputs_live()) f = BirdInputFrame{};
  // Neutral frames pass the detector too, so a button held through a countdown presses anew.
  _edges.apply(f);
  b->apply_input(f, dt);
}

void PlayerRig::_process(double delta) {
  // In headset play the rig ignores the window's raw events.
  if (!_use_xr && _desktop_source) _desktop_source->handle_input_events();
  if (_bird.get() && _hud) _present(delta);
}

void PlayerRig::_present(double dt) {
  const Bird& b = *_bird.get();
  const AppSettings& s = AppSettings::global();
  // Until a first frame is gathered the camera gets null instead of a default frame.
  const Vec3 eye = _camera.update_view(dt, b, _gathered ? &_last_frame : nullptr, s);
  const Vec3 shown = FollowCamera::shown_position(b);
  if (_use_xr) {
    if (Node3D* origin = xr_rig(); origin && xr_camera()) _camera.follow_xr(*origin, *xr_camera(), eye, dt);
    // The headset sees the crowns whole, also when the chase camera had faded one.
    _clearance.restore_all();
  } else if (Camera3D* cam = chase_camera()) {
    FollowCamera::follow_desktop(*cam, eye, shown, dt);
    if (SceneTree* t = tree()) {
      const Vec3 look = shown + Vec3(0, FollowCamera::LOOK_RISE_M, 0);
      const Vec3 from = cam->global_position();
      const Vec3 at = _clearance.update(*t, look, from, dt);
      // Moving the camera changes its direction to the bird, so it is aimed again at the same look
      // point.
      if (at != from) {
        cam->set_global_position(at);
        look_at(*cam, look);
      }
    }
    // The setting is held to 30 to 120 degrees: 140 gives 120, 10 gives 30.
    cam->fov_deg = std::clamp(s.fov_deg, 30.0, 120.0);
  }
  if (_hud->screen_overlay()) _update_extras();
  // controllers is tested before it is called, because calling an empty std::function throws.
  _hud->device = _use_xr                                  ? HudDevice::HEADSET
                 : controllers && controllers().has_value() ? HudDevice::PAD
                                                            : HudDevice::KEYBOARD;
  _hud->view_turn_rate = _camera.turn_rate;
  _hud->update(dt, b, match_source(), s);
}

// Relies on _process() having checked the bird. It runs before the HUD's update, which then draws
// from the view filled here.
void PlayerRig::_update_extras() {
  const Bird& b = *_bird.get();
  std::vector<const Bird*> birds;
  if (tree())
    for (Node* n : tree()->get_nodes_in_group("birds"))
      if (auto* other = dynamic_cast<Bird*>(n)) birds.push_back(other);
  auto* desktop = dynamic_cast<DesktopInput*>(_desktop_source.get());
  const InputMap map = desktop ? desktop->input_map() : InputMap::desktop_defaults();
  const Camera3D* cam = chase_camera();
  // The chase camera has already been moved for this frame, so this is the point the player really
  // sees from.
  const Vec3 eye = cam ? cam->global_position() : b.global_position();
  HudScreenView& view = _hud->screen_view();
  const MatchSource* match = match_source();
  view.own_id = match ? match->own_id() : 0;
  _extras.update(ticks_msec() / 1000.0, b, birds, eye, match, map, desktop ? &desktop->device() : nullptr, view);
  // Has to come after _extras.update(), which is handed the same view to fill.
  if (menu_open) {
    // A menu's panel is translucent: the tags and key prompts behind it would read as its rows.
    view.tags.clear();
    view.hints.clear();
    view.scoreboard = false;
  }
}

}  // namespace flink
