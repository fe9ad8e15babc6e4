#include "formula/shape.h"

#include <charconv>

#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Bytes that no formula text the key is built from holds, so the key of a reference cannot run into its
// neighbours or be mistaken for text written in the formula.
constexpr char kOpen = '\x01', kClose = '\x02';

}  // namespace

bool ShapeKey(std::string_view text, Addr at, std::string& key, std::int64_t& refs) {
  key.clear();
  refs = 0;
  std::string_view body = text;
  if (body.starts_with('=')) body.remove_prefix(1);
  thread_local lexed lx;
  if (lex(body, lx)) return false;
  key.push_back('=');
  std::size_t done = 0;
  for (const token& t : lx.toks()) {
    // The parser tries every name token as a cell reference, so the same test finds what its tree holds as one.
    if (t.kind != tokName) continue;
    auto r = readRef(t.text);
    if (!r) continue;
    auto from = static_cast<std::size_t>(t.pos);
    if (from < done || from + t.text.size() > body.size()) return false;
    key.append(body.substr(done, from - done));
    key.push_back(kOpen);
    // A part fixed with "$" as its place (upper case), else as its distance from the formula's cell.
    auto part = [&](bool fixed, char letter, std::int64_t v, std::int64_t from) {
      key.push_back(fixed ? letter : char(letter - 'A' + 'a'));
      appendInt(key, fixed ? v : v - from);
    };
    part(r->Abs & AbsCol, 'C', r->Addr.Col, at.Col);
    part(r->Abs & AbsRow, 'R', r->Addr.Row, at.Row);
    key.push_back(kClose);
    done = from + t.text.size();
    ++refs;
  }
  key.append(body.substr(done));
  return true;
}

}  // namespace qel::formula
