#include "app/server_loop.h"

#include "core/log.h"
#include "engine/scene_tree.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace flink {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_drain_signal = 0;
ServiceHooks* g_hooks = nullptr;

void on_stop_signal(int sig) { g_stop_signal = sig; }
void on_drain_signal(int) { g_drain_signal = 1; }

}  // namespace

void install_stop_signals(ServiceHooks* hooks) {
  g_hooks = hooks;
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGUSR1, on_drain_signal);
}

// A dedicated server first says goodbye (its service quits the tree); a second signal quits now.
bool stop_signalled(SceneTree& tree) {
  if (g_drain_signal) {
    g_drain_signal = 0;
    log_line("[main] SIGUSR1 — draining");
    if (g_hooks && g_hooks->drain) g_hooks->drain();
  }
  if (!g_stop_signal) return false;
  log_line(g_stop_signal == SIGTERM ? "[main] SIGTERM — stopping" : "[main] SIGINT — stopping");
  g_stop_signal = 0;
  if (g_hooks && g_hooks->stop) {
    std::function<void()> stop = std::move(g_hooks->stop);
    g_hooks->stop = nullptr;
    stop();
    return false;
  }
  tree.quit(0);
  return true;
}

void run_headless(SceneTree& tree, bool fast, double quit_after, const std::function<void()>& after_frame) {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  auto next = last;
  double idle_s = 0.0;  // run time spent idle, without ticks
  while (!tree.quit_requested()) {
    if (stop_signalled(tree)) break;
    if (quit_after >= 0.0 && tree.sim_time() + idle_s + 1e-9 >= quit_after) {
      tree.quit(0);
      break;
    }
    clock::time_point began;
    if (fast) {
      began = clock::now();
      tree.frame(SceneTree::TICK);
    } else {
      // Real time without a display: wait for the next tick, on a steady grid (a wake-up a
      // little late does not move the ticks after it), unless the tree has nothing to do.
      const auto tick = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(SceneTree::TICK));
      next += tick;
      if (next < clock::now() - 4 * tick) next = clock::now();  // stalled: no burst of catch-up
      const bool idle = tree.idle_wait && tree.idle_wait(std::chrono::duration<double>(next - clock::now()).count());
      if (!idle) std::this_thread::sleep_until(next);
      began = clock::now();
      double delta = std::chrono::duration<double>(began - last).count();
      last = began;
      if (idle) {
        next = began;
        idle_s += delta;
        tree.idle_frame(delta);
      } else {
        tree.frame(delta);
      }
    }
    if (g_hooks && g_hooks->frame_worked)
      g_hooks->frame_worked(std::chrono::duration<double>(clock::now() - began).count());
    if (after_frame) after_frame();
  }
}

}  // namespace flink
