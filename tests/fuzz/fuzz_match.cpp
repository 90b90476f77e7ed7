// MATCH: the state, the time left and the optional results array.
#include "fuzz_check.h"
#include "net/net_protocol.h"

#include <cstddef>
#include <cstdint>

using flink::NetProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flink::MatchMessage m = NetProtocol::decode_match(std::span<const uint8_t>(data, size));
  FUZZ_CHECK(m.results.is_array());
  FUZZ_CHECK(m.state >= 0 && m.state <= 255);
  const flink::Bytes encoded = NetProtocol::encode_match(m.state, m.time_left, m.results);
  // An empty results array takes no bytes, so the message is 7 bytes long exactly when there are
  // no results.
  FUZZ_CHECK((encoded.size() == 7) == m.results.empty());
  const flink::MatchMessage r = NetProtocol::decode_match(encoded);
  FUZZ_CHECK(r.state == m.state && r.results == m.results);
  // Any bit pattern may arrive as the time, NaN included. NaN is unequal to itself, so the second
  // half accepts NaN coming back as NaN.
  FUZZ_CHECK(r.time_left == m.time_left || (r.time_left != r.time_left && m.time_left != m.time_left));
  return 0;
}
