// The rule commands: the rules editor on conditional formats or validations, rules added, replaced, removed and
// moved from a typed one-line record, the selection taken out of every rule, checkboxes and dropdowns; with the
// editor's host and the entry checks of the UI's writes.

#include "ui/checks.h"
#include "ui/recorder.h"
#include "ui/rules/rules.h"
#include "ui/rules/rulecmds.h"


#include <algorithm>
#include <charconv>

#include "qjson/qjson.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/rules/editor/rules.h"
#include "ui/widgethost.h"

namespace qel::ui {

namespace {

namespace rm = sheet::rules;

// The editor opens for every seat to read the rules; each write path below asks first, so that a seat that follows
// in view mode is refused before anything changes (and is told who writes).
bool mayEdit(Model& m) { return m.mayEdit(); }

const char* kViewOnly = "This seat may only view the workbook";

// A failure of a rule command, shown in ERROR mode.
void failOn(Model& m, const Status& st) {
  if (!st) m.fail(st.error().Message());
}

// A rule change made on screen, for a recording: a record as its JSON, a rule's number as text.
void recordRule(Model& m, std::string_view id, std::string_view arg) {
  if (arg.starts_with("{")) recordDialog(m, id, arg);
  else recordText(m, id, arg);
}

constexpr std::string_view kOnPivot = "Data validation can't go on a pivot table's results";

// Walks only the part of the ranges inside the used range, so that a rule on whole columns does
// not visit every row of the grid. For B2:B1000 on a sheet used in A1:C20 it looks at B2:B20.
bool touchesPivot(const sheet::Sheet& s, const std::vector<Rect>& ranges) {
  if (!sheet::PivotOf(s).second) return false;
  std::optional<Rect> used = s.UsedRange();
  if (!used) return false;
  for (const Rect& r : ranges) {
    // Where the range and the used range do not meet, From ends up past To and the loops below run
    // zero times.
    Rect x{{std::max(r.From.Col, used->From.Col), std::max(r.From.Row, used->From.Row)},
           {std::min(r.To.Col, used->To.Col), std::min(r.To.Row, used->To.Row)}};
    for (std::int64_t row = x.From.Row; row <= x.To.Row; ++row)
      for (std::int64_t col = x.From.Col; col <= x.To.Col; ++col)
        if (s.InPivot({col, row})) return true;
  }
  return false;
}

// Asks for the right to edit, then lets the model accept or refuse the rule, and only after
// success marks the workbook changed and records the command. A refused rule therefore leaves no
// trace in a recording. A negative i adds; otherwise i counts from 0.
Status saveFormat(Model& m, std::int64_t i, const rm::CondFormat& f) {
  if (!mayEdit(m)) return std::unexpected(Error(kViewOnly));
  Status st = i < 0 ? rm::AddCondFormat(*m.sheet, f) : rm::SetCondFormat(*m.sheet, i, f);
  if (!st) return st;
  m.changed = true;
  std::string rec = rm::JSON(f);
  if (i < 0) recordRule(m, "format.conditional_add", rec);
  else recordRule(m, "format.conditional_set", numbered(i, rec));
  return {};
}

// Works as saveFormat does, with the pivot check ahead of the model's own. The editor's form, the
// typed commands and the checkbox command all come through here, so the check holds for the three
// of them.
Status saveValidation(Model& m, std::int64_t i, const rm::Validation& v) {
  if (!mayEdit(m)) return std::unexpected(Error(kViewOnly));
  if (touchesPivot(*m.sheet, v.Ranges)) return std::unexpected(Error(std::string(kOnPivot)));
  Status st = i < 0 ? rm::AddValidation(*m.sheet, v) : rm::SetValidation(*m.sheet, i, v);
  if (!st) return st;
  m.changed = true;
  std::string rec = rm::JSON(v);
  if (i < 0) recordRule(m, "data.validation_add", rec);
  else recordRule(m, "data.validation_set", numbered(i, rec));
  return {};
}

// Connects the editor to the Model. Saves go through the same saveFormat and saveValidation as the
// typed commands, so both meet the same refusals and are recorded alike.
class ruleHost final : public modelHost<rules::Host> {
 public:
  using modelHost::modelHost;
  // The editor borrows the line that cell entries use, which is why openEditor clears it first.
  lineedit::Line& Line() override { return m_->entry.line; }
  void Reworked(std::string_view id, std::string_view arg) override {
    // The editor has already changed the sheet by the time it calls this, so what remains is to
    // mark the workbook and record the command.
    m_->changed = true;
    recordRule(*m_, id, arg);
  }
  Status SaveFormat(std::int64_t i, const rm::CondFormat& f) override { return saveFormat(*m_, i, f); }
  Status SaveValidation(std::int64_t i, const rm::Validation& v) override { return saveValidation(*m_, i, v); }
  Rect Selection() const override { return m_->selection(); }
  sheet::Sheet& Sheet() override { return *m_->sheet; }
  tui::RGB Slot(int n) const override { return m_->term.slotColor(n); }
  bool MayEdit() const override { return mayEdit(*m_); }
};

rules::Editor& openEditor(Model& m, bool formats) {
  auto e = std::make_unique<hosted<ruleHost, rules::Editor>>(
      m, formats ? rules::CondFormatKind() : rules::ValidationKind());
  // Taken before the pointer is moved into the overlay. The object itself stays where it is, so
  // the reference holds for as long as the overlay owns the editor.
  rules::Editor& ref = *e;
  m.entry.line.Clear();
  openOverlay(m, m.mode_, std::move(e));
  return ref;
}

// The "Rule:" prompt; the step's failure is shown in ERROR mode.
void askRule(Model& m, std::function<Status(Model&, std::string)> step) {
  // The step is captured by value because the answer arrives after askRule has returned.
  openText(m, m.mode_, m.entry, "Rule:", "", [step](Model& m, std::string text) -> tui::Cmd {
    failOn(m, step(m, std::move(text)));
    return {};
  });
}

std::int64_t formatCount(Model& m) { return std::int64_t(rm::RulesOf(*m.sheet).formats.size()); }
std::int64_t validationCount(Model& m) { return std::int64_t(rm::RulesOf(*m.sheet).validations.size()); }

// A selection of whole columns or rows cut to the used range, or to the active cell on an empty sheet.
Rect cutSelection(Model& m) {
  Rect sel = m.selection();
  // Rows running from the first to the last mean that whole columns are selected, and the other
  // way round for allCols. An ordinary block is returned uncut.
  bool allRows = sel.From.Row == 0 && sel.To.Row >= formula::MaxRows - 1;
  bool allCols = sel.From.Col == 0 && sel.To.Col >= formula::MaxCols - 1;
  if (!allRows && !allCols) return sel;
  std::optional<Rect> used = m.sheet->UsedRange();
  if (!used) return {m.cur, m.cur};
  // The max keeps a selection beyond the used range from turning inside out. With A1:C9 used,
  // selecting row 20 gives To.Row = max(19, min(19, 8)) = 19 and To.Col = 2, thus A20:C20.
  sel.To.Row = std::max(sel.From.Row, std::min(sel.To.Row, used->To.Row));
  sel.To.Col = std::max(sel.From.Col, std::min(sel.To.Col, used->To.Col));
  return sel;
}

// Gives all the cells it writes the same state, the opposite of the active cell's, instead of
// flipping them one by one. With the active box ticked and its neighbour not, both end up
// unticked.
void toggleCheckboxes(Model& m) {
  if (!mayEdit(m)) return;
  sheet::Sheet& s = *m.sheet;
  bool check = !rm::LookOf(s, m.cur).Checked;
  Rect sel = cutSelection(m);
  // The active cell is listed first and without a look at the rules; the loops below add only
  // cells that a checkbox rule covers.
  std::vector<Addr> cells{m.cur};
  std::optional<Rect> merged = s.MergeAt(m.cur);
  // A selection that is exactly the merge around the active cell counts as a single cell.
  bool many = !(sel.From == sel.To) && !(merged && *merged == sel);
  if (many) {
    for (const rm::Validation& v : rm::RulesOf(s).validations) {
      if (v.Kind != rm::ValidCheckbox) continue;
      for (const Rect& r : v.Ranges) {
        Rect x{{std::max(r.From.Col, sel.From.Col), std::max(r.From.Row, sel.From.Row)},
               {std::min(r.To.Col, sel.To.Col), std::min(r.To.Row, sel.To.Row)}};
        for (std::int64_t row = x.From.Row; row <= x.To.Row; ++row)
          for (std::int64_t col = x.From.Col; col <= x.To.Col; ++col) {
            Addr a{col, row};
            // Already in the list; a second entry would write it twice.
            if (a == m.cur) continue;
            // An empty box is already unticked, so unchecking leaves it empty instead of filling
            // it with the unchecked value.
            if (!check && s.Value(a).Kind == value::KindEmpty) continue;
            cells.push_back(a);
          }
      }
    }
  }
  std::string label = std::string(check ? "check " : "uncheck ") + sel.String();
  // Groups the writes under one label. The first cell that refuses its value ends the loop, and
  // its message becomes the note.
  Status st = s.Batch(
      [&]() -> Status {
        for (Addr a : cells) QEL_TRY(s.Set(a, rm::CheckboxInput(s, a, check)));
        return {};
      },
      sheet::Change{label, sel, &s});
  if (!st) m.note = st.error().Message();
  m.changed = true;
}

void pickItem(Model& m, sheet::Sheet* s, Addr cell, const std::string& item) {
  closeOverlay(m, m.entry, m.mode_);
  if (!mayEdit(m)) return;
  // The item comes from the cell's own rule, so it is written without an entry check.
  if (Status st = s->Set(cell, item); !st) {
    m.note = st.error().Message();
    return;
  }
  m.changed = true;
  recordEntry(m.macros, m, item, false);
}

// Tells a list that is empty for now from one that is really empty: only a dropdown fed from a
// range can be waiting for its source.
bool dropdownWaits(const sheet::Sheet& s, Addr cell) {
  std::optional<rm::Validation> v = rm::ValidationOf(s, cell);
  return v && v->Kind == rm::ValidRange && rm::sourceItems(s, *v).Waiting;
}

void openDropdown(Model& m) {
  sheet::Sheet* s = m.sheet;
  Addr cell = m.cur;
  std::vector<std::string> items = rm::DropdownItems(*s, cell);
  // Items from a linked source that nothing asked for yet are read now, as an entry checked against them is, so
  // that the first Alt+Down shows them: a source not open yet is opened by the first pass, its rows read by the
  // second.
  for (int pass = 0; pass < 2 && items.empty() && dropdownWaits(*s, cell) && answerNow(m); ++pass)
    items = rm::DropdownItems(*s, cell);
  if (items.empty()) {
    std::string why = rm::DropdownFailure(*s, cell);
    m.note = "The dropdown of " + cell.String() + " has no items" + (why.empty() ? "" : ": " + why);
    return;
  }
  // Compared as shown text, since that is what the items are matched against to find the current
  // choice.
  std::string shown = s->ShownText(cell);
  std::vector<picker::Item> list;
  int sel = 0;
  Model* mp = &m;
  for (std::size_t i = 0; i < items.size(); ++i) {
    picker::Item it;
    it.Title = items[i];
    it.Name = int(it.Title.size());
    it.Desc = "Enter " + items[i] + " in " + cell.String();
    if (items[i] == shown) {
      it.Detail = "✓";
      // When the same item is listed more than once, each match gets a tick and the last one is
      // preselected.
      sel = int(i);
    }
    std::string item = items[i];
    // Runs long after this function has returned, so it holds copies. The sheet and cell are those
    // the dropdown was opened on, and the pick goes there whatever the active cell is by then.
    it.Pick = [mp, s, cell, item]() -> tui::Cmd {
      pickItem(*mp, s, cell, item);
      return {};
    };
    list.push_back(std::move(it));
  }
  picker::Picker& p = openPicker(m, cell.String(), "Search the items", 40, std::move(list));
  p.Action = "choose";
  // The picker's lines are in the order of items, so the index found above can be used directly.
  p.List.Sel = sel;
  auto [x, y] = m.cellPos(cell);
  // Places the list just below the cell by adding the height of its row. Without a vertical
  // position for the cell, the picker keeps its own place.
  if (y) p.At = std::pair{x, *y + m.span(cell.Row)};
}

bool hasDropdown(Model& m) {
  std::optional<rm::Validation> v = rm::ValidationOf(*m.sheet, m.cur);
  return v && rm::Dropdown(v->Kind);
}

bool isCheckbox(Model& m) {
  std::optional<rm::Validation> v = rm::ValidationOf(*m.sheet, m.cur);
  return v && v->Kind == rm::ValidCheckbox;
}

bool filterAvailable(Model& m) {
  const command* c = pkg().find("data.filter_column");
  return c && c->available(m);
}

// Takes the selection out of every rule of one family; the workbook is changed only when a rule lost cells.
void clearRules(Model& m, bool formats) {
  if (!mayEdit(m)) return;
  // A copy, because the calls below change the state in place and comparing the two is how this
  // function learns whether a rule lost cells.
  rm::RulesState before = rm::RulesOf(*m.sheet);
  if (formats) rm::ClearCondFormats(*m.sheet, m.selection());
  else rm::ClearValidations(*m.sheet, m.selection());
  if (!(rm::RulesOf(*m.sheet) == before)) m.changed = true;
}

// The same question as mayEdit, answered as a Status so that a step can pass the refusal on with
// QEL_TRY.
Status refuseViewOnly(Model& m) {
  if (!mayEdit(m)) return std::unexpected(Error(kViewOnly));
  return {};
}

// The "to" member of a move's text; none when the text is no JSON object holding an integer there.
std::optional<std::int64_t> moveTarget(std::string_view text) {
  Result<qjson::Value> v = qjson::Decode(text);
  if (!v) return std::nullopt;
  const qjson::Value* to = v->Find("to");
  if (!to) return std::nullopt;
  Result<std::int64_t> n = to->AsInt();
  if (!n) return std::nullopt;
  return *n;
}

// What the add, replace and remove commands of one family of rules need.
template <typename Rule>
struct family {
  // The steps below are written once against these four functions. Rule numbers passed to save and
  // remove count from 0, and a negative one tells save to add. save asks for the right to edit and
  // marks the change itself; the step that calls remove has to do both.
  std::int64_t (*count)(Model&);
  Result<Rule> (*parse)(std::string_view);
  Status (*save)(Model&, std::int64_t, const Rule&);
  void (*remove)(sheet::Sheet&, std::int64_t);
};

const family<rm::CondFormat> kFormats{formatCount, rm::ParseCondFormat, saveFormat, rm::DeleteCondFormat};
const family<rm::Validation> kValidations{validationCount, rm::ParseValidation, saveValidation, rm::DeleteValidation};

// The right to edit is not asked here because save does it; text that does not parse is therefore
// refused with the parser's message first.
template <typename Rule>
Status addStep(const family<Rule>& f, Model& m, std::string_view text) {
  Result<Rule> r = f.parse(text);
  if (!r) return std::unexpected(r.error());
  return f.save(m, -1, *r);
}

// Reads the same text twice: ruleNumber takes its "rule" member, the parser the rest of the
// record. {"rule":2,...} replaces the rule at index 1.
template <typename Rule>
Status replaceStep(const family<Rule>& f, Model& m, std::string_view text) {
  Result<std::int64_t> i = ruleNumber(text, f.count(m));
  if (!i) return std::unexpected(i.error());
  Result<Rule> r = f.parse(text);
  if (!r) return std::unexpected(r.error());
  return f.save(m, *i, *r);
}

template <typename Rule>
Status removeStep(const family<Rule>& f, Model& m, std::string_view text) {
  Result<std::int64_t> i = ruleNumber(text, f.count(m));
  if (!i) return std::unexpected(i.error());
  // Must come before the removal, which writes straight to the sheet without asking.
  QEL_TRY(refuseViewOnly(m));
  f.remove(*m.sheet, *i);
  m.changed = true;
  return {};
}

// The write's invalid cells, and whether one of them rejects (the first, in row order, is kept).
bool rejects(const sheet::Sheet& s, Rect r, std::vector<rm::InvalidEntry>& bad,
             std::optional<rm::InvalidEntry>& rejected) {
  if (!rm::HasRules(s)) return false;
  // Stays filled when the answer is false: these are the cells that only warn, and the callers
  // turn them into a note.
  bad = rm::InvalidIn(s, r);
  for (const rm::InvalidEntry& b : bad)
    if (b.Reject) {
      rejected = b;
      return true;
    }
  return false;
}

// A command that asks "Rule:" and runs the step on the answer; a macro replays it by handing the step its text.
command& ruleCommand(registry& t, std::string id, std::string title, std::string desc,
                     std::function<Status(Model&, std::string)> step) {
  command& c = t.add(std::move(id), std::move(title), std::move(desc), 0, [step](Model& m) -> tui::Cmd {
    askRule(m, step);
    return {};
  });
  // Skips the prompt and hands the Status back to the caller, where askRule would show it on
  // screen.
  c.answer = [step](Model& m, std::string_view text) -> std::pair<tui::Cmd, Status> {
    return {{}, step(m, std::string(text))};
  };
  return c;
}

}  // namespace

bool answerNow(Model& m) {
  bool ran = false;
  // The hook is called before ran is looked at, so each hook gets its turn even after an earlier
  // one has answered. With the operands swapped, the first success would stop the rest from
  // running.
  for (const auto& h : Hooks().answerNow) ran = h(m) || ran;
  return ran;
}

// Has three outcomes: an entry that breaks no rule gets the default verdict, a rejected one gets
// false with the error already shown, and an entry that is invalid but tolerated gets true with
// the message to show as a warning.
entryVerdict checkEntry(Model& m, std::string_view stored) {
  std::optional<rm::InvalidEntry> bad = rm::CheckEntry(*entrySheet(m.entry, m), m.cur, stored);
  // A list or rule formula over a linked source whose answer is not in yet: the entry waits for it, as a write
  // without a screen does, rather than being refused.
  if (bad && bad->Waiting && answerNow(m)) bad = rm::CheckEntry(*entrySheet(m.entry, m), m.cur, stored);
  if (!bad) return {};
  if (bad->Reject) {
    entryError(m.entry, m.mode_, m, bad->Err(), stored);
    return {false, ""};
  }
  return {true, bad->Message()};
}

// Reads the first element, so the list must not be empty; both callers check that. Three bad cells
// starting at B2 give "3 cells invalid, first B2: " and the rule's help.
std::string invalidNote(std::span<const rm::InvalidEntry> bad) {
  std::string count = bad.size() == 1 ? "1 cell" : std::to_string(bad.size()) + " cells";
  return count + " invalid, first " + bad.front().Addr.String() + ": " + bad.front().Help;
}

bool checkedFill(Model& m, Rect sel, std::string_view stored) {
  sheet::Sheet* s = entrySheet(m.entry, m);
  std::vector<rm::InvalidEntry> bad;
  std::optional<rm::InvalidEntry> rejected;
  // The fill is written first and judged afterwards, because the rules look at the cells as they
  // stand after the write. An error means the fill itself failed; false means that a rejecting
  // rule had it taken back.
  Result<bool> kept = m.book()->Try([&]() -> Status { return s->FillEntry(sel.From, sel.To, m.cur, stored); },
                                    [&]() -> bool { return rejects(*s, sel, bad, rejected); });
  if (!kept) {
    entryError(m.entry, m.mode_, m, kept.error(), stored);
    return false;
  }
  if (!*kept) {
    // rejected is set here, as rejects fills it before it answers true.
    entryError(m.entry, m.mode_, m, rejected->Err(), stored);
    return false;
  }
  if (!bad.empty()) m.warn = invalidNote(bad);
  return true;
}

std::optional<Rect> writeChecked(Model& m, std::string_view word, const std::function<Result<Rect>()>& write) {
  sheet::Sheet* s = m.sheet;
  // A starting value that the write replaces with the area it reports. The check covers just that
  // area, so write must return a rectangle that holds all the cells it touched.
  Rect written{m.cur, m.cur};
  std::vector<rm::InvalidEntry> bad;
  std::optional<rm::InvalidEntry> rejected;
  Result<bool> kept = m.book()->Try(
      [&]() -> Status {
        Result<Rect> r = write();
        if (!r) return std::unexpected(r.error());
        written = *r;
        return {};
      },
      [&]() -> bool { return rejects(*s, written, bad, rejected); });
  if (!kept) {
    m.fail(kept.error().Message());
    return std::nullopt;
  }
  if (!*kept) {
    // The write did happen and was taken back, hence "undone"; the word names the command, and the
    // sheet is as it was before.
    m.fail(std::string(word) + " undone: " + rejected->Message());
    return std::nullopt;
  }
  m.changed = true;
  if (!bad.empty()) m.warn = invalidNote(bad);
  return written;
}

// Accepts a bare number or a JSON object with a "rule" member and returns the index from 0: "2",
// "+2" and {"rule":2,"to":1} all give 1. A number outside 1 to n is refused, so with n = 0 nothing
// is accepted.
Result<std::int64_t> ruleNumber(std::string_view text, std::int64_t n) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  std::int64_t num = 0;
  bool whole = false;
  if (!t.empty()) {
    // std::from_chars does not take a leading plus sign, so it is removed first.
    std::string_view digits = t.front() == '+' ? t.substr(1) : t;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), num);
    // The whole text has to be the number. "2x" or a value too large for 64 bits is not taken here
    // and goes on to the JSON reading.
    whole = ec == std::errc() && p == digits.data() + digits.size() && !digits.empty();
  }
  if (!whole) {
    Result<qjson::Value> v = qjson::Decode(t);
    const qjson::Value* rule = v ? v->Find("rule") : nullptr;
    Result<std::int64_t> r = rule ? rule->AsInt() : Result<std::int64_t>(std::unexpected(Error("")));
    // A "rule" of 0 is treated like a missing one and gets the hint on the format, whereas a bare
    // "0" reaches the range check below.
    if (!r || *r == 0)
      return std::unexpected(Error("give the rule's number, from 1 to " + std::to_string(n) + ": {\"rule\":1,...}"));
    num = *r;
  }
  if (num < 1 || num > n)
    return std::unexpected(
        Error("there's no rule " + std::to_string(num) + ": the sheet has " + std::to_string(n)));
  return num - 1;
}

// Splices the number in as the record's first member instead of decoding it: i = 1 with
// {"ranges":"B2"} gives {"rule":2,"ranges":"B2"}, and {} gives {"rule":2} without a comma. The
// record must start with its opening brace. ruleNumber reads the result back.
std::string numbered(std::int64_t i, std::string_view record) {
  std::string_view rest = record.substr(record.empty() ? 0 : 1);
  std::string out = "{\"rule\":" + std::to_string(i + 1);
  if (rest != "}") out += ",";
  out += rest;
  return out;
}

void registerRules(registry& t) {
  // Turns a plain function on the Model into a command that returns no further work. It takes a
  // function pointer, so the lambdas passed to it can't capture anything.
  auto run = [](void (*fn)(Model&)) {
    return [fn](Model& m) -> tui::Cmd {
      fn(m);
      return {};
    };
  };
  auto hasFormats = [](Model& m) { return formatCount(m) > 0; };
  auto hasValidations = [](Model& m) { return validationCount(m) > 0; };

  t.add("format.conditional", "Conditional formatting",
        "Color cells by their values: rules on ranges, and color scales", 1,
        run([](Model& m) { openEditor(m, true); }));
  ruleCommand(t, "format.conditional_add", "Add conditional format rule",
              R"(Add a rule written as a line of the file, e.g. {"ranges":"B2:B9","condition":"gt","values":["100"],"fill":"green"})",
              [](Model& m, std::string text) { return addStep(kFormats, m, text); });
  t.add("format.conditional_clear", "Clear conditional formats",
        "Take the selected cells out of every conditional format rule", 0,
        run([](Model& m) { clearRules(m, true); }))
      .enabled = hasFormats;
  t.add("data.validation", "Data validation",
        "Rules on what cells may hold: dropdowns, checkboxes, numbers, dates, formulas", 1,
        run([](Model& m) {
          // Refused before the dialog, as the other editors refuse, not after the rule has been filled in.
          if (touchesPivot(*m.sheet, {m.selection()})) {
            m.note = std::string(kOnPivot);
            return;
          }
          openEditor(m, false);
        }));
  ruleCommand(t, "data.validation_add", "Add data validation rule",
              R"(Add a rule written as a line of the file, e.g. {"ranges":"D2:D9","criteria":"list","items":["Yes","No"]})",
              [](Model& m, std::string text) { return addStep(kValidations, m, text); });
  t.add("data.validation_clear", "Remove data validation", "Take the selected cells out of every data validation rule",
        0, run([](Model& m) { clearRules(m, false); }))
      .enabled = hasValidations;
  command& box = t.add("insert.checkbox", "Checkbox",
                       "Make the selected cells checkboxes: TRUE or FALSE, toggled with Space or a click", 0,
                       run([](Model& m) {
                         rm::Validation v;
                         // The rule covers the full selection, while the check below walks the cut
                         // one: cells past the used range hold nothing that could conflict, and a
                         // whole column would take far too long.
                         v.Ranges = {m.selection()};
                         v.Kind = rm::ValidCheckbox;
                         // A cell the box can't hold is refused before the rule goes on, rather than drawn as a
                         // box and marked invalid after.
                         for (Addr a : m.sheet->cellsIn(cutSelection(m))) {
                           if (v.checkboxValid(m.sheet->Value(a), m.sheet->ShownText(a))) continue;
                           m.fail(a.String() + " holds neither TRUE nor FALSE, which is all a checkbox holds: clear "
                                               "it first");
                           return;
                         }
                         // saveValidation also refuses a view-only seat and a pivot's cells, so
                         // these need no check of their own here.
                         failOn(m, saveValidation(m, -1, v));
                       }));
  box.edits = [](Model& m) { return m.selection(); };
  box.changes = noCells;
  // Opens the same validation editor, but goes past the list to a new rule's form already set to a
  // list of items.
  command& drop = t.add("insert.dropdown", "Dropdown", "Give the selected cells a list of items to pick from", 1,
                        run([](Model& m) { openEditor(m, false).Add(true); }));
  drop.edits = [](Model& m) { return m.selection(); };
  drop.changes = noCells;
  t.add("data.dropdown", "Open dropdown", "Pick the active cell's value from its dropdown list, or filter its column",
        1, [](Model& m) -> tui::Cmd {
          // One key serves two purposes: without a dropdown on the cell the command goes to the
          // column filter, and does nothing if that isn't available either.
          if (!hasDropdown(m)) {
            if (filterAvailable(m)) return m.runCommand("data.filter_column");
            return {};
          }
          // Asked before the list opens, so that no items are offered for a cell that can't be
          // changed.
          if (m.refuseEdit({m.cur, m.cur}, false)) return {};
          openDropdown(m);
          return {};
        })
      .enabled = [](Model& m) { return hasDropdown(m) || filterAvailable(m); };
  command& toggle = t.add("data.checkbox_toggle", "Toggle checkbox", "Check or uncheck the selected checkboxes", 0,
                          run(toggleCheckboxes));
  // The active cell alone decides; checkboxes elsewhere in the selection do not enable the
  // command.
  toggle.enabled = isCheckbox;
  toggle.edits = [](Model& m) { return m.selection(); };
  toggle.typed = true;
  t.bind("alt+down", "data.dropdown");
  t.bind("space", "data.checkbox_toggle");

  using enabledFn = std::function<bool(Model&)>;
  // The two conditions are lambdas of different types, so both are turned into the same function
  // type before one is chosen. Commands that take a number are enabled only while the family has a
  // rule to number.
  auto numberedCmd = [&](std::string id, std::string title, std::string desc, bool formats,
                         std::function<Status(Model&, std::string)> step) {
    ruleCommand(t, std::move(id), std::move(title), std::move(desc), std::move(step)).enabled =
        formats ? enabledFn(hasFormats) : enabledFn(hasValidations);
  };
  numberedCmd("format.conditional_set", "Replace conditional format rule",
              R"(Replace a rule with one written as a line of the file, numbered: {"rule":2,"ranges":"B2:B9",...})",
              true, [](Model& m, std::string text) { return replaceStep(kFormats, m, text); });
  numberedCmd("format.conditional_remove", "Remove conditional format rule",
              "Remove a rule by its number in the list, counting from 1", true,
              [](Model& m, std::string text) { return removeStep(kFormats, m, text); });
  numberedCmd("format.conditional_move", "Move conditional format rule",
              R"(Move a rule to another place in the list, where the first rule that matches wins: {"rule":2,"to":1})",
              true, [](Model& m, std::string text) -> Status {
                std::int64_t n = formatCount(m);
                Result<std::int64_t> i = ruleNumber(text, n);
                if (!i) return std::unexpected(i.error());
                // The place comes from the JSON form alone, so a bare "2", which ruleNumber
                // accepts, is refused here for want of a "to".
                std::optional<std::int64_t> to = moveTarget(text);
                if (!to || *to <= 0 || *to > n)
                  return std::unexpected(Error("give \"to\", a place from 1 to " + std::to_string(n)));
                QEL_TRY(refuseViewOnly(m));
                // Both numbers count from 0 at this point: {"rule":2,"to":1} moves index 1 to
                // index 0, which makes that rule the first to be tried.
                rm::MoveCondFormat(*m.sheet, *i, *to - 1);
                m.changed = true;
                return {};
              });
  numberedCmd("data.validation_set", "Replace data validation rule",
              R"(Replace a rule with one written as a line of the file, numbered: {"rule":2,"ranges":"D2:D9",...})",
              false, [](Model& m, std::string text) { return replaceStep(kValidations, m, text); });
  numberedCmd("data.validation_remove", "Remove data validation rule",
              "Remove a rule by its number in the list, counting from 1", false,
              [](Model& m, std::string text) { return removeStep(kValidations, m, text); });
}

}  // namespace qel::ui
