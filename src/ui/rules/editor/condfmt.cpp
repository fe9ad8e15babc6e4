// The conditional-format side of the rules editor: the list of a sheet's formats with a small sample of each, and
// the form that adds or edits one (a style test, a colour scale, a data bar or an icon set).

#include <algorithm>
#include <cmath>

#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/rules/editor/bars.h"
#include "ui/rules/editor/rules.h"
#include "ui/rules/editor/rules_internal.h"

namespace qel::ui::rules {

namespace {

using model::CondFormat;
using model::PointKind;
using model::RuleOp;

// The "Format if" choices: the conditions in order, with the custom formula last.
const std::vector<RuleOp>& conditionOps() {
  // op_ is a position in this list, and the constructor, rule() and rows() all look it up here.
  // The formula is left out of the loop so that it appears once, at the end.
  static const std::vector<RuleOp> ops = [] {
    std::vector<RuleOp> v;
    for (RuleOp op : model::kRuleOps)
      if (op != model::OpNone && op != model::OpFormula) v.push_back(op);
    v.push_back(model::OpFormula);
    return v;
  }();
  return ops;
}

// One row for each of minpoint, midpoint and maxpoint. The midpoint's first entry only holds the
// place of "None": pointTitles renames it and rule() leaves such a point out.
const std::array<std::array<PointKind, 4>, 3> kScaleKinds = {{
    {model::PointMin, model::PointNum, model::PointPercent, model::PointPercentile},
    {model::PointMin, model::PointNum, model::PointPercent, model::PointPercentile},
    {model::PointMax, model::PointNum, model::PointPercent, model::PointPercentile},
}};
const std::array<std::string, 3> kPointLabels = {"Minpoint", "Midpoint", "Maxpoint"};

std::vector<std::string> pointTitles(int p) {
  std::vector<std::string> out;
  for (PointKind k : kScaleKinds[std::size_t(p)]) out.emplace_back(model::Title(k));
  if (p == 1) out[0] = "None";
  return out;
}

template <typename T, std::size_t N>
int indexOf(const std::array<T, N>& a, T v) {
  for (std::size_t i = 0; i < N; ++i)
    if (a[i] == v) return int(i);
  return 0;
}

// Without "None", position i stands for Color i + 1; code that reads or draws a point's color has
// to allow for that shift.
std::vector<std::string> sixColours() { return {colorTitles().begin() + 1, colorTitles().end()}; }

// Gives the hint and the placeholder for a condition with a single argument; rows() labels the
// two-argument ones itself.
std::pair<std::string, std::string> argHint(RuleOp op) {
  // The test relies on the date conditions standing together in the enum: an operator placed
  // between these two would get the date hint as well.
  if (op >= model::OpDateIs && op <= model::OpDateAfter)
    return {"A date, or a period: today, tomorrow, yesterday, past week, past month, past year, this week, last week, "
            "next week, this month, last month, next month, this year, last year, next year",
            "2026-09-30 or this week"};
  if (op == model::OpFormula)
    return {"TRUE for cells to format, written for the first cell: =$C2>100", "=$C2>100"};
  if (op == model::OpTop || op == model::OpBottom)
    return {"How many of the highest or lowest values, 1 to 1000", "10"};
  if (op == model::OpTopPercent || op == model::OpBottomPercent)
    return {"What percent of the highest or lowest values, 1 to 100", "10"};
  return {"The value to compare with, or a formula starting with =", "value or =formula"};
}

// Holds the form's state as typed text and list positions. The constructor fills it from a stored
// format, rows() lends pointers to it for editing, and rule() turns it back into a format for both
// the previews and save(). The fields of the format kinds not chosen keep their contents, so
// switching "Format" back and forth loses nothing.
class cfForm final : public form {
 public:
  // Sets the defaults first and then loads format i over them. A negative i, or one past the end
  // of the list, leaves the defaults with the selection as the range.
  cfForm(Host& h, std::int64_t i, formula::Rect sel) : i_(i), loc_(&formLocale(h.Sheet())) {
    ranges_ = sel.String();
    pts_[0] = {0, "", 0};
    pts_[1] = {0, "50", 1};
    pts_[2] = {0, "", 2};
    // Gives the icon thresholds their starting values, 33 and 66 for three icons, before any icon
    // rows have been built.
    bar_.fitThresholds(3);
    if (i < 0) return;
    std::vector<CondFormat> all = model::CondFormats(h.Sheet());
    if (i >= std::int64_t(all.size())) return;
    const CondFormat& f = all[std::size_t(i)];
    ranges_ = model::rangesText(f.Ranges);
    if (f.IsBar() || f.IsIcons()) {
      scale_ = f.IsBar() ? 2 : 3;
      bar_.load(f, *loc_);
    } else if (f.IsScale()) {
      scale_ = 1;
      for (std::size_t j = 0; j < f.Scale.size(); ++j) {
        // The first point goes to the minpoint, the last to the maxpoint and one between them to
        // the midpoint. With two points, j = 1 is the last and goes to slot 2, so the midpoint
        // keeps kind 0, "None".
        int p = j == 0 ? 0 : j + 1 == f.Scale.size() ? 2 : 1;
        const model::ScalePoint& sp = f.Scale[j];
        // The stored value is turned into the workbook's local form for editing; conv in rule()
        // turns it back. A point stored without a color shows the first of the six.
        pts_[std::size_t(p)] = {indexOf(kScaleKinds[std::size_t(p)], sp.Kind), sheet::LocalArg(sp.Value, loc_),
                                std::max(0, int(sp.Color) - 1)};
      }
    } else {
      const auto& ops = conditionOps();
      auto it = std::find(ops.begin(), ops.end(), f.Op);
      op_ = it == ops.end() ? 0 : int(it - ops.begin());
      // Arguments of text conditions are matched as text, so they are kept as written rather than
      // converted between locales; rule() makes the same distinction.
      if (model::OnText(f.Op)) args_ = f.Args;
      else args_ = localArgs(*loc_, f.Args[0], f.Args[1]);
      // These two lists include "None", so the Color value itself is the position and no 1 is
      // taken off.
      text_ = int(f.Style.Text);
      fill_ = int(f.Style.Fill);
      bold_ = f.Style.Bold;
      italic_ = f.Style.Italic;
      under_ = f.Style.Underline;
      strike_ = f.Style.Strikethrough;
    }
  }

  std::string title() const override { return i_ < 0 ? "Add conditional format" : "Edit conditional format"; }

  // Builds a fresh format from the fields on each call, leaving out those of the kinds not chosen.
  // It can't be const because iconRule may clamp the icon size.
  Result<CondFormat> rule() {
    CondFormat f;
    // Only text that is not blank and doesn't parse is an error here; a blank field passes on with
    // no ranges.
    if (auto r = model::ParseRanges(ranges_)) f.Ranges = std::move(*r);
    else if (!trim(ranges_).empty()) return std::unexpected(Error("Enter the range the rule applies to, e.g. B2:B100"));
    auto conv = [this](std::string_view v) { return sheet::CanonicalArg(trim(v), loc_); };
    switch (scale_) {
      case 2:
        bar_.barRule(f, conv);
        break;
      case 3:
        bar_.iconRule(f, conv);
        break;
      case 1:
        for (int p = 0; p < 3; ++p) {
          const cfPoint& pt = pts_[std::size_t(p)];
          // Leaving the point out gives a scale of two points, which the constructor reads back as
          // a midpoint of "None".
          if (p == 1 && pt.kind == 0) continue;
          f.Scale.push_back({kScaleKinds[std::size_t(p)][std::size_t(std::clamp(pt.kind, 0, 3))], conv(pt.value),
                             model::Color(std::clamp(pt.color, 0, 5) + 1)});
        }
        break;
      default: {
        const auto& ops = conditionOps();
        f.Op = ops[std::size_t(std::clamp(op_, 0, int(ops.size()) - 1))];
        if (model::OnText(f.Op)) f.Args = {trim(args_[0]), trim(args_[1])};
        else f.Args = canonicalArgs(*loc_, args_[0], args_[1]);
        f.Style = {model::Color(text_), model::Color(fill_), bold_, italic_, under_, strike_};
      }
    }
    return f;
  }

  // An error from rule() is returned before the host is called, so nothing is stored for a range
  // that doesn't parse. A negative i_ goes to the host as it is, for a new format.
  Status save(Host& h) override {
    Result<CondFormat> f = rule();
    if (!f) return std::unexpected(f.error());
    return h.SaveFormat(i_, *f);
  }

  // Which rows exist depends on the current format, point kinds and condition, so they have to be
  // built again after one of these changes. Rows and previews point into this form, the theme and
  // the host, which must outlive them.
  std::vector<row> rows(const theme::Theme& th, Host& h) override {
    std::vector<row> out;
    out.push_back(textRow("Apply to", "The ranges the rule applies to, e.g. A2:A100 or A2:A9,C2:C9", &ranges_,
                          "A2:A100"));
    out.push_back(choiceRow("Format", "Color cells that meet a condition, every number along a scale, or draw bars or icons",
                            &scale_, {"Single color", "Color scale", "Data bar", "Icon set"}));
    out.push_back(divider());
    const theme::Theme* tp = &th;
    Host* hp = &h;
    switch (scale_) {
      case 1: {
        for (int p = 0; p < 3; ++p) {
          cfPoint& pt = pts_[std::size_t(p)];
          out.push_back(choiceRow(kPointLabels[std::size_t(p)], "Where the point's color goes among the values",
                                  &pt.kind, pointTitles(p)));
          // A midpoint of "None" shows its choice alone; its value and color stay in the fields
          // for when it is turned on again.
          bool on = !(p == 1 && pt.kind == 0);
          if (!on) continue;
          if (model::TakesValue(kScaleKinds[std::size_t(p)][std::size_t(std::clamp(pt.kind, 0, 3))]))
            out.push_back(textRow("  Value", "The point's number, percent or percentile", &pt.value, "50"));
          row c = choiceRow("  Color", "The point's color, from the terminal's palette", &pt.color, sixColours());
          c.swatch = [tp](int i) { return tp->RuleFill[std::size_t(i + 1)].Render("  "); };
          out.push_back(std::move(c));
        }
        out.push_back(divider());
        // The rule is built when the preview is drawn, so it follows the fields as they are
        // edited. While the range doesn't parse there are no points, and scaleBar then draws
        // nothing.
        out.push_back(previewRow([this, tp, hp](int w) {
          auto f = rule();
          return scaleBar(*tp, *hp, f ? f->Scale : std::vector<model::ScalePoint>{}, std::min(w, 24));
        }));
        break;
      }
      case 2: {
        // Draws from the form's fields without calling rule(), so this sample shows even while the
        // range doesn't parse.
        auto pv = [this, tp](int w) { return barSample(*tp, model::Color(bar_.color + 1), std::min(w, 24)); };
        for (row& r : bar_.barRows(th, pv)) out.push_back(std::move(r));
        break;
      }
      case 3: {
        auto pv = [this, tp](int) {
          // Counting first also brings the size into the chosen set's range, in case the set
          // changed after the rows were built.
          int n = bar_.count();
          return iconSample(*tp, model::IconSet(bar_.set + 1), n, bar_.reverse);
        };
        for (row& r : bar_.iconRows(pv)) out.push_back(std::move(r));
        break;
      }
      default: {
        const auto& ops = conditionOps();
        std::vector<std::string> titles;
        for (RuleOp o : ops) titles.emplace_back(model::Title(o));
        out.push_back(choiceRow("Format if", "The condition cells must meet", &op_, titles));
        RuleOp op = ops[std::size_t(std::clamp(op_, 0, int(ops.size()) - 1))];
        // Conditions without arguments get no value row, but args_ keeps what was typed for an
        // earlier condition.
        int n = model::Args(op);
        if (n == 1) {
          auto [hint, ph] = argHint(op);
          out.push_back(textRow("Value", hint, &args_[0], ph));
        } else if (n == 2) {
          out.push_back(textRow("Between", "The lowest value", &args_[0], "lowest"));
          out.push_back(textRow("And", "The highest value", &args_[1], "highest"));
        }
        out.push_back(divider());
        row t = choiceRow("Text color", "The text's color, from the terminal's palette", &text_,
                          {colorTitles().begin(), colorTitles().end()});
        // Position i is the Color itself here, "None" included, so there is no + 1 as in the point
        // swatches.
        t.swatch = [tp](int i) {
          return i == 0 ? tp->MenuBar.Render("  ") : tp->RuleText[std::size_t(i)].Render("Aa");
        };
        out.push_back(std::move(t));
        row f = choiceRow("Fill", "The cell's background, from the terminal's palette", &fill_,
                          {colorTitles().begin(), colorTitles().end()});
        f.swatch = [tp](int i) { return (i == 0 ? tp->MenuBar : tp->RuleFill[std::size_t(i)]).Render("  "); };
        out.push_back(std::move(f));
        out.push_back(toggleRow("Bold", "Bold text", &bold_));
        out.push_back(toggleRow("Italic", "Italic text", &italic_));
        out.push_back(toggleRow("Underline", "Underlined text", &under_));
        out.push_back(toggleRow("Strikethrough", "Struck through text", &strike_));
        out.push_back(divider());
        out.push_back(previewRow([this, tp, hp](int) {
          auto f = rule();
          return sample(*tp, *hp, 12, f ? *f : CondFormat{});
        }));
      }
    }
    return out;
  }

 private:
  std::int64_t i_;
  std::string ranges_;
  // 0 is a style test, 1 a color scale, 2 a data bar and 3 an icon set: the order of the "Format"
  // titles and the cases in rule() and rows().
  int scale_ = 0;
  barForm bar_;
  // A position in conditionOps(), not a RuleOp value.
  int op_ = 1;
  std::array<std::string, 2> args_;
  int text_ = 0;
  int fill_ = 3;
  bool bold_ = false, italic_ = false, under_ = false, strike_ = false;
  std::array<cfPoint, 3> pts_;
  const locale::Locale* loc_;
};

// Keeps no state of its own: i is a position in the sheet's list of formats, and each call looks
// at the sheet afresh.
class cfKind final : public kind {
 public:
  // The verb "clear", for example, gives "format.conditional_clear", so the ids registered for
  // these commands must keep this prefix.
  std::string command(std::string_view verb) const override { return "format.conditional_" + std::string(verb); }
  std::int64_t count(const sheet::Sheet& s) const override {
    return std::int64_t(model::RulesOf(s).formats.size());
  }
  std::unique_ptr<form> makeForm(Host& h, std::int64_t i, formula::Rect sel) const override {
    return std::make_unique<cfForm>(h, i, sel);
  }
  std::string item(const theme::Theme& th, Host& h, std::int64_t i, int w, bool selected) const override {
    const tui::Style& st = selected ? th.MenuSelected : th.MenuBar;
    const auto& all = model::RulesOf(h.Sheet()).formats;
    // An index outside the list gives a blank line of the full width instead of reading past the
    // end.
    if (i < 0 || i >= std::int64_t(all.size())) return theme::Cells("", w, st);
    const CondFormat& f = all[std::size_t(i)];
    std::string left = st.Render(" ") + sample(th, h, 4, f) + st.Render(" " + model::rangesText(f.Ranges) + "  ") +
                       st.Render(f.Summary());
    return spread(left, "", w, st);
  }
  std::string listHint() const override { return "The first rule that matches a cell wins"; }
  bool move(sheet::Sheet& s, std::int64_t from, std::int64_t to) const override {
    model::MoveCondFormat(s, from, to);
    return true;
  }
  // The order is part of the meaning, as the first matching rule wins, so moving an entry changes
  // what cells show.
  bool ordered() const override { return true; }
  void remove(sheet::Sheet& s, std::int64_t i) const override { model::DeleteCondFormat(s, i); }
  std::string title() const override { return "Conditional format rules"; }
};

}  // namespace

// Uses the points' colors only, not their kinds or values: a midpoint is drawn halfway whatever
// its threshold is.
std::string scaleBar(const theme::Theme& th, Host& h, const std::vector<model::ScalePoint>& pts, int w) {
  std::string out;
  if (pts.empty() || w <= 0) return out;
  auto slot = [&h](int n) { return h.Slot(n); };
  for (int i = 0; i < w; ++i) {
    // Runs from 0 in the first cell to 1 in the last; a single cell is taken apart because w - 1
    // would divide by zero.
    double x = w == 1 ? 0 : double(i) / double(w - 1);
    model::Color a = pts.front().Color, b = pts.back().Color;
    double pos = x;
    // Three points make two blends, each stretched to run from 0 to 1. With w = 5, the cell at x =
    // 0.25 is halfway from the first color to the middle one, and the cell at 0.75 halfway from
    // the middle to the last.
    if (pts.size() == 3) {
      if (x <= 0.5) {
        b = pts[1].Color;
        pos = 2 * x;
      } else {
        a = pts[1].Color;
        pos = 2 * (x - 0.5);
      }
    }
    out += th.ScaleFill(a, b, pos, slot).Wrap(" ");
  }
  return out;
}

// Draws bars, icons and scales by their own means; what is left is a style test, shown as "123" in
// its style. The list asks for 4 cells and the form for 12.
std::string sample(const theme::Theme& th, Host& h, int w, const CondFormat& f) {
  if (f.IsBar()) {
    std::string cells;
    for (int e : theme::BarCover(w, 0.6)) cells += eighth(e);
    return th.RuleText[std::size_t(f.Bar) % 7].Render(cells);
  }
  if (f.IsIcons()) {
    int n = int(f.Scale.size()) + 1;
    auto glyphs = model::Glyphs(f.Icons, n);
    std::string out;
    int drawn = 0;
    for (int j = 0; j < std::min(w, int(glyphs.size())); ++j, ++drawn)
      out += th.RuleText[std::size_t(model::IconColor(f.Icons, j, n)) % 7].Render(glyphs[std::size_t(j)]);
    // Pads a short icon set to w so that the text after the sample lines up in the list: three
    // one-cell icons in 4 cells get one space.
    if (drawn < w) out += std::string(std::size_t(w - drawn), ' ');
    return out;
  }
  if (f.IsScale()) return scaleBar(th, h, f.Scale, w);
  tui::Style base = th.Rule(f.Style.Text, f.Style.Fill);
  sheet::Style cell;
  cell.Bold = f.Style.Bold;
  cell.Italic = f.Style.Italic;
  cell.Underline = f.Style.Underline;
  cell.Strikethrough = f.Style.Strikethrough;
  // The font style goes on the digits alone; the padding is drawn with base, so an underline
  // doesn't run on into the blanks.
  tui::Style text = th.Text(base, cell);
  // For w = 12 this gives 4 blanks, the three digits and 5 blanks; for w = 4 it gives 0 and 1. The
  // odd cell goes to the right, and below 3 the digits are still drawn whole.
  int left = std::max(0, (w - 3) / 2);
  int right = std::max(0, w - 3 - left);
  return base.Render(std::string(std::size_t(left), ' ')) + text.Render("123") +
         base.Render(std::string(std::size_t(right), ' '));
}

std::unique_ptr<kind> CondFormatKind() { return std::make_unique<cfKind>(); }

}  // namespace qel::ui::rules
