// build/flink-make-bird [OUT.glb]: writes the rigged songbird model, by default
// assets/flink_red_throated.glb of the application folder, and checks that it loads back with
// the bones and the clip the game looks for.
#include "bird_model.h"

#include "engine/animation_player.h"
#include "engine/model_loader.h"
#include "core/platform.h"
#include "engine/skeleton.h"

#include <cstdio>
#include <string>

namespace {

// Returns the exit code for main: 0 if the bytes decode and hold what is looked up here, 1 after
// printing the first thing that is missing. It works on the bytes in memory, so it needs no file.
int check(const std::string& bytes) {
  std::string error;
  std::unique_ptr<flink::Node3D> model = flink::decode_model(bytes, &error);
  if (!model) {
    std::fprintf(stderr, "the written model does not load: %s\n", error.c_str());
    return 1;
  }
  auto* sk = model->find_child_as<flink::Skeleton3D>("Skeleton3D");
  auto* player = model->find_child_as<flink::AnimationPlayer>("AnimationPlayer");
  if (!sk || !player || !player->has_animation("perched")) {
    std::fprintf(stderr, "the written model lacks its skeleton or its perched clip\n");
    return 1;
  }
  // These names must match the bones that make_red_throated_bird creates; renaming one there makes
  // the tool stop here.
  for (const char* bone : {"shoulder.L", "shoulder.R", "neck", "head"}) {
    if (sk->find_bone(bone) < 0) {
      std::fprintf(stderr, "the written model lacks the bone %s\n", bone);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A leading dash is refused, so an argument such as --help prints the usage instead of becoming
  // the name of the output file.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: flink-make-bird [OUT.glb]\n");
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : flink::app_path("assets/flink_red_throated.glb");
  flink::birdmodel::RiggedModel bird = flink::birdmodel::make_red_throated_bird();
  std::string error;
  std::string bytes = flink::birdmodel::encode_rigged_glb(bird, &error);
  if (bytes.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The check comes before the write, so a model that fails it leaves a file already at the path
  // as it was.
  if (int rc = check(bytes)) return rc;
  if (!flink::write_file_atomic(path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  size_t verts = 0, tris = 0;
  // Three indices make one triangle; the totals run over all surfaces.
  for (const flink::Surface& s : bird.surfaces) verts += s.positions.size(), tris += s.indices.size() / 3;
  std::printf("wrote %s (%zu bytes, %zu vertices, %zu triangles, %zu bones)\n", path.c_str(), bytes.size(), verts, tris,
              bird.bones.size());
  return 0;
}
