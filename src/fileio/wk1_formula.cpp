// WK1 formulas translated: the file's reverse-Polish tokens printed as our formula text.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "fileio/builder_internal.h"
#include "fileio/wk1_internal.h"

namespace qel::fileio {

namespace {

// The nesting past which the formula parser refuses a text: a formula nested deeper keeps its stored value.
constexpr int kMaxNesting = 1024;

// One expression's text, kept as a prefix written backwards and the rest, so that wrapping it in parentheses or an
// operator, or joining a shorter expression to either side, costs the bytes added rather than the whole text: a
// code of many thousand steps around one operand is translated in time linear in its length.
struct expr {
  // The text "(a+b)" may be held as "(" here and "a+b)" in back. A character added in front is
  // thus a cheap append.
  std::string front;  // the text before back, reversed
  std::string back;
  // How tightly the outermost operator binds. 100 marks text that stands as one unit, such as a
  // reference or a call, and lies above the power of each operator, so it isn't wrapped.
  int power = 100;
  int depth = 0;  // parentheses and calls around the innermost operand

  std::size_t size() const { return front.size() + back.size(); }
  std::string text() const {
    std::string t(front.rbegin(), front.rend());
    t += back;
    return t;
  }
  void prepend(std::string_view t) { front.append(t.rbegin(), t.rend()); }
  void append(std::string_view t) { back += t; }
  void prepend(const expr& e) {
    // To read right when reversed, the end of e goes in first: with e holding "(" and "b)", front
    // gains ")b" and then "(", which reads as "(b)" before the old text.
    front.append(e.back.rbegin(), e.back.rend());
    front += e.front;
  }
  void append(const expr& e) {
    back.append(e.front.rbegin(), e.front.rend());
    back += e.back;
  }
  void wrap() {
    prepend("(");
    append(")");
    depth++;
  }
};

using args = std::vector<std::string>;
using writeFn = std::function<std::string(const args&)>;

struct lotusFunc {
  std::string_view name;
  int args = 0;  // -1: the byte after the opcode gives the count
  writeFn write;  // empty: no translation
  std::string_view plainName;  // set when the translation is the plain call of this name
};

struct lotusOp {
  std::string_view text;
  int power;
};

// The number of a text that reads as one.
std::optional<double> numberOf(std::string_view t) {
  double x;
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  // The whole text has to be consumed: "12" is a number, "12+1" and "$A$1" are not.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || t.empty()) return std::nullopt;
  return x;
}

// Offsets that count from 0 in 1-2-3 count from 1 here.
std::string plusOne(const std::string& t) {
  // A literal is added up at once, so 0 becomes 1, while A1 becomes (A1)+1. The sum has no
  // parentheses of its own, so the result belongs in an argument place, not beside an operator.
  if (auto x = numberOf(t)) return numInput(*x + 1);
  return "(" + t + ")+1";
}

// A number or a single cell stays bare and anything else is wrapped. The dollar signs are dropped
// for the address test alone: $B$2 is tested as B2 and returned with its dollars.
std::string paren(const std::string& t) {
  if (numberOf(t)) return t;
  std::string bare;
  for (char c : t) {
    if (c != '$') bare += c;
  }
  if (formula::ParseAddr(bare)) return t;
  return "(" + t + ")";
}

std::string joined(const args& a) {
  std::string out;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (i > 0) out += ',';
    out += a[i];
  }
  return out;
}

writeFn call(std::string name) {
  return [name = std::move(name)](const args& a) { return name + "(" + joined(a) + ")"; };
}

// The second value is the binding power: #OR# and #AND# are loosest at 10, comparisons 30, & 35,
// sums 40, products 50 and ^ tightest at 70.
const std::unordered_map<std::uint8_t, lotusOp>& lotusOps() {
  static const std::unordered_map<std::uint8_t, lotusOp> ops = {
      {0x09, {"+", 40}},  {0x0A, {"-", 40}},  {0x0B, {"*", 50}},  {0x0C, {"/", 50}},     {0x0D, {"^", 70}},
      {0x0E, {"=", 30}},  {0x0F, {"<>", 30}}, {0x10, {"<=", 30}}, {0x11, {">=", 30}},    {0x12, {"<", 30}},
      {0x13, {">", 30}},  {0x14, {"#AND#", 10}}, {0x15, {"#OR#", 10}}, {0x18, {"&", 35}},
  };
  return ops;
}

const std::unordered_map<std::uint8_t, lotusFunc>& lotusFuncs() {
  static const std::unordered_map<std::uint8_t, lotusFunc> funcs = [] {
    std::unordered_map<std::uint8_t, lotusFunc> m;
    auto add = [&](std::uint8_t op, std::string_view name, int n, writeFn w) {
      bool fresh = m.emplace(op, lotusFunc{name, n, std::move(w)}).second;
      if (!fresh) std::abort();  // a duplicate opcode is a programming error
    };
    auto plain = [&](std::uint8_t op, std::string_view name, int n, std::string_view as) {
      // Sets both a writer and plainName. With arguments, function() uses plainName to build the
      // call around its longest argument; the writer serves calls without arguments, such as NA().
      add(op, name, n, call(std::string(as)));
      m.at(op).plainName = as;
    };
    plain(0x1F, "NA", 0, "NA");
    plain(0x21, "ABS", 1, "ABS");
    // TRUNC cuts toward zero, so -2.5 gives -2, where rounding down would give -3.
    plain(0x22, "INT", 1, "TRUNC");
    plain(0x23, "SQRT", 1, "SQRT");
    plain(0x24, "LOG", 1, "LOG10");
    plain(0x25, "LN", 1, "LN");
    plain(0x26, "PI", 0, "PI");
    plain(0x2E, "EXP", 1, "EXP");
    add(0x30, "CHOOSE", -1, [](const args& a) {
      args b = a;
      // The first argument exists, since function() refuses a variable-count call with no
      // arguments before it gets here.
      b[0] = plusOne(a[0]);
      return "CHOOSE(" + joined(b) + ")";
    });
    plain(0x31, "ISNA", 1, "ISNA");
    plain(0x32, "ISERR", 1, "ISERROR");
    plain(0x33, "FALSE", 0, "FALSE");
    plain(0x34, "TRUE", 0, "TRUE");
    plain(0x35, "RAND", 0, "RAND");
    // The year counts from 1900: 95 is written as 1900+95.
    add(0x36, "DATE", 3, [](const args& a) { return "DATE(1900+" + paren(a[0]) + "," + a[1] + "," + a[2] + ")"; });
    plain(0x37, "TODAY", 0, "TODAY");
    for (auto [op, name] : {std::pair<std::uint8_t, std::string_view>{0x38, "PMT"}, {0x39, "PV"}, {0x3A, "FV"}}) {
      std::string n(name);
      // The amount comes first in the file but last, and negated, here: PMT of 1000, 0.01 and 12
      // becomes PMT(0.01,12,-1000).
      add(op, name, 3, [n](const args& a) { return n + "(" + a[1] + "," + a[2] + ",-" + paren(a[0]) + ")"; });
    }
    plain(0x3B, "IF", 3, "IF");
    plain(0x3C, "DAY", 1, "DAY");
    plain(0x3D, "MONTH", 1, "MONTH");
    // The year goes back to counting from 1900, so 1995 gives 95. The outer parentheses are needed
    // because function() labels its result with power 100, and an operator around it adds none.
    add(0x3E, "YEAR", 1, [](const args& a) { return "(YEAR(" + a[0] + ")-1900)"; });
    plain(0x3F, "ROUND", 2, "ROUND");
    plain(0x40, "TIME", 3, "TIME");
    plain(0x41, "HOUR", 1, "HOUR");
    plain(0x42, "MINUTE", 1, "MINUTE");
    plain(0x43, "SECOND", 1, "SECOND");
    plain(0x44, "ISNUMBER", 1, "ISNUMBER");
    plain(0x45, "ISSTRING", 1, "ISTEXT");
    plain(0x46, "LENGTH", 1, "LEN");
    plain(0x47, "VALUE", 1, "VALUE");
    add(0x49, "MID", 3, [](const args& a) { return "MID(" + a[0] + "," + plusOne(a[1]) + "," + a[2] + ")"; });
    // Both the start and the result count from 0 in the file, so one is added going in and taken
    // off coming out.
    add(0x4C, "FIND", 3,
        [](const args& a) { return "(FIND(" + a[0] + "," + a[1] + "," + plusOne(a[2]) + ")-1)"; });
    plain(0x4D, "DATEVALUE", 1, "DATEVALUE");
    plain(0x4E, "TIMEVALUE", 1, "TIMEVALUE");
    plain(0x50, "SUM", -1, "SUM");
    plain(0x51, "AVG", -1, "AVERAGE");
    plain(0x52, "COUNT", -1, "COUNTA");
    plain(0x53, "MIN", -1, "MIN");
    plain(0x54, "MAX", -1, "MAX");
    add(0x55, "VLOOKUP", 3, [](const args& a) { return "VLOOKUP(" + a[0] + "," + a[1] + "," + plusOne(a[2]) + ")"; });
    plain(0x56, "NPV", 2, "NPV");
    plain(0x57, "VAR", -1, "VARP");
    plain(0x58, "STD", -1, "STDEVP");
    // The file has the guess before the range, and the two change places.
    add(0x59, "IRR", 2, [](const args& a) { return "IRR(" + a[1] + "," + a[0] + ")"; });
    add(0x5A, "HLOOKUP", 3, [](const args& a) { return "HLOOKUP(" + a[0] + "," + a[1] + "," + plusOne(a[2]) + ")"; });
    // The file gives column before row, both from 0: a range with column 0 and row 2 becomes
    // INDEX(range,3,1). Another number of arguments returns empty text, which function() treats as
    // having no translation.
    add(0x62, "INDEX", -1, [](const args& a) -> std::string {
      if (a.size() != 3) return "";
      return "INDEX(" + a[0] + "," + plusOne(a[2]) + "," + plusOne(a[1]) + ")";
    });
    plain(0x63, "COLS", 1, "COLUMNS");
    plain(0x64, "ROWS", 1, "ROWS");
    plain(0x65, "REPEAT", 2, "REPT");
    plain(0x66, "UPPER", 1, "UPPER");
    plain(0x67, "LOWER", 1, "LOWER");
    plain(0x68, "LEFT", 2, "LEFT");
    plain(0x69, "RIGHT", 2, "RIGHT");
    add(0x6A, "REPLACE", 4,
        [](const args& a) { return "REPLACE(" + a[0] + "," + plusOne(a[1]) + "," + a[2] + "," + a[3] + ")"; });
    plain(0x6B, "PROPER", 1, "PROPER");
    plain(0x6D, "TRIM", 1, "TRIM");
    plain(0x71, "EXACT", 2, "EXACT");
    // Functions this language lacks or computes differently: the formula shows its stored value instead.
    struct untranslated {
      std::uint8_t op;
      std::string_view name;
      int n;
    };
    for (auto u : std::initializer_list<untranslated>{
             {0x20, "ERR", 0},     {0x27, "SIN", 1},      {0x28, "COS", 1},   {0x29, "TAN", 1},   {0x2A, "ATAN2", 2},
             {0x2B, "ATAN", 1},    {0x2C, "ASIN", 1},     {0x2D, "ACOS", 1},  {0x2F, "MOD", 2},   {0x48, "STRING", 2},
             {0x4A, "CHAR", 1},    {0x4B, "CODE", 1},     {0x4F, "CELLPOINTER", 1}, {0x5B, "DSUM", -1},
             {0x5C, "DAVG", -1},   {0x5D, "DCNT", -1},    {0x5E, "DMIN", -1}, {0x5F, "DMAX", -1}, {0x60, "DVAR", -1},
             {0x61, "DSTD", -1},   {0x6C, "CELL", 2},     {0x6E, "CLEAN", 1}, {0x6F, "S", 1},     {0x70, "N", 1},
             {0x72, "APP", 1},     {0x73, "@", 1},        {0x74, "RATE", 3},  {0x75, "TERM", 3},  {0x76, "CTERM", 3},
             {0x77, "SLN", 3},     {0x78, "SYD", 4},      {0x79, "DDB", 4},
         }) {
      // An entry without a writer is still needed: its argument count tells function() how many
      // operands to take off the stack, so that the rest of the formula decodes correctly.
      add(u.op, u.name, u.n, nullptr);
    }
    return m;
  }();
  return funcs;
}

// A stack machine: operands push their text, operators and functions replace their operands by the
// combined text. Two kinds of failure differ. A step that returns false discards the text, while
// ok_ turning false lets decoding go on and yields text that is fit to show but not to use as a
// formula.
class lotusDecoder {
 public:
  lotusDecoder(std::span<const std::uint8_t> code, formula::Addr at, int version)
      : code_(code), at_(at), version_(version) {}

  std::pair<std::string, bool> run() {
    while (i_ < code_.size()) {
      if (!step()) return {"", false};
    }
    // Anything but one remaining expression means malformed code; empty code ends here too.
    if (stack_.size() != 1) return {"", false};
    return {stack_[0].text(), ok_};
  }

 private:
  // Whether n bytes follow the opcode at i_.
  bool has(std::size_t n) const { return i_ + 1 + n <= code_.size(); }
  std::uint16_t u16(std::size_t at) const { return std::uint16_t(code_[at] | code_[at + 1] << 8); }

  void push(std::string t, int power) { stack_.push_back({{}, std::move(t), power}); }
  // Pushes e, or fails when it is nested deeper than the parser takes: the whole formula then keeps its value.
  bool push(expr e) {
    if (e.depth > kMaxNesting) return false;
    stack_.push_back(std::move(e));
    return true;
  }
  bool pop(expr& e) {
    if (stack_.empty()) return false;
    e = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }

  bool step() {
    std::uint8_t op = code_[i_];
    switch (op) {
      case 0x00: {
        if (!has(8)) return false;
        double x;
        std::memcpy(&x, &code_[i_ + 1], 8);
        // Infinity and NaN can't be written as a number, so the formula is given up.
        if (std::isnan(x) || std::isinf(x)) return false;
        // The text of a negative number begins with a minus, so it gets the power of the unary
        // minus.
        push(numInput(x), x < 0 ? 75 : 100);
        i_ += 9;
        return true;
      }
      case 0x01: {
        if (!has(4)) return false;
        push(ref(i_ + 1), 100);
        i_ += 5;
        return true;
      }
      case 0x02: {
        if (!has(8)) return false;
        std::string first = ref(i_ + 1);
        push(first + ":" + ref(i_ + 5), 100);
        i_ += 9;
        return true;
      }
      case 0x03:
        // Jumping to the end makes run() stop, and bytes after this token are ignored.
        i_ = code_.size();
        return true;
      // Parentheses typed in the source are a token of their own and are kept. Power 100 then
      // spares the group a second pair.
      case 0x04: {
        expr e;
        if (!pop(e)) return false;
        e.wrap();
        e.power = 100;
        i_++;
        return push(std::move(e));
      }
      case 0x05: {
        if (!has(2)) return false;
        auto v = std::int16_t(u16(i_ + 1));
        push(std::to_string(v), v < 0 ? 75 : 100);
        i_ += 3;
        return true;
      }
      case 0x06: {
        std::size_t end = i_ + 1;
        while (end < code_.size() && code_[end] != 0) end++;
        // Without its closing zero byte the string is incomplete and the formula is refused.
        if (end >= code_.size()) return false;
        std::string s = latin1({reinterpret_cast<const char*>(code_.data()) + i_ + 1, end - i_ - 1});
        std::string lit = "\"";
        for (char c : s) {
          // A quote inside the string is doubled. Going byte by byte is fine in UTF-8, where no
          // byte of a longer character equals a quote.
          if (c == '"') lit += '"';
          lit += c;
        }
        push(lit + "\"", 100);
        i_ = end + 1;
        return true;
      }
      case 0x08:
        return unary(75, "-");
      case 0x16:
        // At 20, #NOT# lies between comparisons and #AND#: a comparison under it needs no
        // parentheses, an #AND# does.
        return unary(20, "#NOT#");
      case 0x17:
        return unary(75, "+");
      default:
        break;
    }
    if (auto it = lotusOps().find(op); it != lotusOps().end()) return binary(it->second);
    if (auto it = lotusFuncs().find(op); it != lotusFuncs().end()) return function(it->second);
    return false;
  }

  std::string ref(std::size_t at) {
    auto [t, good] = lotusRef(u16(at), u16(at + 2), at_, version_);
    // Once false it stays false. Decoding goes on so that the text, with #REF! in it, can still be
    // shown.
    ok_ = ok_ && good;
    return t;
  }

  bool unary(int power, std::string_view op) {
    expr e;
    if (!pop(e)) return false;
    // An operand of equal power stays bare, while a sum is wrapped: the minus over A1+1 gives
    // -(A1+1).
    if (e.power < power) e.wrap();
    e.prepend(op);
    e.power = power;
    i_++;
    return push(std::move(e));
  }

  bool binary(const lotusOp& op) {
    expr right, left;
    if (stack_.size() < 2) return false;
    // The right operand was pushed last, so it comes off first. The size check above lets both
    // pops succeed.
    pop(right);
    pop(left);
    if (left.power < op.power) left.wrap();
    // Equal power is wrapped on the right but not on the left, as operators group from the left:
    // a-b-c stays as it is, while a-(b-c) keeps its parentheses.
    if (right.power <= op.power) right.wrap();
    // The shorter side is copied onto the longer.
    expr out;
    if (left.size() >= right.size()) {
      left.append(op.text);
      left.append(right);
      out = std::move(left);
    } else {
      right.prepend(op.text);
      right.prepend(left);
      out = std::move(right);
    }
    out.power = op.power;
    // Both depths include any wrapping done above. One side has been moved from, but moving leaves
    // its plain integers as they were.
    out.depth = std::max(left.depth, right.depth);
    i_++;
    return push(std::move(out));
  }

  bool function(const lotusFunc& f) {
    // For a count of -1 this is a huge number, replaced at once by the byte after the opcode.
    std::size_t n = std::size_t(f.args);
    std::size_t len = 1;
    if (f.args < 0) {
      if (!has(1)) return false;
      n = code_[i_ + 1];
      len = 2;
    }
    if (stack_.size() < n) return false;
    // The arguments are the top n entries, in order, the first of them at base.
    const std::size_t base = stack_.size() - n;
    // The call itself is one level, and its deepest argument decides the rest.
    int depth = 1;
    for (std::size_t k = base; k < stack_.size(); k++) depth = std::max(depth, stack_[k].depth + 1);
    i_ += len;
    if (!f.plainName.empty() && n >= 1) {
      // name(a1,a2,...) written around its longest argument.
      std::size_t longest = base;
      for (std::size_t k = base; k < stack_.size(); k++)
        if (stack_[k].size() > stack_[longest].size()) longest = k;
      expr out = std::move(stack_[longest]);
      // Goes from the argument just before the longest down to the first, since each is put in
      // front of those already written.
      for (std::size_t k = longest; k-- > base;) {
        out.prepend(",");
        out.prepend(stack_[k]);
      }
      out.prepend("(");
      out.prepend(f.plainName);
      for (std::size_t k = longest + 1; k < stack_.size(); k++) {
        out.append(",");
        out.append(stack_[k]);
      }
      out.append(")");
      out.power = 100;
      // out still carries the depth of its longest argument, which need not be the deepest one.
      out.depth = depth;
      stack_.resize(base);
      return push(std::move(out));
    }
    args a;
    // These writers rearrange their arguments, so each argument is first turned into complete
    // text.
    for (std::size_t k = base; k < stack_.size(); k++) a.push_back(stack_[k].text());
    stack_.resize(base);
    std::string text;
    // A variable-count call with no arguments skips its writer and is treated as untranslated.
    if (f.write && (f.args >= 0 || n >= 1)) text = f.write(a);
    if (text.empty()) {
      ok_ = false;
      // The text keeps the file's own function name, such as @SIN(A1), and marks the result as not
      // usable as a formula.
      text = "@" + std::string(f.name);
      if (n >= 1) text += "(" + joined(a) + ")";
    }
    return push(expr{{}, std::move(text), 100, n >= 1 ? depth : 0});
  }

  std::span<const std::uint8_t> code_;
  std::size_t i_ = 0;
  formula::Addr at_;
  int version_;
  std::vector<expr> stack_;
  bool ok_ = true;
};

}  // namespace

std::pair<std::string, bool> lotusRef(std::uint16_t colWord, std::uint16_t rowWord, formula::Addr at, int version) {
  std::int64_t col, row;
  // A set top bit means relative to the cell that holds the formula; a clear one means absolute
  // and is printed with a dollar.
  bool absCol = !(colWord & 0x8000), absRow = !(rowWord & 0x8000);
  if (absCol) {
    col = colWord & 0xFF;
  } else {
    // The low byte is a signed offset: 0xFF in a formula in column C gives column B.
    col = at.Col + std::int8_t(colWord & 0xFF);
  }
  int w = version == 0 ? 11 : 13;
  std::int64_t field = rowWord & ((1 << w) - 1);
  if (absRow) {
    row = field;
  } else {
    // Extends the sign by hand, as the field is 11 or 13 bits wide: with 11 bits, 2047 has its top
    // bit set and becomes -1.
    if (field & (1 << (w - 1))) field -= 1 << w;
    row = at.Row + field;
  }
  // A relative offset may lead off the sheet on either side. The caller gets a text to show and a
  // false flag.
  if (col < 0 || col >= formula::MaxCols || row < 0 || row >= formula::MaxRows) return {"#REF!", false};
  std::string out;
  if (absCol) out += '$';
  out += formula::ColName(col);
  if (absRow) out += '$';
  // Rows are held from 0 and printed from 1: absolute column 0 and row 0 give $A$1.
  out += std::to_string(row + 1);
  return {out, true};
}

// False with empty text means the code couldn't be decoded; false with text means it was decoded
// but can't stand as a formula here.
std::pair<std::string, bool> lotusFormula(std::span<const std::uint8_t> code, formula::Addr at, int version) {
  return lotusDecoder(code, at, version).run();
}

}  // namespace qel::fileio
