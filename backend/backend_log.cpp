/*
 * Hands lines to log_line one at a time, under one mutex.
 */
#include "backend_log.h"

#include <mutex>

namespace flink::backend {

void backend_log(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  log_line(line);
}

}  // namespace flink::backend
