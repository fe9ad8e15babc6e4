// The formula lexer: one pass over bytes, no UTF-8 decoding. It allocates the token list and, only when a text
// must change (an identifier with lower-case letters, a string or quoted sheet with doubled quotes), one buffer
// for such texts.

#include <fmt/format.h>

#include "base/quote.h"
#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

class lexer {
 public:
  lexer(std::string_view text, lexed& out) : s_(text), out_(out) {
    out_.toks.clear();
    out_.own.clear();
    out_.toks.reserve(text.size() / 2 + 1);
  }

  std::optional<ParseError> run() {
    while (i_ < s_.size()) {
      if (auto err = next()) return err;
    }
    push(tokEnd, {}, s_.size());
    return std::nullopt;
  }

 private:
  std::optional<ParseError> next() {
    char c = s_[i_];
    if (c == ' ') {
      ++i_;
      return std::nullopt;
    }
    if (isDigit(c) || (c == '.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]))) return number();
    if (c == '"') return string();
    if (c == '#') return hashWord();
    if (c == '@' || isLetter(c) || c == '_' || c == '$') return ident();
    if (c == '\'') return quotedSheet();
    return op();
  }

  void push(tokKind k, std::string_view text, std::size_t pos) {
    token& t = out_.toks.emplace_back();
    t.kind = k;
    t.text = text;
    t.pos = static_cast<std::int64_t>(pos);
  }

  static ParseError fail(std::size_t pos, std::string msg) {
    return ParseError{static_cast<std::int64_t>(pos), std::move(msg), {}};
  }

  // The buffer is reserved to the text's length the first time: no owned text is longer than the source bytes
  // it came from, so it never reallocates and earlier views stay valid.
  std::string& own() {
    if (out_.own.capacity() < s_.size()) out_.own.reserve(s_.size());
    return out_.own;
  }
  std::string_view ownTail(std::size_t from) const { return std::string_view(out_.own).substr(from); }

  std::optional<ParseError> number() {
    std::size_t start = i_;
    while (i_ < s_.size() && (isDigit(s_[i_]) || s_[i_] == '.')) {
      if (s_[i_] == '.' && i_ + 1 < s_.size() && s_[i_ + 1] == '.') break;
      ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && isDigit(s_[j])) {
        while (j < s_.size() && isDigit(s_[j])) ++j;
        i_ = j;
      }
    }
    push(tokNumber, s_.substr(start, i_ - start), start);
    return std::nullopt;
  }

  std::optional<ParseError> string() {
    std::size_t start = i_;
    bool doubled = false;
    std::size_t j = i_ + 1;
    for (;; ++j) {
      if (j >= s_.size()) return fail(start, "Missing closing quote");
      if (s_[j] != '"') continue;
      if (j + 1 < s_.size() && s_[j + 1] == '"') {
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
      return std::nullopt;
    }
    std::string& b = own();
    std::size_t from = b.size();
    for (std::size_t k = 0; k < inner.size(); ++k) {
      b.push_back(inner[k]);
      if (inner[k] == '"') ++k;
    }
    push(tokString, ownTail(from), start);
    return std::nullopt;
  }

  std::optional<ParseError> quotedSheet() {
    std::size_t start = i_;
    auto end = quotedEnd(s_, start);
    if (!end || *end >= s_.size() || s_[*end] != '!') return fail(start, "Expected ! after a quoted sheet name");
    std::string_view inner = s_.substr(start + 1, *end - start - 2);
    i_ = *end + 1;
    if (inner.find('\'') == std::string_view::npos) {
      push(tokSheet, inner, start);
      return std::nullopt;
    }
    std::string& b = own();
    std::size_t from = b.size();
    appendUnquoted(b, inner);
    push(tokSheet, ownTail(from), start);
    return std::nullopt;
  }

  std::optional<ParseError> hashWord() {
    std::size_t start = i_;
    if (s_.size() - i_ >= 5) {
      static constexpr std::string_view ref = "#REF!";
      bool same = true;
      for (std::size_t k = 0; k < 5 && same; ++k) same = asciiUpper(s_[i_ + k]) == ref[k];
      if (same) {
        push(tokRefErr, ref, start);
        i_ += 5;
        return std::nullopt;
      }
    }
    std::size_t close = s_.find('#', i_ + 1);
    if (close == std::string_view::npos) return fail(start, "Unexpected #");
    std::string word(s_.substr(start, close - start + 1));
    for (char& c : word) c = asciiUpper(c);
    for (std::string_view known : {std::string_view("#AND#"), std::string_view("#OR#"), std::string_view("#NOT#")}) {
      if (word == known) {
        push(tokOp, known, start);
        i_ = close + 1;
        return std::nullopt;
      }
    }
    return fail(start, "Unknown operator " + word);
  }

  std::optional<ParseError> ident() {
    std::size_t at = i_;
    bool func = s_[i_] == '@';
    if (func) ++i_;
    std::size_t start = i_;
    bool lower = false;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '.') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '.') break;
      } else if (!isLetter(c) && !isDigit(c) && c != '_' && c != '$') {
        break;
      }
      lower |= c >= 'a' && c <= 'z';
      ++i_;
    }
    std::string_view raw = s_.substr(start, i_ - start);
    if (!func && i_ < s_.size() && s_[i_] == '!') {
      push(tokSheet, raw, start);
      ++i_;
      return std::nullopt;
    }
    if (!func && i_ < s_.size() && s_[i_] == '[') {
      std::int64_t end = StructuredEnd(s_, i_);
      if (end < 0) return fail(i_, "Missing ] in a table reference");
      i_ = static_cast<std::size_t>(end);
      push(tokTable, s_.substr(start, i_ - start), start);
      return std::nullopt;
    }
    if (func && raw.empty()) return fail(at, "Missing function name after @");
    std::string_view text = raw;
    if (lower) {
      std::string& b = own();
      std::size_t from = b.size();
      for (char c : raw) b.push_back(asciiUpper(c));
      text = ownTail(from);
    }
    if (func) {
      push(tokFunc, text, at);
      return std::nullopt;
    }
    std::size_t j = i_;
    while (j < s_.size() && s_[j] == ' ') ++j;
    push(j < s_.size() && s_[j] == '(' ? tokFunc : tokName, text, start);
    return std::nullopt;
  }

  std::optional<ParseError> op() {
    std::string_view rest = s_.substr(i_);
    char c = rest[0], d = rest.size() > 1 ? rest[1] : '\0';
    if ((c == '.' && d == '.') || (c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=')) {
      push(tokOp, rest.substr(0, 2), i_);
      i_ += 2;
      return std::nullopt;
    }
    switch (c) {
      case '+': case '-': case '*': case '/': case '^': case '=': case '<': case '>': case '&':
      case '(': case ')': case ',': case ';': case ':': case '%': case '{': case '}':
        push(tokOp, rest.substr(0, 1), i_);
        ++i_;
        return std::nullopt;
    }
    return fail(i_, "Unexpected " + QuoteRune(rest));
  }

  std::string_view s_;
  lexed& out_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<ParseError> lex(std::string_view text, lexed& out) { return lexer(text, out).run(); }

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
