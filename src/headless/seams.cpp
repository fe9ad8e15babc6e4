#include <algorithm>

#include <re2/re2.h>

#include "base/unicode.h"
#include "headless/seams_internal.h"
#include "locale/locale.h"
#include "sheet/file.h"
#include "sheet/formulaops.h"

namespace qel::headless::detail {

BookFormat& bookFormat() {
  static BookFormat f{
      [](const sheet::Workbook& wb, sheet::FnRef<Status(std::string_view)> sink) -> Status {
        std::string out;
        QEL_TRY(sheet::Write(wb, out));
        return sink(out);
      },
      [](std::string_view bytes) -> Result<std::shared_ptr<sheet::Workbook>> {
        qjson::Reader in(bytes);
        return sheet::readBook(in);
      },
      [](std::string_view, std::string_view) -> Result<std::vector<DiffChange>> {
        return Fail("comparing workbooks isn't available in this build");
      }};
  return f;
}

value::Format displayFormat(const sheet::Sheet& s, Addr a) { return s.DisplayFormat(a); }

std::string localText(const sheet::Sheet& s, Addr a) { return s.LocalText(a); }

bool boldAt(const sheet::Sheet& s, Addr a) { return s.CellStyle(a).Bold; }

void setFormat(sheet::Sheet& s, Rect r, const value::Format& f) { s.SetFormat(r.From, r.To, f); }

std::string inputAt(const sheet::Sheet& s, Addr a) {
  sheet::Cell scratch;
  const sheet::Cell* c = s.cellAt(a, scratch);
  return c ? c->Input : std::string();
}

bool formulaAt(const sheet::Sheet& s, Addr a) {
  sheet::Cell scratch;
  const sheet::Cell* c = s.cellAt(a, scratch);
  return sheet::IsFormula(c);
}

std::optional<Rect> usedRange(const sheet::Sheet& s) {
  auto b = s.cells().filled().bounds(Addr{0, 0}, Addr{formula::MaxCols - 1, formula::MaxRows - 1});
  if (!b) return std::nullopt;
  return Rect{Addr{0, 0}, b->To};
}

std::optional<Rect> filledIn(const sheet::Sheet& s, Rect r) { return s.cells().filled().bounds(r.From, r.To); }

std::vector<Protection> protections(const sheet::Sheet&) { return {}; }

std::optional<InvalidEntry> checkEntry(const sheet::Sheet&, Addr, std::string_view) { return std::nullopt; }

Result<std::optional<TableRef>> tableRange(const sheet::Workbook&, std::string_view) {
  return std::optional<TableRef>{};
}

std::string explain(const sheet::Sheet&, Addr) { return ""; }

std::optional<Rect> spillAt(const sheet::Sheet&, Addr) { return std::nullopt; }

Result<std::vector<Addr>> find(const sheet::Sheet& s, std::string_view query, FindFlags f, std::optional<Rect> in) {
  std::vector<Addr> out;
  if (query.empty()) return out;
  std::unique_ptr<re2::RE2> re;
  std::string q(query);
  if (f.Regex) {
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(f.MatchCase);
    re = std::make_unique<re2::RE2>(q, opts);
    if (!re->ok()) return Fail("{}", re->error());
  }
  std::string folded = f.MatchCase ? q : unicode::Fold(q);
  for (Addr a : s.Addrs()) {
    if (in && !in->Contains(a)) continue;
    sheet::Cell scratch;
    const sheet::Cell* c = s.cellAt(a, scratch);
    if (!c) continue;
    std::string text;
    if (sheet::IsFormula(c)) {
      text = f.InFormulas ? c->Input : c->Value.String();
    } else {
      text = c->Input.starts_with("'") ? c->Input.substr(1) : c->Input;
    }
    bool hit;
    if (re) {
      hit = f.WholeCell ? re2::RE2::FullMatch(text, *re) : re2::RE2::PartialMatch(text, *re);
    } else {
      std::string t = f.MatchCase ? text : unicode::Fold(text);
      hit = f.WholeCell ? t == folded : t.find(folded) != std::string::npos;
    }
    if (hit) out.push_back(a);
  }
  std::sort(out.begin(), out.end(), [](Addr x, Addr y) { return std::pair{x.Row, x.Col} < std::pair{y.Row, y.Col}; });
  return out;
}

void sortRange(sheet::Sheet& s, Rect r, const std::vector<SortKey>& keys) {
  if (keys.empty()) return;
  auto used = filledIn(s, r);
  if (!used) return;
  r.To = Addr{std::min(r.To.Col, used->To.Col), std::min(r.To.Row, used->To.Row)};
  std::int64_t n = r.To.Row - r.From.Row + 1;
  if (n < 2) return;
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) order[std::size_t(i)] = r.From.Row + i;
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) {
    for (const SortKey& k : keys) {
      value::Value a = s.Value(Addr{k.Col, x}), b = s.Value(Addr{k.Col, y});
      bool ea = a.Kind == value::KindEmpty, eb = b.Kind == value::KindEmpty;
      if (ea || eb) {
        if (ea != eb) return eb;  // empty cells go last either way
        continue;
      }
      int c = value::Compare(a, b);
      if (c != 0) return k.Desc ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<std::vector<std::optional<sheet::Cell>>> rows;
  for (std::int64_t from : order) {
    auto& row = rows.emplace_back();
    for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col) row.push_back(s.Cell(Addr{col, from}));
  }
  s.Book()->change(&s, "sort " + r.String(), r, [&] {
    for (std::int64_t i = 0; i < n; ++i) {
      std::int64_t to = r.From.Row + i, from = order[std::size_t(i)];
      for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col) {
        std::optional<sheet::Cell>& c = rows[std::size_t(i)][std::size_t(col - r.From.Col)];
        if (c && sheet::IsFormula(&*c) && to != from) {
          if (auto moved = sheet::ShiftEntry(c->Input, 0, to - from)) {
            if (auto node = sheet::Parse(*moved)) c = sheet::withFormula(*c, *node);
          }
        }
        s.place(Addr{col, to}, std::move(c));
      }
    }
  });
}

Status restructure(sheet::Sheet&, bool, std::int64_t, std::int64_t) {
  return Fail("inserting and deleting rows and columns isn't available in this build");
}

std::vector<Rect> mergesIn(const sheet::Sheet&, Rect) { return {}; }

std::optional<Rect> filterRange(const sheet::Sheet&) { return std::nullopt; }

Status createFilter(sheet::Sheet&, Rect) { return Fail("filters aren't available in this build"); }

Status filterColumn(sheet::Sheet&, std::int64_t, const std::vector<std::string>&, std::uint8_t, std::string_view) {
  return Fail("filters aren't available in this build");
}

void removeFilter(sheet::Sheet&) {}

Frozen frozen(const sheet::Sheet&) { return {}; }

}  // namespace qel::headless::detail
