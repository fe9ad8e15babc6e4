// The regular-expression family (REGEXMATCH, REGEXEXTRACT, REGEXREPLACE) and SPLIT.
//
// Patterns are RE2's: linear-time, leftmost-first, no back-references or look-around. Replacement templates are
// expanded here ($n, $name, ${name}, $$) rather than by RE2's own rewriter, whose "\1" syntax formulas don't use.

#include <algorithm>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "functions/args.h"
#include "functions/eval_internal.h"
#include "functions/regex_internal.h"
#include "functions/registry.h"
#include "functions/text_internal.h"
#include "value/entry.h"

namespace qel::functions {

// --- The pattern cache -----------------------------------------------------------------------------------------

namespace {

// Pattern functions share one path: regexArgs evaluates the subject and pattern, and compiled
// hands out the pattern from a process-wide cache guarded by a mutex, after re2Syntax has
// rewritten it for RE2. Matching then runs outside the lock on a shared pointer. Replacement
// parses its template once per call and replays the pieces at each match. SPLIT uses no patterns:
// it cuts text into views, turns each into a number or text, and lays them out across a row, or
// one row per entry when it is given a whole array.
struct PatternCache {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const re2::RE2>> patterns;
  std::int64_t compiles = 0;
};

PatternCache& cache() {
  static PatternCache c;
  return c;
}

}  // namespace

// Rewrites only the named-group opener, "(?<name>" to "(?P<name>", and copies everything else byte
// for byte. The scan has to know about escapes, quoted runs and brackets because the same
// characters are plain text there: "[(?<a]" must come out unchanged.
std::string re2Syntax(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 4);
  bool inClass = false;
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'Q' && !inClass) {  // quoted run up to \E, copied as it stands
        std::size_t end = p.find("\\E", i + 2);
        end = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, end - i));
        i = end;
        continue;
      }
      // An escape is copied as a pair, so that "\[" opens no class, "\]" closes none and "\(?<" is
      // not taken for a group.
      out.append(p.substr(i, 2));
      i += 2;
      continue;
    }
    if (inClass) {
      if (p.substr(i, 2) == "[:") {  // a POSIX class such as [:alpha:] inside the brackets
        std::size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(p.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      if (c == ']') inClass = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      // A "]" right after "[" or "[^" is a literal member, not the end.
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      out.append(p.substr(i, j - i));
      i = j;
      inClass = true;
      continue;
    }
    // "(?<=" and "(?<!" are left alone: they are look-behind, not names, and go to RE2 as written,
    // which rejects them. Only the three bytes "(?<" are consumed, and the name and its ">" follow
    // through the ordinary copy.
    if (p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out += "(?P<";
      i += 3;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Gives null for a pattern RE2 does not accept. The lock is held through the compile, so two
// threads asking for the same new pattern compile it once, while others wait.
std::shared_ptr<const re2::RE2> compiled(std::string_view pattern) {
  PatternCache& c = cache();
  std::lock_guard lock(c.mu);
  std::string key(pattern);
  if (auto it = c.patterns.find(key); it != c.patterns.end()) return it->second;
  // A full cache is emptied whole rather than entry by entry. Callers still matching keep their
  // pattern alive through their own shared pointer.
  if (c.patterns.size() >= MaxPatterns) c.patterns.clear();
  ++c.compiles;
  auto re = std::make_shared<const re2::RE2>(re2Syntax(pattern), re2::RE2::Quiet);
  // A failure is stored as null too, so a bad pattern used by many cells is compiled, and counted,
  // once for as long as it stays in the cache.
  std::shared_ptr<const re2::RE2> entry = re->ok() ? std::move(re) : nullptr;
  c.patterns.emplace(std::move(key), entry);
  return entry;
}

std::int64_t patternCompiles() {
  PatternCache& c = cache();
  std::lock_guard lock(c.mu);
  return c.compiles;
}

std::size_t patternsHeld() {
  PatternCache& c = cache();
  std::lock_guard lock(c.mu);
  return c.patterns.size();
}

namespace {

using re2::StringPiece;

// --- Arguments -------------------------------------------------------------------------------------------------

// A text that must be text: numbers are not turned into text here.
std::expected<std::string, Value> regexText(Arg a, Reader& r) {
  Value v = r.eval1(a);
  switch (v.Kind) {
    case value::KindEmpty:
      return std::string();
    case value::KindText:
      return std::move(v.Str);
    case value::KindError:
      return std::unexpected(std::move(v));
    default:
      return std::unexpected(value::ErrValue);
  }
}

// The subject is owned here because the groups RE2 fills in are views into it: they hold only
// while this struct lives.
struct RegexArgs {
  std::string subject;
  std::shared_ptr<const re2::RE2> re;
};

// Errors surface in argument order, the subject's before the pattern's. The pattern goes through
// textArg, not the stricter regexText that the subject must pass.
std::expected<RegexArgs, Value> regexArgs(const CallArgs& args, Reader& r) {
  auto subject = regexText(args[0], r);
  if (!subject) return std::unexpected(subject.error());
  auto pattern = textArg(args[1], r);
  if (!pattern) return std::unexpected(pattern.error());
  auto re = compiled(*pattern);
  if (!re) return std::unexpected(value::ErrValue);
  return RegexArgs{std::move(*subject), std::move(re)};
}

// RE2 gives a group that took no part in the match a null data pointer, as for the second group of
// "(a)|(b)" on "a". It becomes an empty text here.
std::string groupText(const StringPiece& g) { return g.data() ? std::string(g.data(), g.size()) : std::string(); }

// --- The three regular-expression functions --------------------------------------------------------------------

Value regexMatch(const CallArgs& args, Reader& r) {
  auto a = regexArgs(args, r);
  if (!a) return a.error();
  // Asking for no groups spares RE2 the work of locating the match, since only whether there is
  // one matters.
  return boolean(a->re->Match(a->subject, 0, a->subject.size(), re2::RE2::UNANCHORED, nullptr, 0));
}

Value regexExtract(const CallArgs& args, Reader& r) {
  auto a = regexArgs(args, r);
  if (!a) return a.error();
  int n = a->re->NumberOfCapturingGroups();
  // Slot 0 is the whole match and slots 1 to n the groups, hence n + 1.
  std::vector<StringPiece> g(static_cast<std::size_t>(n) + 1);
  if (!a->re->Match(a->subject, 0, a->subject.size(), re2::RE2::UNANCHORED, g.data(), n + 1)) return value::ErrNA;
  // Without groups the whole match is the result, with one group that group alone, and with more a
  // row of them: "(\d+)-(\d+)" on "10-20" gives the texts "10" and "20" side by side.
  if (n == 0) return str(groupText(g[0]));
  if (n == 1) return str(groupText(g[1]));
  auto row = NewArray(1, n);
  if (!row) return value::ErrValue;
  for (int i = 0; i < n; ++i) row->Set(0, i, str(groupText(g[static_cast<std::size_t>(i) + 1])));
  return r.result(std::move(row));
}

// One piece of an expanded replacement: literal text, or a group (none: a group that does not exist).
struct TemplatePiece {
  std::string lit;
  // -1 marks a reference to a group the pattern lacks. Such a piece is kept but adds nothing to
  // the output.
  int group = -1;
  bool isGroup = false;
};

bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The group a name stands for: digits only are a number (0 the whole match), anything else a named group; -1
// when there is no such group.
int groupOf(std::string_view name, const re2::RE2& re) {
  // An empty name would pass this test and read as group 0; parseTemplate never sends one.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::size_t k = name.find_first_not_of('0');
    std::string_view digits = k == std::string_view::npos ? std::string_view("0") : name.substr(k);
    // Nine digits always fit an int, so the sum below cannot overflow. Leading zeros are stripped
    // first and don't count: "007" is group 7.
    if (digits.size() > 9) return -1;
    int g = 0;
    for (char c : digits) g = g * 10 + (c - '0');
    return g <= re.NumberOfCapturingGroups() ? g : -1;
  }
  const auto& names = re.NamedCapturingGroups();
  auto it = names.find(std::string(name));
  return it == names.end() ? -1 : it->second;
}

// A name after a bare "$" runs as far as letters, digits and underscores go, so "$1a" asks for a
// group named "1a", and "${1}a" is the way to put an "a" after group 1. A "$" that starts no valid
// reference stays in the text.
std::vector<TemplatePiece> parseTemplate(std::string_view t, const re2::RE2& re) {
  std::vector<TemplatePiece> out;
  auto literal = [&](std::string_view s) {
    // Adjacent literals merge into one piece, so "a$$b" becomes the single text "a$b".
    if (out.empty() || out.back().isGroup) out.push_back({});
    out.back().lit += s;
  };
  for (std::size_t i = 0; i < t.size();) {
    std::size_t dollar = t.find('$', i);
    if (dollar == std::string_view::npos) {
      literal(t.substr(i));
      break;
    }
    literal(t.substr(i, dollar - i));
    i = dollar + 1;
    std::string_view name;
    if (i < t.size() && t[i] == '$') {
      literal("$");
      ++i;
      continue;
    }
    if (i < t.size() && t[i] == '{') {
      std::size_t close = t.find('}', i + 1);
      if (close != std::string_view::npos) name = t.substr(i + 1, close - i - 1);
      if (name.empty() || !std::all_of(name.begin(), name.end(), nameChar)) {
        // Only the "$" is consumed. The scan resumes at the "{", which then passes through as
        // ordinary text, and a later "$" inside the braces can still start a reference.
        literal("$");
        continue;
      }
      i = close + 1;
    } else {
      std::size_t end = i;
      while (end < t.size() && nameChar(t[end])) ++end;
      if (end == i) {
        literal("$");
        continue;
      }
      name = t.substr(i, end - i);
      i = end;
    }
    out.push_back({.lit = {}, .group = groupOf(name, re), .isGroup = true});
  }
  return out;
}

Value regexReplace(const CallArgs& args, Reader& r) {
  auto a = regexArgs(args, r);
  if (!a) return a.error();
  // The replacement must be text as well: a number here gives the value error, not its digits.
  auto repl = regexText(args[2], r);
  if (!repl) return repl.error();
  std::optional<std::string> out = replaceMatches(*a->re, a->subject, *repl);
  if (!out) return value::ErrValue;
  return cappedText(std::move(*out));
}

}  // namespace

// Gives nothing once the output outgrows the text limit. The check runs after each match, so a
// long replacement stops early; the unmatched tail is added after the last check, and regexReplace
// passes the whole through cappedText.
std::optional<std::string> replaceMatches(const re2::RE2& re, std::string_view s, std::string_view replacement) {
  std::vector<TemplatePiece> tmpl = parseTemplate(replacement, re);
  int groups = 1;
  // RE2 is asked only for the groups the template uses, plus slot 0, whose position drives the
  // loop. A missing group counts as -1 + 1 = 0 and never lowers the minimum of 1.
  for (const TemplatePiece& p : tmpl) groups = std::max(groups, p.group + 1);
  std::vector<StringPiece> g(static_cast<std::size_t>(groups));

  constexpr std::size_t none = std::string::npos;
  std::string out;
  std::size_t p = 0, lastEnd = none;
  // The end of the text is included, so an empty match there counts: "x*" replaced by "-" in "abc"
  // gives "-a-b-c-".
  while (p <= s.size()) {
    // Each search passes the whole of s with a start offset, not a cut-off suffix, so that "^" and
    // "\b" still see the text before p.
    if (!re.Match(s, p, s.size(), re2::RE2::UNANCHORED, g.data(), groups)) break;
    auto start = static_cast<std::size_t>(g[0].data() - s.data());
    std::size_t end = start + g[0].size();
    out.append(s, p, start - p);
    // After an empty match p has not moved, and the same match would be found forever. In "baac",
    // "a*" matches "aa" and then the empty text right after it; that one is skipped, and "x" as
    // replacement gives "xbxcx".
    if (start == end && start == lastEnd) {
      // An empty match right where the previous match ended is no new match: step over one code point.
      std::size_t step = p < s.size() ? utf8::Decode(s, p).size : 1;
      out.append(s, p, step);
      p += step;
      continue;
    }
    for (const TemplatePiece& piece : tmpl) {
      if (!piece.isGroup) {
        out += piece.lit;
      } else if (piece.group >= 0) {
        const StringPiece& m = g[static_cast<std::size_t>(piece.group)];
        if (m.data()) out.append(m.data(), m.size());
      }
    }
    if (!TextFits(out.size())) return std::nullopt;
    p = lastEnd = end;
  }
  if (p < s.size()) out.append(s, p, none);
  return out;
}

namespace {

// --- SPLIT -----------------------------------------------------------------------------------------------------

struct SplitOptions {
  std::string delim;
  // When true, each code point of delim separates by itself; when false, delim separates only as a
  // whole. With ", " as delim, "a,b c" gives three pieces or one.
  bool each = true;
  bool dropEmpty = true;
};

bool spaceAtEnds(std::string_view s) {
  if (s.empty()) return false;
  if (unicode::IsSpace(utf8::Decode(s, 0).rune)) return true;
  std::size_t k = s.size() - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;  // back to the last code point's start
  utf8::Decoded d = utf8::Decode(s, k);
  // The size test makes sure the decoded code point really reaches the end, which a malformed tail
  // may not.
  return k + d.size == s.size() && unicode::IsSpace(d.rune);
}

// A piece with white space at either end stays text, so of "1, 2" split at "," the first piece
// becomes a number and " 2" keeps its space. Only the parsed number is kept.
Value pieceValue(std::string_view piece) {
  if (!piece.empty() && !spaceAtEnds(piece)) {
    if (auto p = value::ParseValue(piece)) return num(p->Num);
  }
  return str(std::string(piece));
}

// The pieces between separators (any code point of seps), empty ones included.
std::vector<std::string_view> splitEach(std::string_view t, std::string_view seps) {
  std::vector<char32_t> set;
  for (std::size_t i = 0; i < seps.size();) {
    utf8::Decoded d = utf8::Decode(seps, i);
    set.push_back(d.rune);
    i += d.size;
  }
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < t.size();) {
    utf8::Decoded d = utf8::Decode(t, i);
    if (std::find(set.begin(), set.end(), d.rune) != set.end()) {
      out.push_back(t.substr(from, i - from));
      from = i + d.size;
    }
    i += d.size;
  }
  out.push_back(t.substr(from));
  return out;
}

// Needs a non-empty delimiter: with an empty one and each false, the search would find it at the
// same place without end. The function split turns that case away first.
std::vector<Value> splitText(std::string_view t, const SplitOptions& o) {
  std::vector<std::string_view> pieces;
  if (o.each) {
    pieces = splitEach(t, o.delim);
  } else {
    std::size_t from = 0;
    for (std::size_t at = t.find(o.delim); at != std::string_view::npos; at = t.find(o.delim, from)) {
      pieces.push_back(t.substr(from, at - from));
      from = at + o.delim.size();
    }
    pieces.push_back(t.substr(from));
  }
  std::vector<Value> out;
  out.reserve(pieces.size());
  for (std::string_view p : pieces) {
    if (o.dropEmpty && p.empty()) continue;
    out.push_back(pieceValue(p));
  }
  // There is always at least one value, so ",," split at "," with empty pieces dropped gives a
  // single empty value, not an empty row.
  if (out.empty()) out.emplace_back();
  return out;
}

// One row per stored entry of a, split; rows padded with empty values to the longest.
ArrayRef splitRows(const Array& a, const SplitOptions& o) {
  auto tooBig = [] {
    auto one = NewArray(1, 1);
    one->Set(0, 0, value::ErrValue);
    return one;
  };
  auto rows = static_cast<std::int64_t>(std::max<std::size_t>(a.V.size(), 1));
  std::vector<std::vector<Value>> lines;
  lines.reserve(static_cast<std::size_t>(rows));
  std::int64_t cols = 1;
  for (const Value& v : a.V) {
    if (v.Kind == value::KindError) {
      // An error fills the first cell of its own row and leaves the other rows as they are.
      lines.push_back({v});
    } else if (v.Kind == value::KindEmpty) {
      lines.emplace_back();
    } else {
      // splitText copies its pieces into values of their own, so a text made by String() need only
      // last to the end of this statement.
      lines.push_back(splitText(v.Kind == value::KindText ? std::string_view(v.Str) : v.String(), o));
    }
    cols = std::max(cols, static_cast<std::int64_t>(lines.back().size()));
    // Checked as each row arrives, so an oversized result stops before the remaining entries are
    // split. The qualified name reaches the shared limit test, which the local lambda hides.
    if (functions::tooBig(rows, cols)) return tooBig();
  }
  auto out = NewArray(rows, cols);
  if (!out) return tooBig();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = 0; j < lines[i].size(); ++j) {
      out->Set(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), std::move(lines[i][j]));
    }
  }
  return out;
}

// The delimiter and both options are evaluated before the text, so their errors win over one in
// the text.
Value split(const CallArgs& args, Reader& r) {
  auto delim = textArg(args[1], r);
  if (!delim) return delim.error();
  auto each = boolArg(args, 2, true, r);
  if (!each) return each.error();
  auto dropEmpty = boolArg(args, 3, true, r);
  if (!dropEmpty) return dropEmpty.error();
  if (delim->empty()) return value::ErrValue;
  SplitOptions o{std::move(*delim), *each, *dropEmpty};
  // With lifting on, the first argument is taken as a whole array and split row by row; otherwise
  // it is read as one text.
  if (r.lift() > 0) {
    auto whole = arrayArg(args[0], r);
    if (!whole) return whole.error();
    return r.result(splitRows(**whole, o));
  }
  auto t = textArg(args[0], r);
  if (!t) return t.error();
  std::vector<Value> vals = splitText(*t, o);
  // A single piece is returned as a plain value, not as an array of one.
  if (vals.size() == 1) return std::move(vals[0]);
  auto row = NewArray(1, static_cast<std::int64_t>(vals.size()));
  if (!row) return value::ErrValue;
  row->V = std::move(vals);
  return r.result(std::move(row));
}

}  // namespace

// The functions read their required arguments by index without checking the count, so Min must
// cover the highest one: args[2] in regexReplace needs 3. The optional ones of SPLIT go through
// boolArg, which is given true as their default.
void registerRegex(Family& f) {
  f.add({.Name = "SPLIT",
         .Args = "text, delimiter, [split_by_each], [remove_empty_text]",
         .Desc = "Text split at a delimiter into cells across (each character of it by default)",
         .Min = 2,
         .Max = 4,
         .eval = split,
         .arrays = ArrWhole,
         .noXlsx = true,
         .spills = true});
  f.add({.Name = "REGEXMATCH",
         .Args = "text, regular_expression",
         .Desc = "TRUE if text matches a regular expression",
         .Min = 2,
         .Max = 2,
         .eval = regexMatch,
         .noXlsx = true});
  f.add({.Name = "REGEXEXTRACT",
         .Args = "text, regular_expression",
         .Desc = "The first match of a regular expression, or its capture groups across",
         .Min = 2,
         .Max = 2,
         .eval = regexExtract,
         .arrays = ArrAware,
         .noXlsx = true});
  f.add({.Name = "REGEXREPLACE",
         .Args = "text, regular_expression, replacement",
         .Desc = "Text with every match replaced; $1 in the replacement is a capture group",
         .Min = 3,
         .Max = 3,
         .eval = regexReplace,
         .xlsxPrefix = "_xlfn."});
}

}  // namespace qel::functions
