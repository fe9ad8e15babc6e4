// The formula lexer: one pass over bytes, no UTF-8 decoding. It allocates the token list and, only when a text
// must change (an identifier with lower-case letters, a string or quoted sheet with doubled quotes), one buffer
// for such texts.

#include <array>

#include <fmt/format.h>

#include "base/quote.h"
#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

// Byte classes, looked up once per byte instead of a chain of comparisons.
enum : std::uint8_t {
  clsIdent = 1,   // may continue an identifier: letters, digits, "_", "$", "."
  clsStart = 2,   // starts an identifier: letters, "_", "$", "@"
  clsDigit = 4,
  clsLower = 8,
  clsOp = 16,     // a one-byte operator or punctuation mark
  clsDot = 32,
};

constexpr std::array<std::uint8_t, 256> classes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = clsIdent | clsStart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = clsIdent | clsStart | clsLower;
  for (int c = '0'; c <= '9'; ++c) t[c] = clsIdent | clsDigit;
  t['_'] = t['$'] = clsIdent | clsStart;
  t['@'] = clsStart;
  t['.'] = clsIdent | clsDot;
  for (char c : std::string_view("+-*/^=<>&(),;:%{}")) t[static_cast<unsigned char>(c)] = clsOp;
  return t;
}();

// binaryPrec of each one-byte operator.
constexpr std::array<std::uint8_t, 256> oneBytePrec = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    char b = static_cast<char>(c);
    t[c] = static_cast<std::uint8_t>(binaryPrec(std::string_view(&b, 1)));
  }
  return t;
}();

inline std::uint8_t cls(char c) { return classes[static_cast<unsigned char>(c)]; }

class lexer {
 public:
  lexer(std::string_view text, lexed& out) : s_(text), n_(text.size()), out_(out) {
    out_.own.clear();
    // Every token but the last takes at least one byte, so this many never run out.
    if (out_.buf.size() < n_ + 1) out_.buf.resize(n_ + 1);
    t_ = out_.buf.data();
  }

  // The common tokens (numbers, operators, names) are cut here with the cursor and the token pointer in locals:
  // stores into the token buffer could otherwise alias the members and force them back to memory each time.
  // The rarer ones go through the member functions below.
  std::optional<ParseError> run() {
    const char* const b = s_.data();
    const char* const e = b + n_;
    const char* p = b;
    token* tp = t_;
    auto push = [&](tokKind kind, const char* from, std::size_t len, const char* at) {
      tp->kind = kind;
      tp->op = 0;
      tp->prec = 0;
      tp->text = std::string_view(from, len);
      tp->pos = at - b;
      ++tp;
    };
    while (p < e) {
      char c = *p;
      std::uint8_t k = cls(c);
      if (c == ' ') {
        ++p;
        continue;
      }
      if (k & clsDigit) {
        const char* q = numberEnd(p, e);
        push(tokNumber, p, static_cast<std::size_t>(q - p), p);
        p = q;
        continue;
      }
      if (k & clsOp) {
        char d = p + 1 < e ? p[1] : '\0';
        std::size_t len = (c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=') ? 2 : 1;
        push(tokOp, p, len, p);
        tp[-1].op = len == 1 ? c : '\0';
        tp[-1].prec = len == 1 ? oneBytePrec[static_cast<unsigned char>(c)] : 30;
        p += len;
        continue;
      }
      if ((k & clsStart) && c != '@') {
        const char* q = p;
        std::uint8_t seen = 0;
        while (q < e) {
          std::uint8_t kq = cls(*q);
          if (!(kq & clsIdent)) break;
          if ((kq & clsDot) && q + 1 < e && q[1] == '.') break;
          seen |= kq;
          ++q;
        }
        char after = q < e ? *q : '\0';
        if (after != '!' && after != '[' && !(seen & clsLower)) {
          const char* r = q;
          while (r < e && *r == ' ') ++r;
          push(r < e && *r == '(' ? tokFunc : tokName, p, static_cast<std::size_t>(q - p), p);
          p = q;
          continue;
        }
      }
      if (c == '.' && p + 1 < e && isDigit(p[1])) {
        const char* q = numberEnd(p, e);
        push(tokNumber, p, static_cast<std::size_t>(q - p), p);
        p = q;
        continue;
      }
      if (c == '.' && p + 1 < e && p[1] == '.') {
        push(tokOp, p, 2, p);
        p += 2;
        continue;
      }
      i_ = static_cast<std::size_t>(p - b);
      nt_ = static_cast<std::size_t>(tp - t_);
      bool ok = true;
      if (k & clsStart) {
        ok = ident();
      } else if (c == '"') {
        ok = string();
      } else if (c == '#') {
        ok = hashWord();
      } else if (c == '\'') {
        ok = quotedSheet();
      } else {
        ok = fail(i_, "Unexpected " + QuoteRune(s_.substr(i_)));
      }
      if (!ok) {
        out_.n = nt_;
        return std::move(err_);
      }
      p = b + i_;
      tp = t_ + nt_;
    }
    push(tokEnd, e, 0, e);
    out_.n = static_cast<std::size_t>(tp - t_);
    return std::nullopt;
  }

 private:
  void push(tokKind k, std::string_view text, std::size_t pos) {
    token& t = t_[nt_++];
    t.kind = k;
    t.op = 0;
    t.prec = k == tokOp ? static_cast<std::uint8_t>(binaryPrec(text)) : 0;
    t.text = text;
    t.pos = static_cast<std::int64_t>(pos);
  }

  bool fail(std::size_t pos, std::string msg) {
    err_ = ParseError{static_cast<std::int64_t>(pos), std::move(msg), {}};
    return false;
  }

  // The buffer is reserved to the text's length the first time: no owned text is longer than the source bytes
  // it came from, so it never reallocates and earlier views stay valid.
  std::string& own() {
    if (out_.own.capacity() < n_) out_.own.reserve(n_);
    return out_.own;
  }
  std::string_view ownTail(std::size_t from) const { return std::string_view(out_.own).substr(from); }

  // The end of the number starting at p: digits and points (".." ends it), then an exponent when digits follow.
  static const char* numberEnd(const char* p, const char* e) {
    while (p < e) {
      char c = *p;
      if (c == '.') {
        if (p + 1 < e && p[1] == '.') break;
      } else if (!isDigit(c)) {
        break;
      }
      ++p;
    }
    if (p < e && (*p == 'e' || *p == 'E')) {
      const char* q = p + 1;
      if (q < e && (*q == '+' || *q == '-')) ++q;
      if (q < e && isDigit(*q)) {
        while (q < e && isDigit(*q)) ++q;
        p = q;
      }
    }
    return p;
  }

  bool string() {
    std::size_t start = i_;
    bool doubled = false;
    std::size_t j = i_ + 1;
    for (;; ++j) {
      if (j >= n_) return fail(start, "Missing closing quote");
      if (s_[j] != '"') continue;
      if (j + 1 < n_ && s_[j + 1] == '"') {
        doubled = true;
        ++j;
        continue;
      }
      break;
    }
    std::string_view inner = s_.substr(start + 1, j - start - 1);
    i_ = j + 1;
    if (!doubled) {
      push(tokString, inner, start);
      return true;
    }
    std::string& b = own();
    std::size_t from = b.size();
    for (std::size_t k = 0; k < inner.size(); ++k) {
      b.push_back(inner[k]);
      if (inner[k] == '"') ++k;
    }
    push(tokString, ownTail(from), start);
    return true;
  }

  bool quotedSheet() {
    std::size_t start = i_;
    auto end = quotedEnd(s_, start);
    if (!end || *end >= n_ || s_[*end] != '!') return fail(start, "Expected ! after a quoted sheet name");
    std::string_view inner = s_.substr(start + 1, *end - start - 2);
    i_ = *end + 1;
    if (inner.find('\'') == std::string_view::npos) {
      push(tokSheet, inner, start);
      return true;
    }
    std::string& b = own();
    std::size_t from = b.size();
    appendUnquoted(b, inner);
    push(tokSheet, ownTail(from), start);
    return true;
  }

  // The #-words: "#REF!" and the operators #AND#, #OR# and #NOT#, in any letter case.
  bool hashWord() {
    std::size_t start = i_;
    auto sameUpper = [&](std::size_t at, std::string_view want) {
      if (n_ - at < want.size()) return false;
      for (std::size_t k = 0; k < want.size(); ++k) {
        if (asciiUpper(s_[at + k]) != want[k]) return false;
      }
      return true;
    };
    static constexpr std::string_view ref = "#REF!";
    if (sameUpper(start, ref)) {
      push(tokRefErr, ref, start);
      i_ += ref.size();
      return true;
    }
    std::size_t close = s_.find('#', i_ + 1);
    if (close == std::string_view::npos) return fail(start, "Unexpected #");
    std::size_t len = close - start + 1;
    for (std::string_view known : {std::string_view("#AND#"), std::string_view("#OR#"), std::string_view("#NOT#")}) {
      if (len == known.size() && sameUpper(start, known)) {
        push(tokOp, known, start);
        i_ = close + 1;
        return true;
      }
    }
    std::string word(s_.substr(start, len));
    for (char& c : word) c = asciiUpper(c);
    return fail(start, "Unknown operator " + word);
  }

  bool ident() {
    std::size_t at = i_;
    bool func = s_[i_] == '@';
    if (func) ++i_;
    std::size_t start = i_;
    std::uint8_t seen = 0;
    while (i_ < n_) {
      char c = s_[i_];
      std::uint8_t k = cls(c);
      if (!(k & clsIdent)) break;
      if (c == '.' && i_ + 1 < n_ && s_[i_ + 1] == '.') break;
      seen |= k;
      ++i_;
    }
    std::string_view raw = s_.substr(start, i_ - start);
    char after = i_ < n_ ? s_[i_] : '\0';
    if (!func && after == '!') {
      push(tokSheet, raw, start);
      ++i_;
      return true;
    }
    if (!func && after == '[') {
      std::int64_t end = StructuredEnd(s_, i_);
      if (end < 0) return fail(i_, "Missing ] in a table reference");
      i_ = static_cast<std::size_t>(end);
      push(tokTable, s_.substr(start, i_ - start), start);
      return true;
    }
    if (func && raw.empty()) return fail(at, "Missing function name after @");
    std::string_view text = raw;
    if (seen & clsLower) {
      std::string& b = own();
      std::size_t from = b.size();
      for (char c : raw) b.push_back(asciiUpper(c));
      text = ownTail(from);
    }
    if (func) {
      push(tokFunc, text, at);
      return true;
    }
    std::size_t j = i_;
    while (j < n_ && s_[j] == ' ') ++j;
    push(j < n_ && s_[j] == '(' ? tokFunc : tokName, text, start);
    return true;
  }

  std::string_view s_;
  std::size_t n_;
  lexed& out_;
  token* t_ = nullptr;
  std::size_t nt_ = 0;
  std::size_t i_ = 0;
  std::optional<ParseError> err_;
};

}  // namespace

std::optional<ParseError> lex(std::string_view text, lexed& out) {
  if (text.size() > MaxFormulaBytes) {
    out.n = 0;
    return ParseError{0, fmt::format("Formula is too long (more than {} bytes)", MaxFormulaBytes), {}};
  }
  return lexer(text, out).run();
}
std::int64_t StructuredEnd(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return static_cast<std::int64_t>(i + 1);
    }
  }
  return -1;
}

}  // namespace qel::formula
