// Fill series: each line of the source along the fill direction (a lane) continues its series, or repeats.

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numtext.h"
#include "locale/locale.h"
#include "numfmt/serial.h"
#include "sheet/display.h"
#include "sheet/edit/clip.h"
#include "sheet/edit/clip_internal.h"
#include "sheet/entry.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet {

namespace {

using value::FormatKind;

// One lane: the source cells in the order the series runs, the first target cell, the move to the next one and
// how many target cells the lane fills.
struct FillLane {
  // The last entry is the one next to the first target. Fills upwards or to the left therefore
  // hold the source reversed.
  std::vector<Addr> seq;
  Addr to;
  // Added once per target cell: {0, 1} goes down, {-1, 0} goes left.
  Addr step;
  std::int64_t n = 0;
};

// The text of term t of a series.
using Series = std::function<std::string(std::int64_t)>;

// The address is kept along with the cell, because a repeated cell is pasted with its distance
// from the source.
struct SourceCell {
  Addr at;
  // Empty for a blank source once fill() has read it. The series finders dereference it without a
  // check, relying on detectSeries to have turned blanks away.
  std::optional<Cell> cell;
  value::Format shown;  // the format the cell is shown with
};

// C++ division rounds towards zero, which would break series that run backwards. For -1 and 12
// this gives -1 and floorMod gives 11, so one month before January is December of the year before.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// --- Numbers and dates -----------------------------------------------------------------------------------------

// The value brought to its nearest 15 significant digits, then written as the format shows it when that text
// reads back as exactly that value, else as its plain decimal text.
std::string numberInput(double v, const value::Format& f) {
  // Removes the noise of binary arithmetic: 0.1 + 0.2 becomes 0.3 instead of 0.30000000000000004.
  v = numtext::ParseDouble(numtext::General(v, 15)).value_or(v);
  if (f.Kind != FormatKind::Auto && f.Kind != FormatKind::Text) {
    std::string shown = FormatTextIn(value::Value{value::KindNumber, v, ""}, f, locale::Canonical());
    // Guards against formats that round: 1.234 shown as 1.23 reads back as another number, so the
    // plain text is used and no digits are lost.
    if (auto back = value::ParseValue(shown); back && back->Num == v) return shown;
  }
  return plainNumber(v);
}

// Counts months across years, so that neighbouring months differ by one: December 2023 gives 24288
// and January 2024 gives 24289. The floor drops the time of day.
std::int64_t monthNumber(double v) {
  numfmt::CivilDate d = numfmt::Civil(std::int64_t(std::floor(v)));
  return d.Year * 12 + d.Month;
}

// The step in whole months when every value falls on the first value's day, s months after the one before.
std::optional<std::int64_t> monthStep(const std::vector<double>& vals) {
  // Needs at least two values; numberSeries deals with a single one before it calls this.
  std::int64_t m0 = monthNumber(vals[0]), m1 = monthNumber(vals[1]);
  // Two dates in one month, such as the 1st and the 2nd, are left to the straight line, which
  // continues them by days.
  if (m0 == m1) return std::nullopt;
  std::int64_t d0 = numfmt::Civil(std::int64_t(std::floor(vals[0]))).Day, s = m1 - m0;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    numfmt::CivilDate d = numfmt::Civil(std::int64_t(std::floor(vals[i])));
    if (d.Day != d0 || d.Year * 12 + d.Month != m0 + s * std::int64_t(i)) return std::nullopt;
  }
  return s;
}

// Takes the source only if every cell is a number typed as such. Dates at a regular monthly
// distance go on by calendar months, a single date by days, and two or more other values along a
// fitted line.
std::optional<Series> numberSeries(const std::vector<SourceCell>& src) {
  std::vector<double> vals;
  for (const SourceCell& s : src) {
    const Cell& c = *s.cell;
    if (!c.expr.Is<formula::Num>() || c.Value.Kind != value::KindNumber) return std::nullopt;
    vals.push_back(c.Value.Num);
  }
  FormatKind k = src[0].shown.Kind;
  bool dates = k == FormatKind::Date || k == FormatKind::DateTime;
  // Formats repeat with the source: with two source cells, term 3 is written in the format of the
  // second. The closure holds its own copy of the source, so the series doesn't depend on the
  // caller's vector.
  auto text = [src](std::int64_t t, double v) {
    return numberInput(v, src[std::size_t(t % std::int64_t(src.size()))].shown);
  };
  double v0 = vals[0];
  if (vals.size() == 1) {
    // A lone number is no series, and the other finders accept only texts, so it ends up repeated.
    // A lone date goes on day by day.
    if (!dates) return std::nullopt;
    return Series([=](std::int64_t t) { return text(t, v0 + double(t)); });
  }
  if (dates) {
    if (std::optional<std::int64_t> s = monthStep(vals)) {
      numfmt::CivilDate d = numfmt::Civil(std::int64_t(std::floor(v0)));
      // The time of day of the first value is given to each term; those of later source cells are
      // not used.
      double frac = v0 - std::floor(v0);
      std::int64_t step = *s;
      return Series([=](std::int64_t t) {
        std::int64_t c = t * step + d.Month - 1;
        std::int64_t y = d.Year + floorDiv(c, 12), m = floorMod(c, 12) + 1;
        // Each term is counted from the first date, so a short month doesn't shorten those after
        // it. January 31 and March 31 have a step of 2: term 4 falls on September 30, term 6 on
        // January 31 again.
        std::int64_t day = std::min(d.Day, numfmt::DaysIn(y, m));
        return text(t, numfmt::DateSerial(y, m, day) + frac);
      });
    }
  }
  // The least-squares line through (i, value i).
  double n = double(vals.size()), mi = (n - 1) / 2, mv = 0;
  for (double v : vals) mv += v;
  mv /= n;
  // With two or more values den is above zero, so the division below is sound. For 1, 2, 4 the
  // sums are 3 and 2, the slope is 1.5 and the intercept 5/6.
  double num = 0, den = 0;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    num += (double(i) - mi) * (vals[i] - mv);
    den += (double(i) - mi) * (double(i) - mi);
  }
  double slope = num / den, icpt = mv - slope * mi;
  // Terms lie on the line and need not go on from the last value: after 1, 2, 4 the next is 3 *
  // 1.5 + 5/6, about 5.33, not 5.5.
  return Series([=](std::int64_t t) { return text(t, slope * double(t) + icpt); });
}

// --- Month and weekday names -----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 12> Months = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> Weekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// Folds only A to Z; other bytes must match exactly, so the result doesn't depend on a locale.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

struct NameHit {
  int list = 0;  // 0 months, 1 weekdays
  std::int64_t pos = 0;
  // Set together with shortForm for "May", whose full name is also its first three letters.
  bool full = false;
  bool shortForm = false;
};

// The first name (months first, January first) that the text spells in full or by its first three letters.
std::optional<NameHit> nameAt(std::string_view text) {
  auto scan = [&](int list, auto names) -> std::optional<NameHit> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      bool full = sameLetters(text, names[i]), shortForm = sameLetters(text, names[i].substr(0, 3));
      if (full || shortForm) return NameHit{list, std::int64_t(i), full, shortForm};
    }
    return std::nullopt;
  };
  if (auto h = scan(0, Months)) return h;
  return scan(1, Weekdays);
}

// Takes texts that are all months or all weekdays with an even distance between them. The terms
// copy the length of the names and the case of the first one.
std::optional<Series> nameSeries(const std::vector<SourceCell>& src) {
  std::vector<NameHit> hits;
  int vote = 0;  // 1 full names, 2 short names
  for (const SourceCell& s : src) {
    if (s.cell->Value.Kind != value::KindText) return std::nullopt;
    std::optional<NameHit> h = nameAt(s.cell->Value.Str);
    if (!h || (!hits.empty() && h->list != hits[0].list)) return std::nullopt;
    // "May" fits both forms and casts no vote, so "Apr", "May" counts as short and "April", "May"
    // as full.
    int v = h->full == h->shortForm ? 0 : h->full ? 1 : 2;
    // A mix such as "January", "Feb" has no single form to continue, so it is not taken as a name
    // series.
    if (v && vote && v != vote) return std::nullopt;
    if (v) vote = v;
    hits.push_back(*h);
  }
  std::int64_t len = hits[0].list == 0 ? 12 : 7, step = 1;
  if (hits.size() > 1) {
    // Taken modulo the list's length, so December to January is -11, which becomes 1. A step back
    // by one month becomes 11 and comes to the same.
    step = floorMod(hits[1].pos - hits[0].pos, len);
    for (std::size_t i = 1; i < hits.size(); ++i)
      if (floorMod(hits[i].pos - hits[i - 1].pos, len) != step) return std::nullopt;
  }
  const std::string& first = src[0].cell->Value.Str;
  std::string up = first, low = first;
  for (char& c : up) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (char& c : low) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // 1 is all capitals, 2 all small letters, 0 the case of the list. "JAN" goes on with "FEB",
  // "jan" with "feb".
  int cased = first == up ? 1 : first == low ? 2 : 0;
  // Without any vote, as with "May" alone, the full names are used and "June" comes next.
  bool shortForm = vote == 2, months = hits[0].list == 0;
  std::int64_t p0 = hits[0].pos;
  return Series([=](std::int64_t t) {
    std::int64_t p = floorMod(p0 + t * step, len);
    std::string name(months ? Months[std::size_t(p)] : Weekdays[std::size_t(p)]);
    if (shortForm) name.resize(3);
    for (char& c : name) {
      if (cased == 1 && c >= 'a' && c <= 'z') c = char(c - 32);
      if (cased == 2 && c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    return name;
  });
}

// --- Texts that end in a number --------------------------------------------------------------------------------

const re2::RE2& textNumberPattern() {
  // The prefix matches as little as it can, which leaves all trailing digits to the second group:
  // "Item 007" splits into "Item " and "007". A greedy prefix would take the zeros and leave just
  // "7". Being static, the pattern is compiled once.
  static const re2::RE2 re("^(.*?)(\\d+)$");
  return re;
}

std::optional<Series> textNumberSeries(const std::vector<SourceCell>& src) {
  std::string prefix;
  std::vector<std::int64_t> nums;
  std::size_t width = 0;
  bool apostrophe = false;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const Cell& c = *src[i].cell;
    if (c.Value.Kind != value::KindText) return std::nullopt;
    std::string pre, digits;
    if (!re2::RE2::FullMatch(c.Value.Str, textNumberPattern(), &pre, &digits)) return std::nullopt;
    if (i > 0 && pre != prefix) return std::nullopt;
    std::optional<std::int64_t> v = numtext::ParseInt(digits);
    // Digits too many for a 64-bit number make no series, so the text is repeated.
    if (!v) return std::nullopt;
    prefix = std::move(pre);
    nums.push_back(*v);
    // Only a leading zero asks for a fixed width; of several such sources the last one sets it.
    if (digits[0] == '0') width = digits.size();
    // Put back in front of each term, so that an entry typed as '007 goes on as '008 and not as
    // bare digits.
    if (c.Input.starts_with('\'')) apostrophe = true;
  }
  std::int64_t step = 1;
  if (nums.size() > 1) {
    if (__builtin_sub_overflow(nums[1], nums[0], &step)) return std::nullopt;
    for (std::size_t i = 1; i < nums.size(); ++i)
      if (__int128(nums[i]) - nums[i - 1] != step) return std::nullopt;
  }
  std::int64_t n0 = nums[0];
  return Series([=](std::int64_t t) {
    // 128 bits leave room for the product of two 64-bit numbers, so a long fill with a large step
    // doesn't overflow.
    __int128 v = __int128(n0) + __int128(t) * step;
    // The sign is dropped below zero, where a minus would read as part of the prefix. "Item 2",
    // "Item 1" go on with "Item 0", "Item 1", "Item 2".
    if (v < 0) v = -v;
    std::string digits;
    // The body runs at least once, so that zero is written as "0".
    do {
      digits.insert(digits.begin(), char('0' + int(v % 10)));
      v /= 10;
    } while (v > 0);
    // Pads but never cuts: with width 3, 9 becomes "009" and 1000 keeps its four digits.
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return (apostrophe ? "'" : "") + prefix + digits;
  });
}

// One blank or formula among the sources rules out a series for the whole lane, and its cells are
// repeated instead. This check has to come first, since the finders read the cells without looking
// for gaps.
std::optional<Series> detectSeries(const std::vector<SourceCell>& src) {
  for (const SourceCell& s : src)
    if (Blank(s.cell ? &*s.cell : nullptr) || IsFormula(&*s.cell)) return std::nullopt;
  if (auto s = numberSeries(src)) return s;
  if (auto s = nameSeries(src)) return s;
  return textNumberSeries(src);
}

// Reads the whole source before it writes, then fills each target with a term of the series or,
// where there is none, with the source cell whose turn it is.
void fill(Sheet& sh, const FillLane& lane) {
  if (lane.n <= 0) return;
  std::vector<SourceCell> src;
  bool allEmpty = true;
  for (Addr a : lane.seq) {
    // Read as a copy reads it: pivot results and array members go on as the values they show, never as cells
    // that only their pivot or their array may write.
    std::optional<Cell> c = sh.Cell(a);
    SourceCell s{a, c ? std::optional<Cell>(plain(*c)) : std::nullopt, sh.DisplayFormat(a)};
    // A cell the blank test accepts is treated like an absent one, so repeating it clears the
    // target.
    if (Blank(s.cell ? &*s.cell : nullptr)) s.cell.reset();
    if (s.cell) allEmpty = false;
    src.push_back(std::move(s));
  }
  auto target = [&](std::int64_t j) { return Addr{lane.to.Col + j * lane.step.Col, lane.to.Row + j * lane.step.Row}; };
  if (allEmpty) {
    // An empty source clears its targets; cells that are absent already are left alone.
    for (std::int64_t j = 0; j < lane.n; ++j)
      if (Addr a = target(j); sh.cells().has(a)) sh.place(a, std::nullopt);
    return;
  }
  std::optional<Series> series = detectSeries(src);
  std::int64_t len = std::int64_t(src.size());
  for (std::int64_t j = 0; j < lane.n; ++j) {
    Addr a = target(j);
    const SourceCell& s = src[std::size_t(j % len)];
    if (series) {
      const Cell& c = *s.cell;
      // The source cells are terms 0 to len - 1, so the first target gets term len. The text is
      // read like a typed entry under the format and style of the source cell whose turn it is.
      auto typed = readEntry((*series)(len + j), c.Format, false, c.Format.Kind == FormatKind::Text, c.Style);
      // When the entry can't be read, the target falls through to pasteCell and gets a copy of the
      // source cell.
      if (typed) {
        sh.place(a, std::move(*typed));
        continue;
      }
    } else if (!s.cell) {
      // A gap in a repeated source is repeated too: the target is cleared.
      if (sh.cells().has(a)) sh.place(a, std::nullopt);
      continue;
    }
    pasteCell(sh, a, s.cell ? &*s.cell : nullptr, a.Col - s.at.Col, a.Row - s.at.Row, false);
  }
}

}  // namespace

// The target may include the source; only the part beyond it is written. Returns the source when
// there is nothing to do and otherwise the whole target. The checks all come before the change, so
// an error from them leaves the sheet as it was.
Result<Rect> Sheet::FillSeries(Addr srcFrom, Addr srcTo, Addr from, Addr to) {
  Rect src = formula::NewRect(srcFrom, srcTo), t = formula::NewRect(from, to);
  std::int64_t w = t.To.Col - t.From.Col + 1, h = t.To.Row - t.From.Row + 1;
  // Dividing instead of multiplying w by h avoids an overflow with huge ranges.
  if (w > MaxCells() / h) return Fail("{}", TooManyCells);
  bool vertical = src.From.Col == t.From.Col && src.To.Col == t.To.Col;
  bool horizontal = src.From.Row == t.From.Row && src.To.Row == t.To.Row;
  // Both directions hold only when target and source are equal, so past this line exactly one of
  // them is true.
  if ((!vertical && !horizontal) || src == t) return src;

  // The cells written: the target beyond the source, on the side of the fill.
  Rect written = t;
  // Source A1:A2 with target A1:A5 gives A3:A5. If the target reaches beyond both ends, the lower
  // end wins, and the cells above the source are left alone.
  if (vertical && t.To.Row > src.To.Row) written.From.Row = src.To.Row + 1;
  else if (vertical) written.To.Row = src.From.Row - 1;
  else if (t.To.Col > src.To.Col) written.From.Col = src.To.Col + 1;
  else written.To.Col = src.From.Col - 1;
  // A target that ends inside the source leaves an empty rectangle, which isn't checked. Its lanes
  // then have no cells to fill either.
  if (written.From.Row <= written.To.Row && written.From.Col <= written.To.Col) QEL_TRY(guardPivot(written));
  QEL_TRY(guardSourceTab());

  std::vector<FillLane> lanes;
  if (vertical) {
    bool down = t.To.Row > src.To.Row;
    for (std::int64_t col = src.From.Col; col <= src.To.Col; ++col) {
      FillLane l;
      for (std::int64_t r = src.From.Row; r <= src.To.Row; ++r) l.seq.push_back({col, r});
      if (down) {
        l.to = {col, src.To.Row + 1}, l.step = {0, 1}, l.n = t.To.Row - src.To.Row;
      } else {
        // Upwards the series has to run away from the target's far end: 1 and 2 in A5:A6 are read
        // as 2, 1, so A4 becomes 0.
        std::reverse(l.seq.begin(), l.seq.end());
        l.to = {col, src.From.Row - 1}, l.step = {0, -1}, l.n = src.From.Row - t.From.Row;
      }
      lanes.push_back(std::move(l));
    }
  } else {
    bool right = t.To.Col > src.To.Col;
    for (std::int64_t row = src.From.Row; row <= src.To.Row; ++row) {
      FillLane l;
      for (std::int64_t c = src.From.Col; c <= src.To.Col; ++c) l.seq.push_back({c, row});
      if (right) {
        l.to = {src.To.Col + 1, row}, l.step = {1, 0}, l.n = t.To.Col - src.To.Col;
      } else {
        // Reversed for the same reason as in an upward fill: the source cell next to the target
        // has to come last.
        std::reverse(l.seq.begin(), l.seq.end());
        l.to = {src.From.Col - 1, row}, l.step = {-1, 0}, l.n = src.From.Col - t.From.Col;
      }
      lanes.push_back(std::move(l));
    }
  }
  // An array formula of a lane's source lands again every source's length; its last landing lies farthest out.
  for (const FillLane& l : lanes) {
    const std::int64_t len = std::int64_t(l.seq.size());
    // A source whose turn never comes, because the lane is shorter than the source, is not
    // checked.
    for (std::int64_t i = 0; i < len && i < l.n; ++i) {
      const sheet::Cell* c = cells_.recordAt(l.seq[std::size_t(i)]);
      if (!IsArrayFormula(c)) continue;
      // The greatest target index below n that repeats source i. With a source of 2 and n of 5,
      // source 0 lands at 0, 2 and 4, and source 1 last at 3.
      const std::int64_t j = i + (l.n - 1 - i) / len * len;
      if (arrayPastEdge(*c, Addr{l.to.Col + j * l.step.Col, l.to.Row + j * l.step.Row}))
        return Fail("The paste doesn't fit: it would go past the edge of the sheet");
    }
  }
  // All lanes are filled within one change, labelled and focused on the whole target and not only
  // on the cells written.
  wb_->change(this, "fill " + t.String(), t, [&] {
    for (const FillLane& l : lanes) fill(*this, l);
  });
  return t;
}

}  // namespace qel::sheet
