// The root of the main scene: start-up and the local tick.
//
// The scene's own children are the arena ("Backyard"), the player's bird ("Bird") and the
// player rig ("PlayerRig"). Start-up runs once when the scene is ready: the build tag, the
// server branch, the display, the rig, then a client or local play (sparring bots, bugs and
// the match director, added after the scene's own nodes so they tick after them).
#pragma once

#include "app/app_context.h"
#include "app/server_start.h"
#include "engine/node.h"
#include "sim/bot_brain.h"
#include "sim/input_edges.h"
#include "core/match_config.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flink {

class Bird;
class BugManager;
class MatchDirector;
class PlayerRig;
class Backyard;
class GameClient;
class Bird;
class GameClient;
class LobbyMenu;
class PauseMenu;
struct NakamaConfig;
class GameServer;

// Local ids 1..255 fit the one-byte bird id.
constexpr int MAX_LOCAL_BOTS = 255;
// The desktop HUD's online line: "online · <yard> · <n> birds · <round trip> ms", or
// "reconnecting…" while the client redials; empty once it stopped.
std::string online_status_line(const GameClient& client, const std::string& yard);
// A remote bird's name as the server's results give it, else "bird <id>"; empty when the
// bird is not one of the client's.
std::string remote_bird_name(const GameClient& client, const Bird& bird);
// A yard whose server has not answered redials for this long is given up: back to the menu.
constexpr double YARD_GIVE_UP_S = 20.0;
// A --quick client sent away because its account joined from another client waits this long
// before it quick-plays again, twice as long each time in a row, up to the most.
constexpr double QUICK_BACK_OFF_S = 5.0;
constexpr double QUICK_BACK_OFF_MAX_S = 120.0;
// The wait after `displaced_in_a_row` such yards (0: none).
double quick_back_off_s(int displaced_in_a_row);
constexpr const char* YARD_LOST_REASON = "the yard's server stopped answering";
// A client's target: split at the last ":" into host and port (the default port without
// one). False when the text after the colon is not a plain whole number from 1 to 65535.
bool split_target(const std::string& target, int default_port, std::string& host, int& port);

class Main : public Node {
 public:
  explicit Main(AppContext& ctx);
  ~Main() override;

  struct LocalBot {
    Bird* bird = nullptr;
    uint64_t seed = 0;  // the brain's seed, from the text "local-bot-%d"
    std::unique_ptr<BotBrain> brain;
    InputEdges edges;
  };

  const std::vector<LocalBot>& bots() const { return _bots; }
  MatchDirector* director() const { return _director; }
  BugManager* bug_manager() const { return _bug_manager; }
  GameServer* server() const { return _server; }
  GameClient* client() const { return _client; }
  LobbyMenu* lobby_menu() const { return _menu; }
  // The desktop's pause menu; null in headset or headless play.
  PauseMenu* pause_menu() const { return _pause; }
  // The one configuration shared by everything in local play.
  MatchConfig& config() { return *_config; }

  void _spawn_local_bots(int n);
  void _start_local_match(const LaunchOptions& opts);
  void _spawn_perch_marker_viz();
  void _print_build_tag();

 protected:
  void _ready() override;
  void _physics_process(double dt) override;

 private:
  bool _setup_display();
  void _start_server();
  void _start_client(const std::string& target, int default_port, bool diagnostics, const std::string& player_name,
                     const std::string& match_token, bool simulated_network = true);
  void _start_lobby_menu(const NakamaConfig& backend, const std::string& web_domain);
  // From the lobby menu: local play gives way to the yard's client.
  void _join_yard(const std::string& host, int port, const std::string& token, const std::string& player_name);
  // Back to local play: the whole scene is reloaded (the menu opens again).
  void _leave_yard(const std::string& reason);
  void _start_local_play();

  AppContext& _ctx;
  std::shared_ptr<MatchConfig> _config;
  std::vector<LocalBot> _bots;
  MatchDirector* _director = nullptr;
  BugManager* _bug_manager = nullptr;
  GameServer* _server = nullptr;
  GameClient* _client = nullptr;
  uint64_t _give_up_timer = 0;  // running while a yard's client redials
  LobbyMenu* _menu = nullptr;
  PauseMenu* _pause = nullptr;
};

// The three lines of desktop mode's controls.
void log_desktop_controls();

// The main scene: Main with the backyard, the player's bird and the rig.
std::unique_ptr<Node> make_main_scene(AppContext& ctx);

}  // namespace flink
