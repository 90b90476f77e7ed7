/*
 * Pins down the table of MatchConfig fields and the conversions around it: to_dict writes the
 * record out, apply_dict and from_dict read JSON back, and apply_dict_in_range also refuses
 * numbers outside a field's range. Several cases walk the table and let a field's type tag select
 * the member pointer to use. Reading is lenient: unknown names and values of the wrong kind leave
 * a field as it was. Expected defaults are written out by hand and must change together with the
 * record.
 */
#include "core/match_config.h"
#include "core/match_config_ranges.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <set>
#include <string>

namespace flink {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The type tag says which member pointer applies, so it is tested before one is used. The null
// return covers a tag outside the three kinds and fails the caller's assertion.
const void* address_of(const MatchConfig& cfg, const MatchConfigField& f) {
  switch (f.type) {
    case FieldType::WHOLE: return &(cfg.*(f.whole));
    case FieldType::REAL: return &(cfg.*(f.real));
    case FieldType::FLAG: return &(cfg.*(f.flag));
  }
  return nullptr;
}

TEST(MatchConfigFields, TableFollowsDeclarationOrderWithUniqueNames) {
  const auto fields = MatchConfig::fields();
  // A new field needs a table row at the place of its declaration, and this count raised.
  ASSERT_EQ(fields.size(), 122u);
  MatchConfig cfg;
  std::set<std::string> names;
  const char* prev = nullptr;
  for (const MatchConfigField& f : fields) {
    EXPECT_TRUE(names.insert(f.name).second) << "duplicate " << f.name;
    const char* addr = static_cast<const char*>(address_of(cfg, f));
    ASSERT_NE(addr, nullptr) << f.name;
    if (prev) {
      // Addresses within one object rise in declaration order, so a misplaced or repeated row
      // shows up as an address at or below the previous one.
      EXPECT_GT(addr, prev) << f.name << " is out of declaration order";
    }
    prev = addr;
    EXPECT_EQ(MatchConfig::find_field(f.name), &f);
  }
  EXPECT_EQ(fields.front().name, std::string("males_only"));
  EXPECT_EQ(fields.back().name, std::string("uncontested_feeder_radius_m"));
  EXPECT_EQ(MatchConfig::find_field("world_hash"), nullptr);
}

TEST(MatchConfigFields, ToDictListsEveryFieldInOrderWithJsonKinds) {
  const ordered_json d = MatchConfig{}.to_dict();
  const auto fields = MatchConfig::fields();
  ASSERT_EQ(d.size(), fields.size());
  size_t i = 0;
  // ordered_json keeps insertion order where plain json sorts its keys, so one index can walk both
  // and compare the order too. A real with a whole value, such as 15.0, must still be written as a
  // float.
  for (auto it = d.begin(); it != d.end(); ++it, ++i) {
    const MatchConfigField& f = fields[i];
    EXPECT_EQ(it.key(), f.name);
    switch (f.type) {
      case FieldType::WHOLE: EXPECT_TRUE(it.value().is_number_integer()) << f.name; break;
      case FieldType::REAL: EXPECT_TRUE(it.value().is_number_float()) << f.name; break;
      case FieldType::FLAG: EXPECT_TRUE(it.value().is_boolean()) << f.name; break;
    }
  }
}

TEST(MatchConfigFields, DefaultsOfEachKind) {
  const ordered_json d = MatchConfig{}.to_dict();
  const struct { const char* name; json value; } cases[] = {
      {"males_only", true},
      {"monogamy", false},
      {"end_on_fledgling_count", 0},
      {"end_on_timer_minutes", 15.0},
      {"max_players", 16},
      {"neck_hit_damage_bonus", 2},
      {"attack_knockback", 3},
      {"flight_hover_yaw_rate_dps", 800.0},
      {"flight_max_speed", 15.0},
      {"opponent_grab_escape_waggles", 6},
      {"bot_recharge_pct", 0.33},
      {"bug_count", 8},
      {"fountain_safe_zone", true},
      {"nest_twigs_required", 10},
      {"mating_chirps_required", 10},
      {"uncontested_feeder_radius_m", 3.0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(d.contains(c.name)) << c.name;
    // Numbers of different kinds compare by value here, so 0 would equal 0.0; the kinds are
    // checked by the test before this one.
    EXPECT_EQ(json(d[c.name]), c.value) << c.name;
  }
}

TEST(MatchConfigApply, TypeRulesPerMember) {
  // Each case applies one object to a default record and checks one field afterwards.
  const struct { const char* object; const char* field; json expected; } cases[] = {
      {R"({"max_players": 8.9})", "max_players", 8},
      {R"({"max_players": -2.7})", "max_players", -2},
      {R"({"max_players": "8"})", "max_players", 16},
      {R"({"max_players": true})", "max_players", 16},
      {R"({"max_players": null})", "max_players", 16},
      {R"({"max_players": 1e12})", "max_players", INT_MAX},
      {R"({"max_players": -1e12})", "max_players", INT_MIN},
      {R"({"max_players": 18446744073709551615})", "max_players", INT_MAX},
      {R"({"max_players": -9000000000})", "max_players", INT_MIN},
      {R"({"flight_max_speed": 20})", "flight_max_speed", 20.0},
      {R"({"flight_max_speed": -0.125})", "flight_max_speed", -0.125},
      {R"({"flight_max_speed": "20"})", "flight_max_speed", 15.0},
      {R"({"flight_max_speed": [20]})", "flight_max_speed", 15.0},
      {R"({"fountain_safe_zone": 0})", "fountain_safe_zone", true},
      {R"({"fountain_safe_zone": "false"})", "fountain_safe_zone", true},
      {R"({"fountain_safe_zone": false})", "fountain_safe_zone", false},
      {R"({"monogamy": true, "bug_count": 3.99})", "bug_count", 3},
  };
  // Reals given to whole fields are cut toward zero (8.9 to 8, -2.7 to -2), and values beyond int
  // stop at INT_MAX or INT_MIN. The row with 18446744073709551615 parses as unsigned 64-bit; taken
  // as signed it would become -1. A value of the wrong kind, such as 0 for a flag, leaves the
  // default in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    MatchConfig cfg;
    cfg.apply_dict(json::parse(c.object));
    EXPECT_EQ(json(cfg.to_dict()[c.field]), c.expected);
    // The ordered form obeys the same rules.
    MatchConfig ordered;
    ordered.apply_dict(ordered_json::parse(c.object));
    EXPECT_EQ(ordered, cfg);
  }
}

TEST(MatchConfigApply, ObjectsThatChangeNothing) {
  // Names must match exactly, including case and a trailing space. Input that is not an object is
  // ignored without an exception.
  const char* cases[] = {
      R"({})",
      R"({"world_hash": 12345, "bots": 4})",
      R"({"MAX_PLAYERS": 3, "max_players ": 3})",
      R"([1, 2, 3])",
      R"(42)",
      R"("max_players")",
      R"(null)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    MatchConfig cfg;
    cfg.apply_dict(json::parse(text));
    EXPECT_EQ(cfg, MatchConfig{});
  }
}

TEST(MatchConfigApply, PartialObjectKeepsEarlierValues) {
  MatchConfig cfg;
  cfg.bug_count = 2;
  cfg.apply_dict(json{{"bug_speed", 3.0}});
  EXPECT_EQ(cfg.bug_count, 2);
  EXPECT_EQ(cfg.bug_speed, 3.0);
}

TEST(MatchConfigApply, FromDictStartsFromDefaults) {
  const MatchConfig cfg = MatchConfig::from_dict(json{{"end_on_timer_minutes", 10}});
  MatchConfig expected;
  expected.end_on_timer_minutes = 10.0;
  EXPECT_EQ(cfg, expected);
  EXPECT_EQ(MatchConfig::from_dict(ordered_json{{"end_on_timer_minutes", 10}}), expected);
}

// Gives every field a value other than its default, with reals that need all 17 digits.
MatchConfig every_field_changed() {
  MatchConfig cfg;
  int i = 0;
  for (const MatchConfigField& f : MatchConfig::fields()) {
    ++i;
    // Sizes grow with the index, so swapped whole fields would be noticed. They stay within 122 *
    // 1000003 = 122000366, which fits an int. For reals, index 4 gives 4 / 3 + 0.1 and index 3
    // gives -3e-300, which tests the exponent.
    switch (f.type) {
      case FieldType::WHOLE: cfg.*(f.whole) = (i % 2 ? -1 : 1) * (1000003 * i); break;
      case FieldType::REAL: cfg.*(f.real) = i % 3 ? i / 3.0 + 0.1 : -1e-300 * i; break;
      case FieldType::FLAG: cfg.*(f.flag) = !(cfg.*(f.flag)); break;
    }
  }
  return cfg;
}

TEST(MatchConfigRoundTrip, JsonTextReproducesEveryField) {
  const MatchConfig original = every_field_changed();
  const std::string text = original.to_dict().dump();

  MatchConfig via_plain;
  via_plain.apply_dict(json::parse(text));
  MatchConfig via_ordered = MatchConfig::from_dict(ordered_json::parse(text));
  // Fields are compared one by one first, so that a mismatch is reported by name.
  for (const MatchConfigField& f : MatchConfig::fields()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(json(via_plain.to_dict()[f.name]), json(original.to_dict()[f.name]));
  }
  EXPECT_EQ(via_plain, original);
  EXPECT_EQ(via_ordered, original);
}

TEST(MatchConfigRoundTrip, WholeFieldsSurviveAReaderThatYieldsReals) {
  // Some readers hand every number over as a real; whole fields must still come back exactly.
  const MatchConfig original = every_field_changed();
  // The dictionary needs a name because items() refers to it; a temporary could be gone while the
  // loop still runs.
  const ordered_json dict = original.to_dict();
  json as_reals = json::object();
  for (const auto& [key, value] : dict.items()) {
    // A double holds integers exactly up to 2^53, far above the whole values used here. Flags are
    // not numbers and pass through as booleans.
    as_reals[key] = value.is_number() ? json(value.get<double>()) : json(value);
  }
  EXPECT_EQ(MatchConfig::from_dict(as_reals), original);
}

}  // namespace
}  // namespace flink

namespace flink {
namespace {

TEST(MatchConfigRanges, EveryDefaultIsInItsRangeAndOnlyNumbersOutsideAreRefused) {
  const MatchConfig d;
  for (const MatchConfigField& f : MatchConfig::fields()) {
    if (f.type == FieldType::FLAG) continue;
    const double v = f.type == FieldType::WHOLE ? d.*(f.whole) : d.*(f.real);
    EXPECT_TRUE(field_range(f).holds(v)) << f.name << " " << v << " outside " << field_range(f).text();
  }
  MatchConfig cfg;
  // Of the five members just the 200 is refused: it is a number, but outside 0 to 180. The text
  // and the unknown name are passed over without a report, and the two good values are applied
  // despite the refusal beside them.
  const auto refused = apply_dict_in_range(
      cfg, nlohmann::ordered_json{{"fountain_safe_zone", false}, {"bug_count", "many"}, {"no_such", -1},
                                  {"attack_cone_deg", 200}, {"yard_half_extent_m", 40}});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].text(), "attack_cone_deg 200 is outside 0 to 180");
  EXPECT_FALSE(cfg.fountain_safe_zone);
  EXPECT_EQ(cfg.yard_half_extent_m, 40.0);
  EXPECT_EQ(cfg.attack_cone_deg, d.attack_cone_deg);
  EXPECT_EQ(cfg.bug_count, d.bug_count);
}

}  // namespace
}  // namespace flink
