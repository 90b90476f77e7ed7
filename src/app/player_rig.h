// The local player's rig: turns the local pilot's devices into one input frame per tick and,
// in local play, applies it to the local bird. Frames come from a pluggable source: the
// synthetic pilot under --bot, otherwise the XR controllers or the keyboard and mouse when
// those sources are installed (a rig without one gathers neutral frames). The cameras, the
// XR rig, the follow camera and the HUD hang off the same node and run once per rendered frame.
#pragma once

#include "app/follow_camera.h"
#include "app/follow_camera_clearance.h"
#include "app/hud_extras.h"
#include "app/menu_controls.h"
#include "app/synthetic_pilot.h"
#include "engine/node3d.h"
#include "engine/signal.h"
#include "sim/bird_input_frame.h"
#include "sim/bird_state.h"
#include "sim/input_edges.h"
#include "xr/controller_state.h"

#include <functional>
#include <memory>
#include <optional>

namespace flink {

class Bird;
class Camera3D;
class Hud;
class MatchDirector;
class MatchSource;

// A device's share of the rig: one frame per call, sticks already shaped.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // `bird` may be null.
  virtual BirdInputFrame gather(const Bird* bird) = 0;
  // Raw input events of the last pump (mouse capture, head aim); once per rendered frame.
  virtual void handle_input_events() {}
};

class PlayerRig : public Node3D {
 public:
  static constexpr const char* HUD_OVERLAY_NAME = "HudOverlay";

  explicit PlayerRig(std::string name = "PlayerRig");
  ~PlayerRig() override;

  // Binds the local bird and the display mode; called once by start-up. Makes the cameras
  // and the XR rig when the scene did not supply them, makes the chase camera current on the
  // desktop, builds the HUD on the active camera and places the view behind the bird.
  void setup(Bird* bird, bool use_xr);
  Bird* bird() const { return _bird.get(); }
  bool use_xr() const { return _use_xr; }

  // Set from outside: a game client drives the bird; the lobby menu is showing; the synthetic
  // pilot replaces the devices, with its time offset.
  bool networked = false;
  bool menu_open = false;
  bool bot_mode = false;
  double bot_phase = 0.0;

  // The local match director's gate: while it answers false (warm-up, countdown, results)
  // the bird is flown with neutral frames. Empty: no director, inputs are live.
  std::function<bool()> match_inputs_live;
  // Attaches the local director (the input gate and the HUD's match source); null detaches.
  void attach_match_director(const MatchDirector* director);
  // The game client's view of the match; while set, the HUD reads it before the director.
  void set_client_match_source(std::unique_ptr<MatchSource> source);
  // The source the HUD reads now: the client's, else an enabled director's, else null (sandbox).
  const MatchSource* match_source() const;

  void set_xr_source(std::unique_ptr<FrameSource> source) { _xr_source = std::move(source); }
  void set_desktop_source(std::unique_ptr<FrameSource> source) { _desktop_source = std::move(source); }
  FrameSource* xr_source() const { return _xr_source.get(); }
  FrameSource* desktop_source() const { return _desktop_source.get(); }
  SyntheticPilot& synthetic_pilot() { return _synthetic; }

  // The hand controllers the player holds: the headset's in headset play, a game pad's on
  // the desktop; empty or answering nothing when there are none. The lobby menu reads them.
  std::function<std::optional<ControllerState>()> controllers;
  // The menu's stick, select and back from those controllers, when there are any.
  std::optional<MenuControls> controller_menu() const;

  // Headset play ended while the game goes on (the runtime was lost): the chase camera takes
  // over the view and the HUD, and the headset's frame source and controllers are dropped.
  void leave_headset();

  // One new frame per call: by the rig's own tick in local play, by the game client while
  // it is connected. With the menu open only the head aim passes.
  BirdInputFrame gather_frame();
  // The frame most recently gathered (before any neutral stand-in); has_gathered() tells
  // whether there was one yet.
  const BirdInputFrame& last_frame() const { return _last_frame; }
  bool has_gathered() const { return _gathered; }

  // The scene's nodes, by name: "ChaseCamera", "XRRig" with "XRCamera", "LeftHand" and
  // "RightHand". Null before setup when the scene did not supply them.
  Camera3D* chase_camera() const;
  Node3D* xr_rig() const;
  Camera3D* xr_camera() const;
  // The camera the HUD hangs on: the headset's in headset play, else the chase camera.
  Camera3D* active_camera() const;
  FollowCamera& follow_camera() { return _camera; }
  const CameraClearance& camera_clearance() const { return _clearance; }
  // The desktop HUD's names, prompts, feed, scoreboard and online status.
  HudExtras& hud_extras() { return _extras; }
  // Null before setup.
  Hud* hud() const { return _hud.get(); }
  // Monotonic seconds for the landed-hit spacing; empty uses the platform clock. Tests pin it.
  std::function<double()> clock;

 protected:
  void _physics_process(double dt) override;
  void _process(double delta) override;

 private:
  void _ensure_nodes();
  void _present(double dt);
  void _update_extras();
  void _disconnect_bird();

  BirdRef _bird;
  bool _use_xr = false;
  std::unique_ptr<FrameSource> _xr_source;
  std::unique_ptr<FrameSource> _desktop_source;
  std::unique_ptr<MatchSource> _director_match;
  std::unique_ptr<MatchSource> _client_match;
  SyntheticPilot _synthetic;
  BirdInputFrame _last_frame;
  bool _gathered = false;
  InputEdges _edges;
  FollowCamera _camera;
  CameraClearance _clearance;  // the desktop chase camera's view of the bird
  HudExtras _extras;
  std::unique_ptr<Hud> _hud;
  ConnectionId _hit_connection = 0;
};

}  // namespace flink
