// URI templates of resources: parsed, and matched against a URI.

#include "mcpkit/uri_template_internal.h"

namespace qel::mcpkit::detail {
namespace {

// Splits a template into literal and variable parts, then matches a URI by tracking which of its
// prefixes the parts so far can produce. Parsing keeps the parts in template order, and matching
// consumes them in that order. Following all reachable positions at once avoids backtracking when
// variables could end in several places.
bool unreservedOrEscape(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

// Refusing the empty name rejects {} and {+}; refusing other characters rejects lists such as
// {a,b} and operators such as {/a}.
bool validName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<UriTemplate> ParseUriTemplate(std::string_view text) {
  UriTemplate t;
  std::size_t i = 0;
  while (i < text.size()) {
    auto open = text.find('{', i);
    auto close = text.find('}', i);
    // Checked before any literal is stored, otherwise the stray brace in "a}b{c}" would pass as
    // plain text.
    if (close != std::string_view::npos && (open == std::string_view::npos || close < open)) {
      return Fail("URI template {}: a }} without its {{", text);
    }
    if (open == std::string_view::npos) {
      t.parts.push_back({std::string(text.substr(i)), false, false});
      break;
    }
    if (open > i) t.parts.push_back({std::string(text.substr(i, open - i)), false, false});
    if (close == std::string_view::npos) return Fail("URI template {}: a {{ without its }}", text);
    std::string_view expr = text.substr(open + 1, close - open - 1);
    bool reserved = !expr.empty() && expr.front() == '+';
    if (reserved) expr.remove_prefix(1);
    if (!validName(expr)) return Fail("URI template {}: {{{}}} is not a supported expression", text, expr);
    // For a variable, literal holds its name, which matching does not read.
    t.parts.push_back({std::string(expr), true, reserved});
    i = close + 1;
  }
  return t;
}

bool MatchUriTemplate(const UriTemplate& t, std::string_view uri) {
  const std::size_t n = uri.size();
  // reach[p]: the parts so far can expand to exactly uri[0, p).
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const auto& part : t.parts) {
    // After the swap, next still holds older positions, and the literal branch writes only its
    // hits.
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (!part.isVar) {
      const std::size_t len = part.literal.size();
      for (std::size_t p = 0; p + len <= n; ++p) {
        if (reach[p] && uri.compare(p, len, part.literal) == 0) next[p + len] = any = true;
      }
    } else if (part.reserved) {
      char on = 0;
      for (std::size_t p = 0; p <= n; ++p) {
        // Once one position is reachable, every later one is too, as the variable may take any
        // characters.
        on = on || reach[p];
        next[p] = on;
        any = any || on;
      }
    } else {
      for (std::size_t p = 0; p <= n; ++p) {
        next[p] = reach[p] || (p > 0 && next[p - 1] && unreservedOrEscape(static_cast<unsigned char>(uri[p - 1])));
        any = any || next[p];
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace qel::mcpkit::detail
