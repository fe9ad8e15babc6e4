// The shared strings read on all cores. The part is a list of string items inside one document element, so once
// inflated it is cut into pieces where an item starts, each piece read in place by the scanner of the sheet rows
// and its strings joined in order. Whatever the scanner can't judge as the one stream would (a comment, a prefix,
// another encoding, a fault, a bound reached) leaves the whole part to the stream, which then reads it from its
// start and gives its own verdict.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {

namespace {

constexpr std::size_t kPieceBytes = std::size_t(1) << 18;
// A part larger than this is read by the stream, which holds one string at a time rather than the whole text.
constexpr std::size_t kMaxInMemory = std::size_t(1) << 28;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool nameEnds(char c) { return blank(c) || c == '>' || c == '/'; }

// The start of the first item tag at or after from, before to; npos when there is none.
std::size_t itemAt(std::string_view s, std::size_t from, std::size_t to) {
  while (from < to) {
    const void* p = ::memmem(s.data() + from, to - from, "<si", 3);
    if (!p) return std::string_view::npos;
    const std::size_t at = std::size_t(static_cast<const char*>(p) - s.data());
    if (at + 3 < to && nameEnds(s[at + 3])) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// Whether every name in the tag at the start of s is plain, or an attribute in the xml namespace, which is bound
// everywhere: a prefix of the document's own would need its declarations followed, which the stream does.
bool plainNames(std::string_view tag) {
  for (std::size_t k = 0; k < tag.size(); k++) {
    const char c = tag[k];
    if (c == '"' || c == '\'') {
      const std::size_t close = tag.find(c, k + 1);
      if (close == std::string_view::npos) return false;
      k = close;
    } else if (c == ':') {
      // An attribute's name runs back to the blank before it.
      std::size_t from = k;
      while (from > 0 && !blank(tag[from - 1])) from--;
      if (tag.substr(from, k - from) != "xml" || from == 0) return false;
    }
  }
  return true;
}

// The strings of one piece, read in place.
struct stringPiece {
  std::string_view text;
  std::string buf;
  std::vector<std::uint32_t> ends;  // from the piece's own start
  std::int64_t elements = 0;
  bool ok = false;
};

void readPiece(stringPiece& p) {
  p.ok = false;
  p.buf.clear();
  p.ends.clear();
  // Prefixed names are left to the stream; the scanner reads names by their local part alone.
  for (std::size_t k = p.text.find('<'); k != std::string_view::npos; k = p.text.find('<', k + 1)) {
    const std::size_t e = tagEnd(p.text, k);
    if (e == std::string_view::npos || !plainNames(p.text.substr(k, e - k))) return;
    k = e - 1;
  }
  sheetScanner sc(p.text);
  std::string one;
  for (;;) {
    auto t = sc.next();
    if (!t) return;
    if (!*t) break;
    if ((*t)->kind != TokKind::Start || !(*t)->is("si")) continue;
    one.clear();
    if (!inlineText(sc, one)) return;
    if (one.find("_x") != std::string::npos) p.buf += unescapeOOXML(one);
    else p.buf += one;
    if (p.buf.size() > 0xFFFFFFFFull - 1) return;
    p.ends.push_back(std::uint32_t(p.buf.size()));
  }
  p.elements = sc.starts();
  p.ok = true;
}

// The body of a part that holds an XML declaration in UTF-8 (or none), one document element named sst with plain
// names, and nothing after it but blanks: from after its start tag to its end tag. None for any other part.
std::optional<std::string_view> body(std::string_view t) {
  std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto blanks = [&] {
    while (i < t.size() && blank(t[i])) i++;
  };
  // A declaration stands first or not at all.
  if (t.substr(i, 5) == "<?xml" && i + 5 < t.size() && nameEnds(t[i + 5])) {
    const std::size_t e = t.find("?>", i);
    if (e == std::string_view::npos) return std::nullopt;
    const std::string decl = lower(t.substr(i, e - i));
    // The value of the pseudo-attribute named, when it is given.
    auto is = [&](std::string_view name, std::string_view want) {
      const std::size_t at = decl.find(name);
      if (at == std::string::npos) return true;
      const std::size_t q = decl.find_first_of("\"'", at);
      return q != std::string::npos && decl.compare(q + 1, want.size() + 1, std::string(want) + decl[q]) == 0;
    };
    if (!is("version", "1.0") || !is("encoding", "utf-8")) return std::nullopt;
    i = e + 2;
  }
  blanks();
  if (t.substr(i, 4) != "<sst" || i + 4 >= t.size() || !nameEnds(t[i + 4])) return std::nullopt;
  const std::size_t open = tagEnd(t, i);
  if (open == std::string_view::npos || t[open - 2] == '/') return std::nullopt;
  // The document element's own tag is read as the scanner reads any: its names plain, its values sound.
  const std::string_view tag = t.substr(i, open - i);
  if (!plainNames(tag)) return std::nullopt;
  sheetScanner head(tag);
  auto first = head.next();
  if (!first || !*first || (*first)->kind != TokKind::Start) return std::nullopt;
  std::size_t close = t.rfind("</sst");
  if (close == std::string_view::npos || close < open) return std::nullopt;
  std::size_t k = close + 5;
  while (k < t.size() && blank(t[k])) k++;
  if (k >= t.size() || t[k] != '>') return std::nullopt;
  for (k++; k < t.size(); k++) {
    if (!blank(t[k])) return std::nullopt;
  }
  return t.substr(open, close - open);
}

}  // namespace

bool sharedStrings::readPieces(xlsxPackage& pkg, std::string_view part, std::int64_t limit, std::size_t pieceBytes) {
  auto opened = pkg.openPart(part);
  if (!opened || !*opened) return false;
  guardReader& raw = **opened;
  const std::int64_t before = pkg.read;
  std::string text;
  // However this ends without the strings, the stream reads the part again as if it were the first time.
  struct uncount {
    xlsxPackage& pkg;
    std::int64_t before;
    bool keep = false;
    ~uncount() {
      if (!keep) pkg.read = before;
    }
  } restore{pkg, before};
  for (;;) {
    const std::size_t have = text.size();
    if (have > kMaxInMemory) return false;
    constexpr std::size_t want = std::size_t(1) << 20;
    qel::Result<std::size_t> got = 0;
    text.resize_and_overwrite(have + want, [&](char* d, std::size_t) {
      got = raw.Read(d + have, want);
      return have + (got ? *got : 0);
    });
    if (!got) return false;
    if (*got == 0) break;
    // A token of the part starts at least at the last tag's start or end read so far; the bytes read before this
    // read were searched already, so a text of many reads is searched once, not again at each.
    std::size_t mark = std::string_view(text).substr(have).find_last_of("<>");
    if (mark != std::string_view::npos) raw.markToken(std::int64_t(have + mark));
  }
  auto inner = body(text);
  if (!inner) return false;
  const std::string_view all = *inner;
  // Pieces start where an item starts, the first at the body's start.
  const std::size_t size = pieceBytes ? pieceBytes : kPieceBytes;
  std::vector<stringPiece> pieces;
  for (std::size_t from = 0; from < all.size();) {
    std::size_t at = from + size < all.size() ? itemAt(all, from + size, all.size()) : std::string_view::npos;
    if (at == std::string_view::npos) at = all.size();
    pieces.push_back({all.substr(from, at - from)});
    from = at;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < pieces.size();) readPiece(pieces[k]);
  };
  {
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32);
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(cores, pieces.size()); t++) helpers.emplace_back(work);
    work();
  }
  std::size_t count = 0, bytes = 0;
  std::int64_t elements = 1;  // the document element
  for (const stringPiece& p : pieces) {
    if (!p.ok) return false;
    count += p.ends.size();
    bytes += p.buf.size();
    elements += p.elements;
  }
  // The stream words a bound crossed.
  if (std::int64_t(count) > limit || bytes > 0xFFFFFFFFull - 1 || elements > pkg.maxElements()) return false;
  buf.clear();
  ends.clear();
  buf.reserve(bytes);
  ends.reserve(count);
  for (const stringPiece& p : pieces) {
    const auto base = std::uint32_t(buf.size());
    buf += p.buf;
    for (std::uint32_t e : p.ends) ends.push_back(base + e);
  }
  restore.keep = true;
  found = true;
  return true;
}

}  // namespace qel::fileio
