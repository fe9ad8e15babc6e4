// The formula parser: precedence climbing over the lexer's tokens, with the nesting of expressions counted so that
// deep input fails with a message instead of exhausting the stack.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/numtext.h"
#include "base/quote.h"
#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

constexpr int maxDepth = 1024;
// The tallest tree a formula may make: walks of a tree this tall stay well inside a thread's ordinary stack.
constexpr int maxHeight = 8192;

bool isOp(const token& t, char op) { return t.op == op; }
bool isOp(const token& t, std::string_view op) { return t.kind == tokOp && t.text == op; }

// A number literal is the nearest double to what was written, however many digits it has, as a typed number is:
// cutting the digits past the fifteenth would make =0.29999999999999993 another number than the same text typed.
std::optional<double> readNumber(std::string_view text) {
  // Whole numbers of up to 15 digits are exact in a double: no need for the general reader.
  if (text.size() <= 15) {
    std::int64_t v = 0;
    bool whole = true;
    for (char c : text) {
      if (!isDigit(c)) {
        whole = false;
        break;
      }
      v = v * 10 + (c - '0');
    }
    if (whole) return static_cast<double>(v);
    // Digits, a point and digits, 15 in all: both the digits as a whole number and the power of ten are exact
    // doubles, and one division rounds correctly, so this is the number the general reader gives.
    std::size_t point = text.find('.');
    if (point != std::string_view::npos && point > 0 && point + 1 < text.size()) {
      static constexpr double scale[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      std::int64_t n = 0;
      bool plain = true;
      for (std::size_t k = 0; k < text.size() && plain; ++k) {
        if (k == point) continue;
        plain = isDigit(text[k]);
        n = n * 10 + (text[k] - '0');
      }
      if (plain) return static_cast<double>(n) / scale[text.size() - point - 1];
    }
  }
  return numtext::ParseDouble(text);
}

class parser {
 public:
  parser(std::string_view text, const token* toks, const Lookup& lookup, Nodes& stack,
         std::vector<std::string_view>& scope)
      : text_(text), t_(toks), lookup_(lookup), stack_(stack), scope_(scope) {
    stack_.clear();
    scope_.clear();
  }

  std::expected<Node, ParseError> run() {
    Node n = expr(0);
    if (n && t_[i_].kind != tokEnd) fail(t_[i_].pos, "Unexpected " + Cut(t_[i_].text));
    if (err_) return std::unexpected(std::move(*err_));
    return n;
  }

 private:
  const token& cur() const { return t_[i_]; }
  // Moves past the current token, never past tokEnd.
  const token& take() {
    const token& t = t_[i_];
    if (t.kind != tokEnd) ++i_;
    return t;
  }

  Node fail(std::int64_t pos, std::string msg) {
    if (!err_) err_ = ParseError{pos, std::move(msg), {}};
    return {};
  }

  // The identifier as typed: the lexer upper-cased the token's text, which keeps its length.
  std::string_view raw(const token& t) const {
    std::size_t at = static_cast<std::size_t>(t.pos);
    if (at < text_.size() && text_[at] == '@') ++at;
    return text_.substr(at, t.text.size());
  }

  bool inScope(std::string_view upper) const {
    for (std::string_view s : scope_) {
      if (s == upper) return true;
    }
    return false;
  }

  Node expr(int p) {
    if (depth_ >= maxDepth) {
      return fail(cur().pos, fmt::format("Formula is nested too deeply (more than {} levels)", maxDepth));
    }
    ++depth_;
    Node left = prefix();
    int height = h_;
    while (left) {
      const token& t = cur();
      if (t.kind != tokOp) break;
      if (isOp(t, '%') && p < 80) {
        take();
        if (++height > maxHeight) return tooTall(t.pos);
        left = Unary{"%", std::move(left)};
        continue;
      }
      int q = t.prec;
      if (q <= p) break;
      take();
      Node right = expr(q);
      if (!right) return {};
      height = 1 + std::max(height, h_);
      if (height > maxHeight) return tooTall(t.pos);
      left = Binary{std::string(t.text), std::move(left), std::move(right)};
    }
    --depth_;
    h_ = height;
    deepest_ = std::max(deepest_, height);
    return left;
  }

  // A chain of operators ("1+1+…+1") opens no level, but it builds a tree one level deeper per operator, and
  // everything that later walks a tree (evaluation, printing, rewriting, freeing it) recurses.
  Node tooTall(std::int64_t pos) {
    return fail(pos, fmt::format("Formula has too many operators in a row (more than {})", maxHeight));
  }

  // One operand; h_ is then the height of its tree: one above the tallest expression inside it.
  Node prefix() {
    int outer = deepest_;
    deepest_ = 0;
    Node n = operand();
    h_ = deepest_ + 1;
    deepest_ = outer;
    return n;
  }

  Node operand() {
    const token& t = take();
    switch (t.kind) {
      case tokEnd:
        return fail(t.pos, "Formula is incomplete");
      case tokNumber: {
        if (colonAfter(i_ - 1)) {
          if (auto r = lines(i_ - 1, {}, false)) return std::move(*r);
        }
        auto v = readNumber(t.text);
        if (!v) return fail(t.pos, "Invalid number " + Cut(t.text));
        return Num{*v};
      }
      case tokString:
        return Str{std::string(t.text)};
      case tokName:
        return ident(t, {}, false);
      case tokFunc:
        return call(t);
      case tokRefErr:
        return RefErr{};
      case tokSheet:
        return sheet(t);
      case tokTable: {
        auto r = tableRef(t.text, t.pos);
        if (!r) return fail(r.error().Pos, std::move(r.error().Msg));
        return std::move(*r);
      }
      default:
        break;
    }
    if (isOp(t, '(')) {
      // A group that opens a prefix operator's operand is the level the operator already counts: the printer puts
      // one there whenever the operand binds more loosely than the operator (+(#NOT#A1+1)), and the text it prints
      // must read back as deep as the tree it came from.
      const bool counted = std::exchange(groupCounted_, false);
      if (counted) --depth_;
      Node inner = expr(0);
      if (counted) ++depth_;
      if (!inner) return {};
      if (!isOp(cur(), ')')) return fail(cur().pos, "Missing )");
      take();
      return inner;
    }
    if (t.text == "-" || t.text == "+" || t.text == "#NOT#") {
      groupCounted_ = isOp(cur(), '(');
      Node x = expr(t.text == "#NOT#" ? 20 : 75);
      if (!x) return {};
      return Unary{std::string(t.text), std::move(x)};
    }
    if (isOp(t, '{')) return array(t);
    return fail(t.pos, "Unexpected " + Cut(t.text));
  }

  // Whole lines need a ":" after their first token: checked before reading them.
  bool colonAfter(std::size_t at) const { return t_[at].kind != tokEnd && isOp(t_[at + 1], ':'); }

  // Whole columns or rows starting at token `at` ("A:C", "$1:$5", "Sheet1!A:Sheet1!C"); moves past them.
  std::optional<Range> lines(std::size_t at, std::string_view sheet, bool hasSheet) {
    // Whole lines are all letters or all digits after an optional "$": the first and last byte tell most cells
    // (A1) apart before ParseLines reads them.
    auto line = [](const token& x) {
      if (x.kind != tokName && x.kind != tokNumber) return false;
      std::string_view v = x.text;
      if (!v.empty() && v[0] == '$') v.remove_prefix(1);
      return !v.empty() && isDigit(v.front()) == isDigit(v.back());
    };
    if (!line(t_[at]) || !isOp(t_[at + 1], ':')) return std::nullopt;
    std::size_t j = at + 2;
    if (t_[j].kind == tokSheet) {
      if (!hasSheet || SheetKey(t_[j].text) != SheetKey(sheet)) return std::nullopt;
      ++j;
    }
    if (!line(t_[j])) return std::nullopt;
    auto l = ParseLines(t_[at].text, t_[j].text);
    if (!l) return std::nullopt;
    i_ = j + 1;
    return Range{l->Rect, {l->FromAbs, l->ToAbs}, std::string(sheet)};
  }

  Node sheet(const token& s) {
    const token& t = cur();
    if (t.kind == tokName || t.kind == tokNumber) {
      if (colonAfter(i_)) {
        if (auto r = lines(i_, s.text, true)) return std::move(*r);
      }
    }
    if (t.kind == tokName) {
      take();
      return ident(t, s.text, true);
    }
    return fail(t.pos, "Expected a cell after " + QuoteSheet(s.text) + "!");
  }

  Node ident(const token& t, std::string_view sheet, bool hasSheet) {
    if (colonAfter(i_ - 1)) {
      if (auto r = lines(i_ - 1, sheet, hasSheet)) return std::move(*r);
    }
    if (auto a = readRef(t.text)) {
      const token& sep = cur();
      if (!isOp(sep, ':') && !isOp(sep, "..")) return Ref{a->Addr, a->Abs, std::string(sheet)};
      take();
      const token* b = &take();
      if (b->kind == tokSheet) {
        if (SheetKey(b->text) != SheetKey(sheet)) return fail(b->pos, "A range can't span sheets");
        b = &take();
      }
      auto z = b->kind == tokName ? readRef(b->text) : std::nullopt;
      if (!z) return fail(b->pos, "Expected a cell after " + std::string(sep.text));
      Range r = NewRange(a->Addr, z->Addr, a->Abs, z->Abs);
      r.Sheet = std::string(sheet);
      // Two cells that span a whole axis print as whole lines, which carry no flags for that axis: drop them
      // here so the printed text reads back as the same range.
      Abs drop = r.Rect.AllRows() ? AbsRow : (r.Rect.AllCols() ? AbsCol : 0);
      r.Abs[0] &= static_cast<Abs>(~drop);
      r.Abs[1] &= static_cast<Abs>(~drop);
      return r;
    }
    if (hasSheet) return fail(t.pos, "Expected a cell after " + QuoteSheet(sheet) + "!");
    if (t.text == "TRUE") return Bool{true};
    if (t.text == "FALSE") return Bool{false};
    if (inScope(t.text)) return Local{std::string(raw(t))};
    return Name{std::string(raw(t))};
  }

  Node call(const token& t) {
    bool paren = isOp(cur(), '(');
    if (paren && inScope(t.text)) {
      take();
      Nodes a;
      if (!args(a, t.text, BindNone)) return {};
      return Invoke{Local{std::string(raw(t))}, std::move(a)};
    }
    const Func* fn = lookup_ ? lookup_(t.text) : nullptr;
    if (fn == nullptr) return fail(t.pos, "Unknown function " + Cut(t.text));
    const Signature& sig = fn->Signature();
    Nodes a;
    if (paren) {
      take();
      std::size_t mark = scope_.size();
      bool ok = args(a, sig.Name, sig.Binds);
      scope_.resize(mark);
      if (!ok) return {};
    }
    if (!sig.accepts(static_cast<std::int64_t>(a.size()))) {
      return fail(t.pos, fmt::format("Wrong number of arguments to {}({})", sig.Name, sig.Args));
    }
    if (sig.Binds != BindNone) {
      for (std::size_t k = 0; k + 1 < a.size(); ++k) {
        if (sig.Binds == BindLet && k % 2 == 1) continue;
        if (!a[k].Is<Local>()) {
          return fail(t.pos, fmt::format("Argument {} of {} must be a name, like x or total", k + 1, sig.Name));
        }
      }
    }
    Node c = Call{fn, std::move(a)};
    if (sig.Binds == BindLambda && paren && isOp(cur(), '(')) {
      take();
      Nodes b;
      if (!args(b, sig.Name, BindNone)) return {};
      return Invoke{std::move(c), std::move(b)};
    }
    return c;
  }

  // The arguments after "(", through ")". Declared names are pushed on the scope for the arguments after them.
  bool args(Nodes& out, std::string_view fname, Binding b) {
    if (isOp(cur(), ')')) {
      take();
      return true;
    }
    std::size_t base = stack_.size();
    bool ok = true;
    for (std::size_t k = 0; ok; ++k) {
      const token& t = cur();
      bool declaring = b == BindLambda || (b == BindLet && k % 2 == 0);
      if (declaring && t.kind == tokName && (isOp(t_[i_ + 1], ',') || isOp(t_[i_ + 1], ';')) && !readRef(t.text) &&
          t.text != "TRUE" && t.text != "FALSE") {
        take();
        stack_.push_back(Local{std::string(raw(t))});
        scope_.push_back(t.text);
      } else if (isOp(t, ',') || isOp(t, ';') || isOp(t, ')')) {
        stack_.push_back(Empty{});
      } else {
        Node e = expr(0);
        if (!e) {
          ok = false;
          break;
        }
        stack_.push_back(std::move(e));
      }
      const token& sep = take();
      if (isOp(sep, ')')) break;
      if (!isOp(sep, ',') && !isOp(sep, ';')) {
        fail(sep.pos, "Expected , or ) in " + std::string(fname));
        ok = false;
      }
    }
    if (ok) out.assign(std::make_move_iterator(stack_.begin() + base), std::make_move_iterator(stack_.end()));
    stack_.resize(base);
    return ok;
  }

  Node array(const token& open) {
    if (isOp(cur(), '}')) return fail(open.pos, "An array needs at least one value");
    std::vector<Nodes> rows;
    std::size_t base = stack_.size();
    for (;;) {
      Node e = expr(0);
      if (!e) break;
      stack_.push_back(std::move(e));
      const token& sep = take();
      bool endRow = isOp(sep, ';') || isOp(sep, '}');
      if (!endRow && !isOp(sep, ',')) {
        fail(sep.pos, "Expected , ; or } in an array");
        break;
      }
      if (endRow) {
        rows.emplace_back(std::make_move_iterator(stack_.begin() + base), std::make_move_iterator(stack_.end()));
        stack_.resize(base);
      }
      if (isOp(sep, '}')) return Array{std::move(rows)};
    }
    stack_.resize(base);
    return {};
  }

  std::string_view text_;
  const token* t_;  // through tokEnd
  const Lookup& lookup_;
  std::size_t i_ = 0;
  int depth_ = 0;
  bool groupCounted_ = false;  // the next token opens a group that a prefix operator's level already counts
  int h_ = 0;        // the height of the tree the last expr() or prefix() returned
  int deepest_ = 0;  // the tallest tree an expr() returned inside the operand being read
  Nodes& stack_;                         // arguments and array elements being collected
  std::vector<std::string_view>& scope_;  // upper-cased names bound by the LET and LAMBDA calls being parsed
  std::optional<ParseError> err_;
};

// The buffers of one parse, kept per thread so that parsing allocates only what the tree holds. A parse started
// while another runs on the same thread (from inside a lookup) gets fresh ones.
struct scratch {
  lexed lx;
  Nodes stack;
  std::vector<std::string_view> scope;
  bool busy = false;
};

}  // namespace

std::expected<Node, ParseError> ParseTree(std::string_view text, const Lookup& lookup) {
  std::string_view body = text;
  std::int64_t shift = 0;
  if (body.starts_with('=')) {
    body.remove_prefix(1);
    shift = 1;
  }
  thread_local scratch kept;
  scratch fresh;
  scratch& sc = kept.busy ? fresh : kept;
  sc.busy = true;
  auto r = [&]() -> std::expected<Node, ParseError> {
    if (auto err = lex(body, sc.lx)) return std::unexpected(std::move(*err));
    return parser(body, sc.lx.buf.data(), lookup, sc.stack, sc.scope).run();
  }();
  sc.busy = false;
  // A huge formula does not leave its buffers behind.
  if (sc.lx.buf.capacity() > 4096) sc = scratch{};
  if (!r) {
    r.error().Pos += shift;
    r.error().src = std::string(text);
  }
  return r;
}

Result<Node> Parse(std::string_view text, const Lookup& lookup) {
  auto r = ParseTree(text, lookup);
  if (!r) return std::unexpected(ToError(r.error()));
  return std::move(*r);
}

}  // namespace qel::formula
