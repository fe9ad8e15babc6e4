// The text family: joining, cutting, searching, case, formatting and reading text. Positions and lengths count
// code points (an invalid byte counts one and comes back as U+FFFD in rebuilt text); the length cap counts bytes.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "functions/args.h"
#include "functions/registry.h"
#include "functions/text_internal.h"
#include "locale/locale.h"
#include "numfmt/code.h"
#include "value/entry.h"

namespace qel::functions {

namespace {

// Code points cut out of a text, with invalid bytes written as U+FFFD.
std::string rebuilt(std::string_view s) {
  // Valid text is copied as it stands; only text with invalid bytes takes the sanitizing path.
  if (utf8::Valid(s)) return std::string(s);
  return utf8::Sanitize(s);
}

// Lets upper and lower work byte by byte in place. An empty text passes.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every code point through map, invalid bytes as U+FFFD.
template <typename F>
std::string mapRunes(std::string_view s, F map) {
  std::string out;
  // Only a first guess at the size: an invalid byte grows from one byte to the three of U+FFFD,
  // and a mapped code point may need more bytes than its source.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    utf8::Append(out, map(d.rune));
    i += d.size;
  }
  return out;
}

// One entry per code point, invalid bytes included, so an index into the result is a code point
// position in s.
std::vector<char32_t> runesOf(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

// --- One-text functions ----------------------------------------------------------------------------------------

Value upper(std::string s) {
  if (ascii(s)) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return str(std::move(s));
  }
  // Upper-casing may lengthen text (ß becomes SS), so it cannot go through mapRunes, which writes
  // one code point for each one read. Lower-casing below does use that one-to-one mapping.
  return str(unicode::ToUpper(s));
}

Value lower(std::string s) {
  if (ascii(s)) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return str(std::move(s));
  }
  return str(mapRunes(s, unicode::SimpleLower));
}

Value proper(std::string s) {
  // Carries whether the previous code point was a letter, so mapRunes must visit them from left to
  // right. Any non-letter starts a new word: "it's 2nd" becomes "It'S 2Nd".
  bool afterLetter = false;
  return str(mapRunes(s, [&](char32_t c) {
    char32_t m = afterLetter ? unicode::SimpleLower(c) : unicode::SimpleUpper(c);
    afterLetter = unicode::IsLetter(c);
    return m;
  }));
}

// Copies the runs between spaces and puts a single space before each but the first, so "  a   b "
// becomes "a b". Only U+0020 separates; tabs and no-break spaces stay. Searching bytes is enough
// because a space byte never occurs inside a longer UTF-8 sequence.
Value trimSpaces(std::string s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (!out.empty()) out += ' ';
    out.append(s, i, j - i);
    i = j;
  }
  return str(std::move(out));
}

Value length(std::string s) { return num(static_cast<double>(utf8::Count(s))); }

// Adapts a function of one text to a Hook: an argument that cannot be read as text returns its
// error and f is not called.
Hook textFn(Value (*f)(std::string)) {
  return [f](const CallArgs& args, Reader& r) -> Value {
    auto t = textArg(args[0], r);
    if (!t) return t.error();
    return f(std::move(*t));
  };
}

// --- Joining ---------------------------------------------------------------------------------------------------

// The texts joined with sep between each two; "#VALUE!" as soon as the join passes the cap.
Value joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, empty parts included: "a", "", "b" with
    // "," gives "a,,b".
    if (i) out += sep;
    out += parts[i];
    // Checked after each part, so the buffer passes the cap by no more than one separator and one
    // part before the join is given up.
    if (!TextFits(out.size())) return value::ErrValue;
  }
  return str(std::move(out));
}

Value concatenate(const CallArgs& args, Reader& r) {
  auto parts = texts(args, r);
  if (!parts) return parts.error();
  return joined(*parts, {});
}

Value concat(const CallArgs& args, Reader& r) {
  auto a = textArg(args[0], r);
  if (!a) return a.error();
  auto b = textArg(args[1], r);
  if (!b) return b.error();
  // Measured before appending, so a join over the cap is never built.
  if (!TextFits(a->size() + b->size())) return value::ErrValue;
  *a += *b;
  return str(std::move(*a));
}

// Enough entries that, with a delimiter between each two, no join of them fits the cap.
constexpr std::size_t joinLimit = MaxTextLen + 2;

Value textJoin(const CallArgs& args, Reader& r) {
  auto sep = textArg(args[0], r);
  if (!sep) return sep.error();
  auto ignoreEmpty = boolArg(args, 1, true, r);
  if (!ignoreEmpty) return ignoreEmpty.error();
  ArgsFrom rest(args, 2);
  // Blank cells matter only when they are kept and the delimiter has a width; otherwise they add
  // nothing to the result and texts is enough. The limit keeps a whole column from being expanded:
  // MaxTextLen + 2 entries already need MaxTextLen + 1 delimiters of at least one byte each.
  auto parts = (!*ignoreEmpty && !sep->empty()) ? textsWithBlanks(*rest, r, joinLimit) : texts(*rest, r);
  if (!parts) return parts.error();
  // Empty parts must go before the join, since joined would write a delimiter for each of them:
  // "a", "", "b" is to give "a,b".
  if (*ignoreEmpty) std::erase_if(*parts, [](const std::string& s) { return s.empty(); });
  return joined(*parts, *sep);
}

// --- Cutting ---------------------------------------------------------------------------------------------------

Hook textSlice(bool first) {
  // Serves LEFT (first) and RIGHT. The count defaults to 1, zero gives an empty text and a
  // negative count is refused before the cast to an unsigned size.
  return [first](const CallArgs& args, Reader& r) -> Value {
    auto t = textArg(args[0], r);
    if (!t) return t.error();
    auto n = intArg(args, 1, 1, r);
    if (!n) return n.error();
    if (*n < 0) return value::ErrValue;
    auto count = static_cast<std::size_t>(*n);
    if (first) return str(rebuilt(utf8::Prefix(*t, count)));
    // The right end is found by counting code points from the left. For "naïve" and 2 the length
    // is 5 and from is 3, which is byte 4 because ï takes two bytes, leaving "ve". A count past
    // the length takes the whole text; comparing first keeps the unsigned subtraction from
    // wrapping.
    std::size_t len = utf8::Count(*t);
    std::size_t from = len > count ? len - count : 0;
    return str(rebuilt(std::string_view(*t).substr(utf8::OffsetOf(*t, from))));
  };
}

Value mid(const CallArgs& args, Reader& r) {
  auto t = textArg(args[0], r);
  if (!t) return t.error();
  auto start = intArg(args, 1, 1, r);
  if (!start) return start.error();
  auto len = intArg(args, 2, 0, r);
  if (!len) return len.error();
  // All three arguments are read before the ranges are tested, so an error in any of them wins
  // over a bad position. A start below 1 and a negative length give different errors. Both tests
  // must come before the unsigned casts below.
  if (*start < 1) return value::ErrNum;
  if (*len < 0) return value::ErrValue;
  return str(rebuilt(utf8::Slice(*t, static_cast<std::size_t>(*start - 1), static_cast<std::size_t>(*len))));
}

Value replaceAt(const CallArgs& args, Reader& r) {
  auto t = textArg(args[0], r);
  if (!t) return t.error();
  auto pos = intArg(args, 1, 1, r);
  if (!pos) return pos.error();
  auto len = intArg(args, 2, 0, r);
  if (!len) return len.error();
  auto repl = textArg(args[3], r);
  if (!repl) return repl.error();
  if (*pos < 1 || *len < 0) return value::ErrValue;
  std::string_view s = *t;
  // Two cuts: cut is the byte offset of the position in s, and after is the byte offset, within
  // the tail, of the first code point kept. For "abcdef", 3, 2, "X" the tail is "cdef", after is
  // 2, and the result is "ab" + "X" + "ef".
  std::size_t cut = utf8::OffsetOf(s, static_cast<std::size_t>(*pos - 1));
  std::string_view tail = s.substr(cut);
  std::size_t after = utf8::OffsetOf(tail, static_cast<std::size_t>(*len));
  // Tested on the raw sizes before anything is built. The capped return below is still needed,
  // because rebuilt may lengthen a piece that holds invalid bytes.
  if (!TextFits(cut + repl->size() + (tail.size() - after))) return value::ErrValue;
  std::string out = rebuilt(s.substr(0, cut));
  out += *repl;
  out += rebuilt(tail.substr(after));
  return cappedText(std::move(out));
}

Value substitute(const CallArgs& args, Reader& r) {
  auto t = textArg(args[0], r);
  if (!t) return t.error();
  auto from = textArg(args[1], r);
  if (!from) return from.error();
  auto to = textArg(args[2], r);
  if (!to) return to.error();
  std::int64_t which = 0;  // every occurrence
  if (args.size() > 3) {
    auto n = intArg(args, 3, 0, r);
    if (!n) return n.error();
    // Occurrences count from 1; zero is refused here, so it remains free to mean every occurrence
    // in which.
    if (*n < 1) return value::ErrValue;
    which = *n;
  }
  // An empty search text would be found at the same place again and again, and the loop below
  // would never advance.
  if (from->empty()) return cappedText(std::move(*t));
  std::string out;
  std::size_t done = 0;  // bytes of t copied or replaced
  std::int64_t seen = 0;
  // The search goes on after the end of each match, so matches do not overlap: replacing "aa" with
  // "b" in "aaa" gives "ba".
  for (std::size_t at = t->find(*from); at != std::string::npos; at = t->find(*from, at + from->size())) {
    ++seen;
    // A skipped occurrence leaves done where it is, so its text is copied with the stretch before
    // the next replacement. For "a-b-c", "-", "+", 2 the match at 1 is passed over, the one at 3
    // copies "a-b" and adds "+", and the remaining "c" gives "a-b+c".
    if (which != 0 && seen != which) continue;
    out.append(*t, done, at - done);
    out += *to;
    done = at + from->size();
    // Stops a long run of replacements as soon as the output is too large; the tail added after
    // the loop is covered by cappedText.
    if (!TextFits(out.size())) return value::ErrValue;
    if (which != 0) break;
  }
  // Nothing was replaced: any replacement moves done past zero, because from is not empty here.
  if (done == 0 && out.empty()) return cappedText(std::move(*t));
  out.append(*t, done, std::string::npos);
  return cappedText(std::move(out));
}

Value rept(const CallArgs& args, Reader& r) {
  auto t = textArg(args[0], r);
  if (!t) return t.error();
  auto n = intArg(args, 1, 0, r);
  if (!n) return n.error();
  if (*n < 0 || !TextFits(t->size() * static_cast<std::size_t>(*n))) return value::ErrValue;
  std::string out;
  if (t->empty()) return str(std::move(out));  // a billion empty copies cost nothing
  // The final size is known, so one allocation serves all the copies.
  out.reserve(t->size() * static_cast<std::size_t>(*n));
  for (std::int64_t i = 0; i < *n; ++i) out += *t;
  return str(std::move(out));
}

// --- Searching -------------------------------------------------------------------------------------------------

// A wildcard pattern cut at its stars into segments; each entry is a code point to match, or any for "?".
struct WildPattern {
  // Lies above U+10FFFF, the last code point, so it cannot be confused with one in the pattern.
  static constexpr char32_t any = 0xFFFFFFFF;
  std::vector<std::vector<char32_t>> segs;
  bool never = false;  // a tilde ends the pattern: it matches nothing
};

// There is always at least one segment, the part before the first star, which may be empty.
// "a*b?~*" becomes [a] and [b, any, *]: the tilde makes the star after it a literal. Neighbouring
// stars leave an empty segment between them, which fits anywhere.
WildPattern wildPattern(const std::vector<char32_t>& p) {
  WildPattern w;
  w.segs.emplace_back();
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (p[k] == U'*') {
      w.segs.emplace_back();
    } else if (p[k] == U'~') {
      // The increment also consumes the escaped code point, so the loop does not read it again as
      // a star, question mark or tilde.
      if (++k == p.size())
        w.never = true;
      else
        w.segs.back().push_back(p[k]);
    } else {
      w.segs.back().push_back(p[k] == U'?' ? WildPattern::any : p[k]);
    }
  }
  return w;
}

// Compares a segment in place at i. An empty segment fits at every position up to and including
// the end of t.
bool segmentAt(const std::vector<char32_t>& seg, std::span<const char32_t> t, std::size_t i) {
  if (i + seg.size() > t.size()) return false;
  for (std::size_t j = 0; j < seg.size(); ++j) {
    if (seg[j] != WildPattern::any && seg[j] != t[i + j]) return false;
  }
  return true;
}

// The first position at or after `from` where the pattern (lower-cased code points, with * ? ~) matches some
// beginning of t, that is where the pattern followed by an implicit star matches the rest of t. The segments after
// the first star fit after a position exactly when they fit after it placed as far right as they go, so one pass
// from the right bounds where the first segment may end: at most text length × pattern length steps, whatever
// the stars.
std::optional<std::size_t> firstWild(const std::vector<char32_t>& pattern, std::span<const char32_t> t,
                                     std::size_t from) {
  WildPattern w = wildPattern(pattern);
  if (w.never) return std::nullopt;
  std::size_t limit = t.size();  // the first segment must end at or before limit
  // Runs from the last segment down to index 1 and leaves the head, index 0, for the search below.
  // For "a*b" in "xaabab" the segment [b] fits furthest right at 5, so limit becomes 5 and the
  // head is then found at 1.
  for (std::size_t s = w.segs.size(); s-- > 1;) {
    const std::vector<char32_t>& seg = w.segs[s];
    if (seg.size() > limit) return std::nullopt;
    std::size_t i = limit - seg.size();
    while (!segmentAt(seg, t, i)) {
      // Tested before the decrement because i is unsigned and would wrap below zero.
      if (i == 0) return std::nullopt;
      --i;
    }
    // The next segment to the left must end where this one begins, which keeps the segments in
    // order and apart.
    limit = i;
  }
  const std::vector<char32_t>& head = w.segs[0];
  // Scans upward, so the leftmost start wins. With a pattern that begins with a star the head is
  // empty and fits at from itself, provided from does not exceed limit.
  for (std::size_t i = from; i + head.size() <= limit; ++i) {
    if (segmentAt(head, t, i)) return i;
  }
  return std::nullopt;
}

// The 0-based code point index of the first match at or after code point `from`, or none.
std::optional<std::size_t> findExact(std::string_view needle, std::string_view hay, std::size_t from) {
  // idx and byte name the same place, in code points and in bytes, and must move together. Looking
  // for "x" in "é=x" finds byte 3; stepping over é (two bytes) and "=" brings idx to 2.
  std::size_t idx = from;
  std::size_t byte = utf8::OffsetOf(hay, from);
  for (std::size_t at = hay.find(needle, byte); at != std::string_view::npos; at = hay.find(needle, byte)) {
    while (byte < at) {  // count the code points up to the match
      byte += utf8::Decode(hay, byte).size;
      ++idx;
    }
    // byte can overshoot at only when the needle starts with a byte from the middle of a sequence.
    // It has then moved past that match, so each new search makes progress.
    if (byte == at) return idx;
    // The match began inside a code point: look again from the next boundary.
  }
  return std::nullopt;
}

std::optional<std::size_t> findFolded(std::string_view needle, std::string_view hay, std::size_t from, bool wild) {
  // Lower-casing is one code point to one, so an index into the lowered text is also a position in
  // the original.
  auto lowered = [](std::string_view s) {
    std::vector<char32_t> v = runesOf(s);
    for (char32_t& c : v) c = unicode::SimpleLower(c);
    return v;
  };
  std::vector<char32_t> p = lowered(needle);
  std::vector<char32_t> t = lowered(hay);
  if (wild) return firstWild(p, t, from);
  // Needs from to be no greater than the length of t and p not to be empty; textFinder ensures
  // both. An empty p with from at the end would be found there and mistaken for no match.
  auto it = std::search(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(), p.begin(), p.end());
  if (it == t.end()) return std::nullopt;
  return static_cast<std::size_t>(it - t.begin());
}

Hook textFinder(bool search) {
  return [search](const CallArgs& args, Reader& r) -> Value {
    auto needle = textArg(args[0], r);
    if (!needle) return needle.error();
    auto hay = textArg(args[1], r);
    if (!hay) return hay.error();
    auto start = intArg(args, 2, 1, r);
    if (!start) return start.error();
    auto n = static_cast<std::int64_t>(utf8::Count(*hay));
    // One past the last code point is a valid start: an empty search text in "abc" from 4 gives 4,
    // while 5 is an error.
    if (*start < 1 || *start > n + 1) return value::ErrValue;
    if (needle->empty()) return num(static_cast<double>(*start));
    auto from = static_cast<std::size_t>(*start - 1);
    std::optional<std::size_t> at =
        search ? findFolded(*needle, *hay, from, hasWildcards(*needle)) : findExact(*needle, *hay, from);
    if (!at) return value::ErrValue;
    return num(static_cast<double>(*at + 1));
  };
}

// --- Numbers and text ------------------------------------------------------------------------------------------

Value textFormat(const CallArgs& args, Reader& r) {
  // Evaluated as a value rather than read as text, because its kind decides how the format
  // applies.
  Value v = r.eval(args[0]);
  if (isErr(v)) return v;
  auto code = textArg(args[1], r);
  if (!code) return code.error();
  double x = 0;
  switch (v.Kind) {
    case value::KindBool:
      // Booleans ignore the format, though the code has been read by now and an error in it has
      // already been returned.
      return str(v.String());
    case value::KindText: {
      // Text that reads as a value is formatted by its number; any other text comes back
      // unchanged.
      auto p = value::ParseValue(v.Str);
      if (!p) return v;
      x = p->Num;
      break;
    }
    case value::KindNumber:
      x = v.Num;
      break;
    case value::KindEmpty:
      // An empty value keeps x at 0 and is formatted as zero.
      break;
    default:
      return value::ErrValue;
  }
  auto shown = numfmt::FormatDated(*code, locale::Canonical(), x);
  if (!shown) return value::ErrNum;
  return str(std::move(*shown));
}

// s without white space at either end.
std::string_view trimmed(std::string_view s) {
  // b and e start crossed, so text with nothing but white space leaves b >= e and gives an empty
  // view. For "  a b " they end at 2 and 5, which keeps the inner space. All Unicode white space
  // counts here, unlike in trimSpaces.
  std::size_t b = s.size(), e = 0;
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    if (!unicode::IsSpace(d.rune)) {
      b = std::min(b, i);
      e = i + d.size;
    }
    i += d.size;
  }
  return b < e ? s.substr(b, e - b) : std::string_view();
}

Value valueOf(const CallArgs& args, Reader& r) {
  Value v = r.eval(args[0]);
  switch (v.Kind) {
    case value::KindEmpty:
      return num(0);
    case value::KindNumber:
    // Errors pass through unchanged like numbers, while booleans reach the default case and give
    // ErrValue.
    case value::KindError:
      return v;
    case value::KindText: {
      std::string_view t = trimmed(v.Str);
      // Tried before the test for emptiness: text of white space only becomes 0, and other text
      // that does not parse is an error.
      if (auto p = value::ParseValue(t)) return num(p->Num);
      if (t.empty()) return num(0);
      return value::ErrValue;
    }
    default:
      return value::ErrValue;
  }
}

Value exact(const CallArgs& args, Reader& r) {
  auto a = textArg(args[0], r);
  if (!a) return a.error();
  auto b = textArg(args[1], r);
  if (!b) return b.error();
  // Compares bytes, so an accented letter written as one code point differs from the same letter
  // written with a combining mark.
  return boolean(*a == *b);
}

}  // namespace

// The hooks index their required arguments without looking at args.size(), so Min must cover each
// index read that way. Optional arguments go through intArg with a default or a test of
// args.size(). A Max of -1 goes with the functions that take a repeating last argument.
void registerText(Family& f) {
  f.add({.Name = "CONCATENATE",
         .Args = "string1, [string2, ...]",
         .Desc = "Join text, including every cell of ranges",
         .Min = 1,
         .Max = -1,
         .eval = concatenate});
  // Exactly two arguments, unlike CONCATENATE, because concat reads args[0] and args[1] and
  // nothing more.
  f.add({.Name = "CONCAT",
         .Args = "value1, value2",
         .Desc = "Join two values as text",
         .Min = 2,
         .Max = 2,
         .eval = concat,
         .xlsxPrefix = "_xlfn."});
  f.add({.Name = "TEXTJOIN",
         .Args = "delimiter, ignore_empty, text1, [text2, ...]",
         .Desc = "Join text with a delimiter",
         .Min = 3,
         .Max = -1,
         .eval = textJoin,
         .xlsxPrefix = "_xlfn."});
  f.add({.Name = "LEFT",
         .Args = "string, [number_of_characters]",
         .Desc = "The first characters of text",
         .Min = 1,
         .Max = 2,
         .eval = textSlice(true)});
  f.add({.Name = "RIGHT",
         .Args = "string, [number_of_characters]",
         .Desc = "The last characters of text",
         .Min = 1,
         .Max = 2,
         .eval = textSlice(false)});
  f.add({.Name = "MID",
         .Args = "string, starting_at, extract_length",
         .Desc = "Characters from the middle of text",
         .Min = 3,
         .Max = 3,
         .eval = mid});
  f.add({.Name = "LEN",
         .Args = "text",
         .Desc = "Number of characters in text: an emoji is one",
         .Min = 1,
         .Max = 1,
         .eval = textFn(length)});
  f.add({.Name = "UPPER",
         .Args = "text",
         .Desc = "Text in upper case: ß is SS",
         .Min = 1,
         .Max = 1,
         .eval = textFn(upper)});
  f.add({.Name = "LOWER", .Args = "text", .Desc = "Text in lower case", .Min = 1, .Max = 1, .eval = textFn(lower)});
  f.add({.Name = "PROPER",
         .Args = "text",
         .Desc = "Text with each word capitalized",
         .Min = 1,
         .Max = 1,
         .eval = textFn(proper)});
  f.add({.Name = "TRIM",
         .Args = "text",
         .Desc = "Text without leading, trailing and repeated spaces",
         .Min = 1,
         .Max = 1,
         .eval = textFn(trimSpaces)});
  // The fourth argument is optional: substitute tests args.size() for it and replaces every
  // occurrence when it is left out.
  f.add({.Name = "SUBSTITUTE",
         .Args = "text, search_for, replace_with, [occurrence_number]",
         .Desc = "Replace occurrences of text",
         .Min = 3,
         .Max = 4,
         .eval = substitute});
  // All four arguments are required, since replaceAt reads the new text from args[3] directly.
  f.add({.Name = "REPLACE",
         .Args = "text, position, length, new_text",
         .Desc = "Replace characters at a position",
         .Min = 4,
         .Max = 4,
         .eval = replaceAt});
  f.add({.Name = "FIND",
         .Args = "search_for, text_to_search, [starting_at]",
         .Desc = "Position of text, case-sensitive",
         .Min = 2,
         .Max = 3,
         .eval = textFinder(false)});
  // Shares textFinder with FIND; the flag alone turns on case folding and wildcards.
  f.add({.Name = "SEARCH",
         .Args = "search_for, text_to_search, [starting_at]",
         .Desc = "Position of text, ignoring case, with * and ? wildcards",
         .Min = 2,
         .Max = 3,
         .eval = textFinder(true)});
  f.add({.Name = "TEXT",
         .Args = "number, format",
         .Desc = "A number as text in a format, e.g. \"$#,##0.00\" or \"yyyy-mm-dd\"",
         .Min = 2,
         .Max = 2,
         .eval = textFormat});
  f.add({.Name = "VALUE",
         .Args = "text",
         .Desc = "Text as a number; dates and times too",
         .Min = 1,
         .Max = 1,
         .eval = valueOf});
  f.add({.Name = "REPT",
         .Args = "text, number_of_repetitions",
         .Desc = "Text repeated a number of times",
         .Min = 2,
         .Max = 2,
         .eval = rept});
  f.add({.Name = "EXACT",
         .Args = "string1, string2",
         .Desc = "TRUE if two texts are identical, case included",
         .Min = 2,
         .Max = 2,
         .eval = exact});
}

}  // namespace qel::functions
