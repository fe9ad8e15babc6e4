// Scanner and recursive-descent parser. Nesting is bounded twice over: by the parser's own recursion depth and by
// the height of the tree it builds (a long chain such as 1+1+...+1 nests without parser recursion), so that the
// resolver and the evaluator, which walk the tree recursively, stay within the stack.
#include <charconv>
#include <cmath>

#include "base/numtext.h"
#include "base/utf8.h"
#include "starlark/starlark_internal.h"

namespace qel::starlark {
namespace {

// Nest counts test() calls as well as brackets, so one pair of parentheses costs two: 49 pairs
// around 1 reach a count of 99, while a 50th pair would need 101 and is refused.
constexpr int kMaxNesting = 100;  // brackets, unary operators, lambdas
constexpr int kMaxHeight = 200;   // height of an expression tree
constexpr int kMaxIndent = 50;    // nested blocks

// Tokens are built by position, as in {Tok::Float, p, {}, 0, f}, so the order of these fields must
// not change. The text is an owned copy, so a token does not depend on the source buffer.
struct Token {
  Tok t = Tok::Eof;
  Pos pos;
  std::string text;  // identifier or string value
  std::int64_t i = 0;
  double f = 0;
};

// Thrown from the scanner and the parser at the first error. parseFile and parseExpr catch it and
// turn it into an Error, so it does not reach their callers as an exception.
struct SyntaxFail {
  Pos pos;
  std::string msg;
};

// The keys are views of string literals, which live as long as the program, so the map can hold
// them without copies.
const std::unordered_map<std::string_view, Tok>& keywords() {
  static const std::unordered_map<std::string_view, Tok> k = {
      {"and", Tok::And},   {"break", Tok::Break},   {"continue", Tok::Continue}, {"def", Tok::Def},
      {"elif", Tok::Elif}, {"else", Tok::Else},     {"for", Tok::For},           {"if", Tok::If},
      {"in", Tok::In},     {"lambda", Tok::Lambda}, {"load", Tok::Load},         {"not", Tok::Not},
      {"or", Tok::Or},     {"pass", Tok::Pass},     {"return", Tok::Return},     {"while", Tok::While},
  };
  return k;
}

// Words the language reserves for later use; a script may not use them as names.
bool reserved(std::string_view w) {
  static const char* const words[] = {"as",     "assert", "async", "await", "class", "del",   "except", "finally",
                                      "from",   "global", "import", "is",   "nonlocal", "raise", "try", "with",
                                      "yield"};
  for (const char* r : words) {
    if (w == r) return true;
  }
  return false;
}

// Turns the source text into one flat token list. Indentation becomes Indent and Outdent tokens,
// and line ends inside brackets vanish, so the parser needs no knowledge of columns or whitespace.
class Scanner {
 public:
  explicit Scanner(std::string_view src) : s_(src) {}

  std::vector<Token> All() {
    std::vector<Token> out;
    // The bottom entry 0 stands for the top level. No column is below 0, so the popping loop
    // further down stops here at the latest and the stack never runs empty.
    indents_.push_back(0);
    bool lineStart = true;
    for (;;) {
      if (lineStart && depth_ == 0) {
        // measure indentation; blank and comment-only lines do not count
        int col = 0;
        std::size_t j = i_;
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) {
          // A tab moves to the next multiple of 8: from column 3 it goes to 8, and from column 8
          // to 16.
          col = s_[j] == '\t' ? (col / 8 + 1) * 8 : col + 1;
          j++;
        }
        if (j < s_.size() && (s_[j] == '\n' || s_[j] == '#' || s_[j] == '\r')) {
          skipTo(j);
          while (i_ < s_.size() && s_[i_] != '\n') i_++;
          // newline() leaves lineStart set, so the line after a blank or comment line is measured
          // afresh and no Newline token is emitted for the skipped one.
          if (i_ < s_.size()) newline();
          continue;
        }
        skipTo(j);
        if (i_ >= s_.size()) break;
        Pos p = pos();
        if (col > indents_.back()) {
          // The stack also holds the bottom 0, so with 50 open blocks it has 51 entries and the
          // next deeper line is refused.
          if (indents_.size() > kMaxIndent) throw SyntaxFail{p, "too many nested blocks"};
          indents_.push_back(col);
          out.push_back({Tok::Indent, p});
        } else {
          // One line can close several blocks, with one Outdent for each. With 0, 4, 8 on the
          // stack, column 0 gives two Outdents. Column 6 pops the 8, stops at 4 and then fails the
          // check below because 6 is not 4.
          while (col < indents_.back()) {
            indents_.pop_back();
            out.push_back({Tok::Outdent, p});
          }
          if (col != indents_.back()) throw SyntaxFail{p, "unindent does not match any outer indentation level"};
        }
        lineStart = false;
      }
      // Must run before the end test and before pos(), so that trailing blanks do not yield a
      // token and p is the place where the token itself starts.
      skipSpace();
      if (i_ >= s_.size()) break;
      char c = s_[i_];
      Pos p = pos();
      if (c == '\n') {
        newline();
        if (depth_ == 0) {
          out.push_back({Tok::Newline, p});
          lineStart = true;
        }
        continue;
      }
      out.push_back(next(p));
    }
    Pos p = pos();
    // The last line may lack a line end. Without this token an indented last statement would be
    // followed directly by Outdent, which simpleStmt does not accept.
    if (!out.empty() && out.back().t != Tok::Newline && out.back().t != Tok::Outdent) {
      out.push_back({Tok::Newline, p});
    }
    // Blocks still open at the end of input are closed here, so that suite() finds an Outdent for
    // each Indent it has consumed.
    while (indents_.size() > 1) {
      indents_.pop_back();
      out.push_back({Tok::Outdent, p});
    }
    // Parser::peek and Parser::next rely on the list being non-empty and ending in Eof, even for
    // empty source.
    out.push_back({Tok::Eof, p});
    return out;
  }

 private:
  // Line and column both start at 1. The column counts bytes, so a tab adds one and a two-byte
  // UTF-8 character adds two.
  Pos pos() const { return {line_, static_cast<int>(i_ - lineStartAt_) + 1}; }
  // Expects i_ to stand on the '\n'. Code that steps over a line end must keep line_ and
  // lineStartAt_ in step with i_, or later error positions are wrong.
  void newline() {
    i_++;
    line_++;
    lineStartAt_ = i_;
  }
  // Leaves the line data alone, so j must lie on the current line.
  void skipTo(std::size_t j) { i_ = j; }
  // Stops in front of a '\n' outside brackets, because All() has to turn that one into a Newline
  // token. A comment is skipped up to its line end, not past it.
  void skipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        i_++;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') i_++;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        // A backslash right before the line end joins two lines. No Newline token arises and
        // lineStart stays false, so the indentation of the joined line is not measured.
        i_++;
        newline();
      } else if (c == '\n' && depth_ > 0) {
        newline();
      } else {
        break;
      }
    }
  }

  // Bytes from 0x80 up are taken as letters, so names in UTF-8 pass without being decoded. The
  // unsigned parameter matters: std::isalpha is undefined for the negative values a plain char can
  // hold.
  static bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
  static bool identPart(unsigned char c) { return identStart(c) || std::isdigit(c); }

  // Reads one token at i_, which must be inside the text and past any whitespace; p is the
  // position of that same byte.
  Token next(Pos p) {
    unsigned char c = s_[i_];
    if (identStart(c)) {
      std::size_t j = i_;
      while (j < s_.size() && identPart(s_[j])) j++;
      std::string_view w = s_.substr(i_, j - i_);
      // An r or R counts as a raw prefix when the quote follows at once. In r "x" the space makes
      // r an ordinary name.
      if (j < s_.size() && (s_[j] == '"' || s_[j] == '\'') && (w == "r" || w == "R")) {
        i_ = j;
        return stringLit(p, true);
      }
      i_ = j;
      if (auto it = keywords().find(w); it != keywords().end()) return {it->second, p};
      if (reserved(w)) throw SyntaxFail{p, fmt::format("keyword {} is reserved", w)};
      return {Tok::Ident, p, std::string(w)};
    }
    // A dot followed by a digit starts a number, so .5 is a float, while a dot before anything
    // else falls through to Tok::Dot.
    if (std::isdigit(c) || (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      return number(p);
    }
    if (c == '"' || c == '\'') return stringLit(p, false);
    auto two = [&](char d) { return i_ + 1 < s_.size() && s_[i_ + 1] == d; };
    auto three = [&](char d, char e) { return i_ + 2 < s_.size() && s_[i_ + 1] == d && s_[i_ + 2] == e; };
    auto tok = [&](Tok t, int n) {
      i_ += n;
      return Token{t, p};
    };
    switch (c) {
      case '(': depth_++; return tok(Tok::LParen, 1);
      case '[': depth_++; return tok(Tok::LBrack, 1);
      case '{': depth_++; return tok(Tok::LBrace, 1);
      // The count stops at 0 because a negative depth would switch off Newline tokens and
      // indentation for the rest of the text. Bracket kinds are not compared here; a pair such as
      // (] is refused by the parser's expect().
      case ')': if (depth_ > 0) depth_--; return tok(Tok::RParen, 1);
      case ']': if (depth_ > 0) depth_--; return tok(Tok::RBrack, 1);
      case '}': if (depth_ > 0) depth_--; return tok(Tok::RBrace, 1);
      case ',': return tok(Tok::Comma, 1);
      case ':': return tok(Tok::Colon, 1);
      case ';': return tok(Tok::Semi, 1);
      case '.': return tok(Tok::Dot, 1);
      case '~': return tok(Tok::Tilde, 1);
      case '=': return two('=') ? tok(Tok::Eq, 2) : tok(Tok::Assign, 1);
      case '!': if (two('=')) return tok(Tok::Ne, 2); break;
      case '+': return two('=') ? tok(Tok::PlusEq, 2) : tok(Tok::Plus, 1);
      case '-': return two('=') ? tok(Tok::MinusEq, 2) : tok(Tok::Minus, 1);
      case '%': return two('=') ? tok(Tok::PercentEq, 2) : tok(Tok::Percent, 1);
      case '&': return two('=') ? tok(Tok::AmpEq, 2) : tok(Tok::Amp, 1);
      case '|': return two('=') ? tok(Tok::PipeEq, 2) : tok(Tok::Pipe, 1);
      case '^': return two('=') ? tok(Tok::CaretEq, 2) : tok(Tok::Caret, 1);
      case '*': return two('*') ? tok(Tok::StarStar, 2) : two('=') ? tok(Tok::StarEq, 2) : tok(Tok::Star, 1);
      case '/':
        // Longer operators are tried first. If // were tested before //=, the input a //= b would
        // split into // and a stray =.
        if (three('/', '=')) return tok(Tok::SlashSlashEq, 3);
        if (two('/')) return tok(Tok::SlashSlash, 2);
        return two('=') ? tok(Tok::SlashEq, 2) : tok(Tok::Slash, 1);
      case '<':
        if (three('<', '=')) return tok(Tok::ShlEq, 3);
        if (two('<')) return tok(Tok::Shl, 2);
        return two('=') ? tok(Tok::Le, 2) : tok(Tok::Lt, 1);
      case '>':
        if (three('>', '=')) return tok(Tok::ShrEq, 3);
        if (two('>')) return tok(Tok::Shr, 2);
        return two('=') ? tok(Tok::Ge, 2) : tok(Tok::Gt, 1);
      default: break;
    }
    throw SyntaxFail{p, c < 0x20 || c >= 0x7f ? fmt::format("invalid character \\x{:02x}", c)
                                               : fmt::format("invalid character '{}'", static_cast<char>(c))};
  }

  // Handles prefixed integers, decimal integers and floats. Underscores are accepted among the
  // digits and dropped before conversion, so 1_000 is 1000.
  Token number(Pos p) {
    std::size_t j = i_;
    auto digitsOf = [&](auto pred) {
      while (j < s_.size() && (pred(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) j++;
    };
    // std::strchr also finds the terminating zero of its string, so a NUL byte after the 0 would
    // count as a match without the last test.
    if (s_[j] == '0' && j + 1 < s_.size() && std::strchr("xXoObB", s_[j + 1]) != nullptr && s_[j + 1] != 0) {
      char b = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[j + 1])));
      int base = b == 'x' ? 16 : b == 'o' ? 8 : 2;
      j += 2;
      std::size_t start = j;
      // Hex digits are collected for each base on purpose: in 0o19 the 9 stays part of the literal
      // and then stops the base-8 conversion, so the whole literal is refused instead of splitting
      // into two tokens.
      digitsOf([](unsigned char d) { return std::isxdigit(d); });
      std::string digits;
      for (std::size_t k = start; k < j; k++) {
        if (s_[k] != '_') digits += s_[k];
      }
      i_ = j;
      std::int64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
      if (digits.empty() || r.ptr != digits.data() + digits.size()) {
        throw SyntaxFail{p, r.ec == std::errc::result_out_of_range ? "integer literal too large"
                                                                    : "invalid integer literal"};
      }
      return {Tok::Int, p, {}, v};
    }
    digitsOf([](unsigned char d) { return std::isdigit(d); });
    bool isFloat = false;
    if (j < s_.size() && s_[j] == '.') {
      isFloat = true;
      j++;
      digitsOf([](unsigned char d) { return std::isdigit(d); });
    }
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) k++;
      // The exponent is taken only if a digit follows. For 1e or 1e+ the position stays on the e,
      // which the check after the scan then reports as an invalid number.
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
        isFloat = true;
        j = k;
        digitsOf([](unsigned char d) { return std::isdigit(d); });
      }
    }
    std::string text;
    for (std::size_t k = i_; k < j; k++) {
      if (s_[k] != '_') text += s_[k];
    }
    i_ = j;
    // Rejects a literal that runs straight into a name, such as 12ab, which would otherwise become
    // the two tokens 12 and ab.
    if (i_ < s_.size() && identPart(static_cast<unsigned char>(s_[i_]))) throw SyntaxFail{p, "invalid number literal"};
    if (isFloat) {
      std::string t = text;
      // The next steps put a digit on both sides of the dot: .5 becomes 0.5, 5. becomes 5.0 and
      // 1.e5 becomes 1.0e5.
      if (t[0] == '.') t = "0" + t;
      if (t.back() == '.') t += "0";
      auto pos = t.find('.');
      if (pos != std::string::npos && pos + 1 < t.size() && (t[pos + 1] == 'e' || t[pos + 1] == 'E')) {
        t.insert(pos + 1, "0");
      }
      double f = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), f);
      if (r.ptr != t.data() + t.size()) throw SyntaxFail{p, "invalid float literal"};
      if (std::isinf(f)) throw SyntaxFail{p, "float literal too large"};
      return {Tok::Float, p, {}, 0, f};
    }
    if (text.size() > 1 && text[0] == '0') {
      // A leading zero is allowed if all digits are zero, so 0 and 00 pass while 010 is refused
      // rather than read as either 8 or 10.
      if (text.find_first_not_of('0') != std::string::npos) throw SyntaxFail{p, "obsolete form of octal literal; use 0o..."};
    }
    auto v = numtext::ParseInt(text);
    if (!v) throw SyntaxFail{p, "integer literal too large"};
    return {Tok::Int, p, {}, *v};
  }

  // Expects i_ on the opening quote, past any r prefix, while p may be the position of that
  // prefix. Returns the decoded value, without quotes.
  Token stringLit(Pos p, bool raw) {
    char q = s_[i_];
    // An empty string "" also has two equal quotes in a row; the third one tells the triple form
    // apart, so "" is read as a single-quoted literal that closes at once.
    bool triple = i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q;
    i_ += triple ? 3 : 1;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) throw SyntaxFail{p, "unexpected end of file in string literal"};
      char c = s_[i_];
      if (c == q) {
        if (!triple) {
          i_++;
          break;
        }
        if (i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q) {
          i_ += 3;
          break;
        }
        // One or two quotes inside a triple-quoted string are plain content.
        out += c;
        i_++;
        continue;
      }
      if (c == '\n') {
        if (!triple) throw SyntaxFail{p, "unexpected newline in string literal"};
        out += c;
        newline();
        continue;
      }
      if (c != '\\') {
        out += c;
        i_++;
        continue;
      }
      if (i_ + 1 >= s_.size()) throw SyntaxFail{p, "unexpected end of file in string literal"};
      char e = s_[i_ + 1];
      if (raw) {
        out += '\\';
        if (e == '\n') {
          out += e;
          i_++;
          newline();
        } else {
          out += e;
          i_ += 2;
        }
        continue;
      }
      // Taken before i_ moves on, so that escape errors point at the backslash and not at the
      // start of the string.
      Pos ep = pos();
      i_ += 2;
      switch (e) {
        // i_ has already passed the line end, so the line data is set by hand; newline() would
        // skip one more character. The joined lines leave nothing in the value.
        case '\n': line_++; lineStartAt_ = i_; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          int v = e - '0';
          // Reads up to two more octal digits: \101 gives 1, then 8, then 65, the letter A. Three
          // digits can reach 511, hence the range check: \400 is 256 and is refused.
          for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; k++) v = v * 8 + (s_[i_++] - '0');
          if (v > 255) throw SyntaxFail{ep, "octal escape value > 255"};
          out += static_cast<char>(v);
          break;
        }
        case 'x': case 'u': case 'U': {
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          if (i_ + n > s_.size()) throw SyntaxFail{ep, "truncated escape sequence"};
          std::uint32_t v = 0;
          auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + n, v, 16);
          // from_chars stops at the first character that is not a hex digit, so comparing the end
          // pointer enforces exactly n digits: \x4g is refused.
          if (r.ptr != s_.data() + i_ + n) throw SyntaxFail{ep, "invalid escape sequence"};
          i_ += n;
          if (e == 'x') {
            out += static_cast<char>(v);
          } else {
            // The range from 0xD800 to 0xDFFF holds the UTF-16 surrogates, which are not
            // characters and have no valid UTF-8 form.
            if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) throw SyntaxFail{ep, "invalid Unicode code point"};
            utf8::Append(out, v);
          }
          break;
        }
        default: throw SyntaxFail{ep, fmt::format("invalid escape sequence \\{}", e)};
      }
    }
    return {Tok::String, p, std::move(out)};
  }

  // A view only, so the source must outlive the scanner.
  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
  std::size_t lineStartAt_ = 0;
  // Number of open brackets. While it is above 0, line ends and indentation carry no meaning.
  int depth_ = 0;
  std::vector<int> indents_;
};

// Walks the token list with one cursor, p_, and looks at most one token past the current one. Each
// grammar method starts at its first token and leaves the cursor just after its last.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  std::vector<StmtP> FileStmts() {
    std::vector<StmtP> out;
    while (peek() != Tok::Eof) {
      if (peek() == Tok::Newline) {
        next();
        continue;
      }
      // stmt() either consumes a token or throws, so the loop ends. An Indent at the top level
      // gets as far as operand(), which refuses it.
      stmt(out);
    }
    return out;
  }

  // Accepts a bare tuple such as 1, 2 as well. The scanner closes a line with a Newline token,
  // which has to be skipped before the test for Eof.
  ExprP OneExpr() {
    while (peek() == Tok::Newline) next();
    ExprP e = expression();
    while (peek() == Tok::Newline) next();
    if (peek() != Tok::Eof) unexpected("end of input");
    return e;
  }

 private:
  // Clamped to the last token, so looking past the end yields Eof.
  Tok peek(int k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)].t; }
  const Token& cur() const { return t_[p_]; }
  // Returns a copy, so callers may move the text out of it while the list stays intact. The cursor
  // never moves past Eof, which keeps cur() valid.
  Token next() {
    Token tk = t_[p_];
    if (p_ + 1 < t_.size()) p_++;
    return tk;
  }
  [[noreturn]] void unexpected(std::string_view want) const {
    const Token& tk = cur();
    std::string got = tk.t == Tok::Ident ? tk.text : tokText(tk.t);
    throw SyntaxFail{tk.pos, fmt::format("got {}, want {}", got, want)};
  }
  Pos expect(Tok t) {
    if (peek() != t) unexpected(tokText(t));
    return next().pos;
  }

  // Guard object held for the length of a recursive step; its destructor gives the level back on
  // each way out, including early returns.
  struct Nest {
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.nest_ > kMaxNesting) throw SyntaxFail{p_.cur().pos, "expression nested too deeply"};
    }
    ~Nest() { p_.nest_--; }
    Parser& p_;
  };

  // Names and literals do not go through done(), so their depth field holds no height and they
  // count as 1. A node of another kind must have passed done() before it becomes a child.
  static int height(const Expr& e) { return e.kind == EK::Ident || e.kind == EK::Literal ? 1 : e.depth; }
  // Records the tree height of e (kept in `depth`, which only identifiers use otherwise) and bounds it.
  ExprP done(ExprP e) {
    // Children are finished before their parent, so one look at the direct children is enough. In
    // 1+2+3 the inner sum gets 2 and the outer 3; a sum of 200 ones is still accepted, one of 201
    // is not.
    int h = 0;
    auto see = [&](const ExprP& x) {
      if (x) h = std::max(h, height(*x));
    };
    see(e->a);
    see(e->b);
    see(e->c);
    for (auto& x : e->items) see(x);
    for (auto& cl : e->clauses) {
      see(cl.target);
      see(cl.expr);
    }
    // A lambda's body and parameter defaults hang off fn instead of the usual child fields, yet
    // they add to the depth of the tree and must be counted.
    if (e->fn) {
      see(e->fn->lambdaBody);
      for (auto& prm : e->fn->params) see(prm.dflt);
    }
    e->depth = h + 1;
    if (e->depth > kMaxHeight) throw SyntaxFail{e->pos, "expression nested too deeply"};
    return e;
  }
  ExprP mk(EK k, Pos p) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->pos = p;
    return e;
  }

  // ---- statements ----

  void stmt(std::vector<StmtP>& out) {
    switch (peek()) {
      case Tok::Def: out.push_back(defStmt()); return;
      case Tok::If: out.push_back(ifStmt()); return;
      case Tok::For: out.push_back(forStmt()); return;
      case Tok::While: out.push_back(whileStmt()); return;
      default: simpleStmt(out); return;
    }
  }

  StmtP mkStmt(SK k, Pos p) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->pos = p;
    return s;
  }

  StmtP defStmt() {
    Pos p = next().pos;
    auto s = mkStmt(SK::Def, p);
    auto fn = std::make_shared<FuncDef>();
    if (peek() != Tok::Ident) unexpected("function name");
    Token name = next();
    fn->name = name.text;
    // The function's position is that of its name, while the statement keeps that of the def
    // keyword.
    fn->pos = name.pos;
    expect(Tok::LParen);
    params(*fn, Tok::RParen);
    expect(Tok::RParen);
    expect(Tok::Colon);
    fn->body = suite();
    s->def = std::move(fn);
    return s;
  }

  // Shared by def and lambda. It stops in front of close, ')' or ':', and leaves that token to the
  // caller. The kinds set here are 1 for *args, 2 for **kwargs and 3 for a bare *.
  void params(FuncDef& fn, Tok close) {
    bool seenDefault = false, seenStar = false, seenKw = false;
    while (peek() != close) {
      ParamDef prm;
      prm.pos = cur().pos;
      if (seenKw) throw SyntaxFail{prm.pos, "parameter after **kwargs"};
      if (peek() == Tok::StarStar) {
        next();
        if (peek() != Tok::Ident) unexpected("parameter name");
        prm.name = next().text;
        prm.kind = 2;
        seenKw = true;
      } else if (peek() == Tok::Star) {
        next();
        if (seenStar) throw SyntaxFail{prm.pos, "multiple * parameters"};
        seenStar = true;
        if (peek() == Tok::Ident) {
          prm.name = next().text;
          prm.kind = 1;
        } else {
          prm.kind = 3;
        }
      } else {
        if (peek() != Tok::Ident) unexpected("parameter name");
        prm.name = next().text;
        if (peek() == Tok::Assign) {
          next();
          // test() and not expression(), since a comma here separates parameters and must not
          // build a tuple.
          prm.dflt = test();
          seenDefault = true;
        } else if (seenDefault && !seenStar) {
          throw SyntaxFail{prm.pos, "required parameter may not follow optional"};
        }
      }
      fn.params.push_back(std::move(prm));
      if (peek() != Tok::Comma) break;
      next();
    }
    if (!fn.params.empty() && fn.params.back().kind == 3) {
      throw SyntaxFail{fn.params.back().pos, "bare * must be followed by keyword-only parameters"};
    }
  }

  StmtP ifStmt() {
    Pos p = next().pos;  // if or elif
    auto s = mkStmt(SK::If, p);
    s->rhs = test();
    expect(Tok::Colon);
    s->body = suite();
    if (peek() == Tok::Elif) {
      // An elif becomes a nested If as the sole statement of orelse, so later stages need no
      // separate elif form. The recursive call consumes the elif token just as it would an if.
      s->orelse.push_back(ifStmt());
    } else if (peek() == Tok::Else) {
      next();
      expect(Tok::Colon);
      s->orelse = suite();
    }
    return s;
  }

  StmtP forStmt() {
    Pos p = next().pos;
    auto s = mkStmt(SK::For, p);
    s->lhs = loopVars();
    expect(Tok::In);
    s->rhs = expression();
    expect(Tok::Colon);
    s->body = suite();
    return s;
  }

  StmtP whileStmt() {
    Pos p = next().pos;
    auto s = mkStmt(SK::While, p);
    s->rhs = test();
    expect(Tok::Colon);
    s->body = suite();
    return s;
  }

  // A body is either an indented block or simple statements on the same line. The second form goes
  // to simpleStmt, so a compound statement such as a for cannot follow the colon directly.
  std::vector<StmtP> suite() {
    std::vector<StmtP> body;
    if (peek() == Tok::Newline) {
      next();
      // A block holding nothing but comments produces no Indent and fails here; an empty body
      // needs pass.
      expect(Tok::Indent);
      while (peek() != Tok::Outdent && peek() != Tok::Eof) {
        if (peek() == Tok::Newline) {
          next();
          continue;
        }
        stmt(body);
      }
      expect(Tok::Outdent);
    } else {
      simpleStmt(body);
    }
    return body;
  }

  void simpleStmt(std::vector<StmtP>& out) {
    for (;;) {
      out.push_back(smallStmt());
      if (peek() != Tok::Semi) break;
      next();
      // Allows a semicolon at the end of the line, as in a; b;
      if (peek() == Tok::Newline || peek() == Tok::Eof) break;
    }
    if (peek() == Tok::Eof) return;
    expect(Tok::Newline);
  }

  StmtP smallStmt() {
    Pos p = cur().pos;
    switch (peek()) {
      case Tok::Return: {
        next();
        auto s = mkStmt(SK::Return, p);
        // A bare return leaves rhs null, which is how it differs from a return with a value.
        if (peek() != Tok::Newline && peek() != Tok::Semi && peek() != Tok::Eof) s->rhs = expression();
        return s;
      }
      case Tok::Break: next(); return mkStmt(SK::Break, p);
      case Tok::Continue: next(); return mkStmt(SK::Continue, p);
      case Tok::Pass: next(); return mkStmt(SK::Pass, p);
      case Tok::Load: return loadStmt();
      default: break;
    }
    // Whether this is a target or a plain expression shows only at the next token, so it is parsed
    // as an expression first and checked as a target afterwards.
    ExprP x = expression();
    Tok t = peek();
    if (t == Tok::Assign) {
      next();
      auto s = mkStmt(SK::Assign, p);
      checkTarget(*x);
      s->lhs = std::move(x);
      // Takes no further =, so a = b = 1 fails when simpleStmt expects the line end.
      s->rhs = expression();
      return s;
    }
    // Relies on the augmented operators standing together in Tok, from PlusEq to ShrEq; endsExpr()
    // depends on the same order.
    if (t >= Tok::PlusEq && t <= Tok::ShrEq) {
      next();
      auto s = mkStmt(SK::AugAssign, p);
      if (x->kind != EK::Ident && x->kind != EK::Index && x->kind != EK::Dot) {
        throw SyntaxFail{x->pos, "cannot use augmented assignment here"};
      }
      s->op = t;
      s->lhs = std::move(x);
      s->rhs = expression();
      return s;
    }
    auto s = mkStmt(SK::Expr, p);
    s->rhs = std::move(x);
    return s;
  }

  // Lists and tuples are checked element by element, so a, [b, c.d] = x passes. Slices, calls and
  // literals end in the default branch.
  void checkTarget(const Expr& x) {
    switch (x.kind) {
      case EK::Ident:
      case EK::Index:
      case EK::Dot: return;
      case EK::List:
      case EK::Tuple:
        for (auto& e : x.items) checkTarget(*e);
        return;
      default: throw SyntaxFail{x.pos, "cannot assign to this expression"};
    }
  }

  StmtP loadStmt() {
    Pos p = next().pos;
    auto s = mkStmt(SK::Load, p);
    expect(Tok::LParen);
    if (peek() != Tok::String) unexpected("module name string");
    s->module = next().text;
    while (peek() == Tok::Comma) {
      next();
      if (peek() == Tok::RParen) break;
      // The identifier holds the local name and from the name in the module: load("m", "a", b="c")
      // binds a to a and b to c.
      auto id = mk(EK::Ident, cur().pos);
      std::string from;
      if (peek() == Tok::Ident) {
        id->name = next().text;
        expect(Tok::Assign);
        if (peek() != Tok::String) unexpected("string");
        from = next().text;
      } else if (peek() == Tok::String) {
        from = next().text;
        id->name = from;
      } else {
        unexpected("name to load");
      }
      // The test applies to the module's name, not the local one, so _x="x" is allowed and x="_x"
      // is not.
      if (from.empty() || from[0] == '_') throw SyntaxFail{id->pos, fmt::format("load: names with leading underscores are not exported: {}", from)};
      s->loads.emplace_back(std::move(id), std::move(from));
    }
    expect(Tok::RParen);
    if (s->loads.empty()) throw SyntaxFail{p, "load statement must import at least 1 symbol"};
    return s;
  }

  // Targets are read with primary() because a full expression would take x in xs as a membership
  // test and swallow the in that the caller expects.
  ExprP loopVars() {
    Pos p = cur().pos;
    ExprP first = primary();
    if (peek() != Tok::Comma) {
      checkTarget(*first);
      return first;
    }
    auto tup = mk(EK::Tuple, p);
    tup->items.push_back(std::move(first));
    while (peek() == Tok::Comma) {
      next();
      if (peek() == Tok::In) break;
      tup->items.push_back(primary());
    }
    checkTarget(*tup);
    return done(std::move(tup));
  }

  // ---- expressions ----

  bool endsExpr() const {
    switch (peek()) {
      case Tok::Newline: case Tok::Eof: case Tok::RParen: case Tok::RBrack: case Tok::RBrace: case Tok::Assign:
      case Tok::Colon: case Tok::Semi: case Tok::In: return true;
      default: return peek() >= Tok::PlusEq && peek() <= Tok::ShrEq;
    }
  }

  // Test {, Test} [,]: a bare tuple when there is a comma.
  ExprP expression() {
    Pos p = cur().pos;
    ExprP x = test();
    if (peek() != Tok::Comma) return x;
    auto tup = mk(EK::Tuple, p);
    tup->items.push_back(std::move(x));
    while (peek() == Tok::Comma) {
      next();
      if (endsExpr()) break;
      tup->items.push_back(test());
    }
    return done(std::move(tup));
  }

  // One expression without a bare tuple, for places where a comma separates items. It is
  // re-entered for brackets, lambdas and else branches, so the guard here counts each of them.
  ExprP test() {
    Nest n(*this);
    if (peek() == Tok::Lambda) return lambda();
    Pos p = cur().pos;
    ExprP x = orExpr();
    if (peek() == Tok::If) {
      next();
      auto e = mk(EK::Cond, p);
      // The fields do not follow source order: for x if c else y, a is x, b is the condition c and
      // c is y. The else part calls test() again, so chained conditionals group to the right.
      e->b = orExpr();
      expect(Tok::Else);
      e->a = std::move(x);
      e->c = test();
      return done(std::move(e));
    }
    return x;
  }

  ExprP lambda() {
    Pos p = next().pos;
    auto e = mk(EK::Lambda, p);
    auto fn = std::make_shared<FuncDef>();
    fn->name = "lambda";
    fn->pos = p;
    params(*fn, Tok::Colon);
    expect(Tok::Colon);
    // The body ends at a comma: lambda x: x, 1 is a tuple of a lambda and 1.
    fn->lambdaBody = test();
    e->fn = std::move(fn);
    return done(std::move(e));
  }

  ExprP orExpr() {
    ExprP x = andExpr();
    // Looping groups to the left without deeper recursion, so long chains are bounded by the
    // height check in done() and not by Nest.
    while (peek() == Tok::Or) {
      Pos p = next().pos;
      auto e = mk(EK::Or, p);
      e->a = std::move(x);
      e->b = andExpr();
      x = done(std::move(e));
    }
    return x;
  }

  ExprP andExpr() {
    ExprP x = notExpr();
    while (peek() == Tok::And) {
      Pos p = next().pos;
      auto e = mk(EK::And, p);
      e->a = std::move(x);
      e->b = notExpr();
      x = done(std::move(e));
    }
    return x;
  }

  ExprP notExpr() {
    if (peek() == Tok::Not) {
      Nest n(*this);
      Pos p = next().pos;
      auto e = mk(EK::Unary, p);
      e->op = Tok::Not;
      // not binds looser than comparison: not a == b means not (a == b).
      e->a = notExpr();
      return done(std::move(e));
    }
    return comparison();
  }

  static bool isCompare(Tok t) { return (t >= Tok::Eq && t <= Tok::Ge) || t == Tok::In; }

  ExprP comparison() {
    ExprP x = binary(0);
    Tok t = peek();
    // not in arrives as two tokens. The second is checked before anything is consumed, and both
    // are then merged into the one operator NotIn.
    if (t == Tok::Not && peek(1) == Tok::In) t = Tok::NotIn;
    if (!isCompare(t) && t != Tok::NotIn) return x;
    Pos p = next().pos;
    if (t == Tok::NotIn) next();
    auto e = mk(EK::Binary, p);
    e->op = t;
    e->a = std::move(x);
    e->b = binary(0);
    Tok u = peek();
    // Comparisons do not chain: 1 < 2 < 3 is an error and needs parentheses.
    if (isCompare(u) || (u == Tok::Not && peek(1) == Tok::In)) {
      throw SyntaxFail{cur().pos, fmt::format("{} does not associate with {} (use parens)", tokText(t),
                                              tokText(u == Tok::Not ? Tok::NotIn : u))};
    }
    return done(std::move(e));
  }

  // Binary operators above comparison, loosest first: | ^ & << >> + - * / // %.
  static int level(Tok t) {
    switch (t) {
      case Tok::Pipe: return 0;
      case Tok::Caret: return 1;
      case Tok::Amp: return 2;
      case Tok::Shl: case Tok::Shr: return 3;
      case Tok::Plus: case Tok::Minus: return 4;
      case Tok::Star: case Tok::Slash: case Tok::SlashSlash: case Tok::Percent: return 5;
      default: return -1;
    }
  }

  // Precedence climbing over the levels given by level(). In 1 + 2 * 3 the right side of + is read
  // at level 5 and takes 2 * 3 whole. Reading it one level higher also makes 1 - 2 - 3 group as (1
  // - 2) - 3.
  ExprP binary(int lvl) {
    if (lvl > 5) return unary();
    ExprP x = binary(lvl + 1);
    while (level(peek()) == lvl) {
      Token op = next();
      auto e = mk(EK::Binary, op.pos);
      e->op = op.t;
      e->a = std::move(x);
      e->b = binary(lvl + 1);
      x = done(std::move(e));
    }
    return x;
  }

  ExprP unary() {
    Tok t = peek();
    if (t == Tok::Minus || t == Tok::Plus || t == Tok::Tilde) {
      Nest n(*this);
      Pos p = next().pos;
      auto e = mk(EK::Unary, p);
      e->op = t;
      // Suffixes bind tighter than the sign, so -x.y negates x.y. A run of signs recurses once per
      // sign, which the guard bounds.
      e->a = unary();
      return done(std::move(e));
    }
    return primary();
  }

  // Applies suffixes from left to right, each wrapping what came before: a.b(c)[d] is an Index of
  // a Call of a Dot.
  ExprP primary() {
    ExprP x = operand();
    for (;;) {
      Tok t = peek();
      if (t == Tok::Dot) {
        Pos p = next().pos;
        if (peek() != Tok::Ident) unexpected("attribute name");
        auto e = mk(EK::Dot, p);
        e->name = next().text;
        e->a = std::move(x);
        x = done(std::move(e));
      } else if (t == Tok::LParen) {
        Pos p = next().pos;
        auto e = mk(EK::Call, p);
        e->a = std::move(x);
        callArgs(*e);
        expect(Tok::RParen);
        x = done(std::move(e));
      } else if (t == Tok::LBrack) {
        x = indexSuffix(std::move(x));
      } else {
        return x;
      }
    }
  }

  ExprP indexSuffix(ExprP x) {
    Nest n(*this);
    Pos p = next().pos;
    ExprP lo, hi, step;
    if (peek() != Tok::Colon) {
      lo = expression();
      if (peek() == Tok::RBrack) {
        next();
        auto e = mk(EK::Index, p);
        e->a = std::move(x);
        e->b = std::move(lo);
        return done(std::move(e));
      }
    }
    expect(Tok::Colon);
    // Parts left out stay null: x[:] has no bounds at all, and x[::2] has only a step of 2.
    if (peek() != Tok::Colon && peek() != Tok::RBrack) hi = test();
    if (peek() == Tok::Colon) {
      next();
      if (peek() != Tok::RBrack) step = test();
    }
    expect(Tok::RBrack);
    auto e = mk(EK::Slice, p);
    // The sliced value goes into items because a, b and c hold the bounds and the step; an Index
    // node keeps its value in a.
    e->items.push_back(std::move(x));
    e->a = std::move(lo);
    e->b = std::move(hi);
    e->c = std::move(step);
    return done(std::move(e));
  }

  // Fills items, forms and argNames in parallel, with one entry in each per argument and an empty
  // name for unnamed ones. Leaves the closing bracket to the caller.
  void callArgs(Expr& call) {
    Nest n(*this);
    bool seenNamed = false, seenStar = false, seenKw = false;
    while (peek() != Tok::RParen) {
      Pos p = cur().pos;
      ArgForm form = ArgForm::Pos;
      std::string name;
      if (peek() == Tok::Star) {
        next();
        form = ArgForm::Star;
      } else if (peek() == Tok::StarStar) {
        next();
        form = ArgForm::StarStar;
      } else if (peek() == Tok::Ident && peek(1) == Tok::Assign) {
        name = next().text;
        next();
        form = ArgForm::Named;
      }
      if (seenKw) throw SyntaxFail{p, "argument may not follow **kwargs"};
      // Named arguments may still follow *args, so f(*a, b=1) is accepted while f(*a, b) and
      // f(b=1, a) are refused.
      if (form == ArgForm::Pos && (seenNamed || seenStar)) {
        throw SyntaxFail{p, seenStar ? "positional argument may not follow *args"
                                     : "positional argument may not follow named"};
      }
      if (form == ArgForm::Named) {
        for (std::size_t i = 0; i < call.argNames.size(); i++) {
          if (call.forms[i] == ArgForm::Named && call.argNames[i] == name) {
            throw SyntaxFail{p, fmt::format("keyword argument {} repeated", name)};
          }
        }
        seenNamed = true;
      }
      if (form == ArgForm::Star) {
        if (seenStar) throw SyntaxFail{p, "multiple *args not allowed"};
        seenStar = true;
      }
      if (form == ArgForm::StarStar) seenKw = true;
      call.items.push_back(test());
      call.forms.push_back(form);
      call.argNames.push_back(std::move(name));
      if (peek() != Tok::Comma) break;
      next();
    }
  }

  ExprP operand() {
    const Token& tk = cur();
    Pos p = tk.pos;
    switch (tk.t) {
      case Tok::Ident: {
        auto e = mk(EK::Ident, p);
        e->name = next().text;
        return e;
      }
      case Tok::Int: {
        auto e = mk(EK::Literal, p);
        e->lit = Value::Int(next().i);
        return e;
      }
      case Tok::Float: {
        auto e = mk(EK::Literal, p);
        e->lit = Value::Float(next().f);
        return e;
      }
      case Tok::String: {
        auto e = mk(EK::Literal, p);
        std::string s = next().text;
        // adjacent string literals are an error in the language; keep them apart
        e->lit = Value::String(std::move(s));
        return e;
      }
      case Tok::LParen: {
        Nest n(*this);
        next();
        if (peek() == Tok::RParen) {
          next();
          return done(mk(EK::Tuple, p));
        }
        ExprP x = expression();
        expect(Tok::RParen);
        // Parentheses get no node of their own and add no height. A tuple is moved to the opening
        // bracket, so its errors point there and not at its first element.
        if (x->kind == EK::Tuple) x->pos = p;
        return x;
      }
      case Tok::LBrack: {
        Nest n(*this);
        next();
        auto e = mk(EK::List, p);
        if (peek() != Tok::RBrack) {
          // A list and a comprehension start alike; the first element is read before the next
          // token shows which one it is.
          ExprP first = test();
          if (peek() == Tok::For) {
            auto c = mk(EK::Comp, p);
            c->a = std::move(first);
            clauses(*c);
            expect(Tok::RBrack);
            return done(std::move(c));
          }
          e->items.push_back(std::move(first));
          while (peek() == Tok::Comma) {
            next();
            if (peek() == Tok::RBrack) break;
            e->items.push_back(test());
          }
        }
        expect(Tok::RBrack);
        return done(std::move(e));
      }
      case Tok::LBrace: {
        Nest n(*this);
        next();
        auto e = mk(EK::Dict, p);
        if (peek() != Tok::RBrace) {
          ExprP k = test();
          expect(Tok::Colon);
          ExprP v = test();
          if (peek() == Tok::For) {
            auto c = mk(EK::Comp, p);
            c->dictComp = true;
            c->a = std::move(k);
            c->b = std::move(v);
            clauses(*c);
            expect(Tok::RBrace);
            return done(std::move(c));
          }
          // Keys and values alternate in items: {1: 2, 3: 4} is stored as 1, 2, 3, 4, so the count
          // is even.
          e->items.push_back(std::move(k));
          e->items.push_back(std::move(v));
          while (peek() == Tok::Comma) {
            next();
            if (peek() == Tok::RBrace) break;
            e->items.push_back(test());
            expect(Tok::Colon);
            e->items.push_back(test());
          }
        }
        expect(Tok::RBrace);
        return done(std::move(e));
      }
      default: unexpected("expression");
    }
  }

  void clauses(Expr& c) {
    while (peek() == Tok::For || peek() == Tok::If) {
      Clause cl;
      if (next().t == Tok::For) {
        cl.target = loopVars();
        expect(Tok::In);
        // orExpr() leaves a following if alone. With test(), the a if b in [x for x in a if b]
        // would be taken as a conditional and fail for want of an else.
        cl.expr = orExpr();
      } else {
        cl.isFor = false;
        cl.expr = orExpr();
      }
      c.clauses.push_back(std::move(cl));
    }
  }

  std::vector<Token> t_;
  std::size_t p_ = 0;
  int nest_ = 0;
};

// Gives the same error twice: as text in the form file:line:col: message, and as a structured
// detail. The text is built first because d is moved away afterwards.
Error syntaxError(std::string_view filename, const SyntaxFail& f) {
  SyntaxError d{{std::string(filename), f.pos.line, f.pos.col}, f.msg};
  std::string text = d.pos.String() + ": " + f.msg;
  return Error(std::move(text)).WithDetail(std::move(d));
}

}  // namespace

// The table is indexed by the enum value, so its entries must match the order of Tok exactly; a
// new token needs its text at the same place.
const char* tokText(Tok t) {
  static const char* const names[] = {
      "end of file", "newline", "indent", "outdent", "identifier", "int literal", "float literal", "string literal",
      "(", ")", "[", "]", "{", "}", ",", ":", ";", ".", "=",
      "+", "-", "*", "/", "//", "%", "**", "&", "|", "^", "~", "<<", ">>",
      "==", "!=", "<", "<=", ">", ">=",
      "+=", "-=", "*=", "/=", "//=", "%=", "&=", "|=", "^=", "<<=", ">>=",
      "and", "break", "continue", "def", "elif", "else", "for", "if", "in", "lambda", "load", "not", "not in", "or",
      "pass", "return", "while",
  };
  return names[static_cast<int>(t)];
}

std::string Position::String() const { return fmt::format("{}:{}:{}", file.empty() ? "<invalid>" : file, line, col); }

Result<std::unique_ptr<File>> parseFile(std::string_view filename, std::string_view src) {
  try {
    // The whole text is scanned before parsing starts, so a bad character on the last line is
    // reported ahead of a grammar error on the first. The view of src is used only during this
    // call.
    Scanner sc(src);
    Parser p(sc.All());
    auto f = std::make_unique<File>();
    f->name = std::string(filename);
    f->stmts = p.FileStmts();
    return f;
  } catch (const SyntaxFail& e) {
    return std::unexpected(syntaxError(filename, e));
  }
}

Result<ExprP> parseExpr(std::string_view filename, std::string_view src) {
  try {
    Scanner sc(src);
    Parser p(sc.All());
    return p.OneExpr();
  } catch (const SyntaxFail& e) {
    return std::unexpected(syntaxError(filename, e));
  }
}

}  // namespace qel::starlark
