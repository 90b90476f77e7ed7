// Bakes the eight tree scenes into world/trees/ of the application folder.
#include "engine/platform.h"
#include "engine/scene_tree.h"
#include "world/tree_baker.h"
#include "world/tree_generator.h"

int main() {
  flink::SceneTree tree;
  const std::string out_dir = flink::app_path("world/trees");
  tree.set_main_scene_factory([out_dir] {
    return std::make_unique<flink::TreeBaker>(
        [] { return std::make_unique<flink::TreeGenerator>(); }, out_dir);
  });
  tree.load_main_scene();
  while (!tree.quit_requested()) tree.step();
  return tree.exit_code();
}
