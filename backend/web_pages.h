// The backend's two web pages, plain HTML with a little inline CSS, readable on a phone:
// /link (link a headset's game account to a web account) and /yards (open yards and the last
// results). Every text that came from a player, a server or a form passes through
// html_escape; nothing else is ever spliced into a page.
#pragma once

#include "procedures.h"

#include <map>
#include <string>
#include <string_view>

namespace flink::backend {

// &, <, >, " and ' as character references.
std::string html_escape(std::string_view text);

// An application/x-www-form-urlencoded body ("a=1&b=x+y%21") as name -> value; "+" is a
// space, a bad escape is kept as it stands, and the first of repeated names wins.
std::map<std::string, std::string> decode_form(std::string_view body);

// The /link page. `code` and `email` prefill the form; `message` is an error to show, and
// `done`, when set, the successful link.
struct LinkPageState {
  std::string code, email, message;
  const Procedures::LinkResult* done = nullptr;
};
std::string link_page(const std::string& web_domain, const LinkPageState& state);

std::string yards_page(const std::string& web_domain, const Procedures::YardsView& view);

// A short page for errors outside the forms (a refused request, a storage failure).
std::string message_page(const std::string& web_domain, const std::string& title, const std::string& text);

// Headers every page carries: no scripts, no framing, no caching.
constexpr const char* PAGE_SECURITY_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

}  // namespace flink::backend
