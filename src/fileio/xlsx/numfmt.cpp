// Number-format codes between XLSX and qel: built-in codes, locale codes and the formats they stand for.

#include <algorithm>

#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {

namespace {

using value::Format;
using value::FormatKind;

// Gives the fraction of a number code: 2 becomes ".00", zero or less becomes nothing, and 20 still
// gives fifteen zeros.
std::string decimalsPart(std::int64_t d) {
  if (d <= 0) return "";
  return "." + std::string(std::size_t(std::min<std::int64_t>(d, 15)), '0');
}

// The values are views of string literals, which live as long as the program. An id that is not
// listed and comes without a code ends up as the default Format in formatOf.
const std::unordered_map<std::int64_t, std::string_view>& builtinFormats() {
  static const std::unordered_map<std::int64_t, std::string_view> t = {
      {1, "0"},
      {2, "0.00"},
      {3, "#,##0"},
      {4, "#,##0.00"},
      {5, R"("$"#,##0_);\("$"#,##0\))"},
      {6, R"("$"#,##0_);[Red]\("$"#,##0\))"},
      {7, R"("$"#,##0.00_);\("$"#,##0.00\))"},
      {8, R"("$"#,##0.00_);[Red]\("$"#,##0.00\))"},
      {9, "0%"},
      {10, "0.00%"},
      {11, "0.00E+00"},
      {12, "# ?/?"},
      {13, "# ?\?/?\?"},
      {14, "m/d/yyyy"},
      {15, "d-mmm-yy"},
      {16, "d-mmm"},
      {17, "mmm-yy"},
      {18, "h:mm AM/PM"},
      {19, "h:mm:ss AM/PM"},
      {20, "h:mm"},
      {21, "h:mm:ss"},
      {22, "m/d/yyyy h:mm"},
      {37, "#,##0 ;(#,##0)"},
      {38, "#,##0 ;[Red](#,##0)"},
      {39, "#,##0.00;(#,##0.00)"},
      {40, "#,##0.00;[Red](#,##0.00)"},
      {41, R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))"},
      {42, R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))"},
      {43, R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))"},
      {44, R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))"},
      {45, "mm:ss"},
      {46, "[h]:mm:ss"},
      {47, "mm:ss.0"},
      {48, "##0.0E+0"},
      {49, "@"},
  };
  return t;
}

const std::unordered_map<std::int64_t, Format>& builtinMoney() {
  static const std::unordered_map<std::int64_t, Format> t = {
      {5, {FormatKind::Currency, 0, {}}},   {6, {FormatKind::Currency, 0, {}}},  {7, {FormatKind::Currency, 2, {}}},
      {8, {FormatKind::Currency, 2, {}}},   {37, {FormatKind::Financial, 0, {}}}, {38, {FormatKind::Financial, 0, {}}},
      {39, {FormatKind::Financial, 2, {}}}, {40, {FormatKind::Financial, 2, {}}}, {42, {FormatKind::Accounting, 0, {}}},
  };
  return t;
}

// The reverse of excelCode, made by running it over the kinds and decimals and keying the results
// by normCode. A code that excelCode writes therefore reads back as the same kind, and a change
// there carries over to here.
const std::unordered_map<std::string, Format>& codeFormats() {
  static const std::unordered_map<std::string, Format> t = [] {
    std::unordered_map<std::string, Format> m;
    for (FormatKind k : {FormatKind::Accounting, FormatKind::Financial, FormatKind::Scientific, FormatKind::Percent,
                         FormatKind::Currency, FormatKind::Number, FormatKind::Size}) {
      // Counts down so that, should a kind write one code for several counts, the lowest count is
      // the one that stays.
      for (std::int64_t d = 15; d >= 0; d--) m[normCode(excelCode(k, d, {}))] = Format{k, d, {}};
    }
    for (FormatKind k : {FormatKind::Text, FormatKind::Date, FormatKind::Time, FormatKind::DateTime,
                         FormatKind::Duration}) {
      m[normCode(excelCode(k, 0, {}))] = Format{k, 0, {}};
    }
    // The default DateTime code has seconds and this one has none, so it carries its own pattern,
    // which excelCode then writes back unchanged.
    m[normCode("m/d/yyyy h:mm")] = Format{FormatKind::DateTime, 0, "m/d/yyyy h:mm"};
    return m;
  }();
  return t;
}

struct localFormat {
  Format f;
  const locale::Locale* loc = nullptr;
};

// The counterpart of codeFormats for excelCodeIn. A later locale replaces an earlier one that
// gives the same code, so the entry keeps its locale for formatIn to compare.
const std::unordered_map<std::string, localFormat>& localFormats() {
  static const std::unordered_map<std::string, localFormat> t = [] {
    std::unordered_map<std::string, localFormat> m;
    auto rows = locale::Table();
    for (std::size_t i = 1; i < rows.size(); i++) {
      const locale::Locale* l = &rows[i];
      std::vector<Format> fs = {{FormatKind::Date, 0, {}}, {FormatKind::Time, 0, {}}, {FormatKind::DateTime, 0, {}}};
      for (std::int64_t d = 0; d <= 15; d++) fs.push_back({FormatKind::Currency, d, {}});
      for (const Format& f : fs) m[normCode(excelCodeIn(f.Kind, f.Decimals, f.Pattern, l))] = {f, l};
    }
    return m;
  }();
  return t;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string upperAmPm(std::string s) {
  if (auto at = s.find("am/pm"); at != std::string::npos) s.replace(at, 5, "AM/PM");
  return s;
}

}  // namespace

// Only the date and time kinds and Custom look at the pattern, and only the number kinds look at
// decimals. Currency with 2 decimals gives "$"#,##0.00; Date without a pattern gives m/d/yyyy.
// Since codeFormats reads codes back through this function, the defaults here also decide what is
// recognised on reading.
std::string excelCode(FormatKind kind, std::int64_t decimals, std::string_view pattern) {
  const std::string d = decimalsPart(decimals);
  auto or_ = [&](std::string_view def) { return pattern.empty() ? std::string(def) : std::string(pattern); };
  switch (kind) {
    case FormatKind::Text: return "@";
    case FormatKind::Number: return "#,##0" + d;
    case FormatKind::Percent: return "0" + d + "%";
    case FormatKind::Scientific: return "0" + d + "E+00";
    case FormatKind::Accounting:
      return R"(_("$"* #,##0)" + d + R"(_);_("$"* \(#,##0)" + d + R"(\);_("$"* "-"??_);_(@_))";
    case FormatKind::Financial: return "#,##0" + d + ";(#,##0" + d + ")";
    case FormatKind::Currency: return R"("$"#,##0)" + d;
    case FormatKind::Date: return or_("m/d/yyyy");
    case FormatKind::Time: return or_("h:mm:ss AM/PM");
    case FormatKind::DateTime: return or_("m/d/yyyy h:mm:ss");
    case FormatKind::Duration: return or_("[h]:mm:ss");
    case FormatKind::Custom: return std::string(pattern);
    case FormatKind::Size: return Format{FormatKind::Size, decimals, {}}.Code();
    default: return "";
  }
}

// An explicit pattern wins over the locale, and a null or canonical locale gives the plain code.
std::string excelCodeIn(FormatKind kind, std::int64_t decimals, std::string_view pattern, const locale::Locale* loc) {
  if (!loc || locale::IsCanonical(loc) || !pattern.empty()) return excelCode(kind, decimals, pattern);
  const std::string t = fmt::format("-{:X}]", loc->LCID);
  switch (kind) {
    case FormatKind::Currency: {
      std::string n = "#,##0" + decimalsPart(decimals);
      std::string s = "[$" + loc->Currency + t;
      std::string gap = loc->Space ? "\\ " : "";
      return loc->After ? n + gap + s : s + gap + n;
    }
    case FormatKind::Date: return "[$" + t + loc->Date;
    case FormatKind::Time: return "[$" + t + upperAmPm(loc->Time);
    case FormatKind::DateTime: return "[$" + t + upperAmPm(loc->DateTime());
    default: return excelCode(kind, decimals, pattern);
  }
}

// Makes a lookup key out of a code, so that different spellings of the dollar sign meet:
// [$$-409]#,##0.00 and \$#,##0.00 both become "$"#,##0.00. The key is in lower case and meant for
// comparing; formatOf keeps the code as it was written for the Format it returns.
std::string normCode(std::string_view code) {
  std::string s(code);
  replaceAll(s, "[$-409]", "");
  replaceAll(s, "[$$-409]", "\"$\"");
  replaceAll(s, "\\$", "\"$\"");
  std::string_view v(s);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return lower(v);
}

// Settles on a format in a fixed order: the exact code, then the built-in id, then the date kinds,
// and last Custom with the code kept. Id 9 without a code becomes "0%", which codeFormats knows as
// Percent with 0 decimals.
Format formatOf(std::int64_t id, std::string_view code) {
  const auto& money = builtinMoney();
  auto m = money.find(id);
  std::string c(code);
  // Without a code the id alone decides, and the money ids must be asked first, because their
  // built-in texts would not all be found by code.
  if (c.empty()) {
    if (m != money.end()) return m->second;
    auto b = builtinFormats().find(id);
    if (b != builtinFormats().end()) c = std::string(b->second);
  }
  std::string n = normCode(c);
  if (n.empty() || n == "general") return {};
  const auto& codes = codeFormats();
  if (auto it = codes.find(n); it != codes.end()) return it->second;
  // Reached with a code that codeFormats does not know. Id 6 with its usual [Red] code lands here
  // and becomes Currency with 0 decimals.
  if (m != money.end()) return m->second;
  FormatKind k = dateKind(c);
  if (k == FormatKind::Date || k == FormatKind::Time || k == FormatKind::DateTime || k == FormatKind::Duration) {
    return {k, 0, c};
  }
  return {FormatKind::Custom, 0, c};
}

// Tries the locale's own codes first. A code that belongs to a locale with another tag is not
// taken as a local one and goes through formatOf like the rest.
Format formatIn(std::int64_t id, std::string_view code, const locale::Locale* loc) {
  if (!code.empty() && loc && !locale::IsCanonical(loc)) {
    const auto& local = localFormats();
    if (auto it = local.find(normCode(code)); it != local.end() && it->second.loc->Tag == loc->Tag) return it->second.f;
  }
  return formatOf(id, code);
}

}  // namespace qel::fileio
