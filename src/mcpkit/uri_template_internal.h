#pragma once
// Matching URIs against RFC 6570 templates, for routing resources/read to a resource template's reader.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::mcpkit::detail {

struct UriTemplate {
  struct Part {
    std::string literal;    // the text of a literal part
    bool isVar = false;     // an expression instead
    bool reserved = false;  // {+var}: may hold any character, "/" included
  };
  std::vector<Part> parts;
};

// Fails on an unclosed brace or an expression other than {name} and {+name}.
Result<UriTemplate> ParseUriTemplate(std::string_view text);
// True when some expansion of the template is uri. A {var} stands for unreserved characters and percent escapes,
// a {+var} for anything; both may be empty. Linear in the URI's length times the template's parts.
bool MatchUriTemplate(const UriTemplate& t, std::string_view uri);

}  // namespace qel::mcpkit::detail
