// The backend service's HTTP handlers, every route, as the server hands them a request it has
// read. The input is the request as text: "METHOD TARGET", header lines "Name: value", an
// empty line, then the body. So that the fuzzer gets past the credentials, "$S" anywhere stands
// for a valid session token, "$K" for the HTTP key and "$B" for the sign-in's Basic
// credential. Every request gets an answer with a status of its own, never 500; API answers
// are JSON objects; the store stays usable.
#include "core/log.h"
#include "core/platform.h"
#include "core/token_codec.h"
#include "fuzz_check.h"
#include "http_api.h"
#include "procedures.h"
#include "store_sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

using namespace flink;
using namespace flink::backend;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* SERVER_KEY = "fuzz-server-key";
constexpr const char* HTTP_KEY = "fuzz-http-key";

struct Service {
  LogCapture quiet;
  std::unique_ptr<SqliteStore> store;
  std::unique_ptr<Procedures> procedures;
  std::unique_ptr<HttpApi> api;
  std::string session;
  double now = 1.8e9;

  Service() {
    std::string error;
    const std::filesystem::path folder = std::filesystem::path(user_dir()) / "fuzz-backend";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    store = SqliteStore::open((folder / "store.db").string(), error);
    if (!store) std::fprintf(stderr, "%s\n", error.c_str());
    FUZZ_CHECK(store != nullptr);
    ProcedureSettings settings;
    settings.session_secret = "fuzz-session-secret";
    settings.password_iterations = 1;  // the rules, not the hash, are under test
    procedures = std::make_unique<Procedures>(*store, settings, [this] { return now; });
    BackendConfig config;
    config.server_key = SERVER_KEY;
    config.http_key = HTTP_KEY;
    config.signin_rate = 1e9;
    config.user_rate = 1e9;
    config.trusted_proxies = {"127.0.0.1"};
    api = std::make_unique<HttpApi>(*procedures, config);
    const Answer a = procedures->authenticate_device(Json{{"id", "fuzz-device-0123"}}, true);
    FUZZ_CHECK(a.ok() && a.body.contains("token"));
    session = a.body["token"].get<std::string>();
    // A registered, heartbeating instance, so that lobbies have somewhere to go.
    procedures->call_server("fleet_register", {{"instance", "gs-1"}, {"host", "127.0.0.1"}, {"port", 31000}, {"version", "proto11"}});
  }
};

std::string replaced(std::string_view in, const Service& s) {
  static const std::string basic = "Basic " + tokens::base64_encode(std::string(SERVER_KEY) + ":");
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '$' && i + 1 < in.size()) {
      const char c = in[i + 1];
      if (c == 'S' || c == 'K' || c == 'B') {
        out += c == 'S' ? s.session : c == 'K' ? std::string(HTTP_KEY) : basic;
        ++i;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Cuts the next line (without its "\r\n" or "\n") from `text` at `pos`.
std::string_view next_line(std::string_view text, size_t& pos) {
  const size_t start = pos;
  size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) nl = text.size();
  pos = nl + 1;
  std::string_view line = text.substr(start, nl - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  LogCapture quiet;  // per run: lines kept across runs would look like leaks and slow every run
  if (size > MAX_BODY_BYTES) return -1;  // the server refuses those before any handler
  const std::string text = replaced(std::string_view(reinterpret_cast<const char*>(data), size), service);

  HttpRequest req;
  size_t pos = 0;
  const std::string_view first = next_line(text, pos);
  const size_t space = first.find(' ');
  req.method = std::string(first.substr(0, space));
  req.target = space == std::string_view::npos ? "/" : std::string(first.substr(space + 1));
  req.path = req.target.substr(0, req.target.find('?'));
  req.remote_addr = "127.0.0.1";
  while (pos < text.size()) {
    const std::string_view line = next_line(text, pos);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  if (pos < text.size()) req.body = text.substr(pos);

  HttpResponse res;
  service.api->handle(req, res);
  FUZZ_CHECK(res.status >= 200 && res.status < 600);
  FUZZ_CHECK(res.status != 500);  // no request is an internal error
  if (res.content_type.rfind("application/json", 0) == 0) {
    const Json body = Json::parse(res.body, nullptr, false);
    FUZZ_CHECK(body.is_object());
    if (res.status >= 400) FUZZ_CHECK(body.contains("message"));
  }
  // The clock moves on, so that link codes, tokens and instances age.
  service.now += 0.5;
  return 0;
}
