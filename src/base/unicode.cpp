// Case mapping, folding and categories through ICU, grapheme clusters and display widths through utf8proc.

#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <utf8proc.h>

#include "base/utf8.h"

namespace qel::unicode {
namespace {

// The result is UTF-16 text for ICU's in-place case mappings, and fromIcu below makes the way
// back.
icu::UnicodeString toIcu(std::string_view s) {
  // Sanitize first so ICU never sees an invalid sequence (it would drop it instead of keeping a U+FFFD).
  std::string clean = utf8::Sanitize(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
}

std::string fromIcu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// An empty string counts as ASCII, so the functions below give it to their ASCII path and Width
// returns 0 for it.
bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// For pure ASCII the byte-wise mapping gives what ICU would under the root locale, without the
// conversion to UTF-16 and back.
std::string ToUpper(std::string_view s) {
  if (isAscii(s)) return AsciiUpper(s);
  icu::UnicodeString u = toIcu(s);
  // The root locale keeps the result the same on every machine; under a Turkish locale "i" would
  // become a dotted capital instead of "I".
  u.toUpper(icu::Locale::getRoot());
  return fromIcu(u);
}

std::string ToLower(std::string_view s) {
  if (isAscii(s)) return AsciiLower(s);
  icu::UnicodeString u = toIcu(s);
  u.toLower(icu::Locale::getRoot());
  return fromIcu(u);
}

// One code point goes in and one comes out, so ß stays ß here, while ToUpper turns it into SS.
char32_t SimpleUpper(char32_t r) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))); }
char32_t SimpleLower(char32_t r) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))); }

// Simple folding of ASCII is plain lower-casing, so both paths yield keys that can be compared
// with each other.
std::string Fold(std::string_view s) {
  if (isAscii(s)) return AsciiLower(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::Decode(s, i);
    // An invalid byte decodes to U+FFFD, which folds to itself and takes three bytes, so the key
    // can be longer than s.
    utf8::Append(out, static_cast<char32_t>(u_foldCase(static_cast<UChar32>(d.rune), U_FOLD_CASE_DEFAULT)));
    i += d.size;
  }
  return out;
}

// Gives the same answer as comparing the two Fold keys, but builds no strings and stops at the
// first difference. Each side has its own offset because folded partners can differ in length: the
// Kelvin sign (U+212A) takes three bytes and matches the one-byte "k".
bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto da = utf8::Decode(a, i);
    auto db = utf8::Decode(b, j);
    if (da.rune != db.rune &&
        u_foldCase(static_cast<UChar32>(da.rune), U_FOLD_CASE_DEFAULT) !=
            u_foldCase(static_cast<UChar32>(db.rune), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += da.size;
    j += db.size;
  }
  // Both sides must be used up: "ab" against "abc" leaves the loop with j at 2 of 3 and is
  // unequal.
  return i == a.size() && j == b.size();
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The bytes of multi-byte sequences lie outside a to z, so other text passes through
    // unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsLetter(char32_t r) { return u_isalpha(static_cast<UChar32>(r)); }
bool IsDigit(char32_t r) { return u_isdigit(static_cast<UChar32>(r)); }
bool IsSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }

bool IsBidiControl(char32_t r) { return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_BIDI_CONTROL); }

// IsPrint refuses every space but the ASCII one, so U+00A0 is accepted by the switch. The format
// category holds both U+200D, which is let through, and U+202E, which the bidi test refuses.
bool ShowsAsIs(char32_t r) {
  if (IsPrint(r)) return true;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_SPACE_SEPARATOR:
      return true;
    case U_FORMAT_CHAR:
      return !IsBidiControl(r);
    default:
      return false;
  }
}

bool IsPrint(char32_t r) {
  // The ASCII space shares its category with U+00A0 and the other spaces, which end in the default
  // branch, so it needs this test of its own.
  if (r == ' ') return true;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER: case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: case U_OTHER_PUNCTUATION: case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// Walks the code points and cuts before each one that starts a new cluster. The views point into
// s, so they are valid only as long as its bytes are.
std::vector<std::string_view> Graphemes(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  utf8proc_int32_t state = 0;
  char32_t prev = 0;
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::Decode(s, i);
    // A genuine U+FFFD in the text decodes with size 3; size 1 marks a byte that could not be
    // decoded.
    bool invalid = d.rune == utf8::kReplacement && d.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    if (!first) {
      bool brk = invalid || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                             static_cast<utf8proc_int32_t>(d.rune), &state);
      if (brk) {
        out.push_back(s.substr(start, i - start));
        start = i;
        // For an invalid byte the break function was not called, so state still describes the text
        // before it. Keeping it could pair a regional indicator after the byte with one before it.
        if (invalid) state = 0;
      }
    }
    first = false;
    prev = invalid ? 0xFFFF : d.rune;  // a noncharacter breaks from everything that follows
    i += d.size;
  }
  // The loop pushes a cluster only when the next one starts, so the last one is added here; an
  // empty s gives no clusters.
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

// The first code point sets the width and later ones add nothing, so "e" followed by U+0301 takes
// one column.
int ClusterWidth(std::string_view cluster) {
  if (cluster.empty()) return 0;
  auto d = utf8::Decode(cluster, 0);
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.rune));
  if (w < 0) w = 0;
  // A variation selector 16 asks for the emoji presentation, which terminals draw two columns wide.
  if (w == 1 && cluster.find("\xEF\xB8\x8F") != std::string_view::npos) w = 2;
  return w;
}

int Width(std::string_view s) {
  int w = 0;
  bool ascii = isAscii(s);
  if (ascii) {
    // Control characters, tab and newline included, count 0: "a\tb" measures 2.
    for (unsigned char c : s) w += (c >= 0x20 && c < 0x7F) ? 1 : 0;
    return w;
  }
  for (auto c : Graphemes(s)) w += ClusterWidth(c);
  return w;
}

}  // namespace qel::unicode
