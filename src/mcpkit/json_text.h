#pragma once
// The compact JSON text of a value: the bytes Json::dump(-1, ' ', false, error_handler_t::replace) gives (keys in
// the value's order, non-ASCII text as it is, bytes that are not UTF-8 replaced by U+FFFD), made without the
// library's per-character output, for answers of megabytes.

#include <string>
#include <string_view>

#include "mcpkit/schema.h"

namespace qel::mcpkit {

std::string JsonText(const Json& j);

// The same text, where the node at `made` (a node inside j, or null) is written as madeText: its text made
// before, so that a value sent twice in one answer is written out once.
std::string JsonText(const Json& j, const Json* made, std::string_view madeText);

}  // namespace qel::mcpkit
