// NUON text written: values, and lists of like records in the table form.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "base/unicode.h"
#include "base/utf8.h"
#include "nuon/nuon.h"
#include "nuon/nuon_internal.h"

namespace qel::nuon {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

void appendInt(std::string& buf, std::int64_t n) {
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars has room and its
  // error code needs no check.
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
  buf.append(tmp, r.ptr);
}

// Pads with zeros up to width but never cuts a longer number. n must not be negative, since the
// zeros would land before the sign: -5 at width 4 would give 00-5.
void appendDigits(std::string& buf, std::int64_t n, int width) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
  for (auto len = r.ptr - tmp; len < width; ++len) buf += '0';
  buf.append(tmp, r.ptr);
}

// The columns of a list written in the table form, or null when the list is not a table: not empty, its first
// element a record with fields, every later one a record with the same keys in the same order.
const std::vector<Field>* tableColumns(const std::vector<Value>& list) {
  // A first record without fields would give a table with no columns, so such a list keeps the
  // plain form. The pointer returned leads into list[0] and lasts only as long as that element
  // stays unchanged.
  if (list.empty() || list[0].Kind != KindRecord || list[0].Fields.empty()) return nullptr;
  const std::vector<Field>& first = list[0].Fields;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Value& v = list[i];
    if (v.Kind != KindRecord || v.Fields.size() != first.size()) return nullptr;
    for (std::size_t j = 0; j < first.size(); ++j) {
      if (v.Fields[j].Key != first[j].Key) return nullptr;
    }
  }
  return &first;
}

// Takes either the fields of a record or plain column names, so appendTable and TableWriter share
// one header form. It leaves the outer bracket open for the caller to close after the last row.
template <typename Names>
void appendHeader(std::string& buf, const Names& names) {
  buf += "[[";
  bool first = true;
  for (const auto& n : names) {
    if (!first) buf += ", ";
    first = false;
    if constexpr (std::is_same_v<typename Names::value_type, Field>) {
      detail::appendString(buf, n.Key);
    } else {
      detail::appendString(buf, n);
    }
  }
  buf += "]; ";
}

void appendRow(std::string& buf, std::span<const Value> values) {
  buf += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) buf += ", ";
    Append(buf, values[i]);
  }
  buf += ']';
}

// Rows carry values without keys, so the list must have passed tableColumns: a row with other keys
// or another order would put its values under the wrong columns.
void appendTable(std::string& buf, const std::vector<Value>& list, const std::vector<Field>& cols) {
  appendHeader(buf, cols);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) buf += ", ";
    buf += '[';
    for (std::size_t j = 0; j < list[i].Fields.size(); ++j) {
      if (j > 0) buf += ", ";
      Append(buf, list[i].Fields[j].Value);
    }
    buf += ']';
  }
  buf += ']';
}

void appendList(std::string& buf, const std::vector<Value>& list) {
  // One record is enough for a table: a list holding only {a: 1} is written [[a]; [1]].
  if (const std::vector<Field>* cols = tableColumns(list)) {
    appendTable(buf, list, *cols);
    return;
  }
  appendRow(buf, list);
}

void appendRecord(std::string& buf, const std::vector<Field>& fields) {
  buf += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) buf += ", ";
    detail::appendString(buf, fields[i].Key);
    buf += ": ";
    Append(buf, fields[i].Value);
  }
  buf += '}';
}

// Whether s is one of the words below in any mix of case. They run from 3 to 8 bytes, so other
// lengths are turned down before a lowered copy is made.
bool isReserved(std::string_view s) {
  if (s.size() < 3 || s.size() > 8) return false;
  std::string lower = unicode::AsciiLower(s);
  return lower == "null" || lower == "true" || lower == "false" || lower == "nan" || lower == "inf" ||
         lower == "infinity";
}

void appendQuoted(std::string& buf, std::string_view s) {
  buf += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      utf8::Decoded d = utf8::Decode(s, i);
      // Each invalid byte gets its own U+FFFD, unlike in appendValidRuns, which writes one for a
      // whole run.
      if (d.rune == utf8::kReplacement && d.size == 1) {
        utf8::Append(buf, utf8::kReplacement);
      } else {
        buf.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    ++i;
    switch (c) {
      case '"': buf += "\\\""; break;
      case '\\': buf += "\\\\"; break;
      case '\n': buf += "\\n"; break;
      case '\r': buf += "\\r"; break;
      case '\t': buf += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          buf += "\\u{";
          if (c >= 0x10) buf += kHexLower[c >> 4];
          buf += kHexLower[c & 15];
          buf += '}';
        } else {
          buf += static_cast<char>(c);
        }
    }
  }
  buf += '"';
}

}  // namespace

namespace detail {

void appendFloat(std::string& buf, double f) {
  if (std::isnan(f)) {
    buf += "NaN";
    return;
  }
  if (std::isinf(f)) {
    buf += f > 0 ? "inf" : "-inf";
    return;
  }
  // The shortest digits come from the scientific form; they are laid out positionally here, since the fixed form
  // of to_chars spells out every digit of the binary value of a large number.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  // The sign is read from the text and not by comparing f with 0, so -0.0 keeps its minus.
  if (s.starts_with('-')) {
    buf += '-';
    s.remove_prefix(1);
  }
  std::size_t e = s.find('e');
  // The copy into a string gives atoi the terminator that a string_view lacks; atoi takes the sign
  // in +21 or -07.
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // The digits stand for d.ddd times ten to exp, so the point falls after exp + 1 of them. 123.456
  // comes as 1.23456e+02: point is 3 of 6 digits, giving 123 and 456. 1e-7 has point -6, so six
  // zeros follow "0." before the 1.
  long point = exp + 1;  // digits before the decimal point
  auto n = static_cast<long>(digits.size());
  if (point <= 0) {
    buf += "0.";
    buf.append(static_cast<std::size_t>(-point), '0');
    buf += digits;
  } else if (point >= n) {
    // A whole number gets zeros up to the point and then .0, which keeps its text apart from an
    // int's: 1e21 has point 22 and one digit, so 21 zeros are added.
    buf += digits;
    buf.append(static_cast<std::size_t>(point - n), '0');
    buf += ".0";
  } else {
    buf.append(digits, 0, static_cast<std::size_t>(point));
    buf += '.';
    buf.append(digits, static_cast<std::size_t>(point));
  }
}

void appendDate(std::string& buf, const Time& t) {
  Civil c = CivilOf(t);
  // The minus is written apart so that appendDigits pads a positive number: year -5 becomes -0005.
  if (c.Year < 0) {
    buf += '-';
    appendDigits(buf, -c.Year, 4);
  } else {
    appendDigits(buf, c.Year, 4);
  }
  buf += '-';
  appendDigits(buf, c.Month, 2);
  buf += '-';
  appendDigits(buf, c.Day, 2);
  buf += 'T';
  appendDigits(buf, c.Hour, 2);
  buf += ':';
  appendDigits(buf, c.Minute, 2);
  buf += ':';
  appendDigits(buf, c.Second, 2);
  if (c.Nanos != 0) {
    buf += '.';
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 2000 ns is written
    // .000002, while 1500 ns needs .000001500.
    if (c.Nanos % 1000000 == 0) {
      appendDigits(buf, c.Nanos / 1000000, 3);
    } else if (c.Nanos % 1000 == 0) {
      appendDigits(buf, c.Nanos / 1000, 6);
    } else {
      appendDigits(buf, c.Nanos, 9);
    }
  }
  std::int32_t minutes = t.Offset / 60;
  buf += minutes < 0 ? '-' : '+';
  // The sign is out already, and the parts below must be positive: -19800 seconds are -330
  // minutes, written -05:30.
  minutes = std::abs(minutes);
  appendDigits(buf, minutes / 60, 2);
  buf += ':';
  appendDigits(buf, minutes % 60, 2);
}

bool bareSafe(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    if (d.rune == utf8::kReplacement && d.size == 1) return false;
    char32_t r = d.rune;
    // Digits, dashes and dots are allowed only after the first character, so a-b.c stays bare
    // while -a and 1abc are quoted.
    bool ok = r == '_' || unicode::IsLetter(r) || (i > 0 && (r == '-' || r == '.' || unicode::IsDigit(r)));
    if (!ok) return false;
    i += d.size;
  }
  // A word whose characters all pass is still quoted when it could be taken for another kind of
  // value, as true or NaN would.
  return !isReserved(s) && !typedWord(s).has_value();
}

void appendString(std::string& buf, std::string_view s) {
  if (bareSafe(s)) {
    buf += s;
  } else {
    appendQuoted(buf, s);
  }
}

}  // namespace detail

// Adds the text of v after what buf holds and returns buf. Lists and records come back here for
// their elements, so nesting is by recursion. A kind outside the enumerators adds nothing.
std::string& Append(std::string& buf, const Value& v) {
  switch (v.Kind) {
    case KindNothing: buf += "null"; break;
    case KindBool: buf += v.Bool ? "true" : "false"; break;
    case KindInt: appendInt(buf, v.Int); break;
    case KindFloat: detail::appendFloat(buf, v.Float); break;
    case KindString: detail::appendString(buf, v.Str); break;
    case KindFilesize:
      appendInt(buf, v.Int);
      buf += 'b';
      break;
    case KindDuration:
      appendInt(buf, v.Int);
      buf += "ns";
      break;
    case KindDatetime: detail::appendDate(buf, v.Time); break;
    case KindBinary:
      buf += "0x[";
      for (std::uint8_t b : v.Bytes) {
        // Each byte takes two digits, so 0x0A is written 0A and the byte borders stay clear
        // without separators.
        buf += kHex[b >> 4];
        buf += kHex[b & 15];
      }
      buf += ']';
      break;
    case KindList: appendList(buf, v.List); break;
    case KindRecord: appendRecord(buf, v.Fields); break;
  }
  return buf;
}

// Only a pointer to out is kept, so the stream must outlive the writer.
TableWriter::TableWriter(std::ostream& out, std::vector<std::string> columns)
    : w_(&out), columns_(std::move(columns)) {}

TableWriter NewTableWriter(std::ostream& out, std::vector<std::string> columns) {
  return TableWriter(out, std::move(columns));
}

// Sends buf_ to the stream. The first failure is kept in err_ and returned by later calls, so
// nothing more is written even if the caller clears the stream's state.
Status TableWriter::put() {
  if (err_) return std::unexpected(*err_);
  w_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  if (!*w_) {
    err_ = Error("can't write the table: the output stream failed", std::string(ErrWrite));
    return std::unexpected(*err_);
  }
  return Ok();
}

// The header goes out with the first row, and the separator comes before each later row, so no
// comma trails whenever Close comes. The number of values is not checked against the columns.
Status TableWriter::Write(std::span<const Value> row) {
  if (err_) return std::unexpected(*err_);
  buf_.clear();
  if (rows_ == 0) {
    appendHeader(buf_, columns_);
  } else {
    buf_ += ",\n";
  }
  appendRow(buf_, row);
  QEL_TRY(put());
  // Counted only once the stream took the row; Close chooses its ending by this count.
  ++rows_;
  return Ok();
}

// Needed to end the text: it closes the outer bracket that the header opened. With no rows there
// was no header, so an empty list is written instead.
Status TableWriter::Close() {
  if (err_) return std::unexpected(*err_);
  buf_ = rows_ > 0 ? "]\n" : "[]\n";
  QEL_TRY(put());
  // A buffered stream may report a failed write only when flushed, hence the second check.
  w_->flush();
  if (!*w_) {
    err_ = Error("can't write the table: the output stream failed", std::string(ErrWrite));
    return std::unexpected(*err_);
  }
  return Ok();
}

}  // namespace qel::nuon
