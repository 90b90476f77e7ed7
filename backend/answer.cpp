#include "answer.h"

namespace flink::backend {

int error_code_for(int status) {
  switch (status) {
    case 400: return 3;   // invalid argument
    case 401: return 16;  // unauthenticated
    case 403: return 7;   // permission denied
    case 404: return 5;   // not found
    case 409: return 6;   // already exists
    case 413: return 3;
    case 429: return 8;   // resource exhausted
    case 503: return 14;  // unavailable
    default: return status >= 500 ? 13 : 2;  // internal, unknown
  }
}

Answer Answer::error(int status, const std::string& message) {
  return {status, {{"error", message}, {"message", message}, {"code", error_code_for(status)}}};
}

}  // namespace flink::backend
