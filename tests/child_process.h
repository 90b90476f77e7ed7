// A real program started by a test: its standard output and error are read line by line
// while the test waits for what it expects, and it is stopped (SIGINT, then SIGKILL) when the
// test is done with it. Lines are matched without their time-stamp prefix; `raw_lines` keeps
// them as printed.
#pragma once

#include "core/log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include "std_regex.h"
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace flink::testing {

class ChildProcess {
 public:
  // `env` entries ("KEY=value") are added to this process's environment.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // This process's environment, with the given entries replacing those of the same name.
    std::vector<std::string> envs;
    auto key_of = [](const std::string& kv) { return kv.substr(0, kv.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      bool replaced = false;
      for (const std::string& given : env) replaced = replaced || key_of(given) == key_of(kv);
      if (!replaced) envs.push_back(kv);
    }
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    if (posix_spawn(&_pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    _fd = fds[0];
    fcntl(_fd, F_SETFL, O_NONBLOCK);
  }
  ~ChildProcess() {
    stop();
    if (_fd >= 0) close(_fd);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return _pid > 0; }

  // Reads what is there now; with `wait_ms`, waits that long for something to arrive.
  void pump(int wait_ms = 0) {
    if (_fd < 0) return;
    pollfd p{_fd, POLLIN, 0};
    if (wait_ms > 0) ::poll(&p, 1, wait_ms);
    char buf[4096];
    while (true) {
      const ssize_t n = read(_fd, buf, sizeof buf);
      if (n <= 0) break;
      _partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = _partial.find('\n')) != std::string::npos) {
        _raw.push_back(_partial.substr(0, nl));
        _lines.push_back(strip_log_prefix(_raw.back()));
        _partial.erase(0, nl + 1);
      }
    }
  }

  // Waits until a line satisfies `match` (lines already read count), for at most `limit_ms`.
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match, int limit_ms = 10000,
                                      size_t from_line = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    size_t seen = from_line;
    while (true) {
      for (; seen < _lines.size(); ++seen)
        if (match(_lines[seen])) return _lines[seen];
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      pump(20);
    }
  }
  std::optional<std::string> wait_for_text(const std::string& part, int limit_ms = 10000) {
    return wait_for([&](const std::string& l) { return l.find(part) != std::string::npos; }, limit_ms);
  }
  bool has_line(const std::string& text) const {
    for (const std::string& l : _lines)
      if (l == text) return true;
    return false;
  }
  const std::vector<std::string>& lines() const { return _lines; }
  const std::vector<std::string>& raw_lines() const { return _raw; }
  std::string output() const {
    std::string all;
    for (const std::string& l : _lines) all += l + "\n";
    return all;
  }

  void signal(int sig) {
    if (_pid > 0 && !_exited) kill(_pid, sig);
  }
  // Waits for the program to end by itself; its exit status, or -1 on time-out (or a signal).
  int wait_exit(int limit_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!_exited) {
      int status = 0;
      const pid_t r = waitpid(_pid, &status, WNOHANG);
      if (r == _pid) {
        _exited = true;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      pump(10);
    }
    pump();
    return _status;
  }
  // SIGINT, then SIGKILL if it does not end within `grace_ms`; the exit status.
  int stop(int grace_ms = 5000) {
    if (_pid <= 0 || _exited) return _status;
    signal(SIGINT);
    const int code = wait_exit(grace_ms);
    if (!_exited) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
      _exited = true;
    }
    return code;
  }

 private:
  pid_t _pid = -1;
  int _fd = -1;
  bool _exited = false;
  int _status = -1;
  std::string _partial;
  std::vector<std::string> _lines, _raw;
};

// The built game program, and the port of a server's "[server] listening on udp/N" line (0
// when it does not come within 20 s).
inline std::string flink_program() { return std::string(FLINK_BUILD_DIR) + "/flink"; }
inline int listening_port(ChildProcess& server) {
  auto line = server.wait_for_text("[server] listening on udp/", 20000);
  std::smatch m;
  return line && std::regex_search(*line, m, std::regex("udp/(\\d+)")) ? std::stoi(m[1]) : 0;
}

}  // namespace flink::testing
