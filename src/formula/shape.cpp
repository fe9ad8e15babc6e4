// Shape keys of formula texts: the text with its references written relative to the cell.

#include "formula/shape.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

#include "formula/formula_internal.h"
#include "formula/shapewriter.h"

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

namespace {

// One part of a reference in a key, from i: its letter (upper case when the part is fixed), then a signed integer.
bool keyPart(std::string_view key, std::size_t& i, char fixedLetter, bool& fixed, std::int64_t& v) {
  if (i >= key.size()) return false;
  char l = key[i++];
  fixed = l == fixedLetter;
  if (!fixed && l != char(fixedLetter - 'A' + 'a')) return false;
  auto r = std::from_chars(key.data() + i, key.data() + key.size(), v);
  if (r.ec != std::errc()) return false;
  i = std::size_t(r.ptr - key.data());
  return true;
}

// A place's text as a formula writes it, "$", letters, "$", digits, built from the end in buf.
std::string_view placeText(char (&buf)[40], std::int64_t col, std::int64_t row, bool fixedCol, bool fixedRow) {
  char* end = std::to_chars(buf + 16, buf + sizeof buf, row + 1).ptr;
  char* from = buf + 16;
  if (fixedRow) *--from = '$';
  for (std::int64_t c = col + 1; c > 0; c = (c - 1) / 26) *--from = char('A' + (c - 1) % 26);
  if (fixedCol) *--from = '$';
  return {from, std::size_t(end - from)};
}

// The text a key stands for at `at`, handed to out a piece at a time: out.put(piece) answers false to stop.
template <typename Out>
bool shapeText(std::string_view key, Addr at, Out& out) {
  std::size_t i = 0;
  // One part of a reference: the place it names at `at`.
  auto part = [&](char fixedLetter, std::int64_t from, std::int64_t limit, bool& fixed) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    if (!keyPart(key, i, fixedLetter, fixed, v)) return std::nullopt;
    if (!fixed) v += from;
    if (v < 0 || v >= limit) return std::nullopt;
    return v;
  };
  while (i < key.size()) {
    std::size_t open = key.find(kOpen, i);
    if (open == std::string_view::npos) return out.put(key.substr(i));
    if (!out.put(key.substr(i, open - i))) return false;
    i = open + 1;
    bool fixedCol = false, fixedRow = false;
    auto col = part('C', at.Col, MaxCols, fixedCol);
    if (!col) return false;
    auto row = part('R', at.Row, MaxRows, fixedRow);
    if (!row || i >= key.size() || key[i] != kClose) return false;
    ++i;
    char buf[40];
    if (!out.put(placeText(buf, *col, *row, fixedCol, fixedRow))) return false;
  }
  return true;
}

struct appended {
  std::string& to;
  bool put(std::string_view p) {
    to.append(p);
    return true;
  }
};

// Compares each piece with what follows of the text, a short one a byte at a time: most pieces are a few bytes,
// too short to pay for a call to compare them, but a pattern's run holding a table's fixed corners is not.
struct matched {
  std::string_view rest;
  bool put(std::string_view p) {
    if (p.size() > rest.size()) return false;
    if (p.size() > 16) {
      if (std::memcmp(rest.data(), p.data(), p.size()) != 0) return false;
      rest.remove_prefix(p.size());
      return true;
    }
    for (std::size_t i = 0; i < p.size(); ++i)
      if (rest[i] != p[i]) return false;
    rest.remove_prefix(p.size());
    return true;
  }
};

}  // namespace

bool ShapeText(std::string_view key, Addr at, std::string& out) {
  appended a{out};
  return shapeText(key, at, a);
}

bool ShapeMatches(std::string_view key, Addr at, std::string_view text) {
  matched m{text};
  return shapeText(key, at, m) && m.rest.empty();
}

namespace {

// Takes a key apart into text, its literal runs, and the pieces that each end in a reference that moves; false for
// a malformed key or one that gives no text anywhere. A reference fixed on both axes reads the same at every cell:
// it is written out once, here, into the text around it, so that a pattern compares it and a writer copies it
// along with that text instead of writing it for every cell.
template <typename Piece>
bool splitKey(std::string_view key, std::string& text, std::vector<Piece>& pieces) {
  std::size_t from = 0, i = 0;
  while (i < key.size()) {
    std::size_t open = key.find(kOpen, i);
    text.append(key.substr(i, open == std::string_view::npos ? key.size() - i : open - i));
    if (open == std::string_view::npos) break;
    Piece p;
    i = open + 1;
    if (!keyPart(key, i, 'C', p.fixedCol, p.col) || !keyPart(key, i, 'R', p.fixedRow, p.row) || i >= key.size() ||
        key[i] != kClose)
      return false;
    ++i;
    if (p.fixedCol && p.fixedRow) {
      // Off the grid it is off the grid at every cell: the key gives no text anywhere.
      if (p.col < 0 || p.col >= MaxCols || p.row < 0 || p.row >= MaxRows) return false;
      char buf[40];
      text.append(placeText(buf, p.col, p.row, true, true));
      continue;
    }
    p.from = from;
    p.len = text.size() - from;
    p.ref = true;
    pieces.push_back(p);
    from = text.size();
  }
  Piece last;
  last.from = from;
  last.len = text.size() - from;
  pieces.push_back(last);
  return true;
}

}  // namespace

ShapePattern::ShapePattern(std::string_view key) { ok_ = splitKey(key, text_, pieces_); }

bool ShapePattern::matches(Addr at, std::string_view text) const {
  if (!ok_) return false;
  matched m{text};
  for (const Piece& p : pieces_) {
    if (!m.put(std::string_view(text_).substr(p.from, p.len))) return false;
    if (!p.ref) break;
    const std::int64_t col = p.fixedCol ? p.col : p.col + at.Col, row = p.fixedRow ? p.row : p.row + at.Row;
    if (col < 0 || col >= MaxCols || row < 0 || row >= MaxRows) return false;
    char buf[40];
    if (!m.put(placeText(buf, col, row, p.fixedCol, p.fixedRow))) return false;
  }
  return m.rest.empty();
}

ShapeWriter::ShapeWriter(std::string_view key, Literal literal) {
  std::string raw;
  if (!splitKey(key, raw, pieces_)) return;
  // A moving reference is letters, digits and "$": each literal piece is passed on its own, as it stands beside it.
  for (Piece& p : pieces_) {
    const std::size_t from = text_.size();
    literal(text_, std::string_view(raw).substr(p.from, p.len));
    p.from = from;
    p.len = text_.size() - from;
  }
  ok_ = true;
}

bool ShapeWriter::text(Addr at, std::string& out) const {
  if (!ok_) return false;
  for (const Piece& p : pieces_) {
    out.append(text_, p.from, p.len);
    if (!p.ref) break;
    const std::int64_t col = p.fixedCol ? p.col : p.col + at.Col, row = p.fixedRow ? p.row : p.row + at.Row;
    if (col < 0 || col >= MaxCols || row < 0 || row >= MaxRows) return false;
    char buf[40];
    out.append(placeText(buf, col, row, p.fixedCol, p.fixedRow));
  }
  return true;
}

}  // namespace qel::formula
