// Row elements read in place. Expat copies every name, attribute and text into its arena and the stream copies
// them again into its own, which for a sheet of small cells costs more than the cells; here the tokens are views of
// the inflated bytes. What the scanner takes it must read exactly as expat would, so it takes only what it can
// judge in one pass and fails at the rest: the general reader then reads the same bytes and gives its own verdict.
#include <array>
#include <cstring>

#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {

namespace {

// Deeper than any row, cell and inline run need; a deeper element goes to the general reader with its limit.
constexpr std::int64_t kMaxDepth = 64;

Error unread() { return Error("left to the general reader"); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

// The name at i, ASCII only; empty when there is none.
std::string_view nameAt(std::string_view s, std::size_t& i) {
  const std::size_t from = i;
  if (i >= s.size() || !nameStart(s[i])) return {};
  while (++i < s.size() && nameChar(s[i])) {
  }
  return s.substr(from, i - from);
}

std::string_view localOf(std::string_view name) {
  auto c = name.find(':');
  return c == std::string_view::npos ? name : name.substr(c + 1);
}

// The length of the UTF-8 sequence at i when it encodes a character XML allows, else 0.
std::size_t utf8Char(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned b0 = at(i), b1 = at(i + 1);
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(b1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(b1) || !cont(at(i + 2))) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // a surrogate
    if (b0 == 0xEF && b1 == 0xBF && at(i + 2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(b1) || !cont(at(i + 2)) || !cont(at(i + 3))) return 0;
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

void putUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The reference at the start of s ("&...;") decoded onto out, and its length; 0 for one expat would refuse.
std::size_t reference(std::string_view s, std::string& out) {
  auto semi = s.find(';');
  if (semi == std::string_view::npos || semi > 12) return 0;
  std::string_view body = s.substr(1, semi - 1);
  if (body.empty()) return 0;
  if (body[0] != '#') {
    char c = body == "amp" ? '&' : body == "lt" ? '<' : body == "gt" ? '>' : body == "quot" ? '"' : body == "apos" ? '\'' : 0;
    if (!c) return 0;
    out.push_back(c);
    return semi + 1;
  }
  const bool hex = body.size() > 1 && body[1] == 'x';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  std::uint32_t cp = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return 0;
    cp = cp * (hex ? 16 : 10) + d;
    if (cp > 0x10FFFF) return 0;
  }
  bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                 cp >= 0x10000;
  if (!allowed) return 0;
  putUtf8(out, cp);
  return semi + 1;
}

// The length of the run of characters from i that read as they stand, in a value or a text, up to the first byte
// that may not: a reference, markup, a control, or the "]" that might start "]]>". UTF-8 sequences are checked as
// decode checks them.
std::size_t plainRun(std::string_view s, std::size_t i) {
  const std::size_t from = i;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      std::size_t n = utf8Char(s, i);
      if (n == 0) break;
      i += n;
      continue;
    }
    if (b < 0x20 || b == '&' || b == '<' || b == ']' || b == '"') break;
    i++;
  }
  return i - from;
}

}  // namespace

bool sheetScanner::cell(plainCell& c) {
  if (closing_ || depth_ + 3 > kMaxDepth) return false;
  std::string_view s = s_.substr(pos_);
  if (s.size() < 3 || s[0] != '<' || s[1] != 'c' || (s[2] != ' ' && s[2] != '>')) return false;
  c.r.reset();
  c.s.reset();
  c.t.reset();
  std::size_t i = 2;
  while (i < s.size() && s[i] == ' ') {
    if (i + 4 >= s.size() || s[i + 2] != '=' || s[i + 3] != '"') return false;
    std::optional<std::string_view>* to = nullptr;
    switch (s[i + 1]) {
      case 'r': to = &c.r; break;
      case 's': to = &c.s; break;
      case 't': to = &c.t; break;
      default: return false;
    }
    if (*to) return false;
    i += 4;
    const std::size_t n = plainRun(s, i);
    if (i + n >= s.size() || s[i + n] != '"') return false;
    *to = s.substr(i, n);
    i += n + 1;
  }
  if (i >= s.size() || s[i] != '>') return false;
  i++;
  std::string_view body = s.substr(i);
  std::string_view open = "<v>", close = "</v></c>";
  c.inlined = body.starts_with("<is><t>");
  if (c.inlined) {
    open = "<is><t>";
    close = "</t></is></c>";
  } else if (!body.starts_with(open)) {
    return false;
  }
  i += open.size();
  const std::size_t n = plainRun(s, i);
  if (s.substr(i + n, close.size()) != close) return false;
  c.text = s.substr(i, n);
  pos_ += i + n + close.size();
  starts_ += c.inlined ? 3 : 2;
  return true;
}

bool sheetScanner::decode(std::string_view s, bool attr, std::string& out, bool& copied) {
  copied = false;
  std::size_t plainFrom = 0;  // the bytes from here on are not yet in out
  auto copy = [&](std::size_t upTo) {
    if (!copied) {
      out.clear();
      out.reserve(s.size());
      copied = true;
    }
    out.append(s.substr(plainFrom, upTo - plainFrom));
  };
  for (std::size_t i = 0; i < s.size();) {
    // Most text is plain characters, which need neither a check of their own nor a copy.
    i += plainText(s.data() + i, s.size() - i);
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      std::size_t n = utf8Char(s, i);
      if (n == 0) return false;
      i += n;
      continue;
    }
    if (b < 0x20) {
      // Carriage returns are folded into line ends by the parser, and other controls are not characters.
      if (b != '\t' && b != '\n') return false;
      if (attr) {
        copy(i);
        out.push_back(' ');
        plainFrom = ++i;
        continue;
      }
    } else if (b == '&') {
      copy(i);
      std::size_t n = reference(s.substr(i), out);
      if (n == 0) return false;
      i += n;
      plainFrom = i;
      continue;
    } else if (b == '<') {
      return false;
    } else if (b == ']' && !attr && s.substr(i).starts_with("]]>")) {
      return false;
    }
    i++;
  }
  if (copied) copy(s.size());
  return true;
}

qel::Result<std::optional<xmlToken>> sheetScanner::next() {
  if (closing_) {
    closing_ = false;
    xmlToken t;
    t.kind = TokKind::End;
    t.local = localOf(open_.back());
    open_.pop_back();
    depth_--;
    return t;
  }
  if (pos_ >= s_.size()) {
    if (!open_.empty()) return std::unexpected(unread());
    if (ended_) return std::nullopt;
    ended_ = true;
    depth_--;
    xmlToken t;
    t.kind = TokKind::End;
    t.local = "sheetData";
    return t;
  }
  if (s_[pos_] != '<') return textRun();
  if (pos_ + 1 >= s_.size()) return std::unexpected(unread());
  return s_[pos_ + 1] == '/' ? endTag() : startTag();
}

qel::Result<std::optional<xmlToken>> sheetScanner::textRun() {
  const std::size_t from = pos_;
  const void* lt = std::memchr(s_.data() + from, '<', s_.size() - from);
  pos_ = lt ? std::size_t(static_cast<const char*>(lt) - s_.data()) : s_.size();
  std::string_view raw = s_.substr(from, pos_ - from);
  bool copied = false;
  if (!decode(raw, false, text_, copied)) return std::unexpected(unread());
  xmlToken t;
  t.kind = TokKind::Text;
  t.text = copied ? std::string_view(text_) : raw;
  return t;
}

qel::Result<std::optional<xmlToken>> sheetScanner::endTag() {
  std::size_t i = pos_ + 2;
  std::string_view name = nameAt(s_, i);
  if (name.empty() || open_.empty() || name != open_.back()) return std::unexpected(unread());
  while (i < s_.size() && blank(s_[i])) i++;
  if (i >= s_.size() || s_[i] != '>') return std::unexpected(unread());
  pos_ = i + 1;
  open_.pop_back();
  depth_--;
  xmlToken t;
  t.kind = TokKind::End;
  t.local = localOf(name);
  return t;
}

qel::Result<std::optional<xmlToken>> sheetScanner::startTag() {
  std::size_t i = pos_ + 1;
  std::string_view name = nameAt(s_, i);
  if (name.empty()) return std::unexpected(unread());
  attrs_.clear();
  names_.clear();
  // Each value decoded goes to vals_ at an offset kept in place of its view until the tag is whole, so that
  // growing vals_ moves nothing a view holds.
  struct decoded {
    std::size_t attr, at, len;
  };
  std::array<decoded, 16> moved;
  std::size_t nmoved = 0;
  vals_.clear();
  bool selfClosed = false;
  for (;;) {
    bool spaced = false;
    while (i < s_.size() && blank(s_[i])) i++, spaced = true;
    if (i >= s_.size()) return std::unexpected(unread());
    if (s_[i] == '>') {
      i++;
      break;
    }
    if (s_[i] == '/') {
      if (i + 1 >= s_.size() || s_[i + 1] != '>') return std::unexpected(unread());
      i += 2;
      selfClosed = true;
      break;
    }
    if (!spaced) return std::unexpected(unread());
    std::string_view an = nameAt(s_, i);
    if (an.empty()) return std::unexpected(unread());
    while (i < s_.size() && blank(s_[i])) i++;
    if (i >= s_.size() || s_[i] != '=') return std::unexpected(unread());
    i++;
    while (i < s_.size() && blank(s_[i])) i++;
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return std::unexpected(unread());
    const char q = s_[i++];
    const void* end = std::memchr(s_.data() + i, q, s_.size() - i);
    if (!end) return std::unexpected(unread());
    const std::size_t vend = std::size_t(static_cast<const char*>(end) - s_.data());
    std::string_view raw = s_.substr(i, vend - i);
    i = vend + 1;
    // A name given twice is a fault of the document.
    for (std::string_view n : names_) {
      if (n == an) return std::unexpected(unread());
    }
    names_.push_back(an);
    std::string one;
    bool copied = false;
    if (!decode(raw, true, one, copied)) return std::unexpected(unread());
    if (an == "xmlns" || an.starts_with("xmlns:")) continue;
    xmlAttr& a = attrs_.emplace_back();
    auto c = an.find(':');
    a.local = c == std::string_view::npos ? an : an.substr(c + 1);
    a.value = raw;
    if (copied) {
      if (nmoved == moved.size()) return std::unexpected(unread());
      moved[nmoved++] = {attrs_.size() - 1, vals_.size(), one.size()};
      vals_.append(one);
    }
  }
  for (std::size_t k = 0; k < nmoved; k++) {
    attrs_[moved[k].attr].value = std::string_view(vals_).substr(moved[k].at, moved[k].len);
  }
  if (++depth_ > kMaxDepth) return std::unexpected(unread());
  starts_++;
  pos_ = i;
  open_.push_back(name);
  closing_ = selfClosed;
  xmlToken t;
  t.kind = TokKind::Start;
  t.local = localOf(name);
  t.attrs = attrs_.data();
  t.nattrs = attrs_.size();
  return t;
}

}  // namespace qel::fileio
