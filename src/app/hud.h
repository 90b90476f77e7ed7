// The in-world HUD hung on the active camera: the status text, the results board, the energy
// and aura bars, the heartbeat overlay, the hit vignette and, in headset play when the player
// asks for it, the comfort vignette. Everything is drawn without depth
// test in a fixed draw order, so the world never hides it. Updated once per rendered frame.
#pragma once

#include "app/hud_effects.h"
#include "app/hud_text.h"
#include "app/hud_overlay.h"
#include "core/math.h"

#include <string>

namespace flink {

class Bird;
class Label3D;
class MatchSource;
class MeshInstance3D;
class Node3D;
class ScreenOverlay;
struct AppSettings;
struct Material;

class Hud {
 public:
  static constexpr double BAR_W = 0.1;
  static constexpr double BAR_H = 0.006;
  static constexpr double BAR_BORDER = 0.0012;
  static constexpr double BAR_Z = -0.5;
  static constexpr double TEXT_PIXEL_SIZE = 0.0005;  // metres per text pixel
  static constexpr int TEXT_FONT_SIZE = 26;
  static constexpr int BOARD_FONT_SIZE = 40;

  // Builds every item as children of `camera`.
  explicit Hud(Node3D& camera);
  // Takes every item off the camera again (the view moves to another camera).
  void remove();

  // The HUD text, the bars, the results board, then the hit feedback, the vignette and the
  // heartbeat; `match` may be null (sandbox play).
  void update(double dt, const Bird& bird, const MatchSource* match, const AppSettings& settings);
  // Whose keys the text names; the rig sets it from what the player holds.
  HudDevice device = HudDevice::HEADSET;
  // How fast the view turns (radians per second), for the comfort vignette; set by the rig.
  double view_turn_rate = 0.0;
  // The bird landed a strike or jab on a rival.
  void on_hit_landed(double damage, const Bird& bird, double now);

  HudEffects& effects() { return _effects; }

  // Desktop play: the texts, bars and board go to `overlay` as screen panels instead, and
  // the camera's text labels and bars stay hidden. Null returns them to the camera.
  void set_screen_overlay(ScreenOverlay* overlay);
  ScreenOverlay* screen_overlay() const { return _overlay; }
  // What the screen HUD shows. update() writes the match line, the mode text, the position
  // line, the bars and the results; the status line, hints, feed, scoreboard and the
  // player's row are set by the rig and kept.
  HudScreenView& screen_view() { return _view; }

  struct Bar {
    Node3D* root = nullptr;
    MeshInstance3D* border = nullptr;
    MeshInstance3D* trough = nullptr;
    MeshInstance3D* fill = nullptr;
  };
  Label3D* text() const { return _text; }
  Label3D* results_board() const { return _board; }
  const Bar& energy_bar() const { return _energy; }
  const Bar& aura_bar() const { return _aura; }
  MeshInstance3D* heartbeat() const { return _heartbeat; }
  MeshInstance3D* vignette() const { return _vignette; }
  MeshInstance3D* comfort_vignette() const { return _comfort; }

 private:
  void _update_bars(const Bird& bird, const AppSettings& settings);
  static void _show_bar(const Bar& bar, bool on, double fraction);

  Label3D* _text = nullptr;
  Label3D* _board = nullptr;
  Bar _energy, _aura;
  MeshInstance3D* _heartbeat = nullptr;
  MeshInstance3D* _vignette = nullptr;
  MeshInstance3D* _comfort = nullptr;
  Material* _heartbeat_mat = nullptr;
  Material* _vignette_mat = nullptr;
  Material* _comfort_mat = nullptr;
  HudEffects _effects;
  ScreenOverlay* _overlay = nullptr;
  HudScreenView _view;
};

// What the hit feedback reads from a bird.
HudMeters hud_meters(const Bird& bird);

}  // namespace flink
