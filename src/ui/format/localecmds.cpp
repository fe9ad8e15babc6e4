// The locale picker and the settings.locale and settings.decimal commands.

#include "ui/format/format.h"
#include "ui/format/localecmds.h"

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "base/unicode.h"
#include "formula/formula.h"
#include "locale/locale.h"
#include "numfmt/code.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/filterpick/filterpick.h"
#include "ui/model.h"
#include "value/format.h"

namespace qel::ui {
namespace {

// Offers the locales in a searchable list, applies the chosen one to the workbook, and switches
// decimal arithmetic on or off. openLocalePicker builds the rows and opens the picker; typing
// edits the model's entry line, which narrowTags turns into the rows to show, and Enter or a click
// passes the row's tag to setLocale. The samples in the rows and in the final note come from the
// same formatting helpers. An empty tag stands for the default locale throughout.
std::string sampleDate(const locale::Locale& loc) { return numfmt::FormatIn(loc.Date, loc, pkg().sampleDate); }
std::string sampleFormula(const locale::Locale& loc) { return formula::Localize("=ROUND(1.5, 1)", &loc); }

// The detail must begin with the tag, because narrowTags matches tag queries against the start of
// that text.
struct item {
  std::string title, tag, detail, desc;
};

item localeItem(std::string title, std::string tag, const locale::Locale& loc) {
  // Built before the return below moves the tag away.
  std::string detail = tag + "   " + localeSample(loc);
  return {std::move(title), std::move(tag), std::move(detail), localeDesc(loc)};
}

// The rows a query keeps: the items whose detail begins with a query that begins some tag (so "de" keeps the
// German locales, not a name that merely holds the letters), else the fuzzy matches of the titles.
std::vector<int> narrowTags(std::string_view query, const std::vector<item>& items) {
  std::string q = unicode::AsciiLower(TrimSpace(query));
  std::vector<int> out;
  if (q.empty()) {
    for (int i = 0; i < int(items.size()); ++i) out.push_back(i);
    return out;
  }
  // One letter is too little to count as a tag, so "d" goes to the fuzzy search while "de" can
  // match tags. The whole locale table is tested here, not the rows.
  bool tagQuery = q.size() >= 2 && std::any_of(locale::Table().begin(), locale::Table().end(),
                                               [&](const locale::Locale& l) { return unicode::AsciiLower(l.Tag).starts_with(q); });
  if (tagQuery) {
    // The Default row drops out of tag queries: its tag is empty, so its detail starts with
    // blanks, which a trimmed query never does.
    for (int i = 0; i < int(items.size()); ++i)
      if (unicode::AsciiLower(items[std::size_t(i)].detail).starts_with(q)) out.push_back(i);
    return out;
  }
  // Titles are gathered in the order of the items, so the positions found are also indexes into
  // items.
  std::vector<std::string> titles;
  for (const item& it : items) titles.push_back(it.title);
  return filterpick::FuzzyFind(q, titles);
}

// shown_ holds indexes into items_, and list_.Sel is a position within shown_, so reaching the
// selected item takes two lookups. Whenever the query changes, shown_ has to be rebuilt before Sel
// is used again.
class localePicker final : public overlay::Text {
 public:
  localePicker(Model& m, std::vector<item> items, int sel) : m_(m), items_(std::move(items)) {
    // An empty query keeps all the items in order, so sel, an index into items_, is also the right
    // position in shown_.
    shown_ = narrowTags("", items_);
    list_.Sel = sel;
  }
  std::string Indicator() const override { return "MENU"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override {
    std::string name = k.String();
    int n = int(shown_.size());
    if (name == "esc") {
      closeOverlay(m_, m_.entry, m_.mode_);
    } else if (name == "enter") {
      // With no rows left Enter does nothing and the picker stays open.
      if (n > 0) pick(shown_[std::size_t(list_.Sel)]);
    } else if (name == "up" || name == "down") {
      list_.Move(name == "up" ? -1 : 1, n);
    } else {
      // Any other key goes to the entry line, and the list is filtered again even if the text
      // stayed the same.
      m_.entry.line.Key(k);
      Changed();
    }
    return {};
  }
  void Changed() override {
    shown_ = narrowTags(m_.entry.line.Text(), items_);
    // Old positions mean nothing in the new list, so selection and scroll return to the first row.
    list_.Sel = list_.Top = 0;
  }
  std::pair<int, int> Cursor() const override {
    auto [x, y] = place();
    // Two columns are skipped for the frame and the blank before the text, and one row for the top
    // of the frame.
    return {x + 2 + tui::Width(m_.entry.line.Head()), y + 1};
  }
  std::vector<overlay::Box> Layout() override {
    auto [x, y] = place();
    int inner = innerWidth();
    const theme::Theme& th = m_.th;
    std::vector<std::string> lines;
    tui::Styled input = m_.entry.line.Buf.empty() ? th.Muted.Paint("Type a language, country or tag")
                                            : tui::Styled::Plain(m_.entry.line.Text());
    lines.push_back(theme::Cells(tui::Styled::Plain(" ") + input, inner, th.MenuBar));
    lines.push_back(std::string(1, '\0'));
    int rows = visibleRows();
    list_.Show(rows);
    int titleW = 0;
    // Measured over all items, not just the shown ones, so the detail column stays in place while
    // the query narrows the list.
    for (const item& it : items_) titleW = std::max(titleW, tui::Width(it.title));
    for (int i = list_.Top; i < list_.Top + rows && i < int(shown_.size()); ++i) {
      const item& it = items_[std::size_t(shown_[std::size_t(i)])];
      bool selected = i == list_.Sel;
      const tui::Style& st = selected ? th.MenuSelected : th.MenuBar;
      std::string text = " " + theme::PadRight(it.title, titleW) + "  " + it.detail;
      lines.push_back(theme::Cells(text, inner, st));
    }
    if (shown_.empty()) lines.push_back(theme::Cells(" No locale matches", inner, th.Muted));
    std::string footer = std::to_string(shown_.size()) + " of " + std::to_string(items_.size());
    return {overlay::Box{"picker", x, y, theme::Frame(th, inner, "Locale", footer, lines)}};
  }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override {
    // Rows 0 to 2 are the frame, the input and the line below it. Row 5 with Top at 4 therefore
    // means position 6 in shown_.
    int i = e.Row - 3 + list_.Top;
    if (e.Box != "picker" || e.Row < 3 || i >= int(shown_.size())) return {};
    if (e.Kind == overlay::MousePress && e.Button == tui::MouseLeft) pick(shown_[std::size_t(i)]);
    else if (e.Kind == overlay::MouseMotion) list_.Sel = i;
    return {};
  }
  std::pair<std::string, std::string> Status() const override {
    std::vector<std::string> hints = {"Enter", "set", "Esc", "cancel"};
    // An empty result has no selected row to look up, so the description is left empty.
    std::string desc = shown_.empty() ? std::string() : items_[std::size_t(shown_[std::size_t(list_.Sel)])].desc;
    return {desc, theme::KeyHints(m_.th, hints).Str()};
  }

 private:
  // Two columns are left for the frame: a screen of 100 gives 78, one of 60 gives 58, and a tiny
  // one still gives 2.
  int innerWidth() const { return std::max(2, std::min(78, m_.width - 2)); }
  int visibleRows() const { return std::max(1, m_.height - 10); }
  // Centred with the frame counted in: at width 100 the inner width is 78 and x is (100 - 78 - 2)
  // / 2 = 10. Very narrow screens are held at 0.
  std::pair<int, int> place() const { return {std::max(0, (m_.width - innerWidth() - 2) / 2), 3}; }
  void pick(int i) {
    std::string tag = items_[std::size_t(i)].tag;
    closeOverlay(m_, m_.entry, m_.mode_);
    setLocale(m_, tag);
  }

  Model& m_;
  std::vector<item> items_;
  std::vector<int> shown_;
  overlay::List list_;
};

}  // namespace

std::string localeSample(const locale::Locale& loc) {
  return numfmt::FormatIn("#,##0.00", loc, 1234.56) + "   " + sampleDate(loc) + "   " + sampleFormula(loc);
}

std::string localeDesc(const locale::Locale& loc) {
  value::Format cur{value::FormatKind::Currency, 2, ""};
  return "Numbers " + numfmt::FormatIn(cur.CodeIn(&loc), loc, 1234.56) + ", dates " + sampleDate(loc) +
         ", formulas " + sampleFormula(loc);
}

void setLocale(Model& m, std::string_view tag) {
  sheet::Workbook* wb = m.book();
  // A false result is an error only when a non-empty tag is not in the locale table; then the
  // message is shown and nothing else happens. An empty or known tag goes on to the note as usual.
  if (!wb->SetLocale(tag)) {
    if (!tag.empty() && !locale::Lookup(tag)) {
      m.fail("There's no locale " + std::string(tag));
      return;
    }
  }
  syncChanged(m);
  const locale::Locale& now = wb->Locale();
  m.note = "Locale " + std::string(tag.empty() ? "the default, " : "") + now.Name + ". " + localeDesc(now);
}

void openLocalePicker(Model& m) {
  std::vector<item> items;
  const locale::Locale& def = locale::Effective(nullptr);
  item first = localeItem("Default", "", def);
  first.desc = "Follow the locale setting, " + def.Name + ". " + localeDesc(def);
  items.push_back(std::move(first));
  // A workbook without a locale of its own keeps sel at 0, the Default row.
  std::string own = m.book()->LocaleTag();
  int sel = 0;
  for (const locale::Locale& l : locale::Table()) {
    // The size before the push is the index this locale is about to get; Default already holds 0.
    if (!own.empty() && unicode::EqualFold(l.Tag, own)) sel = int(items.size());
    items.push_back(localeItem(l.Name, l.Tag, l));
  }
  // The picker starts with all rows shown, so the entry line it reads its query from has to be
  // empty as well.
  m.entry.line.Clear();
  openOverlay(m, m.mode_, std::make_unique<localePicker>(m, std::move(items), sel));
}

void registerLocale(registry& t) {
  t.add("settings.locale", "Locale",
        "Type and show numbers, dates, currency and formulas as a country does: 1.234,56 and =ROUND(A1; 2) in Germany",
        0, [](Model& m) -> tui::Cmd {
          openLocalePicker(m);
          return {};
        });
  command& d = t.add("settings.decimal", "Decimal arithmetic",
                     "Compute money exactly: + - * /, SUM, AVERAGE and ROUND in decimal, so 0.1+0.2 is 0.3", 0,
                     [](Model& m) -> tui::Cmd {
                       // The new state is read from the workbook on every run, and the check mark
                       // below asks the same source, so the two agree.
                       bool on = !m.book()->Decimal();
                       m.book()->SetDecimal(on);
                       syncChanged(m);
                       m.note = on ? "Decimal arithmetic on: + - * /, SUM, AVERAGE and ROUND are exact in decimal"
                                   : "Decimal arithmetic off: numbers use binary floating point again";
                       return {};
                     });
  d.checked = [](Model& m) { return m.book()->Decimal(); };
}

}  // namespace qel::ui
