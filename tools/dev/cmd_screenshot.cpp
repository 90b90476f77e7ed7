// flink-dev screenshot OUT.png [--camera x,y,z --look x,y,z] [--frames N] [--size WxH] [--test-scene]
// Renders the backyard (or the renderer's own test scene) off-screen and writes a PNG.
#include "dev_command.h"

#include "core/log.h"
#include "engine/scene_tree.h"
#include "render/screenshot.h"
#include "test_scene.h"

#if __has_include("world/backyard.h")
#include "world/backyard.h"
// Defined only when the header exists, so the tool still builds without the backyard and then
// draws the test scene whatever the options say.
#define FLINK_HAS_BACKYARD 1
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The extra %c catches trailing text: "1,2,3" converts 3 items, "1,2,3x" converts 4 and is
// refused, as is "1,2" with 2. On failure `out` is left untouched.
bool parse_vec3(const std::string& s, flink::Vec3& out) {
  double x, y, z;
  char tail;
  if (std::sscanf(s.c_str(), "%lf,%lf,%lf%c", &x, &y, &z, &tail) != 3) return false;
  out = flink::Vec3(x, y, z);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: flink-dev screenshot OUT.png [--camera x,y,z --look x,y,z] [--frames N] [--size WxH] "
               "[--test-scene]\n");
  return 2;
}

// Returns 2 for bad arguments, 1 if rendering or writing fails and 0 on success.
int run_screenshot(const std::vector<std::string>& args) {
  using namespace flink;
  std::string out;
  ScreenshotOptions opt;
  bool test_scene = false;
  bool look_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it. A leading dash is accepted here, so "--camera
    // -3,5,-16" works.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--camera") {
      Vec3 p;
      if (!value(v) || !parse_vec3(v, p)) return usage();
      opt.camera = p;
    } else if (a == "--look") {
      if (!value(v) || !parse_vec3(v, opt.look)) return usage();
      look_given = true;
    } else if (a == "--frames") {
      if (!value(v)) return usage();
      // atoi gives 0 for text without a number, which the check below then refuses.
      opt.frames = std::atoi(v.c_str());
      if (opt.frames < 1) return usage();
    } else if (a == "--size") {
      if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &opt.width, &opt.height) != 2 || opt.width < 1 ||
          opt.height < 1 || opt.width > 8192 || opt.height > 8192)
        return usage();
    } else if (a == "--test-scene") {
      test_scene = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  // Without a camera the yard's default view would overwrite the given look point, so --look alone
  // is refused.
  if (look_given && !opt.camera) return usage();

  SceneTree tree;
#ifdef FLINK_HAS_BACKYARD
  // The else before #endif pairs with the block after it; without the backyard that block stands
  // alone and always runs.
  if (!test_scene) {
    tree.root()->add(std::make_unique<Backyard>());
    // The yard seen from its open side, the fountain ahead and the house beyond it.
    if (!opt.camera) {
      opt.camera = Vec3(-3.0, 5.5, -16.0);
      opt.look = Vec3(0.0, 1.8, 2.0);
    }
  } else
#endif
  {
    tree.root()->add(make_render_test_scene());
  }
  RenderStats stats;
  Image img = render_screenshot(tree, opt, &stats);
  if (img.empty() || !write_png(img, out)) return 1;
  log_line(strfmt("[render] wrote %s (%dx%d, %d draw calls, %d for shadows)", out.c_str(), img.width, img.height,
                  stats.draw_calls, stats.shadow_draws));
  return 0;
}

const flink::dev::DevCommand reg("screenshot", "render a picture of the yard: OUT.png [--camera x,y,z --look x,y,z] [--frames N]",
                                 &run_screenshot);

}  // namespace
