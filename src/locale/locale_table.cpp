// The 24 rows of the locale table and the lookups over it.

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "base/unicode.h"
#include "locale/locale_internal.h"

namespace qel::locale {
namespace {

using enum DateOrder;

// U+2019 RIGHT SINGLE QUOTATION MARK, U+202F NARROW NO-BREAK SPACE, U+00A0 NO-BREAK SPACE.
constexpr const char* kRsquo = "\u2019";
constexpr const char* kNnbsp = "\u202F";
constexpr const char* kNbsp = "\u00A0";

// Arguments are positional, so the rows below must keep this order; two neighbours of the same
// type, such as the last two flags, would swap without a compiler error. The names pointer is not
// set here: build fills it in afterwards.
Locale row(const char* tag, const char* name, std::uint16_t lcid, char dec, const char* group, DateOrder order,
           char dateSep, const char* date, const char* time, const char* currency, bool after, bool space) {
  return Locale{.Tag = tag,
                .Name = name,
                .LCID = lcid,
                .Decimal = dec,
                .Group = group,
                .Order = order,
                .DateSep = dateSep,
                .Date = date,
                .Time = time,
                .Currency = currency,
                .After = after,
                .Space = space};
}

// The language part of a tag: the text before "-".
std::string_view language(std::string_view tag) { return tag.substr(0, tag.find('-')); }

// Ends the process with a message on stderr. It runs while the table is being built, so a bad
// table stops the program at the table's first use.
[[noreturn]] void startFault(const std::string& what) {
  std::fprintf(stderr, "qel: locale table: %s\n", what.c_str());
  std::abort();
}

// Row order carries meaning: the first row is what Canonical returns, and a bare language finds
// the first row of that language, so pt-BR has to stay ahead of pt-PT for "pt" to give pt-BR.
std::vector<Locale> build() {
  std::vector<Locale> t = {
      row("en-US", "English (United States)", 0x0409, '.', ",", MDY, '/', "m/d/yyyy", "h:mm:ss am/pm", "$", false,
          false),
      row("en-GB", "English (United Kingdom)", 0x0809, '.', ",", DMY, '/', "d/m/yyyy", "hh:mm:ss", "£", false, false),
      row("en-CA", "English (Canada)", 0x1009, '.', ",", YMD, '-', "yyyy-mm-dd", "h:mm:ss am/pm", "$", false, false),
      row("en-AU", "English (Australia)", 0x0C09, '.', ",", DMY, '/', "d/m/yyyy", "h:mm:ss am/pm", "$", false, false),
      row("de-DE", "German (Germany)", 0x0407, ',', ".", DMY, '.', "d.m.yyyy", "hh:mm:ss", "€", true, true),
      row("de-CH", "German (Switzerland)", 0x0807, '.', kRsquo, DMY, '.', "d.m.yyyy", "hh:mm:ss", "CHF", false, true),
      row("fr-FR", "French (France)", 0x040C, ',', kNnbsp, DMY, '/', "d/m/yyyy", "hh:mm:ss", "€", true, true),
      row("fr-CA", "French (Canada)", 0x0C0C, ',', kNbsp, YMD, '-', "yyyy-mm-dd", "hh:mm:ss", "$", true, true),
      row("es-ES", "Spanish (Spain)", 0x0C0A, ',', ".", DMY, '/', "d/m/yyyy", "h:mm:ss", "€", true, true),
      row("es-MX", "Spanish (Mexico)", 0x080A, '.', ",", DMY, '/', "d/m/yyyy", "hh:mm:ss", "$", false, false),
      row("it-IT", "Italian (Italy)", 0x0410, ',', ".", DMY, '/', "d/m/yyyy", "hh:mm:ss", "€", true, true),
      row("pt-BR", "Portuguese (Brazil)", 0x0416, ',', ".", DMY, '/', "d/m/yyyy", "hh:mm:ss", "R$", false, true),
      row("pt-PT", "Portuguese (Portugal)", 0x0816, ',', kNbsp, DMY, '/', "d/m/yyyy", "hh:mm:ss", "€", true, true),
      row("nl-NL", "Dutch (Netherlands)", 0x0413, ',', ".", DMY, '-', "d-m-yyyy", "hh:mm:ss", "€", false, true),
      row("sv-SE", "Swedish (Sweden)", 0x041D, ',', kNbsp, YMD, '-', "yyyy-mm-dd", "hh:mm:ss", "kr", true, true),
      row("da-DK", "Danish (Denmark)", 0x0406, ',', ".", DMY, '.', "d.m.yyyy", "hh:mm:ss", "kr.", true, true),
      row("nb-NO", "Norwegian (Norway)", 0x0414, ',', kNbsp, DMY, '.', "d.m.yyyy", "hh:mm:ss", "kr", false, true),
      row("fi-FI", "Finnish (Finland)", 0x040B, ',', kNbsp, DMY, '.', "d.m.yyyy", "h:mm:ss", "€", true, true),
      row("pl-PL", "Polish (Poland)", 0x0415, ',', kNbsp, DMY, '.', "d.m.yyyy", "hh:mm:ss", "zł", true, true),
      row("cs-CZ", "Czech (Czechia)", 0x0405, ',', kNbsp, DMY, '.', "d.m.yyyy", "h:mm:ss", "Kč", true, true),
      row("ru-RU", "Russian (Russia)", 0x0419, ',', kNbsp, DMY, '.', "d.m.yyyy", "h:mm:ss", "₽", true, true),
      row("tr-TR", "Turkish (Türkiye)", 0x041F, ',', ".", DMY, '.', "d.m.yyyy", "hh:mm:ss", "₺", false, false),
      row("ja-JP", "Japanese (Japan)", 0x0411, '.', ",", YMD, '/', "yyyy/m/d", "h:mm:ss", "¥", false, false),
      row("zh-CN", "Chinese (China)", 0x0804, '.', ",", YMD, '/', "yyyy/m/d", "h:mm:ss", "¥", false, false),
  };
  // Canonical takes front() of this vector, which is undefined on an empty one.
  if (t.empty()) startFault("no rows");
  std::set<std::string> seen;
  for (Locale& l : t) {
    // Compared in lower case because Lookup ignores ASCII case too: "de-DE" and "de-de" count as
    // one tag, and the later row could never be found.
    if (!seen.insert(unicode::AsciiLower(l.Tag)).second) startFault("duplicate tag " + l.Tag);
    // Rows of one language share one record, as de-DE and de-CH both ask for "de". A language
    // without a record leaves null here, which is not a fault at this point.
    l.names = detail::languageNames(language(l.Tag));
  }
  return t;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  // For " de_de " the first kept index is 1 and the last is 5, so 5 - 1 + 1 = 5 characters remain.
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Built once, on first use, and never changed after that, so pointers to rows stay valid and can
// be compared by address.
const std::vector<Locale>& table() {
  static const std::vector<Locale> t = build();
  return t;
}

}  // namespace

std::span<const Locale> Table() { return table(); }

const Locale& Canonical() { return table().front(); }

// Tries the whole tag first and the bare language second. " de_de " is trimmed, lowered and
// becomes "de-de", which matches de-DE in the first loop; "FR" matches no whole tag and finds
// fr-FR in the second.
const Locale* Lookup(std::string_view tag) {
  std::string key(unicode::AsciiLower(trimSpace(tag)));
  for (char& c : key) {
    if (c == '_') c = '-';
  }
  if (key.empty()) return nullptr;
  for (const Locale& l : table()) {
    if (unicode::AsciiLower(l.Tag) == key) return &l;
  }
  // A tag that names a region is not loosened to its language: "zh-TW" gives null, not zh-CN, and
  // "en-" ends here as well.
  if (key.find('-') != std::string::npos) return nullptr;
  for (const Locale& l : table()) {
    if (unicode::AsciiLower(language(l.Tag)) == key) return &l;
  }
  return nullptr;
}

// Cuts the codeset at "." and then the modifier at "@", so "sv_SE.UTF-8@euro" loses both at the
// first cut and "fr_FR@euro" needs the second. Where a mark is absent, find gives npos and substr
// keeps the whole text.
std::string FromPOSIX(std::string_view posix) {
  std::string_view s = posix.substr(0, posix.find('.'));
  s = s.substr(0, s.find('@'));
  // Compared after the cuts, so "C.UTF-8" is caught too. The result is the same empty text that an
  // unknown locale gives.
  if (s == "C" || s == "POSIX") return {};
  const Locale* l = Lookup(s);
  return l ? l->Tag : std::string();
}

}  // namespace qel::locale
