// A bird's looks: a child node of the `Bird` that carries its model (or a blockout body when the
// model file is missing) and its effects, and follows the bird's state once per rendered frame:
// wing beats or the perched clip, the head aim, the strike lunge, the knock-out roll, the
// correction offset, the chirp and drain rings, the aura rim and the hit glow.
//
// The bird never reads any of this; the looks only read the bird (and count down its
// `hit_glow_left`). Headless runs attach no looks at all.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"
#include "engine/node3d.h"

#include <memory>
#include <string>

namespace flink {

class AnimationPlayer;
class Bird;
class MeshInstance3D;
class ModelCache;
class Skeleton3D;
struct AppSettings;

// The settings the looks obey, taken once when they are built.
struct BirdLookSwitches {
  bool aura_halo = true;
  bool chirp_rings = true;
  bool hit_flash = true;
  bool perch_markers = false;
  // Without a settings object every effect is on and the debug dot off.
  static BirdLookSwitches from(const AppSettings* settings);
};

class BirdVisuals : public Node3D {
 public:
  static constexpr const char* MODEL_FILE = "assets/flink_red_throated.glb";
  static constexpr double MODEL_SCALE = 0.14;
  static constexpr double MODEL_YAW = 0.0;  // radians about the up axis
  static constexpr double LUNGE_RATE = 8.0;    // per second: a full lunge takes 0.125 s
  static constexpr double LUNGE_REACH = 0.06;  // metres forward at full lunge
  static constexpr double KO_ROLL = PI / 2;
  static constexpr double KO_ROLL_RATE = 4.0;  // radians per second
  static constexpr double FOLDED_WING = -1.2;  // radians
  static constexpr double PERCHED_BLEND_S = 0.15;
  static constexpr double CHIRP_RING_S = 0.35;
  static constexpr double CHIRP_RING_START = 0.15;  // metres
  static constexpr double DRAIN_RING_S = 0.4;
  static constexpr double DRAIN_RING_FROM = 0.55;
  static constexpr double DRAIN_RING_TO = 0.12;
  static constexpr double HIT_GLOW_S = 0.35;

  // Builds the looks of `bird` from `model` (a loaded model subtree), or the blockout body when
  // `model` is null.
  BirdVisuals(Bird& bird, std::unique_ptr<Node3D> model, BirdLookSwitches switches);
  ~BirdVisuals() override;

  // A rival's chirp has just drained this bird: the drain ring starts (when rings are on).
  void flash_drained();
  // Poses the head from the bird's head aim, dipped by the lunge.
  void apply_head_pose();

  // --- what is shown, for tests and tools -------------------------------------------------------
  bool uses_model() const { return _uses_model; }
  Node3D* visual_root() const { return _visual_root; }
  Skeleton3D* skeleton() const { return _skeleton; }
  AnimationPlayer* animation_player() const { return _player; }
  const std::string& perched_animation() const { return _perched_animation; }
  Node3D* head_pivot() const { return _head_pivot; }
  Node3D* wing_pivot(bool left) const { return left ? _wing_l : _wing_r; }
  double lunge() const { return _lunge; }
  double roll() const { return _roll; }
  double flap_phase() const { return _flap_phase; }
  // The wing angle of the last frame that drove the wings (radians; positive raises them).
  double wing_angle() const { return _wing_angle; }
  bool wings_driven() const { return _wings_driven; }
  const MaterialPtr& aura_material() const { return _aura; }
  double aura_strength() const;
  MeshInstance3D* chirp_ring() const { return _chirp_ring; }
  MeshInstance3D* drain_ring() const { return _drain_ring; }
  MeshInstance3D* hit_glow() const { return _hit_glow; }
  MeshInstance3D* foot_dot() const { return _foot_dot; }
  double chirp_ring_left() const { return _chirp_left; }
  double drain_ring_left() const { return _drain_left; }
  // Bone index of "shoulder.L", "shoulder.R", "neck" and "head" (-1 when missing).
  int bone_shoulder_l() const { return _bones.shoulder_l; }
  int bone_shoulder_r() const { return _bones.shoulder_r; }
  int bone_neck() const { return _bones.neck; }
  int bone_head() const { return _bones.head; }

 protected:
  void _process(double delta) override;

 private:
  struct Bones {
    int shoulder_l = -1, shoulder_r = -1, neck = -1, head = -1;
    Quat rest_shoulder_l{1, 0, 0, 0}, rest_shoulder_r{1, 0, 0, 0}, rest_neck{1, 0, 0, 0}, rest_head{1, 0, 0, 0};
  };

  void _build_model(std::unique_ptr<Node3D> model);
  void _build_blockout();
  void _update_wings(double dt);
  void _set_wings(double angle);
  void _place_visual_root(double dt);
  void _update_chirp_ring(double dt);
  void _update_drain_ring(double dt);
  void _update_halo();
  void _update_hit_glow(double dt);
  MeshInstance3D* _ring(MeshInstance3D*& slot, const char* name);

  Bird* _bird;
  BirdLookSwitches _switches;
  // Lets the bird's drain event reach these looks only while they exist.
  std::shared_ptr<BirdVisuals*> _life;

  Node3D* _visual_root = nullptr;
  bool _uses_model = false;
  Skeleton3D* _skeleton = nullptr;
  AnimationPlayer* _player = nullptr;
  std::string _perched_animation;
  Bones _bones;
  Node3D* _head_pivot = nullptr;
  Node3D* _wing_l = nullptr;
  Node3D* _wing_r = nullptr;
  MaterialPtr _aura;

  double _lunge = 0.0;
  double _roll = 0.0;
  double _flap_phase = 0.0;
  double _wing_angle = 0.0;
  bool _wings_driven = false;
  MeshInstance3D* _chirp_ring = nullptr;
  double _chirp_left = 0.0;
  MeshInstance3D* _drain_ring = nullptr;
  double _drain_left = 0.0;
  MeshInstance3D* _hit_glow = nullptr;
  MeshInstance3D* _foot_dot = nullptr;
};

// The wing beat while flying: vigour from the energy (full from 35 % of the maximum up), beats
// per second from the speed, and the angle at a phase (in cycles).
double wing_vigour(double energy, double energy_max);
double wing_beats_per_s(double speed01, double vigour);
double wing_flap_angle(double phase, double vigour);

// Hangs looks on `bird` built from the model file of the application folder (the blockout when
// the file is missing or unreadable) and the installed settings. A bird that already has looks
// keeps them; returns them either way. With a cache, every bird shares one loaded model.
BirdVisuals* attach_bird_visuals(Bird& bird, ModelCache* models = nullptr);
// The looks hung on `bird`, or null.
BirdVisuals* bird_visuals_of(const Bird& bird);

}  // namespace flink
