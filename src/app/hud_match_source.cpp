/*
 * Adapts a local match director or a network client to the one interface the HUD reads. Both
 * adapters hold a plain pointer they do not own and read through it on each call, so answers
 * follow the current state and the pointee must outlive them. The factories at the end are the way
 * to get one.
 */
#include "app/hud_match_source.h"

#include "net/game_client.h"
#include "net/net_protocol.h"
#include "sim/match_director.h"

namespace flink {

// The number is defined in two places; changing just one of them stops the build.
static_assert(MATCH_SANDBOX == NetProtocol::MATCH_SANDBOX, "the HUD's sandbox state is the wire's");

namespace {

class DirectorMatchSource : public MatchSource {
 public:
  explicit DirectorMatchSource(const MatchDirector* d) : _d(d) {}
  bool active() const override { return _d->enabled; }
  int match_state() const override { return static_cast<int>(_d->state); }
  double match_time_left() const override { return _d->time_left; }
  nlohmann::ordered_json match_results() const override { return results_to_dict(_d->results); }
  // Computed from the standings at the time of the call, whereas match_results reads the stored
  // results.
  nlohmann::ordered_json live_results() const override { return results_to_dict(_d->standings()); }

 private:
  const MatchDirector* _d;
};

class ClientMatchSource : public MatchSource {
 public:
  explicit ClientMatchSource(const GameClient* c) : _c(c) {}
  int match_state() const override { return _c->match_state; }
  double match_time_left() const override { return _c->match_time_left; }
  nlohmann::ordered_json match_results() const override { return _c->match_results; }
  int own_id() const override { return _c->bird_id; }
  // A client that is stopping on purpose is not reported as reconnecting.
  std::string connection_line() const override { return _c->connected || _c->stopping() ? "" : "reconnecting…"; }

 private:
  const GameClient* _c;
};

}  // namespace

nlohmann::ordered_json MatchSource::live_results() const { return match_results(); }

std::unique_ptr<MatchSource> client_match_source(const GameClient* client) {
  // Null in gives a null source, so the adapters can use their pointer unchecked.
  if (!client) return nullptr;
  return std::make_unique<ClientMatchSource>(client);
}

std::unique_ptr<MatchSource> director_match_source(const MatchDirector* director) {
  if (!director) return nullptr;
  return std::make_unique<DirectorMatchSource>(director);
}

}  // namespace flink
