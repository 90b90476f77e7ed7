// flink-dev bird-shot OUT.png [--pose fly|perch|ko|strike|chirp|drain|hit] [--view NAME | --yaw DEG --pitch DEG]
//     [--distance M] [--time S] [--size WxH] [--blockout | --model PATH] [--yard] [--aura F] [--energy F]
//     [--speed M/S] [--head-yaw RAD] [--head-pitch RAD]
// A close-up picture of one bird with its looks, posed and lit, in a plain studio or in the yard.
#include "dev_command.h"

#include "app/bird_visuals.h"
#include "core/log.h"
#include "engine/model_loader.h"
#include "engine/primitives.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "render/screenshot.h"
#include "sim/bird.h"
#include "world/backyard.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {
using namespace flink;

// Returns 2, the code for bad arguments, so a caller can tell it from the 1 that run_bird_shot
// returns when loading, rendering or writing fails.
int usage() {
  std::fprintf(stderr,
               "usage: flink-dev bird-shot OUT.png [--pose fly|perch|ko|strike|chirp|drain|hit]\n"
               "         [--view front|three-quarter|side|back|top|follow | --yaw DEG --pitch DEG] [--distance M]\n"
               "         [--time S] [--size WxH] [--blockout | --model PATH] [--yard] [--aura F] [--energy F]\n"
               "         [--speed M/S] [--head-yaw RAD] [--head-pitch RAD]\n");
  return 2;
}

// Angles are in degrees and converted to radians only when the camera is placed. The distance is
// in metres from the bird's position, and --distance replaces it.
struct View {
  double yaw_deg, pitch_deg, distance;
};

// Camera angles around the bird: yaw 0 looks at its face, 90 at its left side.
const std::map<std::string, View>& views() {
  static const std::map<std::string, View> v = {
      {"front", {0, 8, 0.3}},   {"three-quarter", {38, 14, 0.32}}, {"side", {90, 4, 0.34}},
      {"back", {180, 22, 0.34}}, {"top", {0, 82, 0.42}},           {"follow", {180, 18, 0.9}},
  };
  return v;
}

// Accepts the text only if strtod consumes all of it: "0.5" passes, while "0.5m", "", "nan" and
// "inf" fail. The output is written even on failure, so callers must check the result before using
// it.
bool number(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && !s.empty() && std::isfinite(out);
}

// The nodes belong to the root once emplaced; the raw pointers here only serve to set them up.
void add_studio(Node& root) {
  auto* env = root.emplace_child<WorldEnvironment>("Sky");
  env->sky.sky_top = {0.3f, 0.5f, 0.85f, 1};
  env->sky.sky_horizon = {0.75f, 0.84f, 0.92f, 1};
  env->sky.ground_bottom = {0.3f, 0.34f, 0.26f, 1};
  env->sky.ground_horizon = {0.62f, 0.7f, 0.62f, 1};
  auto* sun = root.emplace_child<DirectionalLight3D>("Sun");
  sun->set_basis(basis_from_axis_angle(Vec3(0, 1, 0), deg_to_rad(-35.0)) *
                 basis_from_axis_angle(Vec3(1, 0, 0), deg_to_rad(-52.0)));
  auto grass = std::make_shared<Material>();
  grass->albedo = {0.3f, 0.48f, 0.24f, 1};
  auto ground = std::make_shared<Mesh>(make_plane_mesh(30, 30));
  for (Surface& s : ground->surfaces) s.material = grass;
  root.emplace_child<MeshInstance3D>("Ground", ground);
}

// The cylinder is turned a quarter turn about Z to lie across the bird's flight axis. Its centre
// sits one radius below the feet, so the bark, not the middle of the branch, meets them: a sit
// height of 0.03 would put the centre 0.042 under the bird's position.
void add_branch(Node& root, const Vec3& bird_pos, double sit_height) {
  const double radius = 0.012;
  auto bark = std::make_shared<Material>();
  bark->albedo = {0.36f, 0.26f, 0.18f, 1};
  auto mesh = std::make_shared<Mesh>(make_cylinder_mesh(radius, radius * 1.15, 1.2, 20));
  for (Surface& s : mesh->surfaces) s.material = bark;
  auto* branch = root.emplace_child<MeshInstance3D>("Branch", mesh);
  branch->set_transform(Transform(basis_from_axis_angle(Vec3(0, 0, 1), PI / 2) * basis_from_axis_angle(Vec3(0, 1, 0), 0.3),
                                  bird_pos - Vec3(0, sit_height + radius, 0)));
}

int run_bird_shot(const std::vector<std::string>& args) {
  std::string out, pose = "fly", model_path;
  View view = views().at("three-quarter");
  bool blockout = false, yard = false, distance_given = false;
  // A negative time or aura means "not given": time then comes from the pose, and aura keeps the
  // value the bird starts with. Energy and aura are fractions of the bird's configured maximum.
  double time_s = -1.0, aura = -1.0, energy = 1.0, speed = 4.0, head_yaw = 0.0, head_pitch = 0.0, distance = 0.0;
  ScreenshotOptions opt;
  opt.width = 960;
  opt.height = 720;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    // Takes the next argument and moves the loop index past it, so a value such as -30 for --yaw
    // never reaches the check for unknown options below.
    auto value = [&]() {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    auto num = [&](double& into) { return value() && number(v, into); };
    if (a == "--pose") {
      if (!value()) return usage();
      pose = v;
    } else if (a == "--view") {
      if (!value() || !views().count(v)) return usage();
      // Replaces yaw, pitch and distance together, so order matters: "--view side --yaw 60" keeps
      // the side view's pitch of 4, while "--yaw 60 --view side" ends at yaw 90.
      view = views().at(v);
    } else if (a == "--yaw") {
      if (!num(view.yaw_deg)) return usage();
    } else if (a == "--pitch") {
      if (!num(view.pitch_deg)) return usage();
    } else if (a == "--distance") {
      if (!num(distance) || distance <= 0.0) return usage();
      distance_given = true;
    } else if (a == "--time") {
      if (!num(time_s) || time_s < 0.0 || time_s > 60.0) return usage();
    } else if (a == "--size") {
      if (!value() || std::sscanf(v.c_str(), "%dx%d", &opt.width, &opt.height) != 2 || opt.width < 1 ||
          opt.height < 1 || opt.width > 8192 || opt.height > 8192)
        return usage();
    } else if (a == "--blockout") {
      blockout = true;
    } else if (a == "--model") {
      if (!value()) return usage();
      model_path = v;
    } else if (a == "--yard") {
      yard = true;
    } else if (a == "--aura") {
      if (!num(aura)) return usage();
    } else if (a == "--energy") {
      if (!num(energy)) return usage();
    } else if (a == "--speed") {
      if (!num(speed)) return usage();
    } else if (a == "--head-yaw") {
      if (!num(head_yaw)) return usage();
    } else if (a == "--head-pitch") {
      if (!num(head_pitch)) return usage();
    } else if (!a.empty() && a[0] == '-') {
      // Unknown options end here, --help among them.
      return usage();
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  // Doubles as the list of valid poses: a name without an entry is refused below, so a new pose
  // needs a time here as well as its setup further down.
  static const std::map<std::string, double> default_time = {{"fly", 0.4},    {"perch", 1.0},  {"ko", 0.6}, {"strike", 0.2},
                                                             {"chirp", 0.12}, {"drain", 0.12}, {"hit", 0.05}};
  if (out.empty() || !default_time.count(pose) || (blockout && !model_path.empty())) return usage();
  if (time_s < 0.0) time_s = default_time.at(pose);
  // Settled after the whole command line is read, so --distance wins whether it comes before or
  // after --view.
  if (!distance_given) distance = view.distance;

  SceneTree tree;
  Vec3 at(0.0, 1.2, 0.0);
  if (yard) {
    tree.root()->add(std::make_unique<Backyard>());
    at = Vec3(3.0, 1.4, -2.0);
  } else {
    add_studio(*tree.root());
  }
  auto* bird = tree.root()->emplace_child<Bird>(nullptr, "Bird");
  bird->set_position(at);
  bird->energy = energy * bird->config().energy_max;
  if (aura >= 0.0) bird->aura = aura * bird->config().aura_max;
  bird->head_yaw = head_yaw;
  bird->head_pitch = head_pitch;

  // Owned by the bird in both branches; this pointer is needed later for the drain flash and the
  // closing log line.
  BirdVisuals* looks = nullptr;
  if (blockout || !model_path.empty()) {
    std::unique_ptr<Node3D> model;
    if (!model_path.empty()) {
      std::string error;
      model = load_model(model_path, &error, "BirdModel");
      if (!model) {
        log_line("[render] " + error);
        return 1;
      }
    }
    // With --blockout the model is still null at this point, whereas a --model that fails to load
    // has already returned.
    looks = bird->add(std::make_unique<BirdVisuals>(*bird, std::move(model), BirdLookSwitches{}));
  } else {
    looks = attach_bird_visuals(*bird);
  }

  // The bird faces -Z, so forward flight is a negative Z velocity.
  if (pose == "fly") bird->set_velocity(Vec3(0, 0, -speed));
  if (pose == "perch") {
    bird->perched = true;
    add_branch(*tree.root(), at, bird->config().perch_sit_height_m);
  }
  if (pose == "ko") bird->ko = true;
  if (pose == "strike") bird->attacking = true;
  if (pose == "chirp") bird->chirping = true;
  // The looks must already be attached here, since this pose is triggered on them rather than on
  // the bird.
  if (pose == "drain") looks->flash_drained();
  if (pose == "hit") bird->hit_glow_left = BirdVisuals::HIT_GLOW_S;

  const double yaw = deg_to_rad(view.yaw_deg), pitch = deg_to_rad(view.pitch_deg);
  // Unit vector from the bird to the camera. For the front view (yaw 0, pitch 8) it is about (0,
  // 0.139, -0.990), which at 0.3 m puts the camera 0.042 above the bird and 0.297 in front of its
  // face. Yaw 90 moves it to -X, the bird's left.
  const Vec3 around(-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch));
  opt.camera = at + around * distance;
  opt.look = at;
  // Seconds become whole simulation ticks, rounded to the nearest. At least one is run, so --time
  // 0 still yields a picture.
  opt.frames = std::max(1, static_cast<int>(std::lround(time_s * SceneTree::TICKS_PER_SECOND)));

  RenderStats stats;
  Image img = render_screenshot(tree, opt, &stats);
  if (img.empty() || !write_png(img, out)) return 1;
  log_line(strfmt("[render] wrote %s (%dx%d, bird %s, %s, %d draw calls)", out.c_str(), img.width, img.height,
                  looks->uses_model() ? "model" : "blockout", pose.c_str(), stats.draw_calls));
  return 0;
}

const flink::dev::DevCommand reg("bird-shot",
                                 "a close-up of one bird: OUT.png [--pose fly|perch|ko|strike|chirp|drain|hit] "
                                 "[--view front|three-quarter|side|back|top|follow] [--blockout] [--yard]",
                                 &run_bird_shot);

}  // namespace
