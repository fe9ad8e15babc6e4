#pragma once
// Pieces shared by the wire format and the client, private to vornkit.

#include <string>
#include <string_view>

#include "vornkit/vorn.h"

namespace qel::vorn::detail {

// Reads JSON strictly: text that is not UTF-8 and an object with a repeated member name are errors. The error is
// the reader's message without nlohmann's bracketed prefix.
Result<JSON> parseStrict(std::string_view data);
// The value encoded; fails on text that is not valid UTF-8.
Result<std::string> encode(const JSON& v);
// ASCII lower case.
std::string lower(std::string_view s);

}  // namespace qel::vorn::detail
