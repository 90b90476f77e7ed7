// A fleet server's agent answered by a backend that says anything. The input is lines; each
// one answers the oldest call the agent made, read as the backend client reads a body (a JSON
// object, else a failure), or is one of these events:
//   "!<text>"   the call fails with <text> as the client's error ("unknown instance" ...)
//   ">"         100 s pass (the empty-yard clock)
//   "@<name>"   a player says hello with a token of the server's current secret
//   "~"         the newest player leaves
//   "$"         a match ends with a signed-in player (the agent reports it)
// Nothing may throw or crash, the server keeps a secret, and the agent never makes a second
// registration, heartbeat or release call while one is unanswered.
#include "core/token_codec.h"
#include "fuzz_check.h"
#include "net/server_fixture.h"
#include "online/fleet_agent.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

using namespace flink;
using namespace flink::testing_net;
using Json = nlohmann::ordered_json;

namespace {

struct Pending {
  std::string rpc;
  NakamaClient::ResultHandler done;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SceneTree tree;  // a fresh tree is the costliest part of a rig
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::deque<Pending> pending;
  double now_s = 100.0;
  {
    ServerRig rig(&tree);
    rig.server->bot_count = 0;
    rig.server->config->match_countdown_s = 0.1;
    rig.start(false);
    auto* agent = tree.root()->add(std::make_unique<FleetAgent>(*rig.server, 31000));
    agent->clock_s = [&] { return now_s; };
    agent->env = [](const std::string& k) -> std::optional<std::string> {
      if (k == "NAKAMA_URL") return "http://127.0.0.1:9";
      if (k == "NAKAMA_HTTP_KEY") return "hk";
      if (k == "PUBLIC_HOST") return "yard.example";
      return std::nullopt;
    };
    agent->send = [&](const std::string& rpc, const Json&, NakamaClient::ResultHandler done) {
      // Registration, heartbeats and releases take turns; reports and leaving may overlap them.
      if (rpc == "fleet_register" || rpc == "fleet_heartbeat") {
        for (const Pending& p : pending) FUZZ_CHECK(p.rpc != "fleet_register" && p.rpc != "fleet_heartbeat");
      }
      pending.push_back({rpc, std::move(done)});
    };
    FUZZ_CHECK(agent->start());

    int peers = 0;
    size_t pos = 0;
    while (pos < in.size()) {
      size_t nl = in.find('\n', pos);
      if (nl == std::string_view::npos) nl = in.size();
      const std::string_view line = in.substr(pos, nl - pos);
      pos = nl + 1;
      const char first = line.empty() ? '\0' : line[0];
      if (first == '>') {
        now_s += 100.0;
      } else if (first == '@' && peers < 8) {
        ++peers;
        rig.join(peers, std::string(line.substr(1, 24)), token_for(rig.server->match_secret, "u" + std::to_string(peers)));
      } else if (first == '~' && peers > 0) {
        rig.disconnect(peers--);
      } else if (first == '$') {
        rig.server->match_ended.emit(Json{{"winner", "u1"}, {"players", Json::array({{{"user_id", "u1"}, {"score", 3}}})}});
      } else if (!pending.empty()) {
        Pending p = std::move(pending.front());
        pending.pop_front();
        Json answer;
        if (first == '!') {
          agent->backend().last_error = std::string(line.substr(1));
          answer = Json::object();
        } else {
          agent->backend().last_error.clear();
          answer = tokens::parse_object(line);  // what the client hands over: an object or nothing
        }
        if (p.done) p.done(answer);
      }
      tree.frame(FleetAgent::HEARTBEAT_S);
      FUZZ_CHECK(!rig.server->match_secret.empty());
    }
    agent->leave();
    while (!pending.empty()) {
      Pending p = std::move(pending.front());
      pending.pop_front();
      if (p.done) p.done(Json::object());
    }
    FUZZ_CHECK(agent->left());
    tree.root()->remove_child(agent);
  }
  return 0;
}
