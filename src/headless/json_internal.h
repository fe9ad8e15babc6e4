#pragma once
// The JSON that headless answers print: indentation of compact text and a list of texts as an array.

#include <string>
#include <string_view>
#include <vector>

#include "qjson/qjson.h"

namespace qel::headless {

// Compact JSON indented by two spaces per level, ": " after keys, empty arrays and objects kept as [] and {};
// "<", ">" and "&" inside strings become \u003c, \u003e and \u0026. Tokens are copied unchanged otherwise.
std::string indentJSON(std::string_view compact);
// A list of texts as a JSON array.
void stringList(qjson::Encoder& e, const std::vector<std::string>& list);

}  // namespace qel::headless
