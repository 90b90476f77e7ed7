// Shared pieces of the headset tests: a scratch folder, the test runtime's script and log,
// running the game binary against the runtime, and the checks that the loader's validation
// layer stayed silent.
#pragma once

#include "core/log.h"
#include "engine/mesh.h"
#include "render/game_window.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace flink::xrtest {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// One hidden window (its GLX context) for the whole process, never closed, made current.
inline GameWindow* shared_window() {
  static GameWindow* w = GameWindow::open_hidden(64, 64).release();
  if (w) w->make_current();
  return w;
}

// A fresh folder under the test's own user folder.
inline fs::path scratch(const std::string& name) {
  const char* user = std::getenv("FLINK_USER_DIR");
  fs::path p = fs::path(user ? user : fs::temp_directory_path().string()) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A script with the log and the eye image in `dir`; `extra` adds or replaces keys.
inline json script(const fs::path& dir, json extra = json::object()) {
  json s = {{"eye_size", {160, 160}}, {"log", (dir / "xr-log.json").string()}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

inline json read_log(const fs::path& dir) {
  json j = json::parse(read_text(dir / "xr-log.json"), nullptr, false);
  return j.is_object() ? j : json::object();
}

// The validation layer's findings in some output; empty when there are none.
inline std::string validation_messages(const std::string& output) {
  std::string found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.find("VALID_") != std::string::npos || line.find("VUID-") != std::string::npos) found += line + "\n";
  return found;
}

struct GameRun {
  int status = -1;
  std::string output;  // stdout and stderr, each line without its time-stamp prefix
  json log;            // the runtime's log (empty without a runtime)

  bool has_line(const std::string& line) const { return ("\n" + output).find("\n" + line + "\n") != std::string::npos; }
  bool has(const std::string& part) const { return output.find(part) != std::string::npos; }
};

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the game in `dir` with `args`. `runtime_json` empty: no XR_RUNTIME_JSON at all.
inline GameRun run_game(const fs::path& dir, const std::vector<std::string>& args, const std::string& runtime_json,
                        const json* test_script = nullptr) {
  std::string env = "env -u XR_RUNTIME_JSON XDG_CONFIG_HOME=" + quoted((dir / "config").string()) +
                    " XDG_CONFIG_DIRS=" + quoted((dir / "config-dirs").string()) +
                    " FLINK_USER_DIR=" + quoted((dir / "user").string()) + " ASAN_OPTIONS=detect_leaks=0";
  if (!runtime_json.empty()) env += " XR_RUNTIME_JSON=" + quoted(runtime_json);
  if (test_script) {
    write_text(dir / "script.json", test_script->dump(1));
    env += " FLINK_XR_TEST_SCRIPT=" + quoted((dir / "script.json").string());
  }
  std::string cmd = "cd " + quoted(dir.string()) + " && " + env + " " + quoted(FLINK_BINARY);
  for (const std::string& a : args) cmd += " " + quoted(a);
  cmd += " > out.txt 2>&1";
  GameRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::istringstream printed(read_text(dir / "out.txt"));
  for (std::string line; std::getline(printed, line);) r.output += strip_log_prefix(line) + "\n";
  if (fs::exists(dir / "xr-log.json")) r.log = read_log(dir);
  return r;
}

// Mean colour of a rectangle of an RGB(A) image, top row first.
struct Rgb {
  double r = 0, g = 0, b = 0;
};
inline Rgb mean_rgb(const Image& img, int x0, int y0, int x1, int y1) {
  Rgb m;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = img.pixel(x, y);
      m.r += p[0], m.g += p[1], m.b += p[2];
      ++n;
    }
  if (n) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

}  // namespace flink::xrtest
