// The local player's rig: turns the local pilot's devices into one input frame per tick and,
// in local play, applies it to the local bird. Frames come from a pluggable source: the
// synthetic pilot under --bot, otherwise the XR controllers or the keyboard and mouse when
// those sources are installed (a rig without one gathers neutral frames). Cameras, the HUD
// and the XR rig hang off the same node.
#pragma once

#include "app/synthetic_pilot.h"
#include "engine/node3d.h"
#include "sim/bird_input_frame.h"
#include "sim/bird_state.h"
#include "sim/input_edges.h"

#include <functional>
#include <memory>

namespace flink {

class Bird;

// A device's share of the rig: one frame per call, sticks already shaped.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // `bird` may be null.
  virtual BirdInputFrame gather(const Bird* bird) = 0;
};

class PlayerRig : public Node3D {
 public:
  explicit PlayerRig(std::string name = "PlayerRig") : Node3D(std::move(name)) {}

  // Binds the local bird and the display mode; called once by start-up.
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
  // Attaches anything with `bool inputs_live() const` (the match director); null detaches.
  template <typename Director>
  void attach_match_director(const Director* director) {
    match_inputs_live = director ? std::function<bool()>([director] { return director->inputs_live(); })
                                 : std::function<bool()>();
  }

  void set_xr_source(std::unique_ptr<FrameSource> source) { _xr_source = std::move(source); }
  void set_desktop_source(std::unique_ptr<FrameSource> source) { _desktop_source = std::move(source); }
  SyntheticPilot& synthetic_pilot() { return _synthetic; }

  // One new frame per call: by the rig's own tick in local play, by the game client while
  // it is connected. With the menu open only the head aim passes.
  BirdInputFrame gather_frame();
  // The frame most recently gathered (before any neutral stand-in).
  const BirdInputFrame& last_frame() const { return _last_frame; }

 protected:
  void _physics_process(double dt) override;

 private:
  BirdRef _bird;
  bool _use_xr = false;
  std::unique_ptr<FrameSource> _xr_source;
  std::unique_ptr<FrameSource> _desktop_source;
  SyntheticPilot _synthetic;
  BirdInputFrame _last_frame;
  InputEdges _edges;
};

}  // namespace flink
