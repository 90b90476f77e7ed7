/*
 * Finds the program's data folders, reads and writes whole files, and tells the time. Writing goes
 * through a temporary file: dead writers' leftovers are cleared, the data is written and synced
 * under a unique name, and a rename puts it in place. Reading checks the opened file's kind and
 * size before it takes bytes. Failures come back as return values, and the one state shared by the
 * clock functions is an atomic pointer to an optional replacement time source.
 */
#include "core/platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace flink {

// A variable set to nothing gives an empty string, not nullopt, which is why the folder lookups
// below also test for empty.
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
  // The error is dropped on purpose of the signature: the path is returned even if the folder
  // could not be made, so a caller learns of it when it opens a file there.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string app_dir() {
  if (auto v = env_var("FLINK_APP_DIR"); v && !v->empty()) return *v;
  std::error_code ec;
  // On Linux this link names the running binary itself, so the result does not depend on the
  // working folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For /opt/flink/bin/flink this tries /opt/flink/bin/data first, then
    // /opt/flink/share/flink/data.
    fs::path d = exe.parent_path() / "data";
    if (fs::is_directory(d, ec)) return d.string();
    // Installed: bin/flink beside share/flink/data.
    d = exe.parent_path().parent_path() / "share" / "flink" / "data";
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

FileRead read_file_checked(const std::string& path, size_t max_bytes) {
  FileRead out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is a plain file, so nothing can exist there: that counts
    // as Missing, like ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.state = FileState::Unreadable;
    out.error = std::strerror(errno);
    return out;
  }
  // From here on the answer is Unreadable unless the whole read succeeds, so each early failure
  // needs to set just the error text.
  out.state = FileState::Unreadable;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    out.error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.error = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    out.error = "larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    bool failed = false;
    // The file may grow while it is read: one byte past the cap says it did.
    for (;;) {
      // A full buffer does not prove the end of the file; only a read of 0 does. A 10-byte file
      // fills its 10 bytes, the buffer grows to 4096, and the next read returns 0. A file
      // reporting size 0 takes the same way.
      if (have == bytes.size()) {
        if (bytes.size() > max_bytes) break;
        bytes.resize(std::min(max_bytes + 1, std::max<size_t>(bytes.size() * 2, 4096)));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.error = std::strerror(errno);
        failed = true;
        break;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (!failed && have > max_bytes) {
      out.error = "larger than " + std::to_string(max_bytes) + " bytes";
    } else if (!failed) {
      // Cuts off the spare room from growing, or the tail of a file that shrank after fstat.
      bytes.resize(have);
      out.state = FileState::Read;
      out.bytes = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_file(const std::string& path, size_t max_bytes) {
  FileRead r = read_file_checked(path, max_bytes);
  if (r.state != FileState::Read) return std::nullopt;
  return std::move(r.bytes);
}

bool make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Judged by the end state, because create_directories returns false when the folder already
  // exists.
  return fs::is_directory(path, ec);
}

namespace {

// "<name>.<pid>.<n>.tmp" beside the file; the pid lets a later writer tell a dead writer's
// leftover from a live writer's work in progress.
std::string temp_prefix(const fs::path& p) { return p.filename().string() + "."; }

// Goes through the folder of the target and deletes temporaries whose writer is gone. For "a.cfg"
// the name "a.cfg.123.0.tmp" has the middle "123.0", hence pid 123. A folder that cannot be listed
// ends the loop quietly.
void remove_stale_temps(const fs::path& p) {
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string prefix = temp_prefix(p);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The older fixed name "<name>.tmp" is always a leftover.
    bool stale = name == prefix + "tmp";
    if (!stale && name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
      const size_t dot = middle.find('.');
      // Accepts exactly digits, one dot, digits, so that a file which merely shares the prefix and
      // ending is left alone.
      const bool ours = dot != std::string::npos && dot > 0 && dot + 1 < middle.size() &&
                        middle.find_first_not_of("0123456789.") == std::string::npos &&
                        middle.find('.', dot + 1) == std::string::npos;
      const long pid = ours ? std::strtol(middle.c_str(), nullptr, 10) : 0;
      // Signal 0 delivers nothing and just tests whether the process exists. Only ESRCH proves it
      // gone; EPERM means it lives under another user. Our own pid is spared because another
      // thread may be writing now.
      stale = pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }
    if (stale) {
      // A separate error code keeps a failed removal from ending the loop, which stops on ec.
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

bool sync_folder(const fs::path& p) {
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool write_file_atomic(const std::string& path, const std::string& data, unsigned mode) {
  // Atomic, so two threads writing the same path get different temporary names.
  static std::atomic<unsigned> counter{0};
  fs::path p(path);
  if (p.has_parent_path() && !make_dirs(p.parent_path().string())) return false;
  remove_stale_temps(p);
  // A replaced file keeps no wider permissions than it had (a player who closed it keeps it closed).
  struct stat old {};
  // With mode 0644 and an old file of 0600, the new one is created as 0600.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode &= old.st_mode & 0777;
  // Kept in the target's own folder, since rename cannot cross file systems.
  const std::string tmp = path.substr(0, path.size() - p.filename().string().size()) + temp_prefix(p) +
                          std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
  // O_EXCL makes an existing file of this name an error instead of overwriting it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The call stands before "&& ok" so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed.
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  // Must follow the fsync: renaming first could leave the new name on incomplete data after a
  // crash.
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(tmp.c_str());
    return false;
  }
  // The rename is only durable once the folder's entry is.
  (void)sync_folder(p);
  return true;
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

// The acquire load pairs with the exchange in set_monotonic_source, so a source set up before it
// was installed is seen complete by other threads.
uint64_t ticks_msec() {
  if (const MonotonicSource* s = g_monotonic_source.load(std::memory_order_acquire)) return s->msec();
  using namespace std::chrono;
  // Fixed at the first call that gets here, so steady readings count from about 0 at that moment.
  static const auto start = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

const MonotonicSource* set_monotonic_source(const MonotonicSource* source) {
  return g_monotonic_source.exchange(source, std::memory_order_acq_rel);
}

// Follows the system clock, which can be set back or forward, so differences between two readings
// may be negative.
double unix_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string utc_datetime_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The text takes 19 characters and a terminator.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace flink
