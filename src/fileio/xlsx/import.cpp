// The XLSX reader: workbook, shared strings, styles and sheets read into a workbook, dates and times typed.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "base/chan.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "fileio/builder_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "formula/limits.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

using value::Format;
using value::FormatKind;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Days from 1899-12-30 to the civil date (proleptic Gregorian).
std::int64_t daysFrom1899(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as months 10 and 11 of the year before, so that a leap day falls at
  // the year's end and shifts no later month.
  y -= m <= 2;
  // Division truncates towards zero; taking 399 off a negative year first makes it round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March, which is 0 itself: 29 February gives (153 * 11 + 2) / 5 + 28 = 365.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;  // 1970-01-01 is serial 25569
}

// A cursor over s. i never passes the end of s, so the subtraction in digits can't wrap.
struct scanner {
  std::string_view s;
  std::size_t i = 0;
  // Takes exactly n digits or doesn't move; out may be left half built when it fails.
  bool digits(std::size_t n, std::int64_t& out) {
    if (s.size() - i < n) return false;
    out = 0;
    for (std::size_t k = 0; k < n; k++) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      i++;
      return true;
    }
    return false;
  }
  bool end() const { return i == s.size(); }
};

// Reads YYYY-MM-DD and leaves the cursor after the day, for the caller to check what follows. On
// failure the cursor may have moved, so isoDate starts each attempt with a new scanner.
bool readDate(scanner& sc, double& days) {
  std::int64_t y, m, d;
  if (!sc.digits(4, y) || !sc.lit('-') || !sc.digits(2, m) || !sc.lit('-') || !sc.digits(2, d)) return false;
  // A day past its month's end (2024-02-30) names no date: counted on, it would quietly become another.
  static constexpr std::int64_t monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > monthDays[m - 1]) return false;
  // The table gives February 29 days; this refuses the 29th outside leap years, so 1900-02-29
  // fails and 2000-02-29 passes.
  if (m == 2 && d == 29 && (y % 4 != 0 || (y % 100 == 0 && y % 400 != 0))) return false;
  days = double(daysFrom1899(y, m, d));
  return true;
}

// Gives the time as a fraction of a day: "06:30" is 23400 / 86400, about 0.2708. Seconds may be
// left out, but a "." needs at least one digit after it.
bool readTime(scanner& sc, double& frac) {
  std::int64_t h, mi, se = 0;
  if (!sc.digits(2, h) || !sc.lit(':') || !sc.digits(2, mi)) return false;
  double fsec = 0;
  if (sc.lit(':')) {
    if (!sc.digits(2, se)) return false;
    if (sc.lit('.')) {
      double scale = 0.1;
      std::size_t start = sc.i;
      while (sc.i < sc.s.size() && sc.s[sc.i] >= '0' && sc.s[sc.i] <= '9') {
        fsec += (sc.s[sc.i] - '0') * scale;
        scale /= 10;
        sc.i++;
      }
      if (sc.i == start) return false;
    }
  }
  // Hour 24 passes, so "24:00" gives 1, the midnight that ends the day. Second 60 passes too, for
  // leap seconds.
  if (h > 24 || mi > 59 || se > 60) return false;
  frac = (double(h) * 3600 + double(mi) * 60 + double(se) + fsec) / 86400;
  return true;
}

// Steps over a zone, with or without its colon. The offset isn't handed back, so "10:00+02:00"
// stays 10:00.
bool readZone(scanner& sc) {
  if (sc.lit('Z')) return true;
  if (sc.i < sc.s.size() && (sc.s[sc.i] == '+' || sc.s[sc.i] == '-')) {
    sc.i++;
    std::int64_t h, m;
    if (!sc.digits(2, h)) return false;
    sc.lit(':');
    return sc.digits(2, m);
  }
  return false;
}

// Ranges of columns painted in order, the first painter of a column winning, without walking a column twice.
template <class Paint>
void paintFirst(const std::vector<xlsxCol>& cols, bool reversed, Paint paint) {
  // nextFree[k] leads to the first unpainted column at or after k; a column that points to itself
  // is unpainted. After columns 1 to 3 are painted, find(2) gives 4. The slot past MaxCols is
  // never painted, so each search ends there at the latest.
  std::vector<std::int32_t> nextFree(std::size_t(formula::MaxCols) + 2);
  for (std::size_t k = 0; k < nextFree.size(); k++) nextFree[k] = std::int32_t(k);
  auto find = [&](std::int64_t k) {
    std::int64_t root = k;
    while (nextFree[std::size_t(root)] != root) root = nextFree[std::size_t(root)];
    // Points each step of the way straight at the root, so later searches over the same run are
    // short.
    while (nextFree[std::size_t(k)] != root) {
      std::int64_t nx = nextFree[std::size_t(k)];
      nextFree[std::size_t(k)] = std::int32_t(root);
      k = nx;
    }
    return root;
  };
  auto visit = [&](const xlsxCol& c) {
    // A record the painter doesn't want claims no column, leaving its columns to the records after
    // it.
    if (!paint.wants(c)) return;
    // Records may reach outside the sheet; the clamp keeps k inside nextFree.
    std::int64_t from = std::max<std::int64_t>(c.min, 1), to = std::min<std::int64_t>(c.max, formula::MaxCols);
    if (from > to) return;
    for (std::int64_t k = find(from); k <= to; k = find(k)) {
      paint(k, c);
      nextFree[std::size_t(k)] = std::int32_t(k + 1);
    }
  };
  // Visiting from the back turns "first painter wins" into "last record wins".
  if (reversed) {
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) visit(*it);
  } else {
    for (const xlsxCol& c : cols) visit(c);
  }
}

}  // namespace

// --- Text -----------------------------------------------------------------------------------------------------------

std::optional<std::uint32_t> ooxmlEscape(std::string_view s) {
  // Matches _xHHHH_ at the start of s, seven characters in all: "_x000D_" gives 13. What follows
  // them isn't looked at.
  if (s.size() < 7 || s[0] != '_' || s[1] != 'x' || s[6] != '_') return std::nullopt;
  std::uint32_t code = 0;
  for (std::size_t k = 2; k < 6; k++) {
    int h = hexDigit(s[k]);
    if (h < 0) return std::nullopt;
    code = code * 16 + std::uint32_t(h);
  }
  return code;
}

// Decodes each escape once and never reads its result again, so "_x005F_x000D_" becomes the
// literal text "_x000D_": the first seven characters give "_", and the rest no longer starts with
// one.
std::string unescapeOOXML(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '_') {
      if (auto code = ooxmlEscape(s.substr(i))) {
        // Half a surrogate pair has no UTF-8 form, so the replacement character stands in for it.
        char32_t cp = (*code >= 0xD800 && *code <= 0xDFFF) ? U'\uFFFD' : char32_t(*code);
        utf8::Append(out, cp);
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Tries date and time, then date, then time, each over the whole trimmed text. The number is a
// serial in qel's own count from 1899-12-30: "2024-01-01T12:00" gives 45292.5.
std::optional<std::pair<double, FormatKind>> isoDate(std::string_view text) {
  text = trimBlanks(text);
  double days = 0, frac = 0;
  {
    scanner sc{text};
    if (readDate(sc, days) && sc.lit('T') && readTime(sc, frac)) {
      if (sc.end() || (readZone(sc) && sc.end())) return std::pair{days + frac, FormatKind::DateTime};
    }
  }
  {
    scanner sc{text};
    if (readDate(sc, days) && sc.end()) return std::pair{days, FormatKind::Date};
  }
  {
    scanner sc{text};
    // The "T" before a bare time is optional, so the result of lit doesn't matter.
    sc.lit('T');
    if (readTime(sc, frac) && (sc.end() || (readZone(sc) && sc.end()))) return std::pair{frac, FormatKind::Time};
  }
  return std::nullopt;
}

// Lays the strings end to end in buf, with ends holding where each one stops. The part is read in
// pieces first, and as one stream when that is turned off or readPieces returns false. A part that
// isn't there is no error and leaves the table empty.
Status sharedStrings::read(xlsxPackage& pkg, std::string_view part, std::int64_t limit, std::size_t pieceBytes) {
  if (pieceBytes != kOneStream && readPieces(pkg, part, limit, pieceBytes)) return Ok();
  auto opened = pkg.open(part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return Ok();
  found = true;
  xmlStream& x = **opened;
  std::string one;
  for (;;) {
    auto t = x.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return Ok();
    if ((*t)->kind != TokKind::Start || !(*t)->is("si")) continue;
    one.clear();
    QEL_TRY(inlineText(x, one));
    // Checked before the string is added. The offsets in ends are 32 bits wide, so buf must stay
    // below that size; unescaping only shortens a string, so its raw length is a sound bound.
    if (std::int64_t(ends.size()) >= limit || buf.size() + one.size() > 0xFFFFFFFFull - 1) {
      return FailWrap(limitsError(), "the workbook has more than {} shared strings: ", limit);
    }
    if (one.find("_x") != std::string::npos) buf += unescapeOOXML(one);
    else buf += one;
    // An empty string gets its entry too: cells name strings by position, and skipping one would
    // move all those after it.
    ends.push_back(std::uint32_t(buf.size()));
  }
}

// --- The workbook part ------------------------------------------------------------------------------------------------

Status xlsxBook::readWorkbook(std::string_view part, std::vector<std::string>& relIds) {
  // Fills sheets and relIds in step, relIds[i] belonging to sheets[i]; openXLSX relies on this to
  // find each sheet's part. A sheet with no relationship id gets an empty one.
  auto opened = pkg->open(part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return Fail("not an Excel workbook: no {}", part);
  xmlStream& x = **opened;
  std::int64_t activeTab = 0;
  bool viewRead = false;
  const xlsxLimits& lim = pkg->lim();
  for (;;) {
    auto t = x.nextStart();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) break;
    const xmlToken& tok = **t;
    if (tok.is("sheet")) {
      if (std::int64_t(sheets.size()) >= lim.sheets) {
        return FailWrap(limitsError(), "the workbook has more than {} sheets: ", lim.sheets);
      }
      xlsxSheetInfo s;
      s.name = std::string(tok.attrOr("name"));
      s.id = intAttr(tok, "sheetId", 0);
      std::string_view state = tok.attrOr("state");
      s.hidden = state == "hidden" || state == "veryHidden";
      std::string rid;
      for (std::size_t i = 0; i < tok.nattrs; i++) {
        // Matched by namespace, as the prefix is the file's own choice and the sheet has other
        // attributes of its own. The standard's two editions use different namespaces, both with
        // this ending.
        if (tok.attrs[i].local == "id" && tok.attrs[i].ns.ends_with("/relationships")) rid = tok.attrs[i].value;
      }
      sheets.push_back(std::move(s));
      relIds.push_back(std::move(rid));
    } else if (tok.is("workbookPr")) {
      std::string_view v = tok.attrOr("date1904");
      date1904 = v == "1" || v == "true";
    } else if (tok.is("definedName")) {
      if (std::int64_t(names.size()) >= lim.styles) {
        return FailWrap(limitsError(), "the workbook has more than {} names: ", lim.styles);
      }
      xlsxName n;
      n.name = std::string(tok.attrOr("name"));
      // -1 marks a name for the whole workbook, and any other negative number is folded into it.
      n.sheet = intAttr(tok, "localSheetId", -1);
      if (n.sheet < 0) n.sheet = -1;
      Status st = x.text(n.refersTo);
      names.push_back(std::move(n));
      QEL_TRY(st);
    } else if (tok.is("workbookView") && !viewRead) {
      // A workbook can hold several views; the first one decides the active sheet.
      viewRead = true;
      activeTab = intAttr(tok, "activeTab", 0);
    }
  }
  // The active sheet is found through its id. A tab outside the list, or one whose id is 0, falls
  // back to the first sheet's id, and the first sheet with the id sought is taken.
  std::int64_t target = sheets.empty() ? 0 : sheets[0].id;
  if (activeTab >= 0 && activeTab < std::int64_t(sheets.size()) && sheets[std::size_t(activeTab)].id != 0) {
    target = sheets[std::size_t(activeTab)].id;
  }
  active = 0;
  for (std::size_t i = 0; i < sheets.size(); i++) {
    if (sheets[i].id == target) {
      active = std::int64_t(i);
      break;
    }
  }
  return Ok();
}

// The order matters: the root relationships name the workbook part, whose own relationships name
// the sheets, strings and styles. The book takes over the package, which it goes on reading when
// sheets are opened.
qel::Result<std::unique_ptr<xlsxBook>> openXLSX(std::unique_ptr<xlsxPackage> pkg, std::size_t pieceBytes) {
  auto bk = std::make_unique<xlsxBook>();
  bk->pkg = std::move(pkg);
  bk->pieceBytes = pieceBytes;
  xlsxPackage& p = *bk->pkg;
  auto root = p.rels("");
  if (!root) return std::unexpected(std::move(root.error()));
  // The usual place, kept when the root relationships are missing or name no part the package has.
  std::string wbPart = "xl/workbook.xml";
  if (*root) {
    for (const auto& [id, rel] : **root) {
      if (rel.typ == "officeDocument" && p.has(rel.target)) {
        wbPart = rel.target;
        break;
      }
    }
  }
  auto wbRels = p.rels(wbPart);
  if (!wbRels) return std::unexpected(std::move(wbRels.error()));
  std::vector<std::string> relIds;
  QEL_TRY(bk->readWorkbook(wbPart, relIds));
  // The workbook's folder with its slash, "xl/" for "xl/workbook.xml", or nothing for a part at
  // the root. Strings and styles are looked for there unless a relationship says otherwise.
  std::string folder = wbPart.substr(0, wbPart.rfind('/') == std::string::npos ? 0 : wbPart.rfind('/') + 1);
  std::string sstPart = folder + "sharedStrings.xml", stylesPart = folder + "styles.xml";
  if (*wbRels) {
    for (const auto& [id, rel] : **wbRels) {
      if (rel.typ == "sharedStrings") sstPart = rel.target;
      else if (rel.typ == "styles") stylesPart = rel.target;
    }
    for (std::size_t i = 0; i < bk->sheets.size(); i++) {
      auto it = (*wbRels)->find(relIds[i]);
      // The sheet stays in the list with an empty part, which dimension counts as 0 rows and
      // openSheet refuses by name.
      if (it == (*wbRels)->end() || !p.has(it->second.target)) continue;
      bk->sheets[i].part = it->second.target;
      bk->sheets[i].kind = it->second.typ;
    }
  }
  QEL_TRY(bk->sst.read(p, sstPart, p.lim().strings, pieceBytes));
  QEL_TRY(bk->styles.read(p, stylesPart));
  return bk;
}

// --- Sheets -------------------------------------------------------------------------------------------------------------

qel::Result<std::unique_ptr<xlsxSheetReader>> xlsxBook::openSheet(std::size_t i) {
  const xlsxSheetInfo& info = sheets[i];
  if (info.part.empty()) return Fail("sheet {}: its part is missing", info.name);
  auto x = pkg->open(info.part);
  if (!x) return std::unexpected(std::move(x.error()));
  if (!*x) return Fail("sheet {}: its part is missing", info.name);
  boundFormulas(**x);
  auto r = std::make_unique<xlsxSheetReader>(*this, std::move(*x));
  // Other kinds of sheet, such as chart sheets, have no worksheet head to read.
  if (info.kind == "worksheet") QEL_TRY(r->readHead());
  return r;
}

// The last row the sheet claims, 200 for "A1:D200". importBook uses it only for the progress
// total, so whatever can't be read gives 0 and not an error.
std::int64_t xlsxBook::dimension(std::size_t i) {
  if (sheets[i].part.empty()) return 0;
  auto x = pkg->open(sheets[i].part);
  if (!x || !*x) return 0;
  for (;;) {
    auto t = (*x)->nextStart();
    if (!t || !*t) return 0;
    const xmlToken& tok = **t;
    // The dimension comes before sheetData, so stopping here spares a walk through all the rows.
    if (tok.is("sheetData")) return 0;
    if (!tok.is("dimension")) continue;
    std::string_view ref = tok.attrOr("ref");
    auto colon = ref.find(':');
    if (colon == std::string_view::npos) return 0;
    auto r = parseCellRef(noDollars(ref.substr(colon + 1)));
    return r ? r->second : 0;
  }
}

// Turns a date serial of the file into ours; numbers without a date format pass unchanged. In the
// 1904 system day 0 is 1904-01-01, our 1462. In the 1900 system Excel counts a 29 February 1900
// that never was, so its days before that run one behind: its 1 becomes our 2, and from 61 on both
// agree.
double xlsxBook::serial(const Format& f, double x) const {
  if (!isDateFormat(f)) return x;
  if (date1904) return x + 1462;
  if (x >= 1 && x < 60) return x + 1;
  return x;
}

namespace {

// A formula giving the error value a cell holds: qel's cells hold errors only as results. Each gives the same error
// in every reader the file goes on to (LibreOffice computes SQRT(-1) and VALUE("#VALUE!") as an error of its own).
std::string_view errorFormula(std::string_view v) {
  // An error not listed gives an empty view, which makes keep store it as text. keep also looks up
  // "#NUM!" here for NaN and infinity.
  static constexpr std::pair<std::string_view, std::string_view> forms[] = {
      {"#DIV/0!", "=1/0"}, {"#N/A", "=NA()"}, {"#REF!", "=#REF!"}, {"#NUM!", "=10^400"}, {"#VALUE!", "=\"#VALUE!\"+0"},
  };
  for (const auto& [err, f] : forms) {
    if (v == err) return f;
  }
  return {};
}

// A number written past what a double holds, 1E400 or 1E-400.
bool outOfRange(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '+')) v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The whole text must be the number: "1E400" is out of range, while "1E400 kg" is no number at
  // all. from_chars takes no leading "+", hence the trimming above.
  return !v.empty() && ec == std::errc::result_out_of_range && p == v.data() + v.size();
}

}  // namespace

void xlsxBook::keep(builder& b, formula::Addr a, const xlsxCell& c, const xlsxStyle& look, bool fallback) {
  const std::string& v = c.value;
  const std::string& t = c.typ;
  auto example = [&] { return fmt::format("{} ({})", b.cellName(a), v); };
  if (t == "b") {
    std::string l = lower(v);
    if (l != "1" && l != "0" && l != "true" && l != "false" && b.fits(a)) changed(BadBoolean, example());
    b.boolean(a, l == "1" || l == "true", look.style);
    return;
  }
  if (t == "e" && !fallback) {
    // An error that reads as text would test as no error at all. (A formula's saved error, kept when the formula
    // can't be read, stays the text it showed.)
    std::string_view f = errorFormula(v);
    if (f.empty()) {
      if (b.fits(a)) changed(ErrorAsText, example());
      b.text(a, v, look.format, look.style);
      return;
    }
    if (b.fits(a)) changed(ErrorAsFormula, example());
    b.formula(a, f, look.format, look.style, [&] { b.text(a, v, look.format, look.style); });
    return;
  }
  if (t == "d") {
    if (auto d = isoDate(v)) {
      // The cell's own format wins; without one the kind isoDate found is used. The number is
      // already in our count, so it must not go through serial.
      Format f = look.format.IsZero() ? Format{d->second, 0, {}} : look.format;
      b.number(a, f, d->first, look.style);
      return;
    }
    // Doesn't return: the value goes on to the number and text steps below.
    if (b.fits(a)) changed(BadDate, example());
  } else if (t == "s" && c.sst >= 0) {
    // Each shared string is judged once, however many cells name it: 0 not judged yet, 1 unchanged
    // by textInput, 2 changed by it, 3 plain text. The table grows to the string count on first
    // use.
    if (sstPlain.size() < sst.size()) sstPlain.resize(sst.size());
    std::uint8_t& plain = sstPlain[std::size_t(c.sst)];
    if (plain == 0) plain = sheet::PlainText(v) ? 3 : textInput(v) == v ? 1 : 2;
    if (plain == 3) b.plainText(a, v, look.format, look.style);
    else if (plain == 1) b.put(a, v, look.format, look.style);
    else b.text(a, v, look.format, look.style);
    return;
  } else if (t == "s" || t == "str" || t == "inlineStr") {
    b.text(a, v, look.format, look.style);
    return;
  }
  if (auto x = parseDecimal(v)) {
    if (std::isfinite(*x)) {
      // serial moves the number only when the cell's format is a date.
      b.number(a, look.format, serial(look.format, *x), look.style);
      return;
    }
    // NaN and infinity hold no number a sheet can: they read as the error a calculation gives for them, as a
    // saved error value does.
    if (!fallback) {
      if (b.fits(a)) changed(NotFinite, example());
      b.formula(a, errorFormula("#NUM!"), look.format, look.style, [&] { b.text(a, "#NUM!", look.format, look.style); });
      return;
    }
  }
  // A date that doesn't read is noted as one already.
  if (t != "d" && b.fits(a)) changed(outOfRange(v) ? PastLargest : NotANumber, example());
  b.text(a, v, look.format, look.style);
}

// Places one cell, with f as its formula text, empty for none. False means the cell holds no
// formula that was read, and importRow then skips the array steps for it.
bool xlsxBook::importCell(builder& b, formula::Addr a, const xlsxCell& c, const std::string& f,
                          const xlsxStyle& look) {
  // The value saved with a formula stands in for one qel can't read; without one the cell is left blank.
  auto fallback = [&] {
    if (!c.value.empty()) keep(b, a, c, look, true);
    else b.keptNothing();
  };
  if (f.empty()) {
    // A shared formula whose first cell isn't in the file.
    if (c.hasF && c.f.typ == "shared") {
      b.kept(a, fmt::format("(shared formula {})", c.f.si), fallback);
      return false;
    }
    // A cell with neither value nor formula still carries its look.
    if (!c.value.empty()) keep(b, a, c, look);
    else b.put(a, "", look.format, look.style);
    return false;
  }
  // A text too long for the formula reader keeps the saved value without being rewritten first.
  if (f.size() + c.f.cut > formula::MaxFormulaBytes) {
    b.kept(a, "=" + f, fallback, c.f.cut);
    return false;
  }
  std::string text = fromExcelFormula(f);
  if (c.f.typ == "array") text = arrayFormulaText(text);
  return b.formula(a, text, look.format, look.style, fallback);
}

// Places one row's cells and raises lastCol to the last column that matters. Cells marked plain
// are passed over when skipPlain is set. The row's own format and height are loaded first, so they
// count even when no cell follows.
Status xlsxBook::importRow(builder& b, xlsxSheetReader& r, xlsxRowData& row, std::int64_t& lastCol, bool skipPlain) {
  sheet::Sheet& s = b.sheet();
  const std::int64_t rowIdx = row.num - 1;
  if (row.hasStyle) {
    const xlsxStyle& look = styles.style(row.style);
    if (!look.IsZero()) s.LoadLineFormat(true, rowIdx, look.format, look.style);
  }
  if (row.height > 0) s.LoadRowHeight(rowIdx, row.height);
  // Row buffers are used again, so only the first row.used cells belong to this row.
  auto cells = std::span(row.cells.data(), row.used);
  // Cells nearly always come in order, so the sort is done only when needed. It must be stable: of
  // two cells for one column, the one given first has to stay first, as that is the one the loop
  // below takes.
  if (!std::is_sorted(cells.begin(), cells.end(), [](const xlsxCell& x, const xlsxCell& y) { return x.col < y.col; })) {
    std::stable_sort(cells.begin(), cells.end(), [](const xlsxCell& x, const xlsxCell& y) { return x.col < y.col; });
  }
  // A cell given again in its row would be dropped without a word: the first is read, as in the loop below.
  for (std::size_t i = 1; i < cells.size(); ++i)
    if (cells[i].col == cells[i - 1].col) changed(DuplicateCell, b.cellName({cells[i].col - 1, rowIdx}));
  std::int64_t last = 0;
  for (const xlsxCell& c : cells) {
    // Only a value, a formula or a border moves last on, so a tail of cells with nothing else
    // doesn't stretch the row.
    if (!c.value.empty() || c.hasF || (c.style != 0 && !styles.style(c.style).style.Borders.IsZero())) last = c.col;
    if (!c.hasF && !c.lostString.empty() && b.fits({c.col - 1, rowIdx}) && lostStrings++ == 0)
      lostExample = fmt::format("{} (string {})", b.cellName({c.col - 1, rowIdx}), c.lostString);
  }
  b.sawRow(rowIdx);
  if (last == 0) return Ok();
  lastCol = std::max(lastCol, last);
  std::size_t k = 0;
  // Walks each column up to last, not just the cells given, since a gap may still take a look from
  // its row or column. k moves along the sorted cells in step and passes a repeat by once its
  // column is done.
  for (std::int64_t col = 1; col <= last && col <= formula::MaxCols; col++) {
    const xlsxCell* c = nullptr;
    while (k < cells.size() && cells[k].col < col) k++;
    if (k < cells.size() && cells[k].col == col) c = &cells[k];
    if (c && skipPlain && c->plain) continue;
    // The nearest look wins: the cell's, then the row's, then the column's. Style 0 counts as
    // none.
    std::int64_t idx = c && c->style != 0 ? c->style : row.style != 0 ? row.style : r.colStyle(col);
    const xlsxStyle& look = styles.style(idx);
    formula::Addr a{col - 1, rowIdx};
    // A value with no formula inside an array formula's range is that formula's result, so only
    // the look is kept here; as a value of its own it would stand in the result's way.
    if (!c || (c->value.empty() && !c->hasF) || (!c->hasF && r.spilled(col, row.num))) {
      b.put(a, "", look.format, look.style);
      continue;
    }
    if (c->f.again) changed(SharedAgain, fmt::format("{} (shared formula {})", b.cellName(a), c->f.si));
    if (!importCell(b, a, *c, c->f.text, look)) continue;
    r.arrayFormula(col, row.num, c->f);
    // A range of several cells that arrayArea turns down leaves the formula in its own cell, and
    // the note says which of two reasons applied.
    if (c->f.typ == "array" && c->f.ref.find(':') != std::string::npos && !arrayArea(col, row.num, c->f))
      changed(arrayPastEdge(col, row.num, c->f) ? ArrayPastEdge : ArrayRangeAside,
              fmt::format("{} (range {})", b.cellName(a), c->f.ref));
    // A dynamic formula takes the size of its result, so it isn't queued. The others were entered
    // over a fixed range, which fitArrays checks once the sheets are in.
    if (c->f.dynamic) continue;
    if (auto area = arrayArea(col, row.num, c->f))
      entered.push_back({&s, *area, fromExcelFormula(c->f.text)});
  }
  return Ok();
}

// True the first time a row number is met. For a repeat it notes the row and returns false, and
// the caller drops the whole row.
bool xlsxBook::rowOnce(builder& b, const xlsxRowData& row) {
  const std::int64_t idx = row.num - 1;
  auto name = [&] {
    formula::Rect line{{0, idx}, {formula::MaxCols - 1, idx}};
    return b.names ? formula::Qualified(b.sheet().Name(), line) : line.String();
  };
  if (!row.unread.empty()) changed(BadRowNumber, fmt::format("{} ({})", name(), Quote(row.unread)));
  const auto at = std::size_t(row.num);
  // Indexed by the 1-based row number and grown as rows come. importSheet clears it, since each
  // sheet numbers its rows afresh.
  if (rowsMet.size() <= at) rowsMet.resize(at + 1);
  if (rowsMet[at]) {
    changed(DuplicateRow, name());
    return false;
  }
  rowsMet[at] = true;
  return true;
}

// Counts each change but keeps the first example only, so a file with a million of them costs one
// string.
void xlsxBook::changed(Change k, std::string example) {
  if (changes[k].n++ == 0) changes[k].example = std::move(example);
}

std::vector<std::string> xlsxBook::changesNote() const {
  struct Kind {
    std::string_view one, many, what;
  };
  // Indexed by Change, so a new kind needs its line at the same place as in the enum.
  static constexpr Kind kinds[kChanges] = {
      {"array formula", "array formulas", "kept to their cell: the range given doesn't start there"},
      {"array formula", "array formulas", "kept to their cell: the range given goes past the sheet's edge"},
      {"shared formula cell", "shared formula cells", "read from the formula's first cell, though they give it again"},
      {"merged area", "merged areas", "left out: unreadable, past 65,536, or over another"},
      {"note", "notes", "left out: their cell doesn't read"},
      {"error value", "error values", "loaded as formulas that give them"},
      {"error value", "error values", "kept as text: qel has no such error"},
      {"date", "dates", "kept as written: they don't read as dates"},
      {"logical value", "logical values", "loaded as FALSE: they are neither 1, 0, true nor false"},
      {"number", "numbers", "kept as text: too large or too small for a number"},
      {"number", "numbers", "kept as text: they don't read as numbers"},
      {"number", "numbers", "read as the error #NUM!: not a finite number"},
      {"cell given twice", "cells given twice", "read as first given, the repeats left out"},
      {"row given twice", "rows given twice", "read as first given, the repeats left out"},
      {"row number", "row numbers", "that don't read, their rows counted on from the row before"},
  };
  std::vector<std::string> out;
  for (std::size_t k = 0; k < kChanges; ++k) {
    if (changes[k].n == 0) continue;
    out.push_back(fmt::format("{} {}, e.g. {}", plural(changes[k].n, kinds[k].one, kinds[k].many), kinds[k].what,
                              changes[k].example));
  }
  return out;
}

// Gives array formulas entered over a fixed range that range back. A formula entered over C1:C3
// whose result has two rows is set again as three rows by one column.
std::vector<std::string> xlsxBook::fitArrays(sheet::Workbook& wb, bool names) {
  if (entered.empty()) return {};
  // The spills compared below are results, so everything is calculated first.
  wb.RecalcAll();
  std::int64_t fitted = 0;
  std::string example;
  for (const enteredArray& e : entered) {
    const auto& spills = e.s->spills();
    auto it = spills.find(e.area.From);
    // A formula that doesn't spill fills just its own cell.
    formula::Rect got = it == spills.end() ? formula::Rect{e.area.From, e.area.From} : it->second.area;
    if (got == e.area) continue;
    std::int64_t rows = e.area.To.Row - e.area.From.Row + 1, cols = e.area.To.Col - e.area.From.Col + 1;
    // One that can't be set keeps its own size and isn't counted.
    if (!e.s->SetArray(e.area.From, e.text, rows, cols)) continue;
    if (fitted++ == 0)
      example = names ? formula::Qualified(e.s->Name(), e.area) : e.area.String();
  }
  entered.clear();
  if (fitted == 0) return {};
  return {fmt::format("{} with a result of another size than the range entered over, cut or padded to fill it, "
                      "e.g. {}",
                      plural(fitted, "array formula", "array formulas"), example)};
}

namespace {

// Rows read ahead of the import, handed over in batches that go back to the reader to be filled again, so that
// their buffers are kept.
struct rowBatch {
  std::vector<xlsxRowData> rows;
  // Rows in use; those past it are buffers left from an earlier filling.
  std::size_t used = 0;
  std::optional<Error> err;
  // Set on the last batch, whether the rows ran out or err stopped them.
  bool end = false;
};
constexpr std::size_t kBatchRows = 256;

// Reads the sheet's rows into batches until the part's rows end, a read fails or the import stops taking them.
// Shared formulas are expanded here, in row order, since the reader's table of them is its own.
void readRows(xlsxSheetReader& r, Chan<rowBatch>& full, Chan<rowBatch>& empty) {
  for (;;) {
    // Takes an emptied batch if one has come back, and starts a new one rather than wait.
    rowBatch bt = empty.TryRecv().value_or(rowBatch{});
    bt.used = 0;
    while (bt.used < kBatchRows && !bt.end) {
      auto more = r.next();
      if (!more || !*more) {
        // An error travels with the batch, so the rows read before it are still imported before
        // importSheet returns it.
        if (!more) bt.err = std::move(more.error());
        bt.end = true;
        break;
      }
      for (std::size_t i = 0; i < r.row.used && !bt.end; i++) {
        xlsxCell& c = r.row.cells[i];
        if (!c.hasF) continue;
        auto f = r.formula(c, r.row.num);
        if (!f) {
          bt.err = std::move(f.error());
          bt.end = true;
        } else {
          // The text is stored in the cell itself, since the cell is about to leave the reader.
          c.f.text = std::move(*f);
        }
      }
      if (bt.end) break;
      if (bt.used == bt.rows.size()) bt.rows.emplace_back();
      // The swap hands the filled row over and gives the reader old buffers to fill. The row
      // number is then copied back, because a row without a number of its own is counted on from
      // the one before.
      std::swap(bt.rows[bt.used], r.row);
      r.row.num = bt.rows[bt.used].num;
      bt.used++;
    }
    // Kept apart because bt is moved away in the next step. Send fails once the import has closed
    // the channel, and that ends the thread too.
    const bool end = bt.end;
    if (!full.Send(std::move(bt)) || end) return;
  }
}

}  // namespace

// Returns the highest row imported. Rows go in first, then what follows them in the part, then
// notes and tables, and column looks and widths last, as highCol is known only once the rows are
// in.
qel::Result<std::int64_t> xlsxBook::importSheet(const Ctx& ctx, builder& b, std::size_t i,
                                                std::optional<xlsxAutoFilter>& af,
                                                sheet::FnRef<void(std::int64_t)> progress) {
  auto opened = openSheet(i);
  if (!opened) return std::unexpected(std::move(opened.error()));
  xlsxSheetReader& r = **opened;
  sheet::Sheet& s = b.sheet();
  sheet::LoadFrozen(s, r.frozenRows, r.frozenCols);
  const std::string& name = sheets[i].name;
  std::int64_t highRow = 0, highCol = 0, n = 0;
  rowsMet.clear();
  // Inflating and parsing the part, reading its rows and placing their cells run on three threads, one after the
  // other on each chunk; the reader's stream is the import's again once both threads ahead have ended.
  auto rows = [&]() -> Status {
    // Runs before the threads below and shares their counters, so progress and the highest row and
    // column carry on from where it stops.
    QEL_TRY(importPieces(ctx, b, r, i, n, highRow, highCol, progress));
    Chan<rowBatch> full(2), empty(4);
    // Nothing else reads the package until the rows are in.
    r.x->readAhead();
    // Declared before the reader thread, so it is destroyed after the thread is joined: parsing
    // must not be stopped while readRows still draws on the stream.
    struct ahead {
      xmlStream& x;
      ~ahead() { x.stopAhead(); }
    } parsing{*r.x};
    std::jthread reader([&] { readRows(r, full, empty); });
    // However this ends, the reader is let go (its next send fails) before it is joined.
    struct closer {
      Chan<rowBatch>& full;
      Chan<rowBatch>& empty;
      ~closer() {
        full.Close();
        empty.Close();
      }
    } close{full, empty};
    for (;;) {
      auto bt = full.Recv();
      if (!bt) return Ok();
      for (std::size_t k = 0; k < bt->used; k++) {
        xlsxRowData& row = bt->rows[k];
        // Every 128 rows the import looks for cancellation and reports progress; doing so for each
        // row would slow it for nothing.
        if (n++ % 128 == 0) {
          QEL_TRY(ctx.Err());
          progress(row.num);
        }
        if (!rowOnce(b, row)) continue;
        QEL_TRY(importRow(b, r, row, highCol));
        highRow = std::max(highRow, row.num);
      }
      // Looked at only after the batch's rows are placed, since the last batch can hold rows as
      // well.
      if (bt->end) {
        if (bt->err) return std::unexpected(std::move(*bt->err));
        return Ok();
      }
      (void)empty.TrySend(std::move(*bt));
    }
  };
  auto body = [&]() -> Status {
    QEL_TRY(rows());
  // Safe to use the stream only now: rows() has returned, so the reader is joined and parsing
  // ahead has stopped.
  auto tail = r.readTail();
    if (!tail) return std::unexpected(std::move(tail.error()));
    af = std::move(*tail);
    loadRules(s, r);
    for (const formula::Rect& m : s.LoadMerges(r.merges))
      changed(MergeLeftOut, b.names ? formula::Qualified(name, m) : m.String());
    if (r.protected_) protectedSheets.push_back(name);
    QEL_TRY(readNotes(s, sheets[i].part));
    QEL_TRY(readTables(s, sheets[i].part, af));
    return Ok();
  };
  if (Status st = body(); !st) {
    // Cancellation and a passed deadline aren't faults of the sheet, so they go up without its
    // name.
    if (Is(st.error(), kCanceled) || Is(st.error(), kDeadlineExceeded)) return std::unexpected(st.error());
    return FailWrap(std::move(st.error()), "sheet {}: ", name);
  }
  // Column looks and widths: each column takes its last covering record.
  std::vector<std::int64_t> colStyle(std::size_t(formula::MaxCols), -1);
  // -1 marks a column that no record covers, in both tables.
  std::vector<double> colWidth(std::size_t(formula::MaxCols), -1);
  struct styles_ {
    std::vector<std::int64_t>& out;
    bool wants(const xlsxCol&) const { return true; }
    void operator()(std::int64_t k, const xlsxCol& c) const { out[std::size_t(k - 1)] = c.style; }
  };
  struct widths_ {
    std::vector<double>& out;
    // A record without a width is passed over, so it doesn't hide the width an earlier record gave
    // the same columns.
    bool wants(const xlsxCol& c) const { return c.hasWidth; }
    void operator()(std::int64_t k, const xlsxCol& c) const { out[std::size_t(k - 1)] = c.width; }
  };
  paintFirst(r.cols, true, styles_{colStyle});
  paintFirst(r.cols, true, widths_{colWidth});
  auto look = [&](std::int64_t col) -> std::pair<xlsxStyle, bool> {
    std::int64_t st = colStyle[std::size_t(col)];
    if (st < 0) return {{}, false};
    const xlsxStyle& l = styles.style(st);
    return {l, !l.IsZero()};
  };
  // A look over the whole sheet becomes one sheet format, which the columns repeating it need not carry.
  xlsxStyle sheetLook;
  // The first and last columns sharing one look is taken as a sign that it covers the sheet.
  // Columns between them with another look get it in the loop below.
  if (auto [a, has] = look(0); has) {
    if (auto [z, hasZ] = look(formula::MaxCols - 1); hasZ && z == a) {
      s.LoadLineFormat(false, -1, a.format, a.style);
      sheetLook = a;
    }
  }
  // At least 256 columns are looked at, and more when cells reach further: a highCol of 300 gives
  // 300.
  std::int64_t ncols = std::clamp<std::int64_t>(highCol, 256, formula::MaxCols);
  for (std::int64_t c = 0; c < ncols; c++) {
    auto [l, has] = look(c);
    if (has && !(l == sheetLook)) s.LoadLineFormat(false, c, l.format, l.style);
  }
  std::int64_t wcols = std::min<std::int64_t>(std::max<std::int64_t>(256, highCol), formula::MaxCols);
  for (std::int64_t c = 0; c < wcols; c++) {
    double w = colWidth[std::size_t(c)];
    // A width of 0 counts as not given. The column's own width comes first, then the sheet's
    // default, then its base width, then 8.43.
    if (w < 0 || w == 0) w = r.defaultWidth;
    if (w == 0) w = r.baseWidth >= 1 ? double(r.baseWidth) : 8.43;
    // Widths within 0.01 of the two values named leave the column as it is, and so do those from
    // 1000 up. The negated tests also catch NaN, which would pass plain ones.
    if (std::fabs(w - 8.43) <= 0.01 || std::fabs(w - 9.140625) <= 0.01 || !(w > 0) || !(w < 1000)) continue;
    // Rounded and one added: 12.71 becomes 14.
    sheet::LoadColWidth(s, c, std::int64_t(std::round(w)) + 1);
  }
  return highRow;
}

// --- Notes ----------------------------------------------------------------------------------------------------------------

Status xlsxBook::readComments(sheet::Sheet& s, std::string_view part) {
  auto opened = pkg->open(part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return Ok();
  xmlStream& x = **opened;
  for (;;) {
    auto t = x.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return Ok();
    if ((*t)->kind != TokKind::Start || !(*t)->is("comment")) continue;
    // Copied out before inlineText reads on in the same stream.
    std::string ref((*t)->attrOr("ref"));
    nbuf_.clear();
    QEL_TRY(inlineText(x, nbuf_));
    // A note whose cell doesn't read is reported only when it has text to lose.
    if (auto a = formula::ParseAddr(ref)) s.LoadNote(*a, unescapeOOXML(nbuf_));
    else if (!nbuf_.empty()) changed(NoteLeftOut, Quote(ref));
  }
}

// Notes sit in parts of their own, found through the sheet's relationships; a sheet without any
// has no notes, which is no error.
Status xlsxBook::readNotes(sheet::Sheet& s, std::string_view part) {
  auto rels = pkg->rels(part);
  if (!rels) return std::unexpected(std::move(rels.error()));
  if (!*rels) return Ok();
  for (const auto& [id, rel] : **rels) {
    if (rel.typ != "comments" || !pkg->has(rel.target)) continue;
    if (Status st = readComments(s, rel.target); !st) return FailWrap(std::move(st.error()), "notes: ");
  }
  return Ok();
}

// --- The workbook -------------------------------------------------------------------------------------------------------

std::vector<std::string> xlsxBook::importNames(sheet::Workbook& wb) const {
  // Only names for the whole workbook are defined. A name bound to one of its sheets is counted as
  // left out, as is one that isn't a plain range on a sheet that exists.
  std::int64_t left = 0;
  std::string first;
  for (const xlsxName& n : names) {
    // Excel's built-in names, such as print areas, are passed over without being counted.
    if (n.name.starts_with("_xlnm.")) continue;
    bool ok = false;
    if (n.sheet < 0 || n.sheet >= wb.Len()) {
      // "=Data!$A$1:$B$5" is split into the sheet and its range. A range that names no sheet has
      // nothing to belong to and is left out.
      std::string_view text = n.refersTo;
      if (!text.empty() && text.front() == '=') text.remove_prefix(1);
      formula::SheetSplit sp = formula::SplitSheet(text);
      auto range = formula::ParseRange(sp.Rest);
      sheet::Sheet* s = sp.Sheet.empty() ? nullptr : wb.Lookup(sp.Sheet);
      if (range && s) ok = wb.DefineName(n.name, s, range->From, range->To).has_value();
    }
    if (!ok) {
      if (left++ == 0) first = n.name;
    }
  }
  if (left == 0) return {};
  return {fmt::format("{} left out, e.g. {}", plural(left, "named range", "named ranges"), first)};
}

std::vector<std::string> xlsxBook::lostStringsNote() const {
  if (lostStrings == 0) return {};
  return {fmt::format("{} left blank: {}, e.g. {}", plural(lostStrings, "cell", "cells"),
                      sst.found ? "the shared strings they name aren't in the file"
                                : "they name shared strings and the file has none",
                      lostExample)};
}

std::vector<std::string> xlsxBook::protectionNote() const {
  if (protectedSheets.empty()) return {};
  std::string list;
  for (const std::string& n : protectedSheets) list += (list.empty() ? "" : ", ") + n;
  return {fmt::format("Protection of {} left out: Data > Protect sheets and ranges warns before edits", list)};
}

// Imports the sheets in file order, then gathers the notes and settles which sheet is active and
// which are hidden. Names wait until all sheets exist, since they may point at any of them.
qel::Result<fileio::Result> xlsxBook::importBook(const Ctx& ctx, const Options& opts) {
  if (sheets.empty()) return Fail("the workbook has no sheets");
  std::int64_t total = 0;
  for (std::size_t i = 0; i < sheets.size(); i++) total += dimension(i);
  builder b(ctx, opts.MaxCells);
  // With several sheets, the cells in the notes carry their sheet's name; it is set before the
  // first sheet so that each example gets it.
  b.names = sheets.size() > 1;
  sheet::Workbook& wb = *b.book();
  styles.loc = opts.Locale ? opts.Locale : &wb.Locale();
  std::vector<std::optional<xlsxAutoFilter>> filters(sheets.size());
  std::int64_t rows = 0;
  for (std::size_t i = 0; i < sheets.size(); i++) {
    sheet::Sheet* s = nullptr;
    if (i == 0) {
      // A new workbook already has one sheet, which is renamed for the first; the rest are added
      // at their own index. Sheet i of the workbook thus matches sheets[i], which the hiding below
      // relies on.
      s = wb.Sheet(0);
      if (Status st = wb.RenameSheet(s, sheets[i].name); !st) {
        return FailWrap(std::move(st.error()), "sheet {}: ", sheets[i].name);
      }
    } else {
      auto added = wb.AddSheet(sheets[i].name, std::int64_t(i));
      if (!added) return FailWrap(std::move(added.error()), "sheet {}: ", sheets[i].name);
      s = *added;
    }
    b.nextSheet(*s);
    // Progress runs on over the sheets: the rows of those done plus the row reached in this one.
    const std::int64_t before = rows;
    auto high = importSheet(ctx, b, i, filters[i], [&](std::int64_t row) {
      Report(opts.Progress, before + row, before + row, total);
    });
    if (!high) return std::unexpected(std::move(high.error()));
    rows += *high;
  }
  std::vector<std::string> notes = importNames(wb);
  for (std::string& n : protectionNote()) notes.push_back(std::move(n));
  for (std::string& n : tablesNote()) notes.push_back(std::move(n));
  for (std::string& n : skips.notes()) notes.push_back(std::move(n));
  for (std::string& n : lostStringsNote()) notes.push_back(std::move(n));
  for (std::string& n : changesNote()) notes.push_back(std::move(n));
  // Comes after the last sheet, because it recalculates the whole workbook and a formula may read
  // from any sheet.
  for (std::string& n : fitArrays(wb, b.names)) notes.push_back(std::move(n));
  std::int64_t act = std::clamp<std::int64_t>(active, 0, std::int64_t(sheets.size()) - 1);
  sheet::Sheet* shown = wb.Sheet(act);
  wb.SetActive(shown);
  for (std::size_t i = 0; i < sheets.size(); i++) {
    // The active sheet stays visible even if the file marks it hidden. A sheet that can't be
    // hidden is simply left showing.
    if (sheets[i].hidden && std::int64_t(i) != act) (void)wb.HideSheet(wb.Sheet(std::int64_t(i)));
  }
  b.nextSheet(*shown);
  Report(opts.Progress, rows, rows, total);
  fileio::Result res = b.result(rows, std::move(notes));
  // The notes were moved into the result above, so those from the filters are added to the result
  // itself.
  for (std::string& n : applyFilters(wb, filters)) res.Notes.push_back(std::move(n));
  return res;
}

// Opens the package from memory, under the default limits, and otherwise follows the same steps as
// importXLSX.
qel::Result<fileio::Result> importXLSXBytes(const Ctx& ctx, std::string_view bytes, const Options& opts) {
  auto pkg = xlsxPackage::openBytes(bytes, xlsxLimits{});
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  auto bk = openXLSX(std::move(*pkg));
  if (!bk) return std::unexpected(std::move(bk.error()));
  return (*bk)->importBook(ctx, opts);
}

qel::Result<fileio::Result> importXLSX(const Ctx& ctx, const std::string& path, const Options& opts) {
  auto pkg = xlsxPackage::openFile(path, xlsxLimits{});
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  auto bk = openXLSX(std::move(*pkg));
  if (!bk) return std::unexpected(std::move(bk.error()));
  return (*bk)->importBook(ctx, opts);
}

}  // namespace qel::fileio
