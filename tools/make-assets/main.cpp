// build/flink-make-assets [OUT_DIR]: writes the feeder and house models (feeder.glb, house.glb)
// into OUT_DIR, by default assets/ of the application folder.
#include "asset_models.h"

#include "core/platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  // A leading dash is taken for an option, and as there are none, even --help ends in the usage
  // text and code 2.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: flink-make-assets [OUT_DIR]\n");
    return 2;
  }
  const std::string dir = argc == 2 ? argv[1] : flink::app_path("assets");
  if (!flink::make_dirs(dir)) {
    std::fprintf(stderr, "cannot create %s\n", dir.c_str());
    return 1;
  }
  struct Item {
    const char* file;
    flink::GltfScene (*make)();
  };
  // Another model needs only a row here with its file name and builder.
  const Item items[] = {{"feeder.glb", &flink::assets::make_feeder_model},
                        {"house.glb", &flink::assets::make_house_model}};
  // A failed model sets the exit code to 1 but does not stop the loop, so the remaining ones are
  // still written.
  int rc = 0;
  for (const Item& it : items) {
    const std::string path = dir + "/" + it.file;
    std::string error;
    if (flink::save_glb(it.make(), path, &error) != flink::GltfError::Ok) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      rc = 1;
    } else {
      std::printf("wrote %s\n", path.c_str());
    }
  }
  return rc;
}
