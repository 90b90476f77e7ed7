// Match settings as JSON, the way an operator's --match-config file and a lobby's settings
// arrive: any bytes read without a crash; a value outside its field's range is refused with a
// report and leaves the field as it was, every other number lands in range; the settings
// written back as JSON read as themselves; the file on disk gives the same settings as its text.
#include "app/launch_options.h"
#include "app/match_args.h"
#include "core/log.h"
#include "core/match_config.h"
#include "core/match_config_ranges.h"
#include "core/platform.h"
#include "fuzz_check.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace flink;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogCapture quiet;  // per run: lines kept across runs would look like leaks and slow every run
  static const std::string path = (std::filesystem::path(user_dir()) / "fuzz-match.json").string();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);

  // The record keeps anything it is given, without throwing.
  (void)MatchConfig::from_dict(parsed);

  const MatchConfig defaults;
  MatchConfig c;
  const std::vector<RefusedSetting> refused = apply_dict_in_range(c, parsed);
  std::set<std::string> refused_fields;
  for (const RefusedSetting& r : refused) {
    FUZZ_CHECK(MatchConfig::find_field(r.field) != nullptr);
    FUZZ_CHECK(!r.text().empty() && r.text().find('\n') == std::string::npos);
    refused_fields.insert(r.field);
  }
  for (const MatchConfigField& f : MatchConfig::fields()) {
    if (f.type == FieldType::FLAG) continue;
    const double v = f.type == FieldType::REAL ? c.*(f.real) : c.*(f.whole);
    const double def = f.type == FieldType::REAL ? defaults.*(f.real) : defaults.*(f.whole);
    FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(field_range(f).holds(v) || v == def);
    if (refused_fields.count(f.name)) FUZZ_CHECK(v == def || !parsed.is_object());
  }
  FUZZ_CHECK(MatchConfig::from_dict(c.to_dict()) == c);
  FUZZ_CHECK(MatchConfig::from_dict(Json::parse(c.to_dict().dump())) == c);

  // The operator's file.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  LaunchOptions opts;
  opts.match_config = path;
  MatchConfig from_file;
  apply_match_args(from_file, opts);
  FUZZ_CHECK(from_file == c);
  return 0;
}
