/*
 * Turns the collected run records into one JSON object and writes it over any file already at the
 * path.
 */
#include "run_log.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace xrt {

bool RunLog::write(const std::string& path) const {
  // Having no path means no log is wanted, which counts as success.
  if (path.empty()) return true;
  nlohmann::json j;
  j["runtime"] = "flink-xr-test-runtime";
  j["refresh_rate"] = refresh_rate;
  j["refresh_requests"] = refresh_requests;
  j["states"] = states;
  // A count beside the full list, so a reader need not measure the array.
  j["frames_submitted"] = frames.size();
  auto& fr = j["frames"] = nlohmann::json::array();
  for (const FrameRecord& f : frames)
    fr.push_back({{"index", f.index}, {"time", f.time_s}, {"layers", f.layers}, {"views", f.views}, {"lead", f.lead_s}});
  auto& hp = j["haptics"] = nlohmann::json::array();
  for (const PulseRecord& p : haptics)
    hp.push_back({{"time", p.time_s},
                  {"hand", p.hand},
                  {"amplitude", p.amplitude},
                  {"duration_s", p.duration_s},
                  {"frequency", p.frequency}});
  j["saved_eye"] = saved_eye;
  j["errors"] = errors;
  std::ofstream out(path, std::ios::trunc);
  if (!out) return false;
  out << j.dump(1) << "\n";
  // A write that put the stream in a failed state is reported as false here.
  return static_cast<bool>(out);
}

}  // namespace xrt
