// The real build/flink-backend, started for a test on an OS-chosen loopback port with its own
// data folder and keys, its console lines collected, stopped with SIGTERM. Header-only so
// that every test binary that needs the service can use it.
#pragma once

#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace flink::testing {

#ifndef FLINK_BACKEND_BIN
#define FLINK_BACKEND_BIN "flink-backend"
#endif

class BackendProcess {
 public:
  static constexpr const char* SERVER_KEY = "test-server-key";
  static constexpr const char* HTTP_KEY = "test/http&key+%9=";

  // A fresh data folder under the test's user folder.
  static std::string fresh_data_dir() {
    const char* user = std::getenv("FLINK_USER_DIR");
    std::string tmpl = std::string(user ? user : "/tmp") + "/backend-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "/tmp";
    return tmpl;
  }

  explicit BackendProcess(std::vector<std::string> extra_args = {}, std::string data_dir = "")
      : data_dir(data_dir.empty() ? fresh_data_dir() : std::move(data_dir)), _args(std::move(extra_args)) {}
  ~BackendProcess() { stop(); }
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  // Starts it and waits for the start line; false (with the output so far in a test failure)
  // when it does not come within 20 s or the program ends first.
  bool start(std::vector<std::pair<std::string, std::string>> env = {{"FLINK_BACKEND_SERVER_KEY", SERVER_KEY},
                                                                     {"FLINK_BACKEND_HTTP_KEY", HTTP_KEY}}) {
    std::vector<std::string> argv_s = {FLINK_BACKEND_BIN, "--listen", "127.0.0.1:0", "--data", data_dir};
    argv_s.insert(argv_s.end(), _args.begin(), _args.end());
    if (!_spawn(argv_s, env)) return false;
    std::unique_lock lock(_mutex);
    const bool up = _cv.wait_for(lock, std::chrono::seconds(20), [&] { return port > 0 || _eof; });
    if (!up || port <= 0) {
      ADD_FAILURE() << "flink-backend did not start:\n" << _joined();
      return false;
    }
    url = "http://127.0.0.1:" + std::to_string(port);
    return true;
  }

  // SIGTERM (or `sig`), then the exit status; -1 when it was not running.
  int stop(int sig = SIGTERM) {
    if (_pid <= 0) return -1;
    kill(_pid, sig);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    if (_reader.joinable()) _reader.join();
    port = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Runs the program to its end with these arguments; its exit status and output.
  static std::pair<int, std::string> run_to_end(const std::vector<std::string>& args,
                                                std::vector<std::pair<std::string, std::string>> env = {}) {
    BackendProcess p;
    std::vector<std::string> argv_s = {FLINK_BACKEND_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    if (!p._spawn(argv_s, env)) return {-1, ""};
    int status = 0;
    waitpid(p._pid, &status, 0);
    p._pid = -1;
    p._reader.join();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), p.output()};
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(_mutex);
    return _lines;
  }
  std::string output() {
    std::lock_guard lock(_mutex);
    return _joined();
  }
  bool has_line_containing(const std::string& part) {
    std::lock_guard lock(_mutex);
    for (const auto& l : _lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Waits a little for a line that the service prints after answering.
  bool wait_for_line(const std::string& part, int ms = 5000) {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& l : _lines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }

  std::string data_dir;
  int port = 0;
  pid_t pid() const { return _pid; }
  std::string url;

 private:
  bool _spawn(const std::vector<std::string>& argv_s, const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    // Close-on-exec, so that a program spawned meanwhile by another thread does not keep this
    // pipe open (the dup2 below makes the child's own copy).
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      if (kv.rfind("FLINK_BACKEND_", 0) != 0) env_s.push_back(kv);
    }
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      _pid = -1;
      ADD_FAILURE() << "cannot start " << argv_s[0];
      return false;
    }
    _reader = std::thread([this, fd = fds[0]] { _read(fd); });
    return true;
  }

  void _read(int fd) {
    std::string pending;
    char buf[4096];
    while (true) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = strip_log_prefix(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        std::lock_guard lock(_mutex);
        const std::string marker = "[backend] listening on http";
        if (port == 0 && line.rfind(marker, 0) == 0) {
          const size_t colon = line.find(':', line.find("127.0.0.1"));
          if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
        }
        _lines.push_back(std::move(line));
        _cv.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(_mutex);
    if (!pending.empty()) _lines.push_back(strip_log_prefix(pending));
    _eof = true;
    _cv.notify_all();
  }

  std::string _joined() const {
    std::string all;
    for (const auto& l : _lines) all += l + "\n";
    return all;
  }

  std::vector<std::string> _args;
  pid_t _pid = -1;
  std::thread _reader;
  std::mutex _mutex;
  std::condition_variable _cv;
  std::vector<std::string> _lines;
  bool _eof = false;
};

}  // namespace flink::testing
