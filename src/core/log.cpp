#include "core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace flink {

namespace {
LogCapture* g_capture = nullptr;  // the console itself; only tests redirect it
}

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

void log_line(const std::string& text) {
  if (g_capture) {
    g_capture->_lines.push_back(text);
    if (!g_capture->_echo) return;
  }
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void log_warning(const std::string& text) {
  if (g_capture) {
    g_capture->_warnings.push_back(text);
    if (!g_capture->_echo) return;
  }
  std::fprintf(stderr, "WARNING: %s\n", text.c_str());
}

LogCapture::LogCapture(bool echo) : _echo(echo), _previous(g_capture) { g_capture = this; }
LogCapture::~LogCapture() { g_capture = _previous; }

bool LogCapture::has_line(const std::string& text) const {
  return std::find(_lines.begin(), _lines.end(), text) != _lines.end();
}
bool LogCapture::has_line_containing(const std::string& part) const {
  return std::any_of(_lines.begin(), _lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace flink
