/*
 * A text goes first to the newest LogCapture, if one exists, and then, unless that capture keeps
 * it silent, to the console writer. The writer folds repeated warnings and errors, adds the prefix
 * and flushes, all under one mutex. That mutex also guards the shared fold, which has no lock of
 * its own. Counts still held at shutdown come out only through log_flush.
 */
#include "core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace flink {

namespace {
LogCapture* g_capture = nullptr;  // the console itself; only tests redirect it

// Request threads of the backend log together; one line is written whole.
std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}
RepeatFold& console_fold() {
  static RepeatFold fold;
  return fold;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    default: return "INFO";
  }
}

// Info lines skip the fold. The fold goes by text alone, so the same text sent through log_warning
// and through log_line at Error level counts as one. Its window runs on the steady clock, so
// setting the system time can't stretch or shorten it.
void write_console(FILE* out, LogLevel level, const std::string& text) {
  std::lock_guard lock(console_mutex());
  std::vector<std::string> shown{text};
  if (level != LogLevel::Info) shown = console_fold().admit(text, RepeatFold::Clock::now());
  for (const std::string& s : shown) {
    const std::string line = log_prefix(level, std::chrono::system_clock::now()) + s + "\n";
    std::fputs(line.c_str(), out);
  }
  std::fflush(out);
}
}  // namespace

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf only measures and uses up `ap`, so the second pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A format error (negative) or an empty result leaves `out` empty. `n` leaves out the
  // terminator, hence the +1 below.
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

// 1500 ms after the epoch at Info gives "1970-01-01T00:00:01.500Z INFO ".
std::string log_prefix(LogLevel level, std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000), level_name(level));
  return buf;
}

std::string strip_log_prefix(const std::string& line) {
  // 24 characters of time stamp, a space, the level, a space.
  if (line.size() < 26 || line[4] != '-' || line[10] != 'T' || line[23] != 'Z' || line[24] != ' ') return line;
  // The level starts at 25, so with "WARN" the space is found at 29 and the text starts at 30. An
  // unknown level means the line is returned whole.
  const size_t end = line.find(' ', 25);
  if (end == std::string::npos) return line;
  const std::string level = line.substr(25, end - 25);
  if (level != "INFO" && level != "WARN" && level != "ERROR") return line;
  return line.substr(end + 1);
}

// The window runs from the last showing, not the last repeat, so a steady stream still surfaces.
// With 60 s: shown at 0 s, counted at 10 s and 20 s, and at 70 s the line says "repeated 3 times".
std::vector<std::string> RepeatFold::admit(const std::string& text, Clock::time_point now) {
  auto it = _seen.find(text);
  if (it == _seen.end()) {
    // Texts seen once long ago need not be remembered.
    if (_seen.size() > 256) _seen.clear();
    // Inserted after the clearing, so the new text itself is remembered; the map never exceeds 257
    // texts.
    _seen[text] = Seen{now, 0};
    return {text};
  }
  Seen& s = it->second;
  if (now - s.since < _window) {
    ++s.repeats;
    return {};
  }
  std::vector<std::string> out;
  if (s.repeats > 0) out.push_back(strfmt("%s … repeated %d times", text.c_str(), s.repeats + 1));
  else out.push_back(text);
  s = Seen{now, 0};
  return out;
}

// No +1 here, unlike in admit: there is no current occurrence to add. After the clear, the next
// occurrence of a text is shown as new.
std::vector<std::string> RepeatFold::flush() {
  std::vector<std::string> out;
  for (auto& [text, s] : _seen)
    if (s.repeats > 0) out.push_back(strfmt("%s … repeated %d times", text.c_str(), s.repeats));
  _seen.clear();
  return out;
}

// The capture gets the bare text before prefix and folding, and the level is not recorded.
void log_line(const std::string& text, LogLevel level) {
  if (g_capture) {
    g_capture->_lines.push_back(text);
    if (!g_capture->_echo) return;
  }
  write_console(stdout, level, text);
}

void log_warning(const std::string& text) {
  if (g_capture) {
    g_capture->_warnings.push_back(text);
    if (!g_capture->_echo) return;
  }
  write_console(stderr, LogLevel::Warn, text);
}

void log_flush() {
  // Writes directly instead of through write_console, which would lock this same non-recursive
  // mutex again and fold the count lines anew.
  std::lock_guard lock(console_mutex());
  for (const std::string& s : console_fold().flush())
    std::fputs((log_prefix(LogLevel::Warn, std::chrono::system_clock::now()) + s + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Captures nest: each keeps the one it replaced and its destructor puts that back, so they must
// end in reverse order of creation, as scoped locals do.
LogCapture::LogCapture(bool echo) : _echo(echo), _previous(g_capture) { g_capture = this; }
LogCapture::~LogCapture() { g_capture = _previous; }

bool LogCapture::has_line(const std::string& text) const {
  return std::find(_lines.begin(), _lines.end(), text) != _lines.end();
}
bool LogCapture::has_line_containing(const std::string& part) const {
  return std::any_of(_lines.begin(), _lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace flink
