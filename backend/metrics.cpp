/*
 * Keeps running totals of answers and sign-ins in maps and renders them, with gauges passed in by
 * the caller, as Prometheus text. Recording and rendering take the same mutex, so a scrape never
 * sees a request half counted. The totals live in memory and start from nothing with each Metrics
 * object.
 */
#include "metrics.h"

#include <cstdio>

namespace flink::backend {

namespace {

// 17 significant digits bring a double back exactly, at the price of looks: 0.25 stays "0.25", but
// 0.1 prints as 0.10000000000000001.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void gauge(std::string& out, const char* name, const char* help, long long value) {
  // Leaves out the header lines too, so an unknown gauge is absent altogether, while 0 is a real
  // value and is written.
  if (value < 0) return;
  header(out, name, "gauge", help);
  out += std::string(name) + " " + std::to_string(value) + "\n";
}

}  // namespace

void Metrics::request(std::string_view procedure, int status, double seconds) {
  std::lock_guard lock(_mutex);
  // The map's transparent comparator takes the string_view as it is; a string is built only the
  // first time a name is seen.
  auto it = _procedures.find(procedure);
  if (it == _procedures.end()) it = _procedures.emplace(std::string(procedure), Procedure()).first;
  Procedure& p = it->second;
  ++p.by_status[status];
  // Buckets are cumulative: 0.03 s counts in 0.05 and every larger bound, 8 of the 13. An answer
  // of 20 s counts in none and shows only in `count`.
  for (size_t i = 0; i < BUCKETS.size(); ++i)
    if (seconds <= BUCKETS[i]) ++p.buckets[i];
  ++p.count;
  p.sum += seconds;
}

void Metrics::signin(std::string_view kind, bool ok) {
  std::lock_guard lock(_mutex);
  ++_signins[{std::string(kind), ok}];
}

std::string Metrics::text(const Gauges& g) const {
  std::string out;
  std::lock_guard lock(_mutex);
  header(out, "flink_backend_requests_total", "counter", "Requests answered, by procedure or page and status.");
  // Names go into the labels unescaped, so they must hold no quote, backslash or newline.
  for (const auto& [name, p] : _procedures)
    for (const auto& [status, n] : p.by_status)
      out += "flink_backend_requests_total{procedure=\"" + name + "\",status=\"" + std::to_string(status) + "\"} " +
             std::to_string(n) + "\n";
  header(out, "flink_backend_request_duration_seconds", "histogram",
         "Seconds from a whole request to its answer, waiting for a worker included.");
  for (const auto& [name, p] : _procedures) {
    const std::string label = "procedure=\"" + name + "\"";
    for (size_t i = 0; i < BUCKETS.size(); ++i)
      out += "flink_backend_request_duration_seconds_bucket{" + label + ",le=\"" + number(BUCKETS[i]) + "\"} " +
             std::to_string(p.buckets[i]) + "\n";
    // The +Inf bucket takes in every answer, so it is `count` itself and needs no slot in the
    // array.
    out += "flink_backend_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(p.count) + "\n";
    out += "flink_backend_request_duration_seconds_sum{" + label + "} " + number(p.sum) + "\n";
    out += "flink_backend_request_duration_seconds_count{" + label + "} " + std::to_string(p.count) + "\n";
  }
  header(out, "flink_backend_signins_total", "counter", "Sign-ins of devices and on the web, by result.");
  for (const auto& [key, n] : _signins)
    out += "flink_backend_signins_total{kind=\"" + key.first + "\",result=\"" + (key.second ? "ok" : "refused") +
           "\"} " + std::to_string(n) + "\n";
  gauge(out, "flink_backend_open_lobbies", "Yards (lobbies) open now.", g.open_yards);
  gauge(out, "flink_backend_instances", "Fleet servers registered now.", g.instances);
  gauge(out, "flink_backend_http_connections", "HTTP connections open now.", g.http_connections);
  gauge(out, "flink_backend_http_requests_in_progress", "Requests waiting for or in a worker now.",
        g.http_in_progress);
  gauge(out, "flink_backend_database_connections_in_use", "Database connections leased now.", g.database_in_use);
  gauge(out, "flink_backend_database_connections_open", "Database connections open now.", g.database_open);
  gauge(out, "flink_backend_database_connections_max", "Database connections allowed.", g.database_max);
  return out;
}

}  // namespace flink::backend
