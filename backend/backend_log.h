// The service's console: one tagged line per event ("[backend]", "[signin]", "[profile]",
// "[link]", "[lobby]", "[fleet]", "[store]"), written whole even when request threads log
// together. Lines carry ids and names, never a key, token, secret, password or device id.
#pragma once

#include "core/log.h"

#include <string>

namespace flink::backend {

void backend_log(const std::string& line);

}  // namespace flink::backend
