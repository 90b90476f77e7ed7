/*
 * Draws a bird by reading its simulation state each frame and posing either a skinned model or the
 * blockout body. The constructor builds the body under a visual root and puts the aura overlay on
 * its meshes; rings, glow and foot dot hang beside that root, so they take neither its roll nor
 * its lunge. Each frame then runs wings, lunge, root placement, head and effects in that order.
 * State flows from the bird to its looks, except for the hit glow timer, which lives on the bird
 * and is counted down here.
 */
#include "app/bird_visuals.h"

#include "app/app_settings.h"
#include "app/bird_blockout.h"
#include "app/bird_visual_fx.h"
#include "engine/animation_player.h"
#include "core/log.h"
#include "engine/model_loader.h"
#include "core/platform.h"
#include "engine/skeleton.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "core/match_config_guards.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

namespace flink {
namespace {

// Given to the node when it is built and used by bird_visuals_of to find it again, so both must
// use this constant.
constexpr const char* VISUALS_NAME = "BirdVisuals";
constexpr double MAX_RING_RADIUS = 1000.0;  // metres
const Vec3 X_AXIS(1, 0, 0), Y_AXIS(0, 1, 0), FORWARD(0, 0, -1);

// Parents come before their children. The callback must not add or remove children of a node being
// walked, as that would upset the loop over them.
void visit(Node* n, const std::function<void(Node*)>& fn) {
  fn(n);
  for (const auto& c : n->children()) visit(c.get(), fn);
}

template <typename T>
T* first_of(Node* root) {
  T* found = nullptr;
  visit(root, [&](Node* n) {
    if (!found) found = dynamic_cast<T*>(n);
  });
  return found;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char can hold.
bool contains_perched(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("perched") != std::string::npos;
}

// Whole frames of a timer's length end it exactly, despite rounding in the sum of frame times.
double count_down(double t, double dt) {
  const double left = t - dt;
  return left > 1e-9 ? left : 0.0;
}

}  // namespace

// Without settings, the switches keep their own defaults.
BirdLookSwitches BirdLookSwitches::from(const AppSettings* s) {
  BirdLookSwitches sw;
  if (!s) return sw;
  sw.aura_halo = s->fx_aura_halo;
  sw.chirp_rings = s->fx_chirp_rings;
  sw.hit_flash = s->fx_hit_flash;
  sw.perch_markers = s->debug_perch_markers;
  return sw;
}

// Full strength down to 35% of the maximum energy, then a linear fall to 0.55 at empty. With a
// maximum of 100, energy 35 gives 1.0 and 17.5 gives 0.775.
double wing_vigour(double energy, double energy_max) {
  return 0.55 + 0.45 * clampd(energy / std::max(0.35 * energy_max, 0.001), 0.0, 1.0);
}

// Runs from 10 beats at a hover to 25 at full speed, before tiredness slows it. BirdSounds uses
// the same function, so sound and wings keep one rate.
double wing_beats_per_s(double speed01, double vigour) { return (10.0 + 15.0 * clampd(speed01, 0.0, 1.0)) * vigour; }

// Tiredness narrows the stroke and lowers its middle: vigour 1 swings 55 degrees either way about
// level, while 0.55 swings about 30 degrees around -5.4.
double wing_flap_angle(double phase, double vigour) {
  return std::sin(TAU * phase) * deg_to_rad(55.0) * vigour - deg_to_rad(12.0) * (1.0 - vigour);
}

BirdVisuals::BirdVisuals(Bird& bird, std::unique_ptr<Node3D> model, BirdLookSwitches switches)
    : Node3D(VISUALS_NAME), _bird(&bird), _switches(switches), _life(std::make_shared<BirdVisuals*>(this)) {
  if (_switches.perch_markers) {
    _foot_dot = add(make_foot_dot());
    _foot_dot->set_position(Vec3(0, -guard::sit_height(bird.config()), 0));
  }
  _visual_root = emplace_child<Node3D>("VisualRoot");
  _aura = make_aura_material();
  if (model) _build_model(std::move(model));
  else _build_blockout();
  // Must follow the body's construction, because it reaches only meshes that already exist under
  // the visual root.
  visit(_visual_root, [&](Node* n) {
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) mi->material_overlay = _aura;
  });
  // The connection holds only a weak pointer. Once this node is destroyed, the lock fails and a
  // later signal does nothing.
  std::weak_ptr<BirdVisuals*> life = _life;
  bird.flash_drained.connect([life] {
    if (auto self = life.lock()) (*self)->flash_drained();
  });
}

BirdVisuals::~BirdVisuals() = default;

void BirdVisuals::_build_model(std::unique_ptr<Node3D> model) {
  _uses_model = true;
  model->set_transform(Transform(basis_from_yaw(MODEL_YAW) * MODEL_SCALE, Vec3(0.0)));
  Node3D* m = _visual_root->add(std::move(model));
  _skeleton = first_of<Skeleton3D>(m);
  // Without a skeleton the model still shows, but the player is left unset too, so neither wings,
  // head nor perched clip will move.
  if (!_skeleton) {
    log_warning("[bird] the bird model has no skeleton; its wings will not animate");
    return;
  }
  // The rest rotation is read before any clip plays; later poses are built on it. A missing bone
  // keeps a negative index, which the posing code checks for.
  auto bone = [&](const char* name, int& index, Quat& rest) {
    index = _skeleton->find_bone(name);
    if (index >= 0) rest = _skeleton->bone_pose_rotation(index);
  };
  bone("shoulder.L", _bones.shoulder_l, _bones.rest_shoulder_l);
  bone("shoulder.R", _bones.shoulder_r, _bones.rest_shoulder_r);
  bone("neck", _bones.neck, _bones.rest_neck);
  bone("head", _bones.head, _bones.rest_head);
  _player = first_of<AnimationPlayer>(m);
  if (_player) {
    for (const std::string& name : _player->animation_names()) {
      if (contains_perched(name)) {
        _perched_animation = name;
        break;
      }
    }
  }
}

void BirdVisuals::_build_blockout() {
  BirdBlockout b = make_bird_blockout();
  // Moving the root into the tree keeps its nodes at the same addresses, so these pointers stay
  // valid.
  _head_pivot = b.head_pivot;
  _wing_l = b.wing_pivot_l;
  _wing_r = b.wing_pivot_r;
  _visual_root->add(std::move(b.root));
}

void BirdVisuals::_process(double dt) {
  _update_wings(dt);
  // Advanced before the root is placed and the head posed, since both read it.
  _lunge = move_toward(_lunge, _bird->attacking ? 1.0 : 0.0, LUNGE_RATE * dt);
  _place_visual_root(dt);
  // The simulation cannot reach its looks, so the head follows the aim here rather than in the
  // bird's tick: each drawn frame shows the pose of the latest tick's aim all the same, and the
  // neck and head are posed again after a stopped clip put every bone back to rest.
  apply_head_pose();
  _update_chirp_ring(dt);
  _update_drain_ring(dt);
  _update_halo();
  _update_hit_glow(dt);
}

void BirdVisuals::_update_wings(double dt) {
  const Bird& b = *_bird;
  const bool grounded = !b.perched && !b.ko && b.prev_hit() && b.prev_contact_ny() > 0.7;
  if ((b.perched || grounded) && !b.ko && _player && !_perched_animation.empty()) {
    // Started only when it is not already running; calling play every frame could keep it from
    // advancing.
    if (!_player->is_playing() || _player->current_animation() != _perched_animation)
      _player->play(_perched_animation, PERCHED_BLEND_S);
    _wings_driven = false;
    return;
  }
  if (_player && _player->is_playing()) {
    _player->stop();
    // Bones the clip moved and nothing drives (body, tail) go back to rest.
    if (_skeleton) _skeleton->reset_poses();
  }
  // Holds for a knocked-out bird, and for a perched or grounded one that has no perched clip.
  double a = FOLDED_WING;
  if (!b.perched && !b.ko && !grounded) {
    const double s = clampd(glm::length(b.velocity()) / std::max(b.config().flight_max_speed, 1e-9), 0.0, 1.0);
    const double vigour = wing_vigour(b.energy, b.config().energy_max);
    // Adding up the phase lets the beat rate change without a jump in the wings. From 0.9, a 0.02
    // s frame at 25 beats per second reaches 1.4, kept as 0.4.
    _flap_phase += dt * wing_beats_per_s(s, vigour);
    _flap_phase -= std::floor(_flap_phase);  // only the fraction matters; keeps precision
    a = wing_flap_angle(_flap_phase, vigour);
  }
  _set_wings(a);
}

// The model's shoulders take the same turn on top of their own rest rotations. The blockout's
// pivots are not mirrored, so its sides need opposite signs; a positive angle raises both tips.
void BirdVisuals::_set_wings(double a) {
  _wing_angle = a;
  _wings_driven = true;
  if (_skeleton) {
    const Quat turn = glm::angleAxis(a, X_AXIS);
    if (_bones.shoulder_l >= 0) _skeleton->set_bone_pose_rotation(_bones.shoulder_l, _bones.rest_shoulder_l * turn);
    if (_bones.shoulder_r >= 0) _skeleton->set_bone_pose_rotation(_bones.shoulder_r, _bones.rest_shoulder_r * turn);
  } else if (_wing_l && _wing_r) {
    _wing_l->set_basis(basis_from_axis_angle(FORWARD, a));
    _wing_r->set_basis(basis_from_axis_angle(FORWARD, -a));
  }
}

void BirdVisuals::_place_visual_root(double dt) {
  // The bird glides its own correction offset home each frame; the offset is in world space,
  // the visual root in the body's.
  const Basis body = _bird->global_display_transform().basis;
  const Vec3 offset = glm::inverse(body) * _bird->visual_offset();
  _roll = move_toward(_roll, _bird->ko ? KO_ROLL : 0.0, KO_ROLL_RATE * dt);
  // Offset and lunge form the transform's origin, so the roll of a knocked-out bird does not turn
  // them.
  _visual_root->set_transform(Transform(basis_from_axis_angle(FORWARD, _roll), offset + FORWARD * (LUNGE_REACH * _lunge)));
}

// Starts from the rest rotations each time, so calling it repeatedly does not add up. Neck and
// head take 0.4 and 0.6 of the turn: a yaw of 50 degrees becomes 20 and 30. A full lunge also
// lowers the pitch by 0.4 radians. If either bone is missing, neither is posed.
void BirdVisuals::apply_head_pose() {
  const double pitch = _bird->head_pitch - 0.4 * _lunge;
  const double yaw = _bird->head_yaw;
  if (_skeleton) {
    if (_bones.neck < 0 || _bones.head < 0) return;
    auto turn = [&](const Quat& rest, double share) {
      return rest * glm::angleAxis(share * yaw, Y_AXIS) * glm::angleAxis(share * pitch, X_AXIS);
    };
    _skeleton->set_bone_pose_rotation(_bones.neck, turn(_bones.rest_neck, 0.4));
    _skeleton->set_bone_pose_rotation(_bones.head, turn(_bones.rest_head, 0.6));
  } else if (_head_pivot) {
    _head_pivot->set_basis(basis_from_axis_angle(Y_AXIS, yaw) * basis_from_axis_angle(X_AXIS, pitch));
  }
}

// Creates the ring on first use and stores it in the caller's slot; the node itself belongs to
// this one's children.
MeshInstance3D* BirdVisuals::_ring(MeshInstance3D*& slot, const char* name) {
  if (!slot) slot = add(make_bird_ring(name));
  return slot;
}

void BirdVisuals::_update_chirp_ring(double dt) {
  if (!_switches.chirp_rings) return;
  // A running ring is left to finish, and a bird still chirping afterwards starts another. The
  // timer becomes positive only here, together with the ring's creation, so the code below can use
  // _chirp_ring without a null check.
  if (_bird->chirping && _chirp_left <= 0.0) {
    _chirp_left = CHIRP_RING_S;
    _ring(_chirp_ring, "ChirpRing")->set_visible(true);
  }
  if (_chirp_left <= 0.0) return;
  _chirp_left = count_down(_chirp_left, dt);
  const double t = 1.0 - _chirp_left / CHIRP_RING_S;
  // A reach from the settings may be anything; the ring stops at what can be drawn.
  const double range = guard::within(_bird->config().chirp_max_range_m, 0.0, MAX_RING_RADIUS);
  // Goes from the start radius to the full range as t runs from 0 to 1. A range below
  // CHIRP_RING_START makes the ring shrink instead.
  const double radius = CHIRP_RING_START + (range - CHIRP_RING_START) * t;
  _chirp_ring->set_basis(ring_basis(radius));
  set_fx_color(*_chirp_ring, {1.0f, 0.95f, 0.5f, static_cast<float>(0.55 * (1.0 - t))});
  if (_chirp_left <= 0.0) _chirp_ring->set_visible(false);
}

// Unlike a chirp, a new drain restarts a ring still running. Size and colour are set at once, so
// the ring does not show its previous look before the next update.
void BirdVisuals::flash_drained() {
  if (!_switches.chirp_rings) return;
  _drain_left = DRAIN_RING_S;
  _ring(_drain_ring, "DrainRing")->set_visible(true);
  _drain_ring->set_basis(ring_basis(DRAIN_RING_FROM));
  set_fx_color(*_drain_ring, {1.0f, 0.25f, 0.2f, 0.7f});
}

void BirdVisuals::_update_drain_ring(double dt) {
  if (_drain_left <= 0.0 || !_drain_ring) return;
  _drain_left = count_down(_drain_left, dt);
  const double t = 1.0 - _drain_left / DRAIN_RING_S;
  _drain_ring->set_basis(ring_basis(DRAIN_RING_FROM - (DRAIN_RING_FROM - DRAIN_RING_TO) * t));
  set_fx_color(*_drain_ring, {1.0f, 0.25f, 0.2f, static_cast<float>(0.7 * (1.0 - t))});
  if (_drain_left <= 0.0) _drain_ring->set_visible(false);
}

// Reads 0 when the parameter is missing or holds another type.
double BirdVisuals::aura_strength() const {
  auto it = _aura->params.find("strength");
  const double* v = it == _aura->params.end() ? nullptr : std::get_if<double>(&it->second);
  return v ? *v : 0.0;
}

void BirdVisuals::_update_halo() {
  double strength = 0.0;
  if (_switches.aura_halo) {
    const double t = clampd(_bird->aura / std::max(_bird->config().aura_max, 0.001), 0.0, 1.0);
    // Squaring keeps low aura faint: half the maximum gives a strength of 0.25.
    strength = t * t;
  }
  _aura->params["strength"] = strength;
}

void BirdVisuals::_update_hit_glow(double dt) {
  // A reference, so the countdown writes back to the bird. BirdSounds takes a rise in this value
  // for a new hit, so it must only fall here.
  double& left = _bird->hit_glow_left;
  if (left <= 0.0) {
    if (_hit_glow) _hit_glow->set_visible(false);
    return;
  }
  if (!_switches.hit_flash) {
    // Cleared even though nothing is drawn, so the timer does not stay up while the flash is
    // switched off.
    left = 0.0;
    if (_hit_glow) _hit_glow->set_visible(false);
    return;
  }
  left = count_down(left, dt);
  if (!_hit_glow) _hit_glow = add(make_hit_glow());
  _hit_glow->set_visible(left > 0.0);
  // The cap holds alpha at 0.55 for a timer longer than HIT_GLOW_S; below that it fades in
  // proportion, reaching 0.275 at half.
  set_fx_color(*_hit_glow, {1.0f, 0.15f, 0.1f, static_cast<float>(0.55 * std::min(left, HIT_GLOW_S) / HIT_GLOW_S)});
}

BirdVisuals* bird_visuals_of(const Bird& bird) { return bird.find_child_as<BirdVisuals>(VISUALS_NAME); }

// Calling it again returns the visuals already attached. A missing model file leads quietly to the
// blockout, while one that fails to load also logs a warning. Without a cache the model is loaded
// directly. The bird owns the result.
BirdVisuals* attach_bird_visuals(Bird& bird, ModelCache* models) {
  if (BirdVisuals* existing = bird_visuals_of(bird)) return existing;
  std::unique_ptr<Node3D> model;
  const std::string path = app_path(BirdVisuals::MODEL_FILE);
  if (file_exists(path)) {
    std::string error;
    model = models ? models->instance(path, &error, "BirdModel") : load_model(path, &error, "BirdModel");
    if (!model) log_warning("[bird] cannot load the bird model (" + error + "); showing the blockout body");
  }
  return bird.add(std::make_unique<BirdVisuals>(bird, std::move(model), BirdLookSwitches::from(AppSettings::installed())));
}

}  // namespace flink
