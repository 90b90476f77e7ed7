// Lenient reads of fields in answers from the backend: a field that is missing or of another
// kind reads as the fallback, so no answer can throw or crash its reader.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace flink {

// The field's text; a number reads as its JSON text (an id or a code sent as a number).
std::string json_text(const nlohmann::ordered_json& obj, const char* key, const std::string& fallback = "");
// The field as a whole number, cut toward zero and held within the int range; NaN and
// non-numbers read as the fallback.
int json_whole(const nlohmann::ordered_json& obj, const char* key, int fallback);
// The field when it is true or false; anything else (1, "yes", null) reads as the fallback.
bool json_flag(const nlohmann::ordered_json& obj, const char* key, bool fallback);
// The field as a real.
double json_real(const nlohmann::ordered_json& obj, const char* key, double fallback);
// The field when it is an object, else an empty object.
nlohmann::ordered_json json_object(const nlohmann::ordered_json& obj, const char* key);

}  // namespace flink
