// Any bytes as a cell, and as an answer of nu: the tokenizer's spans come in order inside the text, the prepared
// text keeps the cell's layout after its prelude, every offset handed back lies inside the text, and no reader of
// nu's answers or help pages fails on what it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nushell/help.h"
#include "nushell/lang.h"
#include "nushell/nushell.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::nushell;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto n = static_cast<std::int64_t>(size);

  std::int64_t end = 0;
  for (const auto& s : Tokenize(text)) {
    check(s.From >= end && s.From < s.To && s.To <= n && s.Kind >= 0 && s.Kind <= 6);
    end = s.To;
  }
  auto p = prepare(text, {"a", "b"});
  check(p.text.size() == static_cast<std::size_t>(p.offset) + size);
  for (std::size_t i = 0; i < size; ++i) check((text[i] == '\n') == (p.text[static_cast<std::size_t>(p.offset) + i] == '\n'));
  for (const auto& s : p.spans(text, {{p.offset, p.offset + n, "shape_string"}})) check(0 <= s.From && s.To <= n);

  for (std::int64_t at : {std::int64_t{0}, n / 2, n}) {
    auto [ws, we] = wordBounds(text, at);
    check(0 <= ws && ws <= at && at <= we && we <= n);
    for (const auto& c : completeWords({{"$x", "d"}, {"ls", "command"}}, text, at)) check(0 <= c.From && c.From <= c.To && c.To <= n);
    auto r = replaced(text, at, "xy");
    check(0 <= r && r <= at);
    if (auto st = commandStart(text, qel::notebook::Parse(text).Strings, at)) check(0 <= *st && *st < at);
  }

  (void)ParseHelp(text);
  (void)ParseAST(text);
  (void)ParseCheck(text);
  (void)ParseComplete(text);
  (void)ParseHover(text);
  (void)Message(text, qel::Error("exit status 1"));
  return 0;
}
