// flink-backend: the lobby backend service. Exit status 0 after a clean stop (SIGINT,
// SIGTERM), 1 when the storage or the listen address cannot be opened, 2 for bad settings.
#include "backend_config.h"
#include "backend_log.h"
#include "core/platform.h"
#include "core/version.h"
#include "http_api.h"
#include "procedures.h"
#include "store_postgres.h"
#include "store_sqlite.h"
#include "text_rules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

using namespace flink;
using namespace flink::backend;

int main(int argc, char** argv) {
  const ParsedArgs args = parse_backend_args(std::vector<std::string>(argv + 1, argv + argc));
  if (args.help) {
    std::fputs(backend_usage().c_str(), stdout);
    return 0;
  }
  if (args.version) {
    std::fputs(version_line("flink-backend").c_str(), stdout);
    return 0;
  }
  if (!args.error.empty()) {
    backend_log("[backend] " + args.error);
    return 2;
  }
  const BackendConfig& config = args.config;

  std::string error;
  std::unique_ptr<Store> store;
  if (!config.database.empty()) {
    store = PostgresStore::open(config.database, config.database_pool, error);
  } else {
    const std::string dir = config.data_dir.empty() ? user_dir() : config.data_dir;
    if (!make_dirs(dir)) {
      backend_log("[backend] cannot create the data folder " + dir);
      return 1;
    }
    store = SqliteStore::open(dir + "/" + STORE_FILE, error);
  }
  if (!store) {
    backend_log("[backend] storage: " + error);
    return 1;
  }

  ProcedureSettings settings;
  settings.session_secret = config.session_secret;
  if (settings.session_secret.empty()) {
    // Made once and kept, so that sessions outlive a restart and verify on every backend
    // sharing the database.
    // Read first: a store that takes no writes (a full disk) still has the one it keeps.
    Stored<std::string> kept = store->setting("session_secret");
    if (!kept.ok() || kept.value.empty()) kept = store->setting_once("session_secret", random_secret());
    if (!kept.ok() || kept.value.size() < 16) {
      backend_log("[backend] storage: cannot keep the session secret");
      return 1;
    }
    settings.session_secret = kept.value;
  }
  settings.session_s = config.session_hours * 3600.0;
  settings.yard_max_s = config.yard_hours * 3600.0;
  settings.quick_config = config.quick_config;
  // Hashes hold a worker thread each, waiting ones too: about one per core, but never so many
  // that they hold every worker and the cheap calls wait behind them.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  settings.hashes_running = std::max(1, std::min(cores, config.threads / 2));
  settings.hashes_waiting = std::max(0, std::min(settings.hashes_running / 2, config.threads - 1 - settings.hashes_running));
  Procedures procedures(*store, settings, [] { return unix_time(); });

  // Signals are taken by one thread of our own; every other thread inherits the block.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  HttpApi api(procedures, config);
  if (!api.bind(error)) {
    backend_log("[backend] " + error);
    return 1;
  }
  backend_log(strfmt("[backend] listening on %s://%s:%d — storage %s", api.tls() ? "https" : "http",
                     config.listen_host.c_str(), api.port(), store->location().c_str()));

  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (ended) return;  // woken by main: serving ended by itself
    backend_log(sig == SIGINT ? "[backend] stopping (SIGINT)" : "[backend] stopping (SIGTERM)");
    // A stop that comes just before the server has begun serving is not seen by it: ask again
    // until serving has ended.
    while (!ended) {
      api.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool served = api.run();
  ended = true;
  pthread_kill(waiter.native_handle(), SIGTERM);  // a no-op wake if the waiter has returned
  waiter.join();
  store.reset();
  backend_log(served ? "[backend] stopped" : "[backend] serving failed");
  log_flush();
  return served ? 0 : 1;
}
