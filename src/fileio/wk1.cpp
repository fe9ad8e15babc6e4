// Lotus 1-2-3 WK1 import: the record stream, cells, labels in their code page, column widths and formulas.

#include <cstring>

#include "base/utf8.h"
#include "fileio/builder_internal.h"
#include "fileio/loaders_internal.h"
#include "fileio/wk1_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

using value::Format;
using value::FormatKind;

// Reads up to n bytes, fewer only at the end of the input.
qel::Result<std::size_t> readFull(ByteReader& r, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // One Read may deliver less than asked, so the loop goes on until n bytes are in or a read
    // gives zero, which marks the end. The caller tells a complete read from a short one by the
    // count returned.
    auto k = r.Read(p + got, n - got);
    if (!k) return std::unexpected(k.error());
    if (*k == 0) break;
    got += *k;
  }
  return got;
}

// Little-endian. Each byte goes through uint8_t first, as a char of 0x80 or more could otherwise
// extend its sign into the upper byte. The caller makes sure that at + 1 lies inside d.
std::uint16_t u16(std::string_view d, std::size_t at) {
  return std::uint16_t(std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8);
}

// Copied bytewise because the number may start at an odd offset in its record. Eight bytes must be
// there; record checks the length first.
double f64(std::string_view d, std::size_t at) {
  double x;
  std::memcpy(&x, d.data() + at, 8);
  return x;
}

// The text of a label or formula string: up to the first zero byte.
std::string lotusText(std::string_view d) {
  if (auto z = d.find('\0'); z != std::string_view::npos) d = d.substr(0, z);
  return latin1(d);
}

// Holds what has to survive from one record to the next: the file version for decoding references,
// the last formula whose value was placed, and the counts for the final result.
struct wk1Reader {
  builder b;
  // Becomes 0 when the first record carries 0x0404. lotusRef then reads row numbers of 11 bits
  // instead of 13.
  int version = 1;
  // Means something only while stringMayFollow is set; placeValue sets the two together.
  formula::Addr keptAt;
  bool stringMayFollow = false;
  std::int64_t names = 0;
  // The highest zero-based row named by a cell record; readWK1 adds one to get the row count, so a
  // sheet without cells reports 1.
  std::int64_t highRow = 0;
  std::string buf;

  explicit wk1Reader(const Ctx& ctx) : b(ctx, -1) {}

  // A cell's value placed for its formula; a formula string record may then replace it.
  void placeValue(formula::Addr a, const Format& f, double x) {
    // With a date format 59, 28 February 1900, becomes 60, while 61, 1 March, is the same on both
    // sides and stays.
    b.number(a, f, shifted(f, x));
    keptAt = a;
    stringMayFollow = true;
  }

  // 1-2-3 counts a 29 February 1900 that never was, so its serials below 60 are one day short of ours.
  static double shifted(const Format& f, double x) { return isDateFormat(f) && x >= 1 && x < 60 ? x + 1 : x; }

  void label(formula::Addr a, std::string_view data) {
    std::string t = lotusText(data);
    // An empty label places nothing, though record still counts it as a cell.
    if (t.empty()) return;
    sheet::Style st;
    // Cuts one byte, which fits the one-byte prefixes below. The default case goes back to the
    // whole of t, so a label that begins with a two-byte letter isn't split.
    std::string rest = t.substr(1);
    switch (t[0]) {
      case '"':
        st.Align = sheet::Align::Right;
        break;
      case '^':
        st.Align = sheet::Align::Center;
        break;
      case '\'':
      case '|':
        break;
      case '\\': {
        // A backslash with no pattern has nothing to repeat, and the division below needs a
        // pattern of at least one character.
        if (rest.empty()) return;
        auto it = b.sheet().Widths().find(a.Col);
        // A width is known here only if its record came before this label. Without one the room is
        // 9, so a pattern of one dash gives nine dashes and "abcd" gives two copies.
        std::int64_t room = it != b.sheet().Widths().end() ? it->second - 1 : 9;
        std::int64_t n = std::max<std::int64_t>(1, room / std::int64_t(utf8::Count(rest)));
        std::string rep;
        for (std::int64_t k = 0; k < n; k++) rep += rest;
        rest = std::move(rep);
        break;
      }
      default:
        rest = std::move(t);
    }
    b.text(a, rest, {}, st);
  }

  void formula(formula::Addr a, const Format& f, std::string_view data) {
    double cached = f64(data, 5);
    std::size_t len = u16(data, 13);
    // A stated length beyond the end of the record is cut to the bytes present. The caller has
    // checked for 15, so the subtraction can't wrap.
    std::string_view code = data.substr(15, std::min(len, data.size() - 15));
    // Cleared before the builder is called, since only placeValue sets it again. A text record
    // after this formula is therefore used just when the stored value was placed.
    stringMayFollow = false;
    auto [text, ok] =
        lotusFormula({reinterpret_cast<const std::uint8_t*>(code.data()), code.size()}, a, version);
    // Captures the locals by reference, so it may be run only before this function returns.
    auto fallback = [&] { placeValue(a, f, cached); };
    if (ok) {
      b.formula(a, "=" + text, f, {}, fallback);
    } else {
      b.kept(a, text, fallback);
    }
  }

  // 1 when the record counts as a cell.
  int record(std::uint16_t op, std::string_view d) {
    switch (op) {
      case 0x00:
        if (d.size() >= 2 && u16(d, 0) == 0x0404) version = 0;
        return 0;
      case 0x08:
        // A width of zero or a column past the sheet's limit leaves the default width in place.
        if (d.size() >= 3 && u16(d, 0) < formula::MaxCols && std::uint8_t(d[2]) > 0) {
          loadColWidth(b.sheet(), u16(d, 0), std::uint8_t(d[2]) + 1);
        }
        return 0;
      case 0x0B:
        names++;
        return 0;
      case 0x0C:
      case 0x0D:
      case 0x0E:
      case 0x0F:
      case 0x10:
      case 0x33:
        break;
      default:
        return 0;
    }
    if (d.size() < 5) return 0;
    Format f = lotusFormat(std::uint8_t(d[0]));
    // The cell records share one head: the format byte, then column and row as two-byte numbers
    // counted from zero. Their content starts at offset 5.
    formula::Addr a{u16(d, 1), u16(d, 3)};
    highRow = std::max(highRow, a.Row);
    switch (op) {
      case 0x0C:
        b.put(a, "", f, {});
        return 1;
      case 0x0D:
        if (d.size() < 7) return 0;
        // The two bytes are signed: 0xFFFF is -1.
        b.number(a, f, std::int16_t(u16(d, 5)));
        return 1;
      case 0x0E:
        if (d.size() < 13) return 0;
        b.number(a, f, shifted(f, f64(d, 5)));
        return 1;
      case 0x0F:
        label(a, d.substr(5));
        return 1;
      case 0x10:
        if (d.size() < 15) return 0;
        formula(a, f, d);
        return 1;
      default:  // 0x33, the text result of the formula just before
        // The address must match too, so a text record that belongs to another cell can't
        // overwrite this one. The flag is then cleared, which allows one text per formula.
        if (stringMayFollow && a == keptAt) b.text(a, lotusText(d.substr(5)));
        stringMayFollow = false;
        return 0;
    }
  }
};

}  // namespace

std::string latin1(std::string_view d) {
  bool high = false;
  for (char c : d) high = high || std::uint8_t(c) >= 0x80;
  // Pure ASCII is the same in UTF-8 and is returned as it is. Otherwise each byte is taken as a
  // code point, so 0xE9 becomes the two bytes of U+00E9.
  if (!high) return std::string(d);
  std::string out;
  for (char c : d) utf8::Append(out, char32_t(std::uint8_t(c)));
  return out;
}

// Bits 4 to 6 give the type and the low four the decimals or, for type 7, a date or time pattern;
// the top bit is ignored. 0x22 is currency with two decimals, 0x72 is d-mmm-yy.
Format lotusFormat(std::uint8_t byte) {
  int type = (byte >> 4) & 7, low = byte & 15;
  switch (type) {
    case 0:
      return Format{FormatKind::Custom, 0, low == 0 ? "0" : "0." + std::string(std::size_t(low), '0')};
    case 1:
      return Format{FormatKind::Scientific, low, {}};
    case 2:
      return Format{FormatKind::Currency, low, {}};
    case 3:
      return Format{FormatKind::Percent, low, {}};
    case 4:
      return Format{FormatKind::Number, low, {}};
    case 7:
      switch (low) {
        case 2:
          return Format{FormatKind::Date, 0, "d-mmm-yy"};
        case 3:
          return Format{FormatKind::Date, 0, "d-mmm"};
        case 4:
          return Format{FormatKind::Date, 0, "mmm-yy"};
        case 7:
          return Format{FormatKind::Time, 0, "h:mm:ss AM/PM"};
        case 8:
          return Format{FormatKind::Time, 0, "h:mm AM/PM"};
        case 9:
          return Format{FormatKind::Date, 0, "mm/dd/yy"};
        case 10:
          return Format{FormatKind::Date, 0, "mm/dd"};
        case 11:
          return Format{FormatKind::Time, 0, "hh:mm:ss"};
        case 12:
          return Format{FormatKind::Time, 0, "hh:mm"};
        default:
          return {};
      }
    default:
      return {};
  }
}

qel::Result<wk1Read> readWK1(const Ctx& ctx, ByteReader& r, sheet::FnRef<void(std::int64_t)> report) {
  wk1Reader w(ctx);
  std::int64_t cells = 0;
  char head[4];
  for (std::int64_t idx = 0;; idx++) {
    auto got = readFull(r, head, 4);
    if (idx == 0 && (!got || *got < 4)) return Fail("not a Lotus 1-2-3 worksheet: the file is empty");
    if (!got) return std::unexpected(got.error());
    // The input ending between or inside a header ends the worksheet as its end-of-file record would: every
    // whole record before it is kept.
    if (*got < 4) break;
    // Each record starts with its opcode and the length of its body, two bytes each.
    std::uint16_t op = u16({head, 4}, 0), len = u16({head, 4}, 2);
    // The first record sets the version, which has to be known before a formula is decoded.
    if (idx == 0 && (op != 0 || len != 2)) return Fail("not a Lotus 1-2-3 worksheet: it doesn't start with a BOF record");
    // The buffer only grows, so bytes of a longer record may remain behind this one. The view
    // passed to record ends at len and hides them.
    if (w.buf.size() < len) w.buf.resize(len);
    auto data = readFull(r, w.buf.data(), len);
    if (!data) return std::unexpected(data.error());
    // A body that ends early is an error, whereas a missing header merely ends the sheet.
    if (*data < len) return Fail("record {} (opcode 0x{:02X}) is cut off", idx + 1, op);
    if (op == 0x01) break;
    cells += w.record(op, std::string_view(w.buf.data(), len));
    // Cancellation and progress are looked at once in 512 records, starting with the first.
    if (idx % 512 == 0) {
      QEL_TRY(ctx.Err());
      report(cells);
    }
  }
  report(cells);
  std::vector<std::string> notes;
  if (w.names > 0) notes.push_back(plural(w.names, "named range", "named ranges") + " not imported");
  wk1Read out;
  out.sheet = w.b.finish(notes);
  out.book = w.b.book();
  out.notes = std::move(notes);
  out.rows = w.highRow + 1;
  return out;
}

qel::Result<Result> importWK1(const Ctx& ctx, const std::string& path, const Options& opts) {
  auto f = InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  std::int64_t size = f->RegularSize();
  FdReader fr(f->Fd(), ctx);
  CountingReader cr(fr);
  BufReader br(cr, 4096);
  // The counter sits below the buffer, so the progress is in bytes fetched from the file and can
  // run ahead of the record being parsed.
  auto read = readWK1(ctx, br, [&](std::int64_t cells) { Report(opts.Progress, cells, cr.n, size); });
  if (!read) return std::unexpected(read.error());
  return importResult(std::move(*read));
}

}  // namespace qel::fileio
