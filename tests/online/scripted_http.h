// An HTTP server on 127.0.0.1 for tests of the game's backend calls: it answers every POST
// (and GET) with the current script (which may look at the path) and records what it was sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flink::testing_net {

// An HTTP server on 127.0.0.1 that answers every POST with the current script and records
// what it was sent.
class ScriptedServer {
 public:
  struct Seen {
    std::string path, target, body, authorization, content_type;
  };
  using Script = std::function<void(const httplib::Request&, httplib::Response&)>;

  ScriptedServer() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Script script;
      {
        std::lock_guard lock(_mutex);
        _seen.push_back({req.path, req.target, req.body, req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type")});
        script = _script;
      }
      if (script) script(req, res);
    };
    _server.Post(".*", handle);
    _server.Get(".*", handle);
    port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    url = "http://127.0.0.1:" + std::to_string(port);
  }
  ~ScriptedServer() {
    _server.stop();
    _thread.join();
  }

  void answer(Script s) {
    std::lock_guard lock(_mutex);
    _script = std::move(s);
  }
  void answer(int status, std::string body, std::string type = "application/json") {
    answer([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(_mutex);
    return _seen;
  }

  int port = 0;
  std::string url;

 private:
  httplib::Server _server;
  std::thread _thread;
  std::mutex _mutex;
  Script _script;
  std::vector<Seen> _seen;
};

}  // namespace flink::testing_net
