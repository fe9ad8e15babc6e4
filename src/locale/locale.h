#pragma once
// The fixed table of the 24 locales in which qel reads and shows numbers, dates and formulas, and the month, day
// and half-day names of the 17 languages they speak.
//
// Every other package refers to a locale by a pointer to one row of this table (`const Locale*`); a null pointer
// is "no locale" (the workbook follows the default). Nothing creates, copies or changes a row at run time. The
// first row, en-US, is the canonical locale: the form in which workbooks store typed entries and formulas.
//
// The small questions many callers ask of a locale (its argument separator, whether a character is its group mark,
// its date-and-time code) are answered here so that every caller answers them alike.
//
// Threads: the table and the names are built once on first use and only read afterwards, so any thread may read
// them without locks. The default locale is the one mutable value; it is loaded and stored atomically.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qel::locale {

// The order of day, month and year in typed and shown dates.
enum class DateOrder : std::uint8_t { MDY = 0, DMY = 1, YMD = 2 };

// "MDY", "DMY" or "YMD". Any other value is a programming fault and ends the program.
std::string_view String(DateOrder o);

// The names of one language.
struct Names {
  std::array<std::string, 12> Months;    // as used inside a date (genitive where the language has one), January first
  std::array<std::string, 12> Alone;     // standing alone (nominative); all empty where the language has no such form
  std::array<std::string, 12> Short;     // abbreviated month names
  std::array<std::string, 7> Days;       // Sunday first
  std::array<std::string, 7> DaysShort;  // Sunday first
  std::string AM;                        // empty where the language has no name of its own
  std::string PM;

  // The name of month 1..12: with `standalone` set and a non-empty Alone entry, that entry, else the Months entry.
  // A month outside 1..12 is a programming fault and ends the program.
  const std::string& Month(int month, bool standalone) const;
};

// One row of the locale table.
struct Locale {
  std::string Tag;         // language and region joined by "-", such as "en-US"; unique in the table
  std::string Name;        // English name for pickers and messages
  std::uint16_t LCID = 0;  // Windows locale identifier (locale tags in brackets of format codes)
  char Decimal = '.';      // decimal mark, '.' or ','
  std::string Group;       // digit-group mark, one code point in UTF-8
  DateOrder Order = DateOrder::MDY;
  char DateSep = '/';    // separator of date parts
  std::string Date;      // short-date format code
  std::string Time;      // time format code ("am/pm" marks a 12-hour clock)
  std::string Currency;  // currency symbol
  bool After = false;    // the symbol follows the number
  bool Space = false;    // a no-break space separates number and symbol in currency codes written for the locale
  const ::qel::locale::Names* names = nullptr;  // the row's language, attached when the table is built

  // True when the code point, as text, equals Group. A group mark that is a no-break or narrow no-break space
  // also accepts the plain space and the other of the two; U+2019 also accepts the apostrophe.
  bool IsGroup(char32_t cp) const;
  // Date, one space, and Time with its first "am/pm" removed, trimmed: "m/d/yyyy h:mm:ss" for en-US.
  std::string DateTime() const;
  // The names of the row's language; the English names when the row has none.
  const ::qel::locale::Names& Names() const;
};

// --- The table -------------------------------------------------------------------------------------------------

// The 24 rows in table order; the order decides which row a bare language finds.
std::span<const Locale> Table();
// The first row, en-US.
const Locale& Canonical();
// The English names, which serve every caller that has no locale.
const Names& EnglishNames();

// --- Finding a row ---------------------------------------------------------------------------------------------

// The row for a tag, or null. White space around the text is ignored and "_" reads as "-". A tag matches ignoring
// case; failing that, a text without "-" finds the first row of that language ("pt" finds pt-BR). An unlisted
// region never falls back to its language (en-NZ finds nothing); the empty text finds nothing.
const Locale* Lookup(std::string_view tag);
// The tag of a POSIX locale value (LC_ALL, LC_NUMERIC, LANG): the code set after "." and the modifier after "@" are
// cut off, then the rest is looked up. "C", "POSIX" and values naming no row give the empty text. Never fails.
std::string FromPOSIX(std::string_view posix);

// --- Questions that also take "no locale" ----------------------------------------------------------------------

// True for null and for the canonical row.
bool IsCanonical(const Locale* l);
// The row itself, or the canonical row for null.
const Locale& Or(const Locale* l);
// The argument separator of formulas written for the locale: ';' when given and its decimal mark is ',', else ','.
char ArgSep(const Locale* l);
// The column separator of array constants written for the locale: '\\' when given and its decimal mark is ',',
// else ','.
char ColSep(const Locale* l);

// --- The process-wide default locale ---------------------------------------------------------------------------

// The default locale, or null when none has been set. Load it once per operation and use that row throughout.
const Locale* DefaultLocale();
// Stores the default locale. The interface stores a row only when the configured tag was found, so an unlisted
// value leaves the previous default in place; null clears it. `l` must be null or a row of Table().
void SetDefaultLocale(const Locale* l);
// The locale in effect for a workbook: its own locale when it has one, else the default, else the canonical row.
const Locale& Effective(const Locale* own);

}  // namespace qel::locale
