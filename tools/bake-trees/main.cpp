// build/flink-bake-trees: bakes the eight tree scenes into world/trees/ of the application
// folder. It takes no arguments; "--help" prints the usage and anything else is refused with
// it, so that a mistyped option never overwrites the shipped scenes.
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "world/tree_baker.h"
#include "world/tree_generator.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string out_dir = flink::app_path("world/trees");
  if (argc > 1) {
    const std::string arg = argv[1];
    const bool help = argc == 2 && (arg == "--help" || arg == "-h");
    if (!help) std::fprintf(stderr, "flink-bake-trees: unknown argument '%s'\n", arg.c_str());
    std::fprintf(help ? stdout : stderr, "usage: flink-bake-trees\n  bakes tree_1 to tree_8 into %s\n",
                 out_dir.c_str());
    return help ? 0 : 2;
  }
  flink::SceneTree tree;
  tree.set_main_scene_factory([out_dir] {
    return std::make_unique<flink::TreeBaker>(
        [] { return std::make_unique<flink::TreeGenerator>(); }, out_dir);
  });
  tree.load_main_scene();
  while (!tree.quit_requested()) tree.step();
  return tree.exit_code();
}
