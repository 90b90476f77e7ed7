// flink-dev markers: every marker of a freshly built backyard, one JSON object per line in
// tree order, then the count per tag.
#include "dev_command.h"

#include "core/log.h"
#include "engine/node3d.h"
#include "engine/scene_tree.h"
#include "world/backyard.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Decides what the command lists; one matching group is enough, and a new kind of marker has to be
// added here.
bool is_marker(const flink::Node& n) {
  return n.is_in_group("perch") || n.is_in_group("fountain") || n.is_in_group("feeder");
}

// Visits a node before its children, which gives the tree order of the output. A node that is not
// a marker is skipped, but its children are still searched.
void collect(const flink::Node& n, std::vector<const flink::Node3D*>& out) {
  if (auto* n3 = dynamic_cast<const flink::Node3D*>(&n); n3 && is_marker(n)) out.push_back(n3);
  for (const auto& c : n.children()) collect(*c, out);
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int run_markers(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: flink-dev markers\n");
    return 2;
  }
  flink::SceneTree tree;
  auto* yard = tree.root()->emplace_child<flink::Backyard>();
  std::vector<const flink::Node3D*> markers;
  collect(*yard, markers);
  std::map<std::string, int> counts;
  for (const flink::Node3D* m : markers) {
    std::string tags;
    // Prints and counts all groups of the marker, not just the three that select it, so the counts
    // can add up to more than the total.
    for (const std::string& g : m->groups()) {
      if (!tags.empty()) tags += ",";
      tags += json_text(g);
      ++counts[g];
    }
    const flink::Vec3 p = m->global_position();
    // Adding 0.0 turns a negative zero into a plain one, so it prints as 0.0000 rather than
    // -0.0000.
    std::printf("{\"tags\":[%s],\"pos\":[%.4f,%.4f,%.4f]}\n", tags.c_str(), p.x + 0.0, p.y + 0.0, p.z + 0.0);
  }
  std::string line;
  for (const auto& [tag, n] : counts) {
    if (!line.empty()) line += ",";
    line += json_text(tag) + ":" + std::to_string(n);
  }
  std::printf("{\"counts\":{%s},\"total\":%zu}\n", line.c_str(), markers.size());
  return 0;
}

flink::dev::DevCommand reg("markers", "print every marker of a freshly built backyard as JSON lines", &run_markers);

}  // namespace
