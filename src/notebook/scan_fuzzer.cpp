// Any bytes scan as a cell: both blanked copies keep the text's length and line feeds, every span lies inside the
// text, statements come in order without overlapping, and the rewrite never reads outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "notebook/notebook.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void spans(const std::vector<qel::notebook::Span>& list, std::int64_t n) {
  for (const auto& s : list) check(s.From >= 0 && s.From <= s.To && s.To <= n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qel::notebook::Source s = qel::notebook::Parse(text);
  std::int64_t n = std::int64_t(size);
  check(s.view.size() == size && s.code.size() == size);
  for (std::size_t i = 0; i < size; ++i)
    check((text[i] == '\n') == (s.view[i] == '\n') && (text[i] == '\n') == (s.code[i] == '\n'));
  spans(s.Comments, n);
  spans(s.Strings, n);
  spans(s.Ranges, n);
  std::int64_t end = 0;
  for (const auto& st : s.Stmts) {
    check(st.From >= end && st.From < st.To && st.Body >= st.From && st.Body <= st.To && st.To <= n);
    end = st.To;
  }
  (void)s.Refs();
  (void)s.Command();
  (void)s.StreamCommand();
  (void)qel::notebook::WithName(text, "n");
  return 0;
}
