// Number formats kept across exports: the date kinds of format codes and the NUON kinds of a column's formats.

#include <string>

#include "fileio/fileio.h"

namespace qel::fileio {

// Sorts number formats into date, time, duration and other kinds, and carries a column's format
// from a snapshot over to a live table. A scan of the format code finds the kind of a Custom
// format; nuonKind turns kinds into numbers that can be compared, and isDateFormat into a yes or
// no. ColumnFormats records formats by column name, and KeepFormats later puts them back on number
// cells whose present format gives the same number.
value::FormatKind dateKind(std::string_view code) {
  using value::FormatKind;
  bool date = false, time = false, elapsed = false, quoted = false, bracket = false;
  for (std::size_t i = 0; i < code.size(); i++) {
    char c = code[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '\\') {
      i++;
      continue;
    }
    if (c == '[') {
      if (i + 1 < code.size() && std::string_view("hHmMsS").find(code[i + 1]) != std::string_view::npos) elapsed = true;
      bracket = true;
      continue;
    }
    if (c == ']') {
      bracket = false;
      continue;
    }
    // Bracketed text sets no date or time flag, so the d of [Red] does not count: [Red]0.00 ends
    // as Custom at its first 0.
    if (bracket) continue;
    char l = char(c | 0x20);
    // The letter m sets no flag, as it can mean months or minutes; its neighbours decide, so
    // yyyy-mm gives Date and h:mm gives Time.
    if (l == 'd' || l == 'y') date = true;
    else if (l == 'h' || l == 's') time = true;
    else if ((c == '0' || c == '#' || c == '?') && !date && !time) return FormatKind::Custom;
  }
  if (elapsed) return FormatKind::Duration;
  if (date && time) return FormatKind::DateTime;
  if (date) return FormatKind::Date;
  if (time) return FormatKind::Time;
  return FormatKind::Custom;
}

int nuonKind(const value::Format& f) {
  using value::FormatKind;
  FormatKind k = f.Kind == FormatKind::Custom ? dateKind(f.Pattern) : f.Kind;
  switch (k) {
    case FormatKind::Date:
    case FormatKind::DateTime:
      return 8;
    case FormatKind::Time:
    case FormatKind::Duration:
      return 11;
    case FormatKind::Size:
      return f.Kind == FormatKind::Size ? 13 : 2;
    default:
      return 2;
  }
}

bool isDateFormat(const value::Format& f) {
  using value::FormatKind;
  if (f.Kind == FormatKind::Date || f.Kind == FormatKind::DateTime) return true;
  if (f.Kind != FormatKind::Custom) return false;
  FormatKind k = dateKind(f.Pattern);
  return k == FormatKind::Date || k == FormatKind::DateTime;
}

KeptFormats ColumnFormats(const Snapshot& snap) {
  KeptFormats out;
  auto names = snapColumns(snap);
  const Rect r = snap.Range;
  SnapCell scratch;
  for (std::int64_t c = r.From.Col; c <= r.To.Col; c++) {
    for (std::int64_t row = r.From.Row + 1; row <= r.To.Row; row++) {
      const SnapCell* sc = snap.Cells.Find({c, row}, scratch);
      if (!sc || sc->Value.Kind != value::KindNumber) continue;
      if (!sc->Format.IsZero()) out[names[std::size_t(c - r.From.Col)]] = sc->Format;
      // The first number below the header row decides for the whole column: if it has no format,
      // nothing is kept, whatever the rows below hold.
      break;
    }
  }
  return out;
}

void KeepFormats(LiveTable& table, const KeptFormats& kept) {
  if (kept.empty()) return;
  for (std::size_t j = 0; j < table.Header.size(); j++) {
    std::string name = table.Header[j].V.String();
    std::string_view t(name);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    auto it = kept.find(std::string(t));
    if (it == kept.end()) continue;
    int want = nuonKind(it->second);
    for (LiveRow& row : table.Rows) {
      // Rows may be shorter than the header, so the index is checked before the cell is read.
      if (j >= row.size() || row[j].V.Kind != value::KindNumber) continue;
      if (nuonKind(row[j].F) == want) row[j].F = it->second;
    }
  }
}

}  // namespace qel::fileio
