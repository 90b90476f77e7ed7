// HELLO, WELCOME and BYE: texts with byte counts and the configuration JSON.
#include "fuzz_check.h"
#include "net/net_protocol.h"

#include <cstddef>
#include <cstdint>

using flink::NetProtocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);

  const flink::HelloMessage hello = NetProtocol::decode_hello(in);
  // Names and tokens are cut from the input, so together they can't be longer than it, whatever
  // byte counts the message claims.
  FUZZ_CHECK(hello.name.size() + hello.token.size() <= size);
  // Only name and token are passed on, so the version read back is compared with VERSION, not with
  // the one in the input.
  const flink::HelloMessage again = NetProtocol::decode_hello(NetProtocol::encode_hello(hello.name, hello.token));
  FUZZ_CHECK(again.version == NetProtocol::VERSION && again.name == hello.name && again.token == hello.token);

  const flink::WelcomeMessage welcome = NetProtocol::decode_welcome(in);
  FUZZ_CHECK(welcome.config.is_object());
  FUZZ_CHECK(welcome.bird_id >= 0 && welcome.bird_id <= 255);
  const flink::WelcomeMessage w2 =
      NetProtocol::decode_welcome(NetProtocol::encode_welcome(welcome.bird_id, welcome.tick, welcome.config, 42));
  FUZZ_CHECK(w2.bird_id == welcome.bird_id && w2.tick == welcome.tick);
  FUZZ_CHECK(w2.config.value("world_hash", 0) == 42);
  // The hash overwrites an existing "world_hash" or adds the key: a config of two other keys comes
  // back with three, one that already had the key keeps its size.
  FUZZ_CHECK(w2.config.size() == welcome.config.size() + (welcome.config.contains("world_hash") ? 0 : 1));

  const std::string reason = NetProtocol::decode_bye(in);
  FUZZ_CHECK(NetProtocol::decode_bye(NetProtocol::encode_bye(reason)) == reason);
  return 0;
}
