// The text a value shows under a number format, in a grid column of a given width or without one.

#include "sheet/display.h"

#include "base/utf8.h"
#include "numfmt/code.h"
#include "numfmt/general.h"

namespace qel::sheet {

namespace {

// A room of 0 leaves the text empty, and the 3 returned aligns the marks right, as a number that
// fits is aligned.
int hashes(std::string& out, int room) {
  out.assign(std::size_t(room), '#');
  return 3;
}

}  // namespace

int DisplayInto(std::string& out, const value::Value& v, const value::Format& f, int width,
                const locale::Locale& loc) {
  // Never below 0, which the casts to std::size_t further down rely on: a width of 10 gives a room
  // of 9, and widths 1, 0 and below give 0.
  int room = width > 1 ? width - 1 : 0;
  switch (v.Kind) {
    case value::KindText: out.assign(v.Str); return 1;
    case value::KindBool: out.assign(v.Num != 0 ? "TRUE" : "FALSE"); return 2;
    case value::KindError: out.assign(v.Str); return 2;
    case value::KindNumber: break;
    default: out.clear(); return 1;
  }
  switch (f.Kind) {
    case value::FormatKind::Auto: out = numfmt::GeneralFitIn(room, loc, v.Num); return 3;
    case value::FormatKind::Text: out = numfmt::GeneralIn(loc, v.Num); return 1;
    case value::FormatKind::Accounting:
      // Takes the full width, not the room, because this text is laid over the whole column.
      // Without a text back, the marks fill the room only and align right instead of AlignWhole.
      if (auto t = numfmt::AccountingIn(f.Decimals, width, loc, v.Num)) {
        out = std::move(*t);
        return AlignWhole;
      }
      return hashes(out, room);
    default:
      out = formatNumberIn(f, loc, v.Num);
      // Counts characters rather than bytes, so a currency sign of several bytes takes one place
      // and doesn't turn a number that fits into marks.
      if (utf8::Count(out) > std::size_t(room)) return hashes(out, room);
      return 3;
  }
}

Shown DisplayIn(const value::Value& v, const value::Format& f, int width, const locale::Locale& loc) {
  Shown s;
  s.Align = DisplayInto(s.Text, v, f, width, loc);
  return s;
}

std::string FormatTextIn(const value::Value& v, const value::Format& f, const locale::Locale& loc) {
  if (v.Kind == value::KindNumber) {
    if (f.Kind == value::FormatKind::Auto || f.Kind == value::FormatKind::Text) return numfmt::GeneralIn(loc, v.Num);
    return formatNumberIn(f, loc, v.Num);
  }
  // Tested after numbers, so that only texts, booleans, errors and other kinds reach String().
  if (v.Kind == value::KindEmpty) return {};
  return v.String();
}

std::string formatNumberIn(const value::Format& f, const locale::Locale& loc, double x) {
  // Size has to branch off before CodeIn: its text comes from the decimals alone, without a format
  // code.
  if (f.Kind == value::FormatKind::Size) return numfmt::SizeIn(f.Decimals, loc, x);
  return numfmt::FormatIn(f.CodeIn(&loc), loc, x);
}

std::string_view FormatTitle(value::FormatKind k) {
  switch (k) {
    case value::FormatKind::Text: return "plain text";
    case value::FormatKind::DateTime: return "date time";
    case value::FormatKind::Auto: return "automatic";
    default: return value::String(k);
  }
}

}  // namespace qel::sheet
