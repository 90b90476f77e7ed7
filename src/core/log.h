// Console lines and the warning channel.
// Every console line starts with an ISO 8601 UTC time stamp and a level
// ("2026-12-30T11:02:03.123Z INFO [server] listening on udp/31000"), so an operator reading a
// service's log knows when and how bad; the text after the prefix is the tagged text itself.
// Lines go to standard output, warnings to standard error. A warning or a warning-level line
// that comes again within a minute is counted instead of printed, and the count is written as
// one "… repeated N times" line. A test can capture lines and warnings with LogCapture (without
// prefix, every one of them, unfolded) instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace flink {

enum class LogChannel { Line, Warning };
enum class LogLevel { Info, Warn, Error };

// printf-style formatting into a std::string.
std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void log_line(const std::string& text, LogLevel level = LogLevel::Info);
void log_warning(const std::string& text);
// Writes the counts of folded repeats still held; a service calls it when it stops.
void log_flush();

// "YYYY-MM-DDTHH:MM:SS.mmmZ LEVEL " for the given moment.
std::string log_prefix(LogLevel level, std::chrono::system_clock::time_point when);
// The text after a console line's prefix; a line without one comes back unchanged.
std::string strip_log_prefix(const std::string& line);

// Folding of repeated texts: the first of a text is shown, repeats within `window` of it are
// only counted, and the first one after the window shows the count (and opens a new window).
class RepeatFold {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RepeatFold(Clock::duration window = std::chrono::seconds(60)) : _window(window) {}
  // The lines to print for `text` at `now`: the text itself; nothing (a counted repeat); or,
  // the first time after the window, "<text> … repeated N times" with N the occurrences since
  // the text was last shown, this one included.
  std::vector<std::string> admit(const std::string& text, Clock::time_point now);
  // The count lines of every text with repeats not yet reported; forgets them.
  std::vector<std::string> flush();

 private:
  struct Seen {
    Clock::time_point since;
    int repeats = 0;
  };
  Clock::duration _window;
  std::map<std::string, Seen> _seen;
};

// While alive, every line and warning is recorded (and not printed unless `echo`).
class LogCapture {
 public:
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return _lines; }
  const std::vector<std::string>& warnings() const { return _warnings; }
  // Whether any line equals `text` / contains `part`.
  bool has_line(const std::string& text) const;
  bool has_line_containing(const std::string& part) const;
  void clear() { _lines.clear(); _warnings.clear(); }

 private:
  std::vector<std::string> _lines, _warnings;
  bool _echo;
  LogCapture* _previous;
  friend void log_line(const std::string&, LogLevel);
  friend void log_warning(const std::string&);
};

}  // namespace flink
