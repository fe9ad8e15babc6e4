#pragma once
// Pieces shared by the files of the formula package: the byte classes, the lexer's tokens, the appenders the
// printer builds its text with, and the structured-reference reader.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/formula.h"
#include "formula/limits.h"
#include "formula/ref.h"

namespace qel::formula {

inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ParseRef, inline for the parser, which tries it on every name: "$"?, one to three letters, "$"?, digits.
inline std::optional<ParsedRef> readRef(std::string_view s) {
  ParsedRef r;
  const char* p = s.data();
  const char* end = p + s.size();
  if (p < end && *p == '$') {
    r.Abs |= AbsCol;
    ++p;
  }
  std::int64_t col = 0;
  const char* letters = p;
  for (; p < end; ++p) {
    if (!isLetter(*p)) break;
    col = col * 26 + (asciiUpper(*p) - 'A' + 1);
    if (p - letters >= 3) return std::nullopt;
  }
  if (p == letters || col - 1 >= MaxCols) return std::nullopt;
  if (p < end && *p == '$') {
    r.Abs |= AbsRow;
    ++p;
  }
  if (p == end) return std::nullopt;
  std::int64_t row = 0;
  for (; p < end; ++p) {
    if (!isDigit(*p)) return std::nullopt;
    row = row * 10 + (*p - '0');
    if (row > MaxRows) return std::nullopt;
  }
  if (row < 1) return std::nullopt;
  r.Addr = {col - 1, row - 1};
  return r;
}

// Reads the quoted name whose opening "'" is at `open` ("''" stands for one "'"): the index just after the
// closing quote, or nothing when it is never closed or the name is empty. The name is the text between the quotes
// with each "''" reduced (appendUnquoted).
std::optional<std::size_t> quotedEnd(std::string_view s, std::size_t open);
void appendUnquoted(std::string& out, std::string_view inner);

// A text being written at its end, in a buffer on the stack until it outgrows it, so that appending a byte is one
// store and a compare and the finished text is allocated once, at its size.
class textOut {
 public:
  textOut() = default;
  textOut(const textOut&) = delete;
  textOut& operator=(const textOut&) = delete;

  std::string str() const { return std::string(p_, n_); }

  void push_back(char c) {
    if (n_ == cap_) room(1);
    p_[n_++] = c;
  }
  void append(const char* b, std::size_t k) {
    if (cap_ - n_ < k) room(k);
    std::memcpy(p_ + n_, b, k);
    n_ += k;
  }
  void append(std::string_view v) { append(v.data(), v.size()); }
  void append(const char* b, const char* e) { append(b, static_cast<std::size_t>(e - b)); }
  void append(std::size_t k, char c) {
    if (cap_ - n_ < k) room(k);
    std::memset(p_ + n_, c, k);
    n_ += k;
  }
  // Room for k more bytes at the end, which `wrote` then takes.
  char* at(std::size_t k) {
    if (cap_ - n_ < k) room(k);
    return p_ + n_;
  }
  void wrote(std::size_t k) { n_ += k; }
  textOut& operator+=(std::string_view v) {
    append(v);
    return *this;
  }

 private:
  void room(std::size_t k) {
    std::size_t want = std::max(n_ + k, 2 * cap_);
    std::string grown(want, '\0');
    std::memcpy(grown.data(), p_, n_);
    heap_ = std::move(grown);
    p_ = heap_.data();
    cap_ = want;
  }

  char local_[192];
  std::string heap_;
  char* p_ = local_;
  std::size_t n_ = 0;
  std::size_t cap_ = sizeof local_;
};

// The digits of n with a decimal point before its last `decimals` digits, and a 0 before the point when nothing
// else stands there: (15, 1) is "1.5", (2, 1) "0.2", (42, 0) "42".
inline void appendDigits(textOut& out, std::uint64_t n, int decimals) {
  static constexpr std::uint64_t pow10[] = {1ULL,
                                            10ULL,
                                            100ULL,
                                            1000ULL,
                                            10000ULL,
                                            100000ULL,
                                            1000000ULL,
                                            10000000ULL,
                                            100000000ULL,
                                            1000000000ULL,
                                            10000000000ULL,
                                            100000000000ULL,
                                            1000000000000ULL,
                                            10000000000000ULL,
                                            100000000000000ULL,
                                            1000000000000000ULL,
                                            10000000000000000ULL,
                                            100000000000000000ULL,
                                            1000000000000000000ULL,
                                            10000000000000000000ULL};
  std::size_t digits = 1;
  while (digits < 20 && n >= pow10[digits]) ++digits;
  std::size_t d = static_cast<std::size_t>(decimals);
  if (digits < d + 1) digits = d + 1;
  std::size_t len = digits + (d > 0 ? 1 : 0);
  char* p = out.at(len) + len;
  if (d > 0) {
    for (std::size_t k = 0; k < d; ++k) {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  out.wrote(len);
}

void appendRefString(textOut& out, Addr a, Abs abs);
void appendRangeString(textOut& out, Addr from, Addr to, Abs fromAbs, Abs toAbs);
void appendQuotedSheet(textOut& out, std::string_view name);

// Precedence of a binary operator, 0 for any other text.
constexpr int binaryPrec(std::string_view op) {
  switch (op.size()) {
    case 1:
      switch (op[0]) {
        case '=':
        case '<':
        case '>':
          return 30;
        case '&':
          return 35;
        case '+':
        case '-':
          return 40;
        case '*':
        case '/':
          return 50;
        case '^':
          return 70;
      }
      return 0;
    case 2:
      return op == "<>" || op == "<=" || op == ">=" ? 30 : 0;
    case 4:
      return op == "#OR#" ? 10 : 0;
    case 5:
      return op == "#AND#" ? 10 : 0;
  }
  return 0;
}

// --- Tokens ----------------------------------------------------------------------------------------------------

using tokKind = std::int32_t;
inline constexpr tokKind tokEnd = 0, tokNumber = 1, tokString = 2, tokName = 3, tokFunc = 4, tokOp = 5,
                         tokRefErr = 6, tokSheet = 7, tokTable = 8;

struct token {
  tokKind kind = tokEnd;
  char op = 0;            // a one-byte operator's byte, else 0
  std::uint8_t prec = 0;  // binaryPrec of an operator's text
  std::string_view text;  // into the lexed text, or into the lexer's own buffer
  std::int64_t pos = 0;
};

// What lex gives: the tokens and the buffer holding the texts the lexer had to change (upper-cased identifiers,
// strings with doubled quotes, quoted sheet names). The buffer is reserved once and never grows past that, so
// the views into it stay valid; keep the lexed text alive as long as the tokens.
struct lexed {
  std::vector<token> buf;  // grows to the longest text seen; only the first n are this text's tokens
  std::size_t n = 0;
  std::string own;

  std::span<const token> toks() const { return {buf.data(), n}; }
};

// Cuts formula text (without its "=") into tokens ending in tokEnd, or gives the first fault: a text longer than
// MaxFormulaBytes is refused before any is read.
std::optional<ParseError> lex(std::string_view text, lexed& out);

// --- Structured references -------------------------------------------------------------------------------------

// Reads the text of one structured-reference token; errors sit at pos plus the index of the first "[".
std::expected<TableRef, ParseError> tableRef(std::string_view text, std::int64_t pos);
void writeTable(std::string& out, const TableRef& t, bool excel);

// --- Numbers ---------------------------------------------------------------------------------------------------

void appendNum(textOut& out, double v);

}  // namespace qel::formula
