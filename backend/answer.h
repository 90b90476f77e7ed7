// What a procedure answers: an HTTP status and a JSON body. Errors carry the backend's error
// object {"error", "message", "code"}: "message" is the text the game shows, "error" repeats
// it, and "code" is the numeric kind of failure that goes with the status (gRPC's numbering,
// as the API shape the game speaks uses it).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace flink::backend {

struct Answer {
  int status = 200;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();

  bool ok() const { return status >= 200 && status < 300; }

  static Answer result(nlohmann::ordered_json body) { return {200, std::move(body)}; }
  static Answer error(int status, const std::string& message);
};

// The numeric "code" that goes with an HTTP status.
int error_code_for(int status);

}  // namespace flink::backend
