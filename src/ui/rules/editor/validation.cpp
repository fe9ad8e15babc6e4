// The data-validation side of the rules editor: the list of a sheet's validation rules, which have no order, and
// the form that adds or edits one.

#include <algorithm>

#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "ui/widgets/draw/draw.h"
#include "ui/rules/editor/rules.h"
#include "ui/rules/editor/rules_internal.h"

namespace qel::ui::rules {

namespace {

using model::RuleOp;
using model::Validation;
using model::ValidKind;

// The form stores an index into this list, not the operator itself, so the list must stay in step
// with kNumberTitles entry by entry: index 2 is OpEQ here and "Equal to" there.
const std::vector<RuleOp> kNumberOps = {model::OpBetween, model::OpNotBetween, model::OpEQ, model::OpNE,
                                        model::OpGT,      model::OpGE,         model::OpLT, model::OpLE};
// Runs parallel to kDateTitles. The leading OpNone, a date with no comparison, moves the others up
// by one against kNumberOps: OpEQ is index 3 here and 2 there.
const std::vector<RuleOp> kDateOps = {model::OpNone, model::OpBetween, model::OpNotBetween,
                                      model::OpEQ,   model::OpNE,      model::OpGT,
                                      model::OpGE,   model::OpLT,      model::OpLE};
const std::vector<std::string> kNumberTitles = {"Between",      "Not between",
                                                "Equal to",     "Not equal to",
                                                "Greater than", "Greater than or equal to",
                                                "Less than",    "Less than or equal to"};
const std::vector<std::string> kDateTitles = {"Is a valid date", "Between", "Not between", "On",          "Not on",
                                              "After",           "On or after", "Before", "On or before"};

// Kinds other than dates all get the number operators, even those that compare nothing, so callers
// look at the kind first.
const std::vector<RuleOp>& compareOps(int k) { return k == model::ValidDate ? kDateOps : kNumberOps; }

// Dropdowns show the arrow they draw in the grid, checkboxes a ticked box; other kinds have no mark.
std::string_view kindMark(int k) {
  // The marks are all three columns wide, which keeps the ranges after them aligned in the list.
  if (model::Dropdown(ValidKind(k))) return " ▾ ";
  if (k == model::ValidCheckbox) return "[✓]";
  return "   ";
}

// Cuts at every comma and trims the pieces. Empty pieces are kept, so "Yes, No," gives "Yes", "No"
// and "", and an empty text gives one empty item rather than none.
std::vector<std::string> cutItems(std::string_view s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    std::size_t c = s.find(',', at);
    out.push_back(trim(s.substr(at, c == std::string_view::npos ? std::string_view::npos : c - at)));
    if (c == std::string_view::npos) break;
    at = c + 1;
  }
  return out;
}

// Holds a rule as the texts and choice indexes that rows() points into. The constructor fills them
// from an existing rule, the rows edit them in place, and rule() turns them back into a Validation
// when saving. Because rows carry raw pointers to these fields, the form must neither move nor die
// while its rows are in use.
class dvForm final : public form {
 public:
  dvForm(Host& h, std::int64_t i, formula::Rect sel) : i_(i), loc_(&formLocale(h.Sheet())) {
    // A new rule starts on the selection; for an existing one this text is replaced below by the
    // rule's own ranges.
    ranges_ = sel.String();
    if (i < 0) return;
    std::vector<Validation> all = model::Validations(h.Sheet());
    if (i >= std::int64_t(all.size())) return;
    const Validation& v = all[std::size_t(i)];
    ranges_ = model::rangesText(v.Ranges);
    // The same number is used as the enum's value here and as an index into kValidKinds in rows()
    // and rule(), so the order of that table must match the enum.
    kind_ = int(v.Kind);
    source_ = v.Source;
    help_ = v.Help;
    display_ = int(v.Display) <= 2 ? int(v.Display) : 0;
    reject_ = v.Reject ? 1 : 0;
    if (v.Kind == model::ValidCheckbox) {
      // The position carries the meaning: the first item is the checked value, the second the
      // unchecked one.
      if (!v.Items.empty()) checked_ = v.Items[0];
      if (v.Items.size() > 1) unchecked_ = v.Items[1];
    } else {
      for (std::size_t j = 0; j < v.Items.size(); ++j) items_ += (j ? ", " : "") + v.Items[j];
    }
    if (model::Compares(v.Kind)) {
      const auto& ops = compareOps(kind_);
      auto it = std::find(ops.begin(), ops.end(), v.Op);
      // An operator that the kind's list lacks falls back to the first entry, "Between" for
      // numbers and "Is a valid date" for dates.
      op_ = it == ops.end() ? 0 : int(it - ops.begin());
      args_ = localArgs(*loc_, v.Args[0], v.Args[1]);
    } else if (v.Kind == model::ValidFormula) {
      formula_ = sheet::LocalArg(v.Args[0], loc_);
    }
  }

  std::string title() const override { return i_ < 0 ? "Add data validation" : "Edit data validation"; }

  // Changes the kind alone, so the ranges taken from the selection stay as they are.
  void dropdown() { kind_ = model::ValidList; }

  Result<Validation> rule() {
    Validation v;
    // A failed parse is reported here only when something was typed; blank text goes on to the
    // save with no ranges.
    if (auto r = model::ParseRanges(ranges_)) v.Ranges = std::move(*r);
    else if (!trim(ranges_).empty()) return std::unexpected(Error("Enter the range the rule applies to, e.g. B2:B100"));
    v.Kind = model::kValidKinds[std::clamp(kind_, 0, int(std::size(model::kValidKinds)) - 1)];
    v.Reject = reject_ == 1;
    v.Help = trim(help_);
    if (model::Dropdown(v.Kind)) v.Display = model::DropDisplay(std::clamp(display_, 0, 2));
    // Takes only the fields that belong to the chosen kind. What was typed under another kind
    // stays in the form, so switching back shows it again, but it does not reach the rule.
    switch (v.Kind) {
      case model::ValidCheckbox:
        // With both texts blank Items stays empty, which stands for TRUE and FALSE. One filled
        // text is enough to store the pair: "Yes" and a blank give {"Yes", ""}.
        if (!trim(checked_).empty() || !trim(unchecked_).empty()) v.Items = {trim(checked_), trim(unchecked_)};
        break;
      case model::ValidList:
        v.Items = cutItems(items_);
        break;
      case model::ValidRange:
        v.Source = trim(source_);
        break;
      case model::ValidFormula:
        // Undoes the LocalArg of the constructor: the form shows the formula in the workbook's
        // locale, the rule keeps the stored form.
        v.Args[0] = sheet::CanonicalArg(trim(formula_), loc_);
        break;
      default: {
        const auto& ops = compareOps(kind_);
        v.Op = ops[std::size_t(std::clamp(op_, 0, int(ops.size()) - 1))];
        v.Args = canonicalArgs(*loc_, args_[0], args_[1]);
      }
    }
    return v;
  }

  // An error from rule() and a refusal by the host come back the same way, and nothing is saved in
  // either case. A negative i_ makes the host add the rule instead of replacing one.
  Status save(Host& h) override {
    Result<Validation> v = rule();
    if (!v) return std::unexpected(v.error());
    return h.SaveValidation(i_, *v);
  }

  std::vector<row> rows(const theme::Theme&, Host&) override {
    std::vector<row> out;
    out.push_back(textRow("Apply to", "The ranges the rule applies to, e.g. B2:B100 or B2:B9,D2:D9", &ranges_,
                          "B2:B100"));
    std::vector<std::string> kinds;
    for (ValidKind k : model::kValidKinds) kinds.emplace_back(model::Title(k));
    out.push_back(choiceRow("Criteria", "What the cells may hold", &kind_, kinds));
    criteriaRows(out);
    out.push_back(divider());
    out.push_back(choiceRow("If invalid", "Keep an invalid entry and mark it, or refuse it", &reject_,
                            {"Show a warning", "Reject the input"}));
    out.push_back(textRow("Help text", "What the context line says about the cells; empty for the rule's own words",
                          &help_, "the rule's own"));
    return out;
  }

 private:
  void displayRow(std::vector<row>& out) {
    out.push_back(choiceRow("Display",
                            "How the cells show their dropdown: the value as a chip, an arrow at the right, or plain "
                            "text",
                            &display_, {"Arrow", "Chip", "Plain text"}));
  }

  // Adds the rows between "Criteria" and the divider that suit the current kind. Kinds without a
  // case of their own are the comparing ones and fall through to the condition and its values.
  void criteriaRows(std::vector<row>& out) {
    switch (std::clamp(kind_, 0, 6)) {
      case model::ValidList:
        out.push_back(textRow("Items", "The dropdown's items, separated by commas", &items_, "Yes, No, Maybe"));
        displayRow(out);
        return;
      case model::ValidRange:
        out.push_back(textRow("From range", "The range whose values the dropdown lists", &source_, "Lists!A1:A20"));
        displayRow(out);
        return;
      case model::ValidCheckbox:
        out.push_back(textRow("Checked", "What a checked box holds; empty for TRUE", &checked_, "TRUE"));
        out.push_back(textRow("Unchecked",
                              "What an unchecked box holds; empty for FALSE, or a blank with a value of its own for "
                              "checked",
                              &unchecked_, "FALSE"));
        return;
      case model::ValidFormula:
        out.push_back(textRow("Formula", "TRUE for valid entries, written for the first cell", &formula_, "=B2<=C2"));
        return;
      default:
        break;
    }
    const auto& ops = compareOps(kind_);
    // The clamp is written back because the choice row edits op_ directly. Switching from a date
    // with op_ 8 ("On or before") to a number, whose list has eight entries, gives 7 ("Less than
    // or equal to").
    op_ = std::clamp(op_, 0, int(ops.size()) - 1);
    out.push_back(choiceRow("Condition", "How entries compare", &op_,
                            kind_ == model::ValidDate ? kDateTitles : kNumberTitles));
    std::string ph = kind_ == model::ValidDate ? "2026-09-30" : "number";
    // The operator's number of arguments decides how many value rows follow; an operator that
    // takes none adds no row.
    int n = model::Args(ops[std::size_t(op_)]);
    if (n == 1) {
      out.push_back(textRow("Value", "The value to compare with, or a formula starting with =", &args_[0], ph));
    } else if (n == 2) {
      out.push_back(textRow("Between", "The lowest value", &args_[0], ph));
      out.push_back(textRow("And", "The highest value", &args_[1], ph));
    }
  }

  std::int64_t i_;
  std::string ranges_;
  int kind_ = 0;
  std::string items_, source_;
  // An index into compareOps(kind_), so its meaning depends on the kind.
  int op_ = 0;
  std::array<std::string, 2> args_;
  std::string formula_;
  // An int rather than a bool because a choice row edits it: 0 warns, 1 rejects.
  int reject_ = 0;
  std::string help_;
  int display_ = 0;
  std::string checked_, unchecked_;
  // Not owned: it points at the locale formLocale returned, which must outlive the form.
  const locale::Locale* loc_;
};

class dvKind final : public kind {
 public:
  // Yields ids such as "data.validation_remove", which must match the commands registerRules adds,
  // since a change is recorded under this id.
  std::string command(std::string_view verb) const override { return "data.validation_" + std::string(verb); }
  std::int64_t count(const sheet::Sheet& s) const override {
    return std::int64_t(model::RulesOf(s).validations.size());
  }
  std::unique_ptr<form> makeForm(Host& h, std::int64_t i, formula::Rect sel) const override {
    return std::make_unique<dvForm>(h, i, sel);
  }
  std::string item(const theme::Theme& th, Host& h, std::int64_t i, int w, bool selected) const override {
    const tui::Style& st = selected ? th.MenuSelected : th.MenuBar;
    const auto& all = model::RulesOf(h.Sheet()).validations;
    // A number outside the list still gives a full-width blank line, so the caller gets its w
    // columns either way.
    if (i < 0 || i >= std::int64_t(all.size())) return theme::Cells("", w, st);
    const Validation& v = all[std::size_t(i)];
    std::string left = st.Render(" " + std::string(kindMark(v.Kind)) + " " + model::rangesText(v.Ranges) + "  ") +
                       st.Render(v.Summary());
    std::string right = v.Reject ? th.Muted.Inherit(st).Render("rejects ") : std::string();
    return spread(left, right, w, st);
  }
  std::string listHint() const override { return "A cell has one rule: a new rule takes its cells from the others"; }
  bool move(sheet::Sheet&, std::int64_t, std::int64_t) const override { return false; }
  bool ordered() const override { return false; }
  void remove(sheet::Sheet& s, std::int64_t i) const override { model::DeleteValidation(s, i); }
  std::string title() const override { return "Data validation rules"; }
  // A form of another type is left untouched.
  void wantDropdown(form& f) const override {
    if (auto* d = dynamic_cast<dvForm*>(&f)) d->dropdown();
  }
};

}  // namespace

std::unique_ptr<kind> ValidationKind() { return std::make_unique<dvKind>(); }

}  // namespace qel::ui::rules
