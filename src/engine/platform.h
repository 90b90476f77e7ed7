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
// else "data" in the working folder.
std::string app_dir();
std::string user_path(const std::string& rel);
std::string app_path(const std::string& rel);

// Environment variable, or nullopt when unset.
std::optional<std::string> env_var(const std::string& name);

bool file_exists(const std::string& path);
// Whole file as bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Writes to "<path>.tmp" then renames, so a crash never leaves a truncated file under `path`.
// Creates missing parent folders. Returns false on any failure (and leaves no temporary file).
bool write_file_atomic(const std::string& path, const std::string& data);
bool make_dirs(const std::string& path);

std::string trim(const std::string& s);

// Monotonic milliseconds since an arbitrary start.
uint64_t ticks_msec();
// Seconds since the Unix epoch, with fraction.
double unix_time();
// UTC date and time as "YYYY-MM-DDTHH:MM:SS".
std::string utc_datetime_text();

}  // namespace flink
