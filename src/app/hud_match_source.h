// Where the HUD reads the match from: the local match director in local play, the game client
// in networked play. The rig asks the client first, then the director, else shows sandbox play.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace flink {

class GameClient;
class MatchDirector;

// The match state of sandbox play (no director, a disabled one, or a client that has no match
// state yet); the other states are MatchDirector::State's numbers.
constexpr int MATCH_SANDBOX = 255;

class MatchSource {
 public:
  virtual ~MatchSource() = default;
  // False: this source has nothing to say now (a disabled director) and the next is asked.
  virtual bool active() const { return true; }
  virtual int match_state() const = 0;
  virtual double match_time_left() const = 0;
  // Ranked rows as keyed records ("id", "name", "score", "stats"), as an array.
  virtual nlohmann::ordered_json match_results() const = 0;
  // The same rows for the match under way (the scoreboard); by default the last results.
  virtual nlohmann::ordered_json live_results() const;
  // The "id" of the player's own row.
  virtual int own_id() const { return 0; }
  // Shown in place of the match line while not empty: "reconnecting…" while a client redials.
  virtual std::string connection_line() const { return ""; }
};

// A view of a director that outlives the view (start-up detaches it before freeing it).
std::unique_ptr<MatchSource> director_match_source(const MatchDirector* director);
// A view of a game client that outlives the view (the scene frees both together).
std::unique_ptr<MatchSource> client_match_source(const GameClient* client);

}  // namespace flink
