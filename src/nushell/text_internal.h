#pragma once
// Small text helpers shared by the package's readers.

#include <string>
#include <string_view>
#include <vector>

namespace qel::nushell::detail {

// The text split at every line feed; a text without one is one line, and a final line feed leaves an empty last
// line.
inline std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    auto nl = s.find('\n', at);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
}

// ASCII letters lowered; nu's names and the notebook's words are compared so.
inline std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qel::nushell::detail
