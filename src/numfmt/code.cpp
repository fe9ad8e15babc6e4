// The lexer and sections of format codes, the per-thread cache of compiled codes, and FormatIn.

#include "numfmt/code.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "base/utf8.h"
#include "numfmt/code_internal.h"

namespace qel::numfmt {
namespace {

// Bytes outside A to Z pass unchanged, those of multi-byte characters included, so the result
// keeps the byte offsets of the input.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of the code point at i (1 for a malformed byte).
std::size_t pointSize(std::string_view s, std::size_t i) { return utf8::Decode(s, i).size; }

// Holds the section twice, as written in src_ and lower-cased in low_. Both have the same length,
// so pos_ indexes either: choices are made on low_, while run and literal text is copied from
// src_. That is how MMM becomes a month run that still reads MMM.
class patternLexer {
 public:
  explicit patternLexer(std::string_view section) : src_(section), low_(section) {
    for (char& c : low_) c = asciiLower(c);
  }

  // Moves the tokens out, so a lexer serves one call. The loop ends because each path through step
  // advances pos_ by at least one byte.
  std::vector<ptok> run() {
    while (pos_ < src_.size()) step();
    return std::move(toks_);
  }

 private:
  void add(ptKind k, std::string s = {}, std::int64_t n = 0) { toks_.push_back(ptok{k, std::move(s), n}); }
  bool at(std::string_view word) const { return std::string_view(low_).substr(pos_).starts_with(word); }

  void step() {
    const char c = low_[pos_];
    const std::size_t rest = src_.size() - pos_;
    if (c == '"') {
      std::size_t end = src_.find('"', pos_ + 1);
      if (end == std::string_view::npos) end = src_.size();
      add(ptLiteral, std::string(src_.substr(pos_ + 1, end - pos_ - 1)));
      pos_ = end == src_.size() ? end : end + 1;
      return;
    }
    if (c == '[') {
      bracket();
      return;
    }
    if ((c == '\\' || c == '_' || c == '*') && rest > 1) {
      std::size_t n = pointSize(src_, pos_ + 1);
      std::string next(src_.substr(pos_ + 1, n));
      if (c == '\\') add(ptLiteral, std::move(next));
      if (c == '_') add(ptLiteral, " ");
      if (c == '*') add(ptFill, std::move(next));
      pos_ += 1 + n;
      return;
    }
    switch (c) {
      case '0':
      case '#':
      case '?':
        add(ptDigit, std::string(1, c));
        ++pos_;
        return;
      case '%':
        add(ptPercent);
        ++pos_;
        return;
      case ',':
        add(ptComma);
        ++pos_;
        return;
      case '.':
        add(ptPoint);
        ++pos_;
        return;
      case '@':
        add(ptText);
        ++pos_;
        return;
      default:
        break;
    }
    // Without a sign right after it, an E is plain text: 1.5E3 holds no exponent.
    if (c == 'e' && rest > 1 && (src_[pos_ + 1] == '+' || src_[pos_ + 1] == '-')) {
      add(ptExponent, std::string(1, src_[pos_ + 1]));
      pos_ += 2;
      return;
    }
    // The word must be tried before the letter runs below, which would otherwise take its m
    // characters as months.
    if (at("am/pm")) {
      add(ptAMPM, "AM/PM");
      pos_ += 5;
      return;
    }
    if (at("a/p")) {
      add(ptAMPM, "A/P");
      pos_ += 3;
      return;
    }
    if (at("general")) {
      add(ptGeneral);
      pos_ += 7;
      return;
    }
    if (ptKind k = letterKind(c); k != ptLiteral) {
      std::size_t end = pos_;
      while (end < src_.size() && low_[end] == c) ++end;
      add(k, std::string(src_.substr(pos_, end - pos_)), static_cast<std::int64_t>(end - pos_));
      pos_ = end;
      return;
    }
    std::size_t n = pointSize(src_, pos_);
    add(ptLiteral, std::string(src_.substr(pos_, n)));
    pos_ += n;
  }

  static ptKind letterKind(char c) {
    switch (c) {
      case 'y':
        return ptYear;
      case 'm':
        return ptMonth;
      case 'd':
        return ptDay;
      case 'h':
        return ptHour;
      case 's':
        return ptSecond;
      default:
        return ptLiteral;
    }
  }

  void bracket() {
    std::size_t close = src_.find(']', pos_ + 1);
    if (close == std::string_view::npos) {
      add(ptLiteral, std::string(src_.substr(pos_)));
      pos_ = src_.size();
      return;
    }
    std::string_view inner = std::string_view(low_).substr(pos_ + 1, close - pos_ - 1);
    // The letters must all be alike: [hh] is an elapsed token with n = 2, while [hm] adds nothing.
    if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's') &&
        inner.find_first_not_of(inner[0]) == std::string_view::npos) {
      add(ptElapsed, std::string(1, inner[0]), static_cast<std::int64_t>(inner.size()));
    } else if (!inner.empty() && inner[0] == '$') {
      // Skips "[$" and keeps what stands before the first dash: [$€-407] prints €, [$USD] prints
      // USD, and [$-409] adds an empty literal.
      std::string_view tag = src_.substr(pos_ + 2, close - pos_ - 2);
      add(ptLiteral, std::string(tag.substr(0, tag.find('-'))));
    }
    pos_ = close + 1;
  }

  std::string_view src_;
  std::string low_;
  std::size_t pos_ = 0;
  std::vector<ptok> toks_;
};

// The locale whose identifier a tag's text after "-" names, when it reads as hexadecimal of at most 32 bits.
const locale::Locale* tagLocale(std::string_view inner) {
  std::size_t dash = inner.find('-');
  if (dash == std::string_view::npos) return nullptr;
  std::string_view hex = inner.substr(dash + 1);
  std::uint64_t id = 0;
  auto res = std::from_chars(hex.data(), hex.data() + hex.size(), id, 16);
  // The whole text must parse, so trailing characters disqualify it, as does a value over 32 bits,
  // which the mask below could otherwise cut down to a listed identifier.
  if (hex.empty() || res.ec != std::errc() || res.ptr != hex.data() + hex.size() || id > 0xFFFFFFFFu) {
    return nullptr;
  }
  for (const locale::Locale& l : locale::Table()) {
    if (l.LCID == (id & 0xFFFF)) return &l;
  }
  return nullptr;
}

compiledSection compileSection(std::string_view text) {
  compiledSection s;
  s.blank = isBlank(text);
  std::vector<ptok> toks = lexPattern(text);
  bool date = false;
  for (const ptok& t : toks) date = date || isDateKind(t.kind);
  // Date parts win over a fraction, and a fraction over a plain number. The names come from the
  // raw text, since the lexer drops a tag's identifier.
  if (date) {
    s.route = Route::Date;
    s.decimals = secondDecimals(toks);
    s.names = tagNames(text);
    s.dateTokens = std::move(toks);
  } else if (layoutFraction(toks, s.fraction)) {
    s.route = Route::Fraction;
  } else {
    s.route = Route::Number;
    s.number = layoutNumber(std::move(toks));
  }
  return s;
}

// Codes kept per thread before the cache starts afresh; a sheet rarely uses more than a few dozen.
constexpr std::size_t kCacheLimit = 512;

// Together with std::equal_to<>, is_transparent lets find take a string_view, so a cache hit
// builds no std::string.
struct textHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// last points at a value owned by codes, and lastCode is its key; the two must change together.
struct codeCache {
  std::unordered_map<std::string, std::unique_ptr<compiledCode>, textHash, std::equal_to<>> codes;
  std::string lastCode;
  const compiledCode* last = nullptr;
};

}  // namespace

std::vector<ptok> lexPattern(std::string_view section) { return patternLexer(section).run(); }

std::vector<std::string_view> splitSections(std::string_view code) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '\\') {
      // Steps over the escaped byte; between quotes a backslash has no such effect. After a
      // backslash at the very end, this just ends the loop.
      ++i;
    } else if (!quoted && c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // A code that ends in ";" leaves start at its size, which gives an empty last section: 0;-0; has
  // three.
  out.push_back(code.substr(std::min(start, code.size())));
  return out;
}

const locale::Names* tagNames(std::string_view section) {
  std::size_t from = 0;
  while (true) {
    std::size_t open = section.find("[$", from);
    if (open == std::string_view::npos) return nullptr;
    std::size_t close = section.find(']', open + 2);
    if (close == std::string_view::npos) return nullptr;
    if (const locale::Locale* l = tagLocale(section.substr(open + 2, close - open - 2))) return &l->Names();
    from = close + 1;
  }
}

const locale::Names& patternNames(std::string_view section, const locale::Locale& loc) {
  const locale::Names* n = tagNames(section);
  return n ? *n : loc.Names();
}

compiledCode compile(std::string_view code) {
  compiledCode c;
  std::vector<std::string_view> parts = splitSections(code);
  // count covers every section, while at most three are compiled. There is at least one, which
  // render relies on when it takes sections[0].
  c.count = parts.size();
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) c.sections.push_back(compileSection(parts[i]));
  return c;
}

const compiledCode& cached(std::string_view code) {
  thread_local codeCache cache;
  if (cache.last && cache.lastCode == code) return *cache.last;
  auto it = cache.codes.find(code);
  if (it == cache.codes.end()) {
    // Clearing destroys the compiled codes, which is why a returned reference holds only until the
    // next call.
    if (cache.codes.size() >= kCacheLimit) cache.codes.clear();
    it = cache.codes.emplace(std::string(code), std::make_unique<compiledCode>(compile(code))).first;
  }
  cache.lastCode.assign(code);
  cache.last = it->second.get();
  return *cache.last;
}

bool render(std::string& out, const compiledCode& c, const locale::Locale& loc, double x) {
  bool negative = x < 0;
  const compiledSection* s = &c.sections[0];
  // Zero is tested first and needs three sections; with two it uses the first. NaN fails each
  // comparison here and also uses the first.
  if (c.count >= 3 && x == 0) {
    s = &c.sections[2];
  } else if (c.count >= 2 && negative && !c.sections[1].blank) {
    s = &c.sections[1];
    // The second section writes its own signs, so the value goes on as positive: 0;(0) shows -5 as
    // (5). When that section is blank, the first keeps the sign: 0.00; shows -1.5 as -1.50.
    negative = false;
    x = -x;
  }
  switch (s->route) {
    case Route::Date:
      // Unlike the other routes, this one passes x with its sign, as serials below 0 are dates
      // too: -1 is 1899-12-29.
      return formatDate(out, s->dateTokens, s->decimals, s->names ? *s->names : loc.Names(), x);
    case Route::Fraction:
      formatFraction(out, negative, loc, std::fabs(x), s->fraction);
      return true;
    case Route::Number:
      formatNumber(out, negative, s->number, loc, std::fabs(x));
      return true;
  }
  return true;
}

std::string FormatIn(std::string_view code, const locale::Locale& loc, double x) {
  return FormatDated(code, loc, x).value_or("#NUM!");
}

std::optional<std::string> FormatDated(std::string_view code, const locale::Locale& loc, double x) {
  std::string out;
  if (!render(out, cached(code), loc, x)) return std::nullopt;
  return out;
}

}  // namespace qel::numfmt
