// Column widths and autofit.

#include "ui/recorder.h"
#include "ui/sheets/colcmds.h"
#include "ui/sheets/sheets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "numfmt/general.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

constexpr std::int64_t maxWidth = 240;

// Plain printable ASCII, the common case, is as wide as it is long; anything else is measured by grapheme.
int textWidth(const std::string& s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f) return tui::Width(s);
  return int(s.size());
}

int digitsOf(std::int64_t n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

// The width of x's General text, its 15-digit rounding written plainly between 1e-9 and 1e21. A decimal of at
// most 15 significant digits that reads back as x is that rounding, so for most numbers the width follows from the
// fewest decimals that read back: y / 10^k == x (both exact doubles, the quotient correctly rounded) holds exactly
// when the decimal y·10^-k reads back as x. Numbers needing more digits take the General path.
int numberWidth(double x) {
  double mag = std::fabs(x);
  int sign = x < 0 ? 1 : 0;
  if (mag >= 1e-9 && mag < 1e15) {
    int whole = mag < 1 ? 1 : digitsOf(std::int64_t(mag));
    double p = 1;
    for (int k = 0; k <= 22; ++k, p *= 10) {
      double y = std::round(mag * p);
      if (y >= 1e15) break;
      if (y / p == mag) return sign + whole + (k > 0 ? k + 1 : 0);
    }
  }
  return int(numfmt::General(x).size());
}

int valueWidth(const value::Value& v) {
  switch (v.Kind) {
    case value::KindEmpty: return 0;
    case value::KindNumber: return numberWidth(v.Num);
    case value::KindText:
    case value::KindError: return textWidth(v.Str);
    default: return textWidth(v.String());
  }
}

// A whole number from 1 to 240, else none.
std::optional<std::int64_t> widthIn(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > maxWidth) return std::nullopt;
  return n;
}

}  // namespace

std::vector<int> valueWidths(const sheet::Sheet& s, std::int64_t first, std::int64_t last) {
  std::vector<int> out(std::size_t(last - first + 1), 0);
  const auto& filled = s.cells().filled();
  for (std::int32_t c : filled.colsIn(first, last)) {
    int& widest = out[std::size_t(c - first)];
    // A value this wide already gives the widest column there is, so the rest need not be measured.
    filled.colScan(c, 0, formula::MaxRows - 1, [&](std::int64_t row) {
      widest = std::max(widest, valueWidth(s.Value({c, row})));
      return widest < maxWidth - 2;
    });
  }
  return out;
}

std::int64_t fitWidth(std::int64_t col, int valueWidth) {
  std::int64_t letters = std::int64_t(formula::ColName(col).size()) + 2;
  return std::max(letters, std::min<std::int64_t>(valueWidth + 2, maxWidth));
}

void setWidths(const grid& g, std::int64_t w) {
  Rect sel = g.selection();
  (void)g.sheet->Batch(
      [&]() -> Status {
        for (std::int64_t c = sel.From.Col; c <= sel.To.Col; ++c) g.sheet->SetColWidth(c, w);
        return {};
      },
      sheet::Change{"column width", sel, g.sheet});
}

void openWidth(Model& m) {
  Rect sel = m.selection();
  auto saved = std::make_shared<std::map<std::int64_t, std::int64_t>>();
  for (std::int64_t c = sel.From.Col; c <= sel.To.Col; ++c) (*saved)[c] = m.sheet->ColWidth(c);
  sheet::Sheet* s = m.sheet;
  auto restore = [s, saved, sel] {
    (void)s->Batch(
        [&]() -> Status {
          for (const auto& [c, w] : *saved) s->SetColWidth(c, w);
          return {};
        },
        sheet::Change{"column width", sel, s});
  };
  auto p = std::make_unique<ui::prompt>();
  p->kind = PromptSize;
  p->label = "Column width (1-240):";
  p->indicator = "WIDTH";
  p->fresh = true;
  p->maxSize = int(maxWidth);
  Model* mp = &m;
  p->resize = [mp](int w) { setWidths(*mp, w); };
  p->onCancel = restore;
  p->onText = [mp, restore](std::string text) -> tui::Cmd {
    auto w = widthIn(text);
    if (!w) {
      restore();
      mp->fail("Column width must be between 1 and 240");
      return {};
    }
    setWidths(*mp, *w);
    mp->changed = true;
    return {};
  };
  openPrompt(m, m.mode_, m.entry, std::move(p), std::to_string(m.sheet->ColWidth(m.cur.Col)));
}

void autofit(Model& m, std::int64_t col) {
  Rect sel = m.selection();
  std::int64_t first = col, last = col;
  if (m.selecting && m.whole == WholeCols && sel.From.Col <= col && col <= sel.To.Col) {
    first = sel.From.Col;
    last = sel.To.Col;
  }
  std::vector<int> widths = valueWidths(*m.sheet, first, last);
  for (std::int64_t c = first; c <= last; ++c) m.sheet->SetColWidth(c, fitWidth(c, widths[std::size_t(c - first)]));
  for (std::int64_t c = first; c <= last; ++c) recordSize(m.macros, m, true, c, c);
  m.changed = true;
}

void registerCols(registry& t) {
  t.add("column.width", "Column width", "Set the width of the selected columns", 0, [](Model& m) -> tui::Cmd {
    openWidth(m);
    return {};
  });
  t.add("column.reset", "Reset column width", "Return the selected columns to the default width", 0,
        [](Model& m) -> tui::Cmd {
          Rect sel = m.selection();
          std::vector<std::int64_t> cols;
          for (const auto& [col, w] : m.sheet->Widths())
            if (col >= sel.From.Col && col <= sel.To.Col) cols.push_back(col);
          if (cols.empty()) {
            // Nothing to undo comes of it, so the screen says why nothing changed.
            m.note = sel.From.Col == sel.To.Col
                         ? "Column " + formula::ColName(sel.From.Col) + " has the default width already"
                         : "Columns " + formula::ColName(sel.From.Col) + ":" + formula::ColName(sel.To.Col) +
                               " have the default width already";
            return {};
          }
          (void)m.sheet->Batch(
              [&]() -> Status {
                for (std::int64_t col : cols) m.sheet->SetColWidth(col, 0);
                return {};
              },
              sheet::Change{"reset column widths", sel, m.sheet});
          return {};
        });
}

}  // namespace qel::ui
