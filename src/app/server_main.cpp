// flink-server: the dedicated server alone, for fleet hosts. It takes the same command line as
// `flink --server` (which it always is) and links no display, sound or headset code.
#include "app/launch_options.h"
#include "app/server_loop.h"
#include "app/server_start.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/version.h"
#include "engine/node.h"
#include "engine/scene_tree.h"

#include <cstdio>
#include <optional>

namespace {

using namespace flink;

// The main scene: starts the server under itself once it is in the tree.
class ServerRoot : public Node {
 public:
  ServerRoot(const LaunchOptions& opts, ServiceHooks& hooks) : Node("Main"), _opts(opts), _hooks(hooks) {}

 protected:
  void _ready() override {
    if (auto text = read_file(app_path("build_tag.txt"))) log_line("[main] build " + trim(*text));
    const DedicatedServer d = start_dedicated_server(*this, _opts);
    if (d.exit_code >= 0) {
      tree()->quit(d.exit_code);
      return;
    }
    _hooks = service_hooks(d);
  }

 private:
  const LaunchOptions& _opts;
  ServiceHooks& _hooks;
};

int run(int argc, const char* const* argv) {
  ArgProblems problems;
  LaunchOptions opts = parse_args(argc, argv, &problems);
  if (!problems.error.empty()) {
    log_line(problems.error);
    return 2;
  }
  for (const std::string& arg : problems.unknown) log_line("[main] unknown option " + arg + " ignored (--help lists them)");
  if (opts.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (opts.version) {
    std::fputs(version_line("flink-server").c_str(), stdout);
    return 0;
  }
  if (opts.connect) log_line("[main] flink-server only serves; --connect ignored");
  opts.server = true;

  ServiceHooks hooks;
  install_stop_signals(&hooks);
  int code = 0;
  {
    SceneTree tree;
    std::optional<TickClock> simulated_clock;
    if (opts.fast) simulated_clock.emplace(tree);
    tree.set_main_scene_factory([&] { return std::make_unique<ServerRoot>(opts, hooks); });
    tree.load_main_scene();
    run_headless(tree, opts.fast, opts.quit_after.value_or(-1.0));
    code = tree.exit_code();
    tree.root()->remove_child(tree.main_scene());
  }
  install_stop_signals(nullptr);
  return code;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
