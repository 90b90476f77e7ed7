#include "core/platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace flink {

std::optional<std::string> env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string user_dir() {
  std::string dir;
  if (auto v = env_var("FLINK_USER_DIR"); v && !v->empty()) {
    dir = *v;
  } else if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty()) {
    dir = *x + "/flink";
  } else {
    std::string home = env_var("HOME").value_or(".");
    dir = home + "/.local/share/flink";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string app_dir() {
  if (auto v = env_var("FLINK_APP_DIR"); v && !v->empty()) return *v;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path d = exe.parent_path() / "data";
    if (fs::is_directory(d, ec)) return d.string();
  }
  return "data";
}

std::string user_path(const std::string& rel) { return user_dir() + "/" + rel; }
std::string app_path(const std::string& rel) { return app_dir() + "/" + rel; }

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

bool write_file_atomic(const std::string& path, const std::string& data) {
  fs::path p(path);
  if (p.has_parent_path() && !make_dirs(p.parent_path().string())) return false;
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

namespace {
std::atomic<const MonotonicSource*> g_monotonic_source{nullptr};
}  // namespace

uint64_t ticks_msec() {
  if (const MonotonicSource* s = g_monotonic_source.load(std::memory_order_acquire)) return s->msec();
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

const MonotonicSource* set_monotonic_source(const MonotonicSource* source) {
  return g_monotonic_source.exchange(source, std::memory_order_acq_rel);
}

double unix_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string utc_datetime_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace flink
