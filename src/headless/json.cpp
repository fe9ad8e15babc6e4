// JSON text for the headless records: indented output and lists of strings.

#include "headless/json_internal.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace qel::headless {

std::string indentJSON(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(std::size_t(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '"': {
        out += c;
        for (++i; i < in.size(); ++i) {
          char s = in[i];
          if (s == '\\') {
            out += s;
            out += in[++i];
          } else if (s == '<') {
            out += "\\u003c";
          } else if (s == '>') {
            out += "\\u003e";
          } else if (s == '&') {
            out += "\\u0026";
          } else if (char32_t c1 = utf8::C1At(in, i)) {
            out += fmt::format("\\u{:04x}", unsigned(c1));
            ++i;
          } else {
            out += s;
            if (s == '"') break;
          }
        }
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out += in[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      case ' ':
      case '\t':
      case '\n':
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

void stringList(qjson::Encoder& e, const std::vector<std::string>& list) {
  e.BeginArray();
  for (const std::string& s : list) e.String(s);
  e.EndArray();
}

}  // namespace qel::headless
