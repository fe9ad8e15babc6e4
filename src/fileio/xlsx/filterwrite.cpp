// Autofilters written to XLSX: value lists and custom filters, wildcards escaped.

#include <map>

#include "fileio/builder_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "sheet/display.h"
#include "value/entry.h"

namespace qel::fileio {

namespace {

// Puts "~" before each "~", "*" and "?", so "a*b" becomes "a~*b". Only the argument goes through
// here; the stars customFilterXML adds around it stay live wildcards.
std::string escapeWildcards(std::string_view a) {
  std::string out;
  for (char c : a) {
    if (c == '~' || c == '*' || c == '?') out += '~';
    out += c;
  }
  return out;
}

// Returns the whole element for one condition, and an empty string for an operator the switch
// doesn't list.
std::string customFilterXML(const sheet::Condition& cond) {
  std::string a = escapeWildcards(cond.Arg);
  // An empty op leaves the operator attribute out, which in OOXML means equal.
  auto one = [](std::string_view op, std::string_view val) {
    std::string b = "<customFilters><customFilter";
    if (!op.empty()) b += " operator=\"" + std::string(op) + "\"";
    b += " val=\"";
    appendXML(b, val, true);
    return b + "\"/></customFilters>";
  };
  switch (cond.Op) {
    case sheet::CondEmpty: return "<filters blank=\"1\"/>";
    // Excel's own spelling of "not blank" is notEqual with a single space.
    case sheet::CondNotEmpty: return one("notEqual", " ");
    case sheet::CondContains: return one("", "*" + a + "*");
    case sheet::CondNotContains: return one("notEqual", "*" + a + "*");
    case sheet::CondStartsWith: return one("", a + "*");
    case sheet::CondEndsWith: return one("", "*" + a);
    case sheet::CondExactly: return one("", a);
    case sheet::CondGT:
    case sheet::CondGE:
    case sheet::CondLT:
    case sheet::CondLE:
    case sheet::CondEQ:
    case sheet::CondNE: {
      // Indexed by the distance from CondGT, so the order here must stay that of the enum: GT, GE,
      // LT, LE, EQ, NE.
      constexpr std::string_view ops[] = {"greaterThan", "greaterThanOrEqual", "lessThan", "lessThanOrEqual", "",
                                          "notEqual"};
      std::string val = a;
      // An argument that parses as a value is written as its number; any other stays the escaped
      // text.
      if (auto v = value::ParseValue(trimBlanks(cond.Arg))) {
        double n = v->Num;
        // Excel counts a 29 February 1900 that never was, so our early dates stand one higher than
        // its own: our 2 (1900-01-01) is written as 1. xlsxBook::serial does the reverse on
        // reading.
        if (isDateFormat(v->Format) && n >= 1 && n < 61) n -= 1;
        val = numInput(n);
      }
      return one(ops[cond.Op - sheet::CondGT], val);
    }
    default: return {};
  }
}

}  // namespace

std::string autoFilterXML(const Snapshot& s) {
  if (!s.Filter) return {};
  const sheet::Filter& f = *s.Filter;
  std::string b = "<autoFilter ref=\"" + excelRect(f.Range) + "\"";
  std::string cols;
  SnapCell scratch;
  for (const auto& [col, crit] : f.Cols) {
    // colId is an offset from the range's first column, so a column outside has none.
    if (col < f.Range.From.Col || col > f.Range.To.Col) continue;
    if (crit.Hidden.empty() && crit.Cond.Op == sheet::CondNone) continue;
    std::string body;
    if (crit.Hidden.empty()) {
      body = customFilterXML(crit.Cond);
    } else {
      // The texts that stay visible, each with the value of its first cell.
      std::map<std::string, value::Value> shown;
      // Rows of the range below the snapshot hold no cells and count as blank without being
      // walked.
      bool blank = f.Range.To.Row > s.Range.To.Row;
      std::int64_t last = std::min(f.Range.To.Row, s.Range.To.Row);
      // Starts one below the range's first row, the header.
      for (std::int64_t r = f.Range.From.Row + 1; r <= last; ++r) {
        const SnapCell* c = s.Cells.Find({col, r}, scratch);
        std::string text = c ? sheet::FormatTextIn(c->Value, c->Format, locale::Canonical()) : "";
        if (text.empty()) {
          blank = true;
          continue;
        }
        shown.try_emplace(text, c->Value);
      }
      auto hidden = [&](std::string_view t) {
        return std::find(crit.Hidden.begin(), crit.Hidden.end(), t) != crit.Hidden.end();
      };
      body = "<filters";
      // Blank rows have no text to list, so an attribute stands for them. As with the texts below,
      // both the hidden list and the condition must let them through.
      if (blank && !hidden("") && crit.Cond.Matches(value::Value{}, "")) body += " blank=\"1\"";
      body += ">";
      for (const auto& [text, v] : shown) {
        if (hidden(text) || !crit.Cond.Matches(v, text)) continue;
        body += "<filter val=\"";
        appendXML(body, text, true);
        body += "\"/>";
      }
      body += "</filters>";
    }
    cols += "<filterColumn colId=\"" + std::to_string(col - f.Range.From.Col) + "\">" + body + "</filterColumn>";
  }
  if (cols.empty()) return b + "/>";
  return b + ">" + cols + "</autoFilter>";
}

}  // namespace qel::fileio
