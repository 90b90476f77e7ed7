/*
 * Builds the main scene and decides at its start which game it runs: a dedicated server, a client
 * of a given server, or local play with bots and, where a backend is configured, the lobby menu.
 * From local play the menu can move the player into an online yard: bots, bugs and director are
 * removed and a client takes their place. Leaving a yard reloads the whole scene instead of
 * undoing that, so what must outlast it, such as the reason for leaving, is kept in the
 * AppContext. The display is settled first, because visuals, sound and pause menu depend on it.
 */
#include "app/game_main.h"

#include "app/app_settings.h"
#include "app/bird_visuals.h"
#include "app/env_settings.h"
#include "app/hud_match_source.h"
#include "app/lobby_menu.h"
#include "app/lobby_menu_text.h"
#include "app/match_args.h"
#include "app/pause_menu.h"
#include "app/player_rig.h"
#include "app/yard_sounds.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/platform.h"
#include "engine/primitives.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "online/fleet_agent.h"
#include "online/server_service.h"
#include "net/game_client.h"
#include "net/game_server.h"
#include "sim/bird.h"
#include "sim/match_director.h"
#include "world/backyard.h"
#include "world/bug_manager.h"
#include "world/bug_visual.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace flink {

std::string online_status_line(const GameClient& client, const std::string& yard) {
  if (client.stopping()) return "";
  if (!client.connected) return "reconnecting…";
  const int birds = static_cast<int>(client.remote_ids().size()) + 1;
  std::string line = strfmt("online · %s · %d %s", single_line(yard).c_str(), birds, birds == 1 ? "bird" : "birds");
  if (const NetTransport* t = client.transport(); t && t->round_trip_ms() >= 0.0)
    line += strfmt(" · %.0f ms", t->round_trip_ms());
  return line;
}

// Finds the bird by address among the client's remotes, then looks its id up in the match results;
// without a usable row, id 7 becomes "bird 7". A bird that is not among the remotes gets an empty
// name.
std::string remote_bird_name(const GameClient& client, const Bird& bird) {
  for (int id : client.remote_ids()) {
    if (client.remote(id) != &bird) continue;
    // The names the server gave in its results, once there were any.
    if (client.match_results.is_array())
      for (const auto& row : client.match_results)
        if (row.is_object()) {
          // Read by kind: a row with an "id" of another kind must not throw.
          const auto rid = row.find("id"), name = row.find("name");
          if (rid != row.end() && rid->is_number_integer() && rid->get<int64_t>() == id && name != row.end() &&
              name->is_string())
            return single_line(name->get<std::string>());
        }
    return strfmt("bird %d", id);
  }
  return "";
}


Main::Main(AppContext& ctx) : Node("Main"), _ctx(ctx) {}
// The give-up timer is held by the tree and its callback captures this Main, so it is cancelled
// before the node goes. The service hooks are emptied as well: the context outlives the scene, and
// they were made from this scene's server.
Main::~Main() {
  if (_give_up_timer && tree()) tree()->cancel_timer(_give_up_timer);
  _ctx.service = {};
}

void Main::_print_build_tag() {
  std::string path = app_path("build_tag.txt");
  if (auto text = read_file(path)) log_line("[main] build " + trim(*text));
}

// Returns true only for headset play. False covers both the desktop and no display at all, which
// callers tell apart by headless_display. The window comes first, since start_xr gives up without
// one; a headset that does not start leaves the desktop mode.
bool Main::_setup_display() {
  if (!_ctx.open_window || !_ctx.open_window()) {
    _ctx.headless_display = true;
    log_line("[main] headless display");
    return false;
  }
  _ctx.headless_display = false;
  if (_ctx.start_xr) {
    if (const std::optional<std::string> hz = _ctx.start_xr()) {
      log_line("[main] XR mode — refresh " + *hz + " Hz");
      return true;
    }
  }
  log_desktop_controls();
  return false;
}

void log_desktop_controls() {
  log_line("[main] desktop flat mode: WASD move · QE yaw · R/F or Space/Shift climb");
  log_line("       X eat · G perch (hold) · V perch latch · Tab mode · C chirp");
  log_line("       mouse = head aim · Esc frees mouse");
  log_line("       B scoreboard (hold) · F1 controls · Esc pause menu and settings");
}

void Main::_ready() {
  const LaunchOptions& opts = _ctx.options;
  _print_build_tag();

  // A server returns before the display is set up, so no window is opened and run_game takes its
  // headless loop.
  if (opts.server) {
    _start_server();
    return;
  }

  _ctx.xr = _setup_display();
  auto* rig = find_child_as<PlayerRig>("PlayerRig");
  auto* bird = find_child_as<Bird>("Bird");
  if (bird && !_ctx.headless_display) attach_bird_visuals(*bird, &_ctx.models);
  if (rig) rig->setup(bird, _ctx.xr);
  // The desktop's pause menu and settings; the headset has the lobby menu's leave dialog.
  if (rig && !_ctx.headless_display && !_ctx.xr) {
    _pause = add(std::make_unique<PauseMenu>(rig, AppSettings::global(), AppSettings::default_path()));
    _pause->controls_on_first_start = _ctx.first_start_help;
  }
  // Sound only where there is a window; the device itself outlives a reloaded scene.
  if (!_ctx.headless_display && _ctx.open_audio)
    if (AudioMixer* mixer = _ctx.open_audio()) add(std::make_unique<YardSounds>(*mixer));

  if (AppSettings::global().debug_perch_markers) _spawn_perch_marker_viz();

  if (opts.bot && rig) {
    rig->bot_mode = true;
    rig->bot_phase = opts.phase.value_or(0.0);
    log_line("[main] synthetic pilot engaged (--bot)");
  }

  EnvSettings env = read_env();
  std::string target = opts.connect.value_or("");
  if (!opts.connect) {
    target = configured_server(env);
    if (!target.empty()) log_line("[main] server address from " + env["_source"]);
  }
  if (!target.empty()) {
    _start_client(target, opts.port.value_or(DEFAULT_PORT), opts.bot, opts.name.value_or("bird"), opts.token.value_or(""));
    return;
  }
  _start_local_play();
}

void Main::_start_server() {
  // Nothing of local play stays: the server instances its own world.
  for (const char* name : {"Bird", "PlayerRig", "Backyard"})
    if (Node* n = find_child(name)) remove_child(n);
  const DedicatedServer d = start_dedicated_server(*this, _ctx.options);
  _server = d.server;
  // An exit code of 0 or more means the start is already over and the program ends with it; with a
  // negative one the server runs on.
  if (d.exit_code >= 0) {
    tree()->quit(d.exit_code);
    return;
  }
  // Signals reach the service through the context: a stop tells the players, a drain waits
  // for the match.
  _ctx.service = service_hooks(d);
}

// Splits at the last colon: "yard:7000" gives "yard" and 7000, while "yard" alone keeps the
// default port. On false the host is already written and the port is not to be used, so callers
// must check the result before using either.
bool split_target(const std::string& target, int default_port, std::string& host, int& port) {
  const size_t colon = target.rfind(':');
  host = target.substr(0, colon);
  port = default_port;
  if (colon == std::string::npos) return true;
  const std::string text = target.substr(colon + 1);
  // At most five digits keeps std::stoi from overflowing; 70000 still gets through here and is
  // turned down by the range check below. Signs and spaces fail the digit test.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

void Main::_start_client(const std::string& target, int default_port, bool diagnostics, const std::string& player_name,
                         const std::string& match_token, bool simulated_network) {
  const LaunchOptions& opts = _ctx.options;
  std::string host;
  int port = 0;
  if (!split_target(target, default_port, host, port)) {
    log_line("[main] bad server address '" + target + "': the port must be a whole number from 1 to 65535");
    tree()->quit(2);
    return;
  }
  auto c = std::make_unique<GameClient>();
  c->diagnostics = diagnostics;
  if (simulated_network) {
    c->sim_rtt_ms = opts.lag.value_or(0.0);
    c->sim_jitter_ms = opts.jitter.value_or(0.0);
    c->sim_loss_pct = opts.loss.value_or(0.0);
  }
  if (!_ctx.headless_display) c->on_puppet_spawned = [this](Bird& puppet) { attach_bird_visuals(puppet, &_ctx.models); };
  c->make_bug_puppet = bug_visual_maker();
  c->on_config_changed = [this](const MatchConfig& config) {
    if (auto* yard = dynamic_cast<Backyard*>(tree()->get_first_node_in_group("backyard")))
      yard->set_safe_zone_radius(config.safe_zone_radius_m);
  };
  // From here on the scene owns the client and _client only points to it. _join_yard takes a set
  // _client as the sign that a join is already under way.
  _client = add(std::move(c));
  auto* rig = find_child_as<PlayerRig>("PlayerRig");
  auto* bird = find_child_as<Bird>("Bird");
  if (rig) {
    rig->networked = true;
    rig->set_client_match_source(client_match_source(_client));
  }
  if (rig) {
    // The desktop HUD: where the player is, and who the other birds are.
    GameClient* client = _client;
    const std::string yard = _menu && !_menu->yard_name().empty() ? _menu->yard_name() : host + ":" + std::to_string(port);
    rig->hud_extras().status_line = [client, yard] { return online_status_line(*client, yard); };
    rig->hud_extras().name_of = [client](const Bird& b) { return remote_bird_name(*client, b); };
  }
  _client->connection_failed.connect([](const std::string& reason) { log_line("[main] connection failed: " + reason); });
  std::function<BirdInputFrame()> gather;
  if (rig) gather = [rig] { return rig->gather_frame(); };
  if (_client->start(host, port, bird, std::move(gather), player_name, match_token) != NetError::OK)
    log_line(strfmt("[main] could not reach %s:%d", host.c_str(), port));
}

void Main::_start_local_play() {
  const LaunchOptions& opts = _ctx.options;
  auto* bird = find_child_as<Bird>("Bird");
  // One MatchConfig object is shared by the player's bird, the bots, the bug manager and the
  // director, so what apply_match_args writes into it reaches them all. The bots must exist before
  // _start_local_match, which registers them.
  _config = bird && bird->shared_config() ? bird->shared_config() : std::make_shared<MatchConfig>();
  if (bird && !bird->shared_config()) bird->set_config(_config);
  apply_match_args(*_config, opts);
  _spawn_local_bots(opts.bots.value_or(3));
  _bug_manager = add(std::make_unique<BugManager>(_config));
  _start_local_match(opts);
  const EnvSettings env = read_env();
  // No menu without a backend or under --offline; a --bot run gets it only together with --quick.
  if (auto nakama = configured_nakama(env); nakama && !opts.offline && (!opts.bot || opts.quick))
    _start_lobby_menu(*nakama, configured_web_domain(env));
}

// Doubles the wait with each displacement in a row: 1 gives the base, 2 twice that, 3 four times,
// up to the maximum. The count is held at 30 so that the power stays finite however long the row
// gets.
double quick_back_off_s(int displaced_in_a_row) {
  if (displaced_in_a_row <= 0) return 0.0;
  return std::min(QUICK_BACK_OFF_MAX_S, QUICK_BACK_OFF_S * std::pow(2.0, std::min(displaced_in_a_row, 30) - 1));
}

void Main::_start_lobby_menu(const NakamaConfig& backend, const std::string& web_domain) {
  _menu = add(std::make_unique<LobbyMenu>(_ctx.online_session));
  _menu->join_requested.connect([this](const std::string& host, int port, const std::string& token,
                                       const std::string& name) { _join_yard(host, port, token, name); });
  _menu->leave_requested.connect([this] { _leave_yard("left the yard"); });
  _menu->auto_quick = _ctx.options.quick;
  // Two --quick clients of one account would take the seat from each other without end.
  _menu->auto_quick_after_s = quick_back_off_s(_ctx.displaced_in_a_row);
  _menu->web_domain = web_domain;
  _menu->open(find_child_as<PlayerRig>("PlayerRig"), backend.url, backend.key);
  if (_pause) {
    // Esc in the game opens the pause menu, which leads back to the yards or leaves one.
    _menu->keyboard_back_in_game = false;
    _pause->online_yards = [this] {
      if (_menu) _menu->show_main();
    };
  }
  // Why the last yard was left, shown by the menu of the reloaded scene.
  if (!_ctx.yard_lost_reason.empty()) {
    _menu->yard_lost(_ctx.yard_lost_reason);
    _ctx.yard_lost_reason.clear();
  }
}

void Main::_join_yard(const std::string& host, int port, const std::string& token, const std::string& player_name) {
  // The menu stays usable while the client flies there: a second request changes nothing.
  if (_client) return;
  for (LocalBot& b : _bots)
    if (b.bird) remove_child(b.bird);
  // With no entries left, _physics_process returns at once and no longer steers the removed birds.
  _bots.clear();
  auto* rig = find_child_as<PlayerRig>("PlayerRig");
  // The rig lets go of the director before the node is removed, so it is not left pointing at one
  // that is gone.
  if (rig) rig->attach_match_director(nullptr);
  if (_bug_manager) remove_child(_bug_manager);
  _bug_manager = nullptr;
  if (_director) remove_child(_director);
  _director = nullptr;
  _start_client(host, port, false, player_name, token, /*simulated_network=*/false);
  if (!_client) return;
  // Getting in stops the give-up timer, and only from here on does the pause menu have a yard to
  // leave.
  _client->joined.connect([this](int) {
    if (_give_up_timer) tree()->cancel_timer(_give_up_timer);
    _give_up_timer = 0;
    if (_menu) _menu->entered_yard();
    if (_pause) _pause->leave_yard = [this] { _leave_yard("left the yard"); };
  });
  // A yard's server that is gone for good (killed, or its host lost) is not redialled forever.
  _client->connection_failed.connect([this](const std::string&) {
    // The first failure starts the timer and later ones leave it running, so repeated redials do
    // not push the limit back. A client that is stopping is being left already.
    if (_give_up_timer || !_client || _client->stopping()) return;
    _give_up_timer = tree()->create_timer(YARD_GIVE_UP_S, [this] {
      _give_up_timer = 0;
      if (_client && !_client->connected) _leave_yard(YARD_LOST_REASON);
    });
  });
  _client->rejected.connect([this](const std::string& reason) { _leave_yard(reason); });
}

// The menus, a rejection and the give-up timer all leave through here. What the next scene needs
// is put in the context before the reload, since the new Main is built from that alone.
void Main::_leave_yard(const std::string& reason) {
  log_line("[main] leaving the yard: " + reason);
  if (_give_up_timer) tree()->cancel_timer(_give_up_timer);
  _give_up_timer = 0;
  if (_client) _client->stop();
  _ctx.yard_lost_reason = reason;
  // Only being signed in elsewhere counts up; any other reason sets the count back to 0, and with
  // it the wait before the next automatic join.
  _ctx.displaced_in_a_row = reason == NetProtocol::BYE_SIGNED_IN_ELSEWHERE ? _ctx.displaced_in_a_row + 1 : 0;
  tree()->reload_main_scene();
}

void Main::_spawn_local_bots(int n) {
  // An absurd count would exhaust memory; bird ids also stay within one byte this way.
  if (n > MAX_LOCAL_BOTS) {
    log_line(strfmt("[main] --bots %d is too many; %d sparring bots instead", n, MAX_LOCAL_BOTS));
    n = MAX_LOCAL_BOTS;
  }
  for (int i = 0; i < n; ++i) {
    // Spreads the bots evenly on a circle of radius 4 at height 2: three bots start at 0, 120 and
    // 240 degrees.
    double a = TAU * i / std::max(n, 1);
    auto b = std::make_unique<Bird>(_config, strfmt("Bot%d", i + 1));
    b->set_position(Vec3(4 * std::cos(a), 2, 4 * std::sin(a)));
    LocalBot entry;
    entry.bird = add(std::move(b));
    if (!_ctx.headless_display) attach_bird_visuals(*entry.bird, &_ctx.models);
    // The seed depends on the index alone, so a given bot begins with the same random numbers in
    // each run.
    entry.seed = hash_text(strfmt("local-bot-%d", i));
    entry.brain = std::make_unique<BotBrain>();
    entry.brain->rng.seed(entry.seed);
    _bots.push_back(std::move(entry));
  }
  if (n > 0) log_line(strfmt("[main] %d sparring bots in the yard (--bots N to change)", n));
  if (auto* rig = find_child_as<PlayerRig>("PlayerRig")) {
    std::vector<std::pair<const Bird*, std::string>> names;
    for (size_t i = 0; i < _bots.size(); ++i) names.emplace_back(_bots[i].bird, strfmt("bot %d  [bot]", static_cast<int>(i + 1)));
    // Only compared, never followed: a bird that left simply matches nothing.
    rig->hud_extras().name_of = [names](const Bird& b) {
      for (const auto& [bird, name] : names)
        if (bird == &b) return name;
      return std::string();
    };
  }
}

void Main::_start_local_match(const LaunchOptions& opts) {
  auto d = std::make_unique<MatchDirector>();
  d->set_name("MatchDirector");
  d->config = _config;
  d->enabled = !opts.no_match;
  _director = add(std::move(d));
  if (auto* bird = find_child_as<Bird>("Bird")) _director->register_bird(0, bird, "you");
  for (size_t i = 0; i < _bots.size(); ++i)
    _director->register_bird(static_cast<int>(1 + i), _bots[i].bird, strfmt("bot %d", static_cast<int>(i + 1)), true);
  if (auto* rig = find_child_as<PlayerRig>("PlayerRig")) rig->attach_match_director(_director);
}

void Main::_spawn_perch_marker_viz() {
  struct Kind {
    const char* tag;
    double radius;
    Color color;
  };
  const Kind kinds[] = {{"perch", 0.025, {0.2f, 1.0f, 0.3f, 1}}, {"feeder", 0.045, {1.0f, 0.25f, 0.2f, 1}}};
  for (const Kind& k : kinds) {
    const auto& markers = tree()->get_nodes_in_group(k.tag);
    if (markers.empty()) continue;
    auto mesh = std::make_shared<Mesh>(make_sphere_mesh(k.radius, k.radius * 2, 12, 6));
    auto mat = std::make_shared<Material>();
    mat->unshaded = true;
    mat->albedo = k.color;
    auto viz = std::make_unique<MultiMeshInstance3D>(std::string("PerchMarkers_") + k.tag, mesh);
    viz->material_override = mat;
    viz->cast_shadow = false;
    // Only the markers' world positions are used; the identity basis keeps the balls round and at
    // their set size under a scaled or turned parent.
    for (Node* m : markers)
      if (auto* n3 = dynamic_cast<Node3D*>(m)) viz->instances.push_back(Transform(Basis(1.0), n3->global_position()));
    add(std::move(viz));
  }
}

void Main::_physics_process(double dt) {
  if (_bots.empty()) return;
  // No director counts as live. While inputs are not live the bots still pass an empty frame
  // through apply_input each tick, and their brains are not asked.
  const bool live = !_director || _director->inputs_live();
  for (LocalBot& b : _bots) {
    BirdInputFrame f;
    if (live) f = b.brain->think(*b.bird, dt);
    b.edges.apply(f);
    b.bird->apply_input(f, dt);
  }
}

// Runs anew for each load of the main scene, so the nodes made here start fresh and ctx carries
// over what has to last. _ready looks its children up by name, so "Bird" must match there.
std::unique_ptr<Node> make_main_scene(AppContext& ctx) {
  auto main = std::make_unique<Main>(ctx);
  auto config = std::make_shared<MatchConfig>();
  main->add(std::make_unique<Backyard>());
  auto bird = std::make_unique<Bird>(config, "Bird");
  bird->set_position(Vec3(0, 2, 3));
  main->add(std::move(bird));
  main->add(std::make_unique<PlayerRig>());
  return main;
}

}  // namespace flink
