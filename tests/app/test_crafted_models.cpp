// The real program with a crafted model in place of a shipped one: an accessor claiming 2^62+1
// elements (a count whose naive bound check wraps) gives one line naming the fault, and the
// program goes on or stops as it does for any unreadable model, never aborting.
#include "child_process.h"
#include "core/platform.h"
#include "engine/gltf_io.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <filesystem>

namespace flink {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// The shipped model with its first mesh's positions claiming 2^62+1 elements.
std::string with_huge_count(const fs::path& shipped) {
  const std::optional<std::string> bytes = read_file(shipped.string());
  if (!bytes) return {};
  tinygltf::Model m;
  std::string why;
  if (!parse_glb(*bytes, m, why) || m.meshes.empty() || m.meshes[0].primitives.empty()) return {};
  const int pos = m.meshes[0].primitives[0].attributes.at("POSITION");
  m.accessors.at(static_cast<size_t>(pos)).count = (size_t{1} << 62) + 1;
  return write_glb(m);
}

TEST(CraftedModels, AHugeAccessorCountGivesOneLineNotAnAbort) {
  const fs::path data = fs::canonical(app_dir());
  const fs::path app = fs::path(user_dir()) / "crafted-app";
  const std::vector<std::string> local = {testing::flink_program(), "--offline", "--no-match", "--bots", "0",
                                          "--mute", "--fast", "--quit-after", "0.3"};
  struct Case {
    const char* asset;
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // the start of the line that names the fault
  };
  const Case cases[] = {
      {"assets/flink_red_throated.glb", local, 0, "[bird] cannot load the bird model (accessor "},
      {"assets/house.glb", local, 0, "model " + (app / "assets/house.glb").string() + " cannot be read: accessor "},
      {"assets/house.glb", {testing::flink_program(), "--server", "--port", "0"}, 1,
       "model " + (app / "assets/house.glb").string() + " cannot be read: accessor "},
  };
  for (const Case& c : cases) {
    fs::remove_all(app);
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      const fs::path to = app / fs::relative(e.path(), data);
      if (e.is_directory()) fs::create_directories(to);
      else fs::create_symlink(e.path(), to);
    }
    const std::string crafted = with_huge_count(data / c.asset);
    ASSERT_FALSE(crafted.empty()) << c.asset;
    fs::remove(app / c.asset);
    ASSERT_TRUE(write_file_atomic((app / c.asset).string(), crafted));

    // The GL driver's own leaks at exit are not the program's (as in the other windowed runs).
    ChildProcess p(c.args, {"FLINK_APP_DIR=" + app.string(), "SDL_VIDEODRIVER=offscreen", "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(p.wait_exit(60000), c.exit_code) << c.asset << "\n" << p.output();
    int naming = 0;
    for (const std::string& l : p.lines())
      if (l.find(c.line) != std::string::npos) ++naming;
    EXPECT_EQ(naming, 1) << c.asset << "\n" << p.output();
  }
  fs::remove_all(app);
}

}  // namespace
}  // namespace flink
