// Data validation records: the check every stored rule passes, the texts that describe a rule, the items of a range
// dropdown and the checkbox values, and the sheet's edits of its list of validations.

#include <unordered_set>

#include "base/text.h"
#include "base/unicode.h"
#include "functions/remote.h"
#include "locale/locale.h"
#include "sheet/display.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/sourcereads.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet::rules {

namespace {

// Relies on the comparison operators standing side by side in the enum, from OpGT through
// OpNotBetween; an operator inserted between them would count as a comparison here.
bool comparison(RuleOp op) { return op >= OpGT && op <= OpNotBetween; }

// No items is valid and means the TRUE/FALSE pair. One item leaves the unchecked state blank, so
// {"Yes"} and {"Yes", ""} both pass, while {"Yes", " yes "} fails as the same value twice.
Status checkCheckbox(const Validation& v) {
  if (v.Items.empty()) return Ok();
  if (v.Items.size() > 2) return Fail("A checkbox has a checked and an unchecked value");
  std::string_view on = TrimSpace(v.Items[0]);
  if (on.empty()) return Fail("Enter the value a checked box holds");
  // Compared without case or outer spaces because isChecked and checkboxValid compare that way;
  // otherwise one shown text could match both states.
  if (v.Items.size() == 2 && unicode::EqualFold(on, TrimSpace(v.Items[1])))
    return Fail("The checked and unchecked values must differ");
  return Ok();
}

Status checkBounds(const Validation& v) {
  // A date rule without an operator accepts any valid date; number and length rules have no such
  // form and must name a comparison.
  if (v.Kind == ValidDate && v.Op == OpNone) return Ok();
  if (!comparison(v.Op)) return Fail("Choose a comparison");
  for (int i = 0; i < Args(v.Op); ++i) {
    std::string_view a = TrimSpace(v.Args[std::size_t(i)]);
    // A formula's result depends on the cell it is evaluated for, so here it gets the formula
    // check and skips the literal parse below.
    if (IsFormulaEntry(a)) {
      QEL_TRY(checkArg(OpFormula, a));
      continue;
    }
    if (!value::ParseValue(a)) return Fail("{}", v.Kind == ValidDate ? "Enter a date, e.g. 2026-09-30" : "Enter a number");
  }
  return Ok();
}

std::string_view words(ValidKind k, RuleOp op) {
  bool date = k == ValidDate;
  switch (op) {
    case OpBetween: return "between";
    case OpNotBetween: return "not between";
    case OpEQ: return date ? "on" : "equal to";
    case OpNE: return date ? "not on" : "not equal to";
    case OpGT: return date ? "after" : "greater than";
    case OpGE: return date ? "on or after" : "greater than or equal to";
    case OpLT: return date ? "before" : "less than";
    case OpLE: return date ? "on or before" : "less than or equal to";
    default: return {};
  }
}

// The validations after v is put at index (-1: appended); every other rule gives up v's cells.
std::vector<Validation> putList(const std::vector<Validation>& list, std::int64_t index, const Validation& v) {
  // Cutting v's cells out of the others keeps v from overlapping them. Adding a rule on B5:B6 to a
  // list holding one on B2:B10 leaves that one with B2:B4 and B7:B10, and v goes last. A rule
  // wholly under v disappears, so later rules may move to a lower index.
  std::vector<Validation> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::int64_t(i) == index) {
      out.push_back(v);
      continue;
    }
    // A list of one, since without() works on lists; once a cut empties it, the remaining cuts
    // have nothing to do.
    std::vector<Validation> rest{list[i]};
    for (const Rect& cut : v.Ranges) rest = without(rest, cut);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  // An index past the end would match no entry and lose v, so callers pass -1 or a position they
  // have checked.
  if (index < 0) out.push_back(v);
  return out;
}

Status putValidation(Sheet& s, std::int64_t index, std::string label, const Validation& v) {
  // Must come first: the check refuses a rule without ranges, and front() below needs one.
  QEL_TRY(v.Check());
  const RulesState& st = RulesOf(s);
  // st refers into the part that the commit replaces. setRules takes both lists by value, so they
  // are copied before the old state can go.
  setRules(s, std::move(label), v.Ranges.front(), st.formats, putList(st.validations, index, v));
  return Ok();
}

}  // namespace

// --- One rule ----------------------------------------------------------------------------------------------------

std::string compareText(ValidKind k, RuleOp op, std::string_view a, std::string_view b) {
  // The arguments appear as written, formulas included: a number rule with OpBetween, "1" and "10"
  // gives "between 1 and 10", and a date rule with OpGE gives "on or after" and its first
  // argument.
  if (k == ValidDate && op == OpNone) return "is a valid date";
  std::string out(words(k, op));
  out += ' ';
  out += a;
  if (op == OpBetween || op == OpNotBetween) {
    out += " and ";
    out += b;
  }
  return out;
}

Status Validation::Check() const {
  if (Ranges.empty()) return Fail("Enter the range the rule applies to, e.g. B2:B100");
  switch (Kind) {
    case ValidList:
      if (Items.empty()) return Fail("Enter the items, separated by commas");
      return Ok();
    case ValidRange:
      // Tests only that the text reads as a range. The sheet it names is looked up by sourceItems
      // on use, so a rule naming a sheet that does not exist still passes.
      if (!SourceRange()) return Fail("Enter the range the items are in, e.g. Lists!A1:A20");
      return Ok();
    case ValidCheckbox: return checkCheckbox(*this);
    case ValidNumber:
    case ValidDate:
    case ValidLength: return checkBounds(*this);
    case ValidFormula: return checkArg(OpFormula, TrimSpace(Args[0]));
  }
  return Fail("Choose the criteria");
}

std::string Validation::Summary() const {
  switch (Kind) {
    case ValidList: {
      std::string out = "Dropdown: ";
      for (std::size_t i = 0; i < Items.size(); ++i) out += (i ? ", " : "") + Items[i];
      return out;
    }
    case ValidRange: return "Dropdown from " + Source;
    case ValidCheckbox:
      if (Items.empty()) return "Checkbox";
      return "Checkbox: " + Items[0] + " or " + (Items.size() > 1 && !Items[1].empty() ? Items[1] : "blank");
    case ValidNumber:
    case ValidDate:
    case ValidLength: return std::string(Title(Kind)) + " " + compareText(Kind, Op, Args[0], Args[1]);
    case ValidFormula: return "Custom formula " + Args[0];
  }
  return {};
}

namespace {

// The rule's own help wins over the built text. cmp is built for every kind, but only the number,
// date and length texts use it.
std::string helpText(const Validation& v) {
  if (std::string_view own = TrimSpace(v.Help); !own.empty()) return std::string(own);
  std::string cmp = compareText(v.Kind, v.Op, v.Args[0], v.Args[1]);
  switch (v.Kind) {
    case ValidList: return "Input must be an item on the specified list";
    case ValidRange: return "Input must fall within specified range";
    case ValidCheckbox: {
      Validation::Checkbox c = v.CheckboxValues();
      if (c.Own && c.Unchecked.empty()) return "Input must be " + c.Checked + " or blank";
      return "Input must be " + c.Checked + " or " + c.Unchecked;
    }
    case ValidNumber: return "Input must be a number " + cmp;
    case ValidDate:
      if (v.Op == OpNone) return "Input must be a valid date";
      return "Input must be a date " + cmp;
    case ValidLength: return "Input must be text whose length is " + cmp;
    default: return "Input must satisfy the formula " + v.Args[0];
  }
}

}  // namespace

// The help goes to terminals (messages, the context line) and may come from any file: it is cleaned as a note is,
// so no rule can send escape sequences.
std::string Validation::HelpText() const { return CleanNote(helpText(*this)); }

// "=Lists!$A$1:$A$20" loses its "=", splits into the sheet Lists and "$A$1:$A$20", and parses as
// A1:A20. The dollars go after the split, so one in a sheet name survives. Without a sheet name
// the Sheet field stays empty, which sourceItems takes as the rule's own sheet.
std::optional<rules::Source> Validation::SourceRange() const {
  std::string_view t = TrimSpace(Source);
  if (t.starts_with('=')) t.remove_prefix(1);
  formula::SheetSplit split = formula::SplitSheet(t);
  std::string range = split.Rest;
  std::erase(range, '$');
  std::optional<Rect> r = formula::ParseRange(range);
  if (!r) return std::nullopt;
  // The rules:: prefix is needed because the Source field hides the type's name inside the class.
  return rules::Source{split.Sheet, *r};
}

Validation::Checkbox Validation::CheckboxValues() const {
  if (Kind == ValidCheckbox && !Items.empty()) return {Items[0], Items.size() > 1 ? Items[1] : std::string(), true};
  return {"TRUE", "FALSE", false};
}

// Own values are matched on the text the cell shows; without them only a true boolean counts, so a
// text reading "TRUE" is not checked.
bool Validation::isChecked(const value::Value& v, std::string_view shown) const {
  if (Kind == ValidCheckbox && !Items.empty()) return unicode::EqualFold(TrimSpace(shown), TrimSpace(Items[0]));
  return v.Kind == value::KindBool && v.Num != 0;
}

bool Validation::checkboxValid(const value::Value& v, std::string_view shown) const {
  if (emptyValue(v)) return true;
  if (Kind != ValidCheckbox || Items.empty()) return v.Kind == value::KindBool;
  std::string_view t = TrimSpace(shown);
  if (unicode::EqualFold(t, TrimSpace(Items[0]))) return true;
  // A blank unchecked value is met by the emptyValue test above. Leaving it out here keeps a text
  // of nothing but spaces from matching it.
  return Items.size() > 1 && !TrimSpace(Items[1]).empty() && unicode::EqualFold(t, TrimSpace(Items[1]));
}

// --- The sheet's list --------------------------------------------------------------------------------------------

std::vector<Validation> Validations(const Sheet& s) { return RulesOf(s).validations; }

// The first match wins, so order matters where ranges overlap, as they can after LoadValidations.
std::optional<std::size_t> validationAt(const RulesState& st, Addr a) {
  for (std::size_t i = 0; i < st.validations.size(); ++i)
    if (covers(st.validations[i].Ranges, a)) return i;
  return std::nullopt;
}

std::optional<Validation> ValidationOf(const Sheet& s, Addr a) {
  const RulesState& st = RulesOf(s);
  if (auto i = validationAt(st, a)) return st.validations[*i];
  return std::nullopt;
}

Status AddValidation(Sheet& s, const Validation& v) {
  return putValidation(s, -1, "add data validation " + rangesText(v.Ranges), v);
}

Status SetValidation(Sheet& s, std::int64_t i, const Validation& v) {
  // The caller's index may predate another edit. A negative one must stop here, since putList
  // would take it as an append.
  if (i < 0 || i >= std::int64_t(RulesOf(s).validations.size())) return Fail("That rule was removed");
  return putValidation(s, i, "edit data validation " + rangesText(v.Ranges), v);
}

void DeleteValidation(Sheet& s, std::int64_t i) {
  const RulesState& st = RulesOf(s);
  if (i < 0 || i >= std::int64_t(st.validations.size())) return;
  std::vector<Validation> list = st.validations;
  // Moved out before the erase because the step's label and focus still need its ranges.
  Validation gone = std::move(list[std::size_t(i)]);
  list.erase(list.begin() + i);
  setRules(s, "remove data validation " + rangesText(gone.Ranges), gone.Ranges.front(), st.formats, std::move(list));
}

// When the cut changes nothing, setRules finds the state equal and records no step.
void ClearValidations(Sheet& s, Rect r) {
  const RulesState& st = RulesOf(s);
  setRules(s, "remove data validation from " + r.String(), r, st.formats, without(st.validations, r));
}

// Appends after the present rules without cutting overlaps, and commits without opening a step of
// its own. Rules that fail their check are left out and counted in the result.
std::int64_t LoadValidations(Sheet& s, const std::vector<Validation>& list) {
  RulesState next = RulesOf(s);
  std::int64_t skipped = appendChecked(next.validations, list);
  commit(s, std::move(next));
  return skipped;
}

SourceItems sourceItems(const Sheet& s, const Validation& v) {
  SourceItems got;
  std::vector<std::string>& out = got.Items;
  std::optional<rules::Source> src = v.SourceRange();
  if (!src) return got;
  Sheet* from = src->Sheet.empty() ? const_cast<Sheet*>(&s) : s.Book()->Lookup(src->Sheet);
  if (!from) return got;
  constexpr std::size_t kMaxItems = 1000;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& shown) {
    std::string_view t = TrimSpace(shown);
    if (t.empty()) return true;
    // Duplicates are found by trimmed, lower-cased text and the first spelling stays: "Apple", "
    // apple ", "Pear" gives Apple and Pear.
    if (seen.insert(unicode::ToLower(t)).second) out.emplace_back(t);
    // False tells the caller to stop once 1000 distinct items are in; blanks and duplicates do not
    // count towards that.
    return out.size() < kMaxItems;
  };
  if (from->IsSource()) {
    // A linked source's rows are asked of its host, as a formula reads them; until they are in, or when the
    // source can't be read, there are none, and the rule says which.
    SourceReads* reads = SourceReadsHooked();
    std::shared_ptr<const std::vector<value::Format>> own;
    auto w = reads ? reads->Range(*from, src->Range, &own) : std::nullopt;
    if (w && !w->data && w->one.Kind == value::KindError) {
      std::string range = formula::Qualified(from->Name(), src->Range);
      got.Waiting = w->one == functions::Loading;
      // The reason may name a file: cleaned as a note is, since it goes to terminals.
      got.Failed = CleanNote(got.Waiting ? range + " is still being read"
                                         : range + " gives " + w->one.Str + (w->why.empty() ? "" : " (" + w->why + ")"));
    }
    // Without an array there is nothing to list, whether or not a reason was recorded above.
    if (!w || !w->data) return got;
    const functions::Array& d = *w->data;
    for (std::int64_t r = 0; r < d.DRows; ++r)
      for (std::int64_t c = 0; c < d.DCols; ++c) {
        const value::Value& v = d.At(r, c);
        if (v.Kind == value::KindEmpty) continue;
        // Array positions count from the range's first cell: for a source starting at B3, r = 2
        // and c = 0 is B5.
        Addr a{src->Range.From.Col + c, src->Range.From.Row + r};
        // The formats lie row by row, so with three columns r = 2, c = 1 is entry 7. Where that is
        // missing or zero, the format is asked for by address.
        value::Format f = own ? (*own)[std::size_t(r * d.DCols + c)] : value::Format{};
        if (f.IsZero()) f = reads->Format(*from, a);
        if (!add(FormatTextIn(v, f, locale::Canonical()))) return got;
      }
    return got;
  }
  from->cells().inRange(src->Range, [&](Addr a) { return add(from->ShownText(a)); });
  return got;
}

}  // namespace qel::sheet::rules
