// What the backend service reads from players, browsers and servers: display names, e-mail
// addresses, link codes, form bodies, session tokens and lobby settings. Each rule must hold
// for any bytes.
#include "fuzz_check.h"
#include "session_token.h"
#include "text_rules.h"
#include "web_pages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace flink::backend;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string why;
  if (const auto name = clean_display_name(in, why)) {
    FUZZ_CHECK(!name->empty() && name->size() <= 4 * DISPLAY_NAME_MAX);
    for (unsigned char c : *name) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    FUZZ_CHECK(clean_display_name(*name, why) == name);  // a clean name stays as it is
  } else {
    FUZZ_CHECK(!why.empty());
  }

  const std::string email = normalise_email(in);
  if (!email.empty()) {
    FUZZ_CHECK(email.size() <= 254 && email.find('@') != std::string::npos);
    FUZZ_CHECK(email.find_first_of("<>\"ABCDEFGHIJKLMNOPQRSTUVWXYZ \t") == std::string::npos);
    FUZZ_CHECK(normalise_email(email) == email);
  }

  const std::string code = normalise_link_code(in);
  FUZZ_CHECK(code.empty() || (code.size() == LINK_CODE_LENGTH && normalise_link_code(code) == code));

  const std::string escaped = html_escape(in);
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);

  size_t decoded = 0;
  for (const auto& [k, v] : decode_form(in)) decoded += k.size() + v.size();
  FUZZ_CHECK(decoded <= size);

  FUZZ_CHECK(verify_session_token(in, "fuzz-session-secret", 0).is_object());

  const auto config = clean_lobby_config(nlohmann::ordered_json::parse(in, nullptr, false));
  FUZZ_CHECK(config.is_object());
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (it.key() == "bots") FUZZ_CHECK(it->is_number_integer() && *it >= 0 && *it <= LOBBY_BOTS_MAX);
    else FUZZ_CHECK(it->is_number() || it->is_boolean());
  }
  return 0;
}
