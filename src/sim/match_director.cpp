/*
 * Runs a match as a state machine over a list of registered birds. While enabled, step() tests on
 * each tick whether the current state is over and, if so, calls _enter(), which sets the new
 * state, does its entry work and then signals the change. Points are not counted as they happen: a
 * bird's match statistics are its running totals minus the baseline in its entry, so registration,
 * countdown and the start of live play store a new baseline. An entry outlives its bird until it
 * is unregistered or replaced, which is why counting and scoring go through _live_entries().
 */
#include "sim/match_director.h"

#include "core/log.h"
#include "core/platform.h"
#include "sim/bird.h"
#include "core/match_config_guards.h"
#include "sim/match_log.h"
#include "sim/match_report.h"

#include <algorithm>

namespace flink {

const char* match_state_name(MatchDirector::State s) {
  switch (s) {
    case MatchDirector::State::WARMUP: return "WARMUP";
    case MatchDirector::State::COUNTDOWN: return "COUNTDOWN";
    case MatchDirector::State::LIVE: return "LIVE";
    case MatchDirector::State::ENDED: return "ENDED";
  }
  // Reached only by a value outside the enum, such as a cast of an unknown number.
  return "?";
}

MatchDirector::MatchDirector() : Node("MatchDirector") {}
MatchDirector::~MatchDirector() = default;

StatsRecord MatchDirector::_stats_of(const Bird& bird) { return bird.stats.to_dict(); }

void MatchDirector::register_bird(int id, Bird* bird, const std::string& player_name, bool is_bot) {
  if (!bird) return;
  bird->net_id = id;
  _Entry e;
  e.id = id;
  e.bird = BirdRef(bird);
  e.name = player_name.empty() ? strfmt("bird %d", id) : player_name;
  e.is_bot = is_bot;
  // Registering a known id again replaces its baseline too, so carry_stats() must come after this
  // call or its effect is lost.
  e.baseline = _stats_of(*bird);
  // A replaced entry keeps its place in the registration order.
  auto it = std::find_if(_entries.begin(), _entries.end(), [&](const _Entry& x) { return x.id == id; });
  if (it != _entries.end()) {
    *it = std::move(e);
  } else {
    _entries.push_back(std::move(e));
  }
}

MatchDirector::_Entry* MatchDirector::_find(int id) {
  for (_Entry& e : _entries)
    if (e.id == id) return &e;
  return nullptr;
}

std::vector<int> MatchDirector::_ids() const {
  std::vector<int> ids;
  for (const _Entry& e : _entries) ids.push_back(e.id);
  return ids;
}

void MatchDirector::unregister(int id) {
  std::erase_if(_entries, [&](const _Entry& x) { return x.id == id; });
}

bool MatchDirector::is_registered(int id) const {
  for (const _Entry* e : _live_entries())
    if (e->id == id) return true;
  return false;
}

// The pointers aim into _entries and hold only until something is registered or removed.
std::vector<const MatchDirector::_Entry*> MatchDirector::_live_entries() const {
  std::vector<const _Entry*> out;
  for (const _Entry& e : _entries)
    if (e.bird.get()) out.push_back(&e);
  return out;
}

int MatchDirector::registered_count() const { return static_cast<int>(_live_entries().size()); }

int MatchDirector::human_count() const {
  int n = 0;
  for (const _Entry* e : _live_entries())
    if (!e->is_bot) ++n;
  return n;
}

bool MatchDirector::inputs_live() const { return !enabled || state == State::LIVE; }

nlohmann::ordered_json MatchDirector::weights_dict() const { return flink::weights_dict(_cfg()); }

StatsRecord MatchDirector::match_stats(int id) const {
  for (const _Entry* e : _live_entries())
    if (e->id == id) return stats_delta(_stats_of(*e->bird.get()), e->baseline);
  return StatsRecord::object();
}

// A baseline of 10 with 4 carried over becomes 6, so a bird now at 15 counts 9: the 5 gained since
// it registered plus the 4.
void MatchDirector::carry_stats(int id, const StatsRecord& earlier) {
  // The match statistics are the current ones minus the baseline; a lower baseline adds.
  if (_Entry* e = _find(id)) e->baseline = stats_delta(e->baseline, earlier);
}

Vec3 spawn_ring_point(size_t present) {
  const double angle = TAU * static_cast<double>(present % 8) / 8.0;
  return Vec3(1.6 * std::cos(angle), 1.2, 1.6 * std::sin(angle));
}

// Every time left is a duration that counts down and fits the wire's match message.
double MatchDirector::_match_length_s() const { return guard::duration(_cfg().end_on_timer_minutes * 60.0); }

// Sums of 1/60 drift by a few ulps: a remainder below a microsecond counts as done, so a
// 0.5 s countdown takes exactly 30 ticks and a 3 s match exactly 180.
double MatchDirector::_count_down(double left, double dt) {
  left -= dt;
  return left < 1e-6 ? 0.0 : left;
}

void MatchDirector::step(double dt) {
  if (!enabled) return;
  const MatchConfig& cfg = _cfg();
  switch (state) {
    case State::WARMUP:
      // Players are counted only in this state: a bird that leaves during the countdown does not
      // call the match off.
      if (registered_count() >= cfg.match_min_players && (!require_human || human_count() > 0))
        _enter(State::COUNTDOWN);
      break;
    case State::COUNTDOWN:
      time_left = _count_down(time_left, dt);
      if (time_left <= 0.0) _enter(State::LIVE);
      break;
    case State::LIVE:
      elapsed += dt;
      // Derived from `elapsed` instead of counted down, so a match length changed in mid-match
      // shows at the next tick; the zero step only borrows the rounding to 0.
      time_left = _count_down(_match_length_s() - elapsed, 0.0);
      if (_end_test_holds()) _enter(State::ENDED);
      break;
    case State::ENDED:
      time_left = _count_down(time_left, dt);
      if (time_left <= 0.0) _enter(State::WARMUP);
      break;
  }
}

bool MatchDirector::_end_test_holds() const {
  const MatchConfig& cfg = _cfg();
  // The same microsecond of tolerance as in _count_down(): sixtieths that sum to just under 180 s
  // still end a 3-minute match on time.
  if (cfg.end_on_timer_minutes > 0.0 && elapsed >= _match_length_s() - 1e-6) return true;
  if (cfg.end_on_fledgling_count <= 0 && cfg.end_on_score <= 0.0) return false;
  for (const _Entry* e : _live_entries()) {
    StatsRecord s = stats_delta(_stats_of(*e->bird.get()), e->baseline);
    if (cfg.end_on_fledgling_count > 0 && stat_whole(s, "fledglings") >= cfg.end_on_fledgling_count) return true;
    if (cfg.end_on_score > 0.0 && score_of(s, cfg) >= cfg.end_on_score) return true;
  }
  return false;
}

void MatchDirector::reset() {
  // The tick's own way from ENDED back to WARMUP leaves the last rows standing until the next
  // match ends.
  results.clear();
  _enter(State::WARMUP);
}

void MatchDirector::_enter(State s) {
  // Set before the entry work, so handlers of `ended`, which that work calls, already see the new
  // state.
  state = s;
  switch (s) {
    case State::WARMUP: _enter_warmup(); break;
    case State::COUNTDOWN: _enter_countdown(); break;
    case State::LIVE: _enter_live(); break;
    case State::ENDED: _enter_ended(); break;
  }
  state_changed.emit(s);
}

void MatchDirector::end_now() {
  if (enabled && state == State::LIVE) _enter(State::ENDED);
}

void MatchDirector::_enter_warmup() {
  time_left = 0.0;
  elapsed = 0.0;
  log_line(strfmt("[match] waiting for players (%d/%d)", registered_count(), _cfg().match_min_players));
}

void MatchDirector::_enter_countdown() {
  time_left = guard::duration(_cfg().match_countdown_s);
  elapsed = 0.0;
  // By id: a bird's own events during its reset may change the registry.
  size_t placed = 0;
  for (int id : _ids()) {
    _Entry* e = _find(id);
    Bird* b = e ? e->bird.get() : nullptr;
    if (!b) continue;
    b->reset_for_match();
    // More birds than seats: the rest wait on the ring instead of wherever they were.
    if (!b->spawn_perched_at_fountain()) {
      // `placed` counts seated birds too: after five on the fountain, the sixth takes ring point
      // 5.
      b->set_position(spawn_ring_point(placed));
      b->reset_physics_interpolation();
    }
    ++placed;
    // Looked up again, since the reset and the placing may have moved or removed the entry `e`
    // pointed to.
    if ((e = _find(id))) e->baseline = _stats_of(*b);
  }
  log_line(strfmt("[match] starting in %.0f s — %d birds", _cfg().match_countdown_s, registered_count()));
}

void MatchDirector::_enter_live() {
  time_left = _match_length_s();
  for (_Entry& e : _entries) {
    if (Bird* b = e.bird.get()) {
      // Replaces the countdown's baseline, so whatever was gathered before the start does not
      // score.
      e.baseline = _stats_of(*b);
      b->bathe_left = 0.0;
    }
  }
  log_line(strfmt("[match] LIVE — %.0f minutes", _cfg().end_on_timer_minutes));
}

std::vector<ResultRow> MatchDirector::_build_results() const {
  std::vector<ResultRow> rows;
  for (const _Entry* e : _live_entries()) {
    ResultRow r;
    r.id = e->id;
    r.name = e->name.empty() ? strfmt("bird %d", e->id) : e->name;
    r.stats = stats_delta(_stats_of(*e->bird.get()), e->baseline);
    r.score = score_of(r.stats, _cfg());
    rows.push_back(std::move(r));
  }
  rank_results(rows);
  return rows;
}

void MatchDirector::_enter_ended() {
  time_left = guard::duration(_cfg().match_results_s);
  match_number += 1;
  results = _build_results();
  std::string now = utc_datetime_text();
  // The result is not looked at: a log that cannot be written costs the file, not the results or
  // the next match.
  write_match_log(match_log_dir(), now, match_number,
                  match_log_payload(match_number, now, elapsed, weights_dict(), results), match_logs_kept);
  for (const std::string& line : match_results_lines(match_number, elapsed, results)) log_line(line);
  // Handlers get a copy: one of them may reset the director, which clears `results`.
  std::vector<ResultRow> rows = results;
  ended.emit(rows);
}

}  // namespace flink
