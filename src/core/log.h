// Console lines and the warning channel.
// Lines go to standard output, warnings to standard error as "WARNING: ...". A test can
// capture both with LogCapture instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace flink {

enum class LogChannel { Line, Warning };

// printf-style formatting into a std::string.
std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void log_line(const std::string& text);
void log_warning(const std::string& text);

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
  friend void log_line(const std::string&);
  friend void log_warning(const std::string&);
};

}  // namespace flink
