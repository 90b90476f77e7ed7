// The match cycle of one yard: warm-up until enough birds are registered, a countdown with every
// bird seated on the fountain, live play until the timer, a score or a fledgling count ends it,
// then the results for a while, and round again. It scores the registered birds from what they
// gathered since their baselines, prints and logs the ranked rows, and says whether pilot input
// is live. It ticks as a child of the main scene or of the server, after the birds.
#pragma once

#include "engine/node.h"
#include "engine/signal.h"
#include "sim/bird_state.h"
#include "core/match_config.h"
#include "sim/match_log.h"
#include "sim/match_scoring.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flink {

class Bird;

class MatchDirector : public Node {
 public:
  // The numbers cross the wire in the match message.
  enum class State : uint8_t { WARMUP = 0, COUNTDOWN = 1, LIVE = 2, ENDED = 3 };

  MatchDirector();
  ~MatchDirector() override;

  // The match settings, shared with the birds; the caller puts its own record here before the
  // first tick. A null pointer reads as the defaults.
  std::shared_ptr<MatchConfig> config = std::make_shared<MatchConfig>();
  // Set directly only at creation; entering a state goes through the tick or reset().
  State state = State::WARMUP;
  double time_left = 0.0;  // countdown, match or results seconds left; 0 in warm-up
  double elapsed = 0.0;    // seconds of live play in the current or last match
  std::vector<ResultRow> results;  // the last finished match, ranked
  // The match under way ranked as its results would be now (the scoreboard).
  std::vector<ResultRow> standings() const { return _build_results(); }
  bool enabled = true;             // false: free play, nothing happens and input is always live
  int match_number = 0;            // matches finished so far; never reset
  bool require_human = false;      // a match starts only with a non-bot bird registered
  int match_logs_kept = MATCH_LOGS_KEPT;  // the newest match logs kept in the log folder

  // Adds or replaces the entry of `id` ("register" is a keyword, hence the name). An empty name
  // becomes "bird <id>". Sets the bird's net_id and takes its baseline now, so a bird joining
  // mid-match is scored from here on. A null bird is ignored.
  void register_bird(int id, Bird* bird, const std::string& player_name = "", bool is_bot = false);
  void unregister(int id);
  bool is_registered(int id) const;
  int registered_count() const;
  int human_count() const;
  // Live when disabled or LIVE; every caller feeds neutral frames otherwise.
  bool inputs_live() const;

  // One simulation tick of `dt` seconds (the scene tree calls it through _physics_process).
  void step(double dt);
  // Clears the results and enters WARMUP (with its line and event). Birds are not touched.
  void reset();
  // Ends a live match now, as its timer would: ranked, logged and announced. Nothing otherwise.
  void end_now();

  // The settings that decide the end and the score, in their fixed key order.
  nlohmann::ordered_json weights_dict() const;
  static double score_of(const StatsRecord& stats, const MatchConfig& config) {
    return flink::score_of(stats, config);
  }
  // The statistics gained since the baseline of a registered bird, or an empty record.
  StatsRecord match_stats(int id) const;
  // Adds statistics gathered earlier in this match (by the same player, before it
  // reconnected) to what a registered bird's match statistics count. Unknown ids are ignored.
  void carry_stats(int id, const StatsRecord& earlier);

  // After every state entry, with the new state.
  Signal<State> state_changed;
  // On entering ENDED, with the ranked rows, before state_changed.
  Signal<const std::vector<ResultRow>&> ended;
  Signal<const std::vector<ResultRow>&>& match_ended = ended;  // the same event by its other name

 protected:
  void _physics_process(double dt) override { step(dt); }

 private:
  struct _Entry {
    int id = 0;
    BirdRef bird;  // empty once the bird is destroyed; such entries count as absent
    std::string name;
    bool is_bot = false;
    StatsRecord baseline;
  };

  const MatchConfig& _cfg() const { return config ? *config : _defaults; }
  double _match_length_s() const;
  static double _count_down(double left, double dt);
  bool _end_test_holds() const;
  void _enter(State s);
  void _enter_warmup();
  void _enter_countdown();
  void _enter_live();
  void _enter_ended();
  std::vector<ResultRow> _build_results() const;
  // Live entries in registration order.
  std::vector<const _Entry*> _live_entries() const;
  _Entry* _find(int id);
  std::vector<int> _ids() const;
  static StatsRecord _stats_of(const Bird& bird);

  std::vector<_Entry> _entries;
  MatchConfig _defaults;
};

const char* match_state_name(MatchDirector::State s);

// Where a bird starts when no fountain seat is free, with `present` birds placed before it:
// eight points 1.6 m around the yard's centre, 1.2 m up; the ninth bird reuses the first.
Vec3 spawn_ring_point(size_t present);

}  // namespace flink
