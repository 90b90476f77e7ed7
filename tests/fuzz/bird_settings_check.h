// Birds under any match settings: a small yard (floor, fountain, a branch, a feeder, a trunk),
// four birds close together — three with random pilots, one with a bot's brain — a bug manager
// and a match director, all sharing one configuration whose fields a byte string picks, for a
// few seconds of ticks. After every tick each bird must have a finite placement and velocity,
// its meters within their ranges, and no flag set for longer than the settings allow.
//
// Header only: the libFuzzer target feeds it the fuzzer's bytes, the unit tests a fixed series.
#pragma once

#include "core/log.h"
#include "core/rng.h"
#include "engine/scene_tree.h"
#include "engine/static_body.h"
#include "sim/bird.h"
#include "sim/bot_brain.h"
#include "sim/input_edges.h"
#include "core/match_config.h"
#include "core/match_config_guards.h"
#include "sim/match_director.h"
#include "world/bug_manager.h"

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace flink::settings_check {

constexpr double DT = 1.0 / 60.0;
constexpr int TICKS = 240;  // four seconds
constexpr int BIRDS = 4;    // the last one flies by a bot's brain

// Reads the bytes in order; past the end every read is 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : _p(data), _n(size) {}
  uint8_t byte() { return _i < _n ? _p[_i++] : 0; }
  uint64_t word() {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = w << 8 | byte();
    return w;
  }
  double unit() { return byte() / 255.0; }
  bool done() const { return _i >= _n; }

 private:
  const uint8_t* _p;
  size_t _n, _i = 0;
};

// A real from the ends and the middle of the number range: zero, signs, the default scaled,
// tiny and huge magnitudes, and any finite bit pattern.
inline double pick_real(Bytes& in, double def) {
  switch (in.byte() % 16) {
    case 0: return 0.0;
    case 1: return -def;
    case 2: return def * 1e-3;
    case 3: return def * 50.0;
    case 4: return -1.0;
    case 5: return DBL_MAX;
    case 6: return -DBL_MAX;
    case 7: return 1e300;
    case 8: return -1e300;
    case 9: return DBL_MIN;
    case 10: return 1e9;
    case 11: return -1e9;
    case 12: return (in.unit() - 0.5) * 4.0 * (def == 0.0 ? 1.0 : def);
    default: {
      double v;
      const uint64_t bits = in.word();
      std::memcpy(&v, &bits, sizeof v);
      return std::isfinite(v) ? v : def;  // a settings file holds no NaN or infinity
    }
  }
}

inline int pick_whole(Bytes& in, int def) {
  switch (in.byte() % 8) {
    case 0: return 0;
    case 1: return -def;
    case 2: return INT_MAX;
    case 3: return INT_MIN;
    case 4: return -1;
    case 5: return def * 50;
    default: return static_cast<int>(static_cast<uint32_t>(in.word()));
  }
}

// The defaults with a list of edits: each names a field (a byte, modulo the field count) and
// picks its new value from the bytes that follow.
inline MatchConfig pick_config(Bytes& in) {
  MatchConfig c;
  const MatchConfig defaults;
  const auto fields = MatchConfig::fields();
  while (!in.done()) {
    const MatchConfigField& f = fields[in.byte() % fields.size()];
    switch (f.type) {
      case FieldType::REAL: c.*(f.real) = pick_real(in, defaults.*(f.real)); break;
      case FieldType::WHOLE: c.*(f.whole) = pick_whole(in, defaults.*(f.whole)); break;
      case FieldType::FLAG: c.*(f.flag) = !(defaults.*(f.flag)); break;
    }
  }
  return c;
}

// How a random pilot leans: how often it presses each button and how hard it steers.
struct Temper {
  double stick, attack, chirp, grip, both_grips, mode, perch_point;
};

inline BirdInputFrame random_frame(Rng& rng, const Temper& t, const std::vector<Vec3>& perches) {
  BirdInputFrame f;
  auto stick = [&] { return rng.randf_range(-1.0, 1.0) * t.stick; };
  f.left = Vec2(stick(), stick());
  f.right = Vec2(stick(), stick());
  f.attack = rng.randf() < t.attack;
  f.chirp_held = rng.randf() < t.chirp;
  f.grab_left = rng.randf() < t.grip;
  f.grab_right = f.grab_left && rng.randf() < t.both_grips;
  f.mode_held = rng.randf() < t.mode;
  f.head_yaw = rng.randf_range(-1.5, 1.5);
  f.head_pitch = rng.randf_range(-1.0, 1.0);
  if (!perches.empty() && rng.randf() < t.perch_point) {
    f.perch_point = perches[rng.randi() % perches.size()] + Vec3(rng.randf_range(-0.3, 0.3), 0, rng.randf_range(-0.3, 0.3));
  }
  return f;
}

inline bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Counts the ticks a condition has held in a row and says when that outlasts its allowance.
struct Streak {
  int ticks = 0;
  // False when the condition has now held longer than `allowed_s` (plus two ticks of slack).
  bool held(bool now, double allowed_s) {
    ticks = now ? ticks + 1 : 0;
    return !now || ticks <= allowed_s / DT + 2.0;
  }
};

// A timer that keeps a flag set (an exit grace, a hold, a fall) starts over when its event
// comes again (a perch let go, a rival seized, a hold ended), but otherwise, while the flag
// stays set, it must count down: false after two ticks in a row without progress.
struct Countdown {
  double last = 0.0;
  int stalls = 0;
  bool ticking(bool on, double left, bool restarted) {
    stalls = on && !restarted && left >= last ? stalls + 1 : 0;
    last = left;
    return stalls <= 2;
  }
};

struct BirdWatch {
  Streak attacking, autoland;
  Countdown ko, exiting, holding, falling;
  int knock_outs = 0;
  int releases = 0;  // perches let go since the last check
  bool was_holding = false, was_held = false;
  double autoland_allowed_s = 0.0;
  bool was_autoland = false;
};

class Yard {
 public:
  explicit Yard(std::shared_ptr<MatchConfig> cfg) : config(std::move(cfg)) {
    Node* world = tree.root()->emplace_child<Node3D>("World");
    _body(world, Vec3(0, -0.1, 0), CollisionShape::box(Vec3(40, 0.1, 40)));
    _body(world, Vec3(0, 0.0625, 0), CollisionShape::cylinder(1.4, 0.125));
    _body(world, Vec3(0, 0.575, 0), CollisionShape::cylinder(0.25, 0.9));
    _body(world, Vec3(0, 1.125, 0), CollisionShape::cylinder(0.6, 0.2));
    for (int ring = 0; ring < 3; ++ring) {
      const int count = ring == 0 ? 12 : (ring == 1 ? 8 : 6);
      const double radius = ring == 0 ? 0.52 : (ring == 1 ? 0.32 : 0.12);
      for (int i = 0; i < count; ++i) {
        const double a = TAU * i / count;
        _marker(world, Vec3(std::cos(a) * radius, ring == 2 ? 1.24 : 1.23, std::sin(a) * radius), {"perch", "fountain"});
      }
    }
    // A level branch 2 m up along x with perches on top, a trunk and a feeder beside it.
    _body(world, Vec3(4, 2, 0), CollisionShape::cylinder(0.03, 2.0, Transform(basis_from_axis_angle(Vec3(0, 0, 1), PI / 2), Vec3(0.0))));
    for (int i = 0; i < 5; ++i) perches.push_back(_marker(world, Vec3(3.2 + 0.4 * i, 2.04, 0), {"perch"}));
    _body(world, Vec3(4, 2, 1.5), CollisionShape::cylinder(0.15, 4.0));
    _marker(world, Vec3(4, 1.45, -0.8), {"feeder"});
    _body(world, Vec3(4, 1.3, -0.8), CollisionShape::cylinder(0.05, 0.2));
    for (const Vec3& p : {Vec3(0.52, 1.23, 0), Vec3(0, 0.0, 3)}) perches.push_back(p);

    bugs = tree.root()->add(std::make_unique<BugManager>(config));
    director = tree.root()->add(std::make_unique<MatchDirector>());
    director->config = config;
  }

  Bird* add_bird(const Vec3& at, double yaw) {
    auto b = std::make_unique<Bird>(config);
    b->set_transform(Transform(basis_from_yaw(yaw), at));
    Bird* bird = tree.root()->add(std::move(b));
    director->register_bird(static_cast<int>(birds.size()), bird, "", birds.size() + 1 == BIRDS);
    birds.push_back(bird);
    return bird;
  }

  std::shared_ptr<MatchConfig> config;
  SceneTree tree;
  BugManager* bugs = nullptr;
  MatchDirector* director = nullptr;
  std::vector<Bird*> birds;
  std::vector<Vec3> perches;

 private:
  static void _body(Node* parent, const Vec3& at, CollisionShape shape) {
    auto b = std::make_unique<StaticBody3D>("Body", std::vector<CollisionShape>{std::move(shape)});
    b->set_position(at);
    parent->add(std::move(b));
  }
  static Vec3 _marker(Node* parent, const Vec3& p, const std::vector<std::string>& tags) {
    auto m = std::make_unique<Node3D>("Marker");
    m->set_position(p);
    for (const auto& t : tags) m->add_to_group(t);
    parent->add(std::move(m));
    return p;
  }
};

// How long an autoland starting at `from` may take under `c`: climb or drop to the approach
// height, fly across, come down to a seat, at the guarded speed, with room for picking another
// seat when one is taken on the way.
inline double autoland_allowance_s(const MatchConfig& c, const Vec3& from) {
  const double ceiling = std::max(FlightModel::FLOOR_M, guard::yard_ceiling(c) + FlightModel::CEILING_MARGIN_M);
  const double altitude = guard::within(c.retreat_altitude_m, FlightModel::FLOOR_M, ceiling);
  const double path = std::abs(from.y - altitude) + std::hypot(from.x, from.z) + std::abs(altitude - 1.23) + 10.0;
  return path / guard::autoland_speed(c) + 1.0;
}

// Empty when every property held; otherwise what failed first.
inline std::string run(const uint8_t* data, size_t size) {
  LogCapture quiet;
  // The pilots and the start follow from the whole input, so that every byte of it is free to
  // edit the settings.
  uint64_t seed = 1469598103934665603ull;
  for (size_t k = 0; k < size; ++k) seed = (seed ^ data[k]) * 1099511628211ull;
  Bytes in(data, size);
  auto cfg = std::make_shared<MatchConfig>(pick_config(in));
  const MatchConfig& c = *cfg;
  std::array<BirdWatch, BIRDS> watch;  // outlives the birds whose events it counts
  Yard yard(cfg);

  // The birds start within a metre of each other by the branch, the feeder or the fountain,
  // facing about each other, so that strikes, jabs, chirps and grabs find their rivals.
  static const std::array<Vec3, 3> SPOTS{Vec3(4, 2.3, -0.3), Vec3(4, 1.5, -0.5), Vec3(0, 1.6, 1.5)};
  Rng rng(seed);
  const Vec3 spot = SPOTS[rng.randi() % SPOTS.size()];
  std::array<Temper, BIRDS> tempers{};
  std::array<InputEdges, BIRDS> edges;
  BotBrain brain;
  brain.rng.seed(rng.randi());
  for (int i = 0; i < BIRDS; ++i) {
    const Vec3 at = spot + Vec3(rng.randf_range(-0.5, 0.5), rng.randf_range(-0.3, 0.3), rng.randf_range(-0.5, 0.5));
    yard.add_bird(at, rng.randf_range(0.0, TAU));
    tempers[i] = {rng.randf(), rng.randf() * 0.5, rng.randf() * 0.3, rng.randf(), rng.randf(), rng.randf() * 0.05,
                  rng.randf() * 0.2};
  }
  yard.tree.step();  // the bug manager collects its anchors
  for (int i = 0; i < BIRDS; ++i) {
    BirdWatch* w = &watch[i];
    yard.birds[i]->perched_changed.connect([w](bool perched) { w->releases += perched ? 0 : 1; });
  }

  const double meter_e = guard::meter_max(c.energy_max), meter_a = guard::meter_max(c.aura_max);
  for (int t = 0; t < TICKS; ++t) {
    for (int i = 0; i < BIRDS; ++i) {
      Bird& b = *yard.birds[i];
      BirdInputFrame f = i + 1 == BIRDS ? brain.think(b, DT) : random_frame(rng, tempers[i], yard.perches);
      edges[i].apply(f);
      b.apply_input(f, DT);
    }
    yard.tree.step();
    for (int i = 0; i < BIRDS; ++i) {
      const Bird& b = *yard.birds[i];
      const std::string who = "tick " + std::to_string(t) + " bird " + std::to_string(i) + ": ";
      const Transform x = b.transform();
      if (!finite(x.origin) || !finite(x.basis[0]) || !finite(x.basis[1]) || !finite(x.basis[2]))
        return who + "placement is not finite";
      if (!finite(b.velocity())) return who + "velocity is not finite";
      if (!(b.energy >= 0.0 && b.energy <= meter_e)) return who + "energy " + std::to_string(b.energy) + " out of range";
      if (!(b.aura >= 0.0 && b.aura <= meter_a)) return who + "aura " + std::to_string(b.aura) + " out of range";
      if (!(b.bathe_left >= 0.0 && b.bathe_left <= guard::duration(c.bathe_min_duration_s))) return who + "bath time out of range";
      BirdWatch& w = watch[i];
      if (!w.attacking.held(b.attacking, guard::duration(c.parry_window_s))) return who + "attacking for too long";
      // A bird may be knocked out again on the tick it woke up, by a rival ticking after it.
      if (b.ko_left > guard::duration(c.ko_penalty_s) ||
          !w.ko.ticking(b.ko, b.ko_left, b.stats.times_kod != w.knock_outs))
        return who + "knock-out does not run out";
      if (b.exit_left > guard::duration(c.safe_zone_exit_grace_s) ||
          !w.exiting.ticking(b.exiting, b.exit_left, w.releases > 0))
        return who + "exit grace does not run out";
      if (b.grab_left > guard::duration(c.opponent_grab_duration_s) ||
          !w.holding.ticking(b.grabbing.is_set(), b.grab_left, !w.was_holding))
        return who + "hold does not run out";
      if (b.grab_fall > guard::duration(c.grab_escape_fall_s) ||
          !w.falling.ticking(b.grab_fall > 0.0, b.grab_fall, w.was_held))
        return who + "fall does not run out";
      w.releases = 0;
      w.knock_outs = b.stats.times_kod;
      w.was_holding = b.grabbing.is_set();
      w.was_held = b.grabbed_by.is_set();
      const bool autoland = b.retreating || b.landing;
      if (autoland && !w.was_autoland) w.autoland_allowed_s = autoland_allowance_s(c, x.origin);
      w.was_autoland = autoland;
      if (!w.autoland.held(autoland, w.autoland_allowed_s)) return who + "flying itself to the fountain for too long";
    }
  }
  return {};
}

}  // namespace flink::settings_check
