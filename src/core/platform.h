// Files, folders, environment and clocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flink {

// Per-user data folder: $FLINK_USER_DIR, else $XDG_DATA_HOME/flink, else ~/.local/share/flink.
// Created on first use.
std::string user_dir();
// Application folder (read-only data): $FLINK_APP_DIR, else "data" beside the running binary,
// else share/flink/data beside its bin/ folder (an installed program),
// else "data" in the working folder.
std::string app_dir();
std::string user_path(const std::string& rel);
std::string app_path(const std::string& rel);

// Environment variable, or nullopt when unset.
std::optional<std::string> env_var(const std::string& name);

bool file_exists(const std::string& path);

// What reading a file found. Unreadable covers a file that exists but is not a regular file
// (a FIFO, a device, a folder), cannot be opened or read, or is larger than the cap: a caller
// that keeps the player's data never writes over such a file.
enum class FileState { Missing, Read, Unreadable };
struct FileRead {
  FileState state = FileState::Missing;
  std::string bytes;  // the whole file when state is Read
  std::string error;  // why it is Unreadable, for a one-line warning
};
// Reads a regular file (following links) of at most `max_bytes`, without blocking on a FIFO
// and without reading a device.
FileRead read_file_checked(const std::string& path, size_t max_bytes);
// Cap for the small text files a player or an operator edits (settings, server.cfg, .env).
constexpr size_t SMALL_FILE_MAX_BYTES = 1 << 20;
// Cap for anything else read whole (models, fonts, images).
constexpr size_t FILE_MAX_BYTES = size_t{256} << 20;
// Whole file as bytes, or nullopt when it is missing or unreadable (as read_file_checked).
std::optional<std::string> read_file(const std::string& path, size_t max_bytes = FILE_MAX_BYTES);

// Writes to a temporary file beside `path` (unique to this process and call), syncs it, renames
// it over `path` and syncs the folder, so a crash leaves either the old or the new file and
// never a torn one. Temporaries that crashed writers of `path` left behind are removed first.
// Creates missing parent folders; a new file gets `mode` (less the umask). Returns false on any
// failure (and leaves no temporary file).
bool write_file_atomic(const std::string& path, const std::string& data, unsigned mode = 0644);
bool make_dirs(const std::string& path);

std::string trim(const std::string& s);

// Monotonic milliseconds since an arbitrary start: the one clock game code reads. Whatever
// steers the game by monotonic time — pilots, HUD timers, cooldowns, time-outs, retries and
// rate limits of the server, the client, the lobby and the fleet agent — reads it here and
// nowhere else. It follows the machine's steady clock unless a source is installed: under
// --fast the game loop installs the scene tree's simulated clock (`TickClock`), so that a fast
// run is the same run at a higher speed on any machine under any load. Only code that measures
// the machine itself (frame pacing, profiling figures) reads std::chrono::steady_clock, and
// nothing it measures may steer the game.
uint64_t ticks_msec();

// What ticks_msec() reads instead of the steady clock while installed.
class MonotonicSource {
 public:
  virtual ~MonotonicSource() = default;
  virtual uint64_t msec() const = 0;
};
// Installs `source` (nullptr: the steady clock again) and returns the one it replaces. Switch
// before anything reads the clock (a switch moves its reading); the caller keeps `source`
// alive while it is installed.
const MonotonicSource* set_monotonic_source(const MonotonicSource* source);
// Seconds since the Unix epoch, with fraction.
double unix_time();
// UTC date and time as "YYYY-MM-DDTHH:MM:SS".
std::string utc_datetime_text();

}  // namespace flink
