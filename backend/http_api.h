// The service's HTTP side (http_server.h), plain or TLS:
//   POST /v2/account/authenticate/device?create=true   Basic base64(server key + ":"), {"id"}
//   POST /v2/rpc/{id}?unwrap                           Bearer <session token>: user procedures
//   POST /v2/rpc/{id}?http_key=<key>&unwrap            server procedures
//   GET  /link, POST /link                             the linking page and its form
//   GET  /yards                                        open yards and the last results
// Without "unwrap" an RPC body is a JSON text holding the payload and the answer is
// {"id", "payload": result text}. Every API error is the JSON error object of answer.h with its
// status: 400 bad body, 401 wrong key or bad or expired session, 403 the wrong kind of
// credential for that procedure, 404 unknown procedure, 413 a body over 64 KiB, 429 too many
// sign-ins from one address, 431 headers over 32 KiB, 503 while too many requests wait.
//
// Connections cost no thread; requests run on a fixed pool of `threads` workers behind a
// bounded waiting line. Nothing grows without bound.
#pragma once

#include "backend_config.h"
#include "http_server.h"
#include "procedures.h"

#include <memory>
#include <string>

namespace flink::backend {

constexpr size_t MAX_BODY_BYTES = 64 * 1024;
constexpr size_t MAX_HEADER_BYTES = 32 * 1024;  // 431 beyond

class HttpApi {
 public:
  HttpApi(Procedures& procedures, const BackendConfig& config);
  ~HttpApi();
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  // Loads the TLS files when given and binds the listen address; false with a one-line reason.
  bool bind(std::string& error);
  int port() const;
  bool tls() const;
  // The web domain the pages name: the setting, or the bound address.
  void set_web_domain(std::string domain);
  // Serves until stop(); false when serving failed.
  bool run();
  // From any thread.
  void stop();

  // What the server runs for each request it has read whole (the handler's answer, errors and
  // the request metrics included). Needs no bound server: fuzzing calls it directly.
  void handle(HttpRequest& request, HttpResponse& response);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace flink::backend
