#pragma once
// A sheet's rules: conditional formats, which give matching cells a look (a style, a colour scale, a data bar or
// an icon), and data validations, which say what cells may hold and how entry is offered (a dropdown, a checkbox,
// a test on numbers, dates, text lengths or a formula).
//
// The rules of a sheet are one immutable value (RulesState), kept on the sheet as its "rules" part (undopart.h):
// every change builds new lists and installs them whole inside one undo step, which keeps the state from before
// its first change; undo and redo put states back by swapping parts. Rules are addressed by their position in the
// sheet's list of formats or of validations.
//
// The model never includes this header. It reaches the rules through its seams, which AttachRules wires once at
// start: the file records "conditionalFormats" and "validations", the shift hook (inserted and deleted lines,
// moved blocks, renamed sheets) and the cell guard (the validation verdict on an entry). Everything that draws
// (the grid, export snapshots) and the rule commands call the functions below directly.
//
// Single-threaded like the model: LookOf writes the sheet's looks cache and so counts as a writer of the sheet.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/store/style.h"
#include "value/value.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::sheet::rules {

using formula::Addr;
using formula::Rect;
using sheet::Color;

// --- Vocabulary --------------------------------------------------------------------------------------------------

// The 28 conditions a rule can test. Data validations use only 0 and 11 to 18.
enum RuleOp : std::uint8_t {
  OpNone = 0,
  OpEmpty = 1,
  OpNotEmpty = 2,
  OpContains = 3,
  OpNotContains = 4,
  OpStartsWith = 5,
  OpEndsWith = 6,
  OpExactly = 7,
  OpDateIs = 8,
  OpDateBefore = 9,
  OpDateAfter = 10,
  OpGT = 11,
  OpGE = 12,
  OpLT = 13,
  OpLE = 14,
  OpEQ = 15,
  OpNE = 16,
  OpBetween = 17,
  OpNotBetween = 18,
  OpFormula = 19,
  OpTop = 20,
  OpBottom = 21,
  OpTopPercent = 22,
  OpBottomPercent = 23,
  OpAboveAverage = 24,
  OpBelowAverage = 25,
  OpDuplicate = 26,
  OpUnique = 27,
};
// Every condition, in the order of its value. The editor's choices, the names and the checks walk this list, never
// up to a named member, so a condition added here is offered and read everywhere.
inline constexpr RuleOp kRuleOps[] = {
    OpNone,     OpEmpty,       OpNotEmpty,     OpContains,      OpNotContains,  OpStartsWith,   OpEndsWith,
    OpExactly,  OpDateIs,      OpDateBefore,   OpDateAfter,     OpGT,           OpGE,           OpLT,
    OpLE,       OpEQ,          OpNE,           OpBetween,       OpNotBetween,   OpFormula,      OpTop,
    OpBottom,   OpTopPercent,  OpBottomPercent, OpAboveAverage, OpBelowAverage, OpDuplicate,    OpUnique,
};
inline constexpr int RuleOps = int(std::size(kRuleOps));

// The word of files and one-line records ("gt"); "" for 0 and past the table.
std::string_view String(RuleOp op);
// What the editor and summaries show ("Greater than"); "None" for 0, "" past the table.
std::string_view Title(RuleOp op);
// How many arguments the condition takes: 2 for between and not between, 0 for 0 to 2 and 24 to 27, else 1.
int Args(RuleOp op);
// The conditions that test the shown text (contains to exactly).
inline bool OnText(RuleOp op) { return op >= OpContains && op <= OpExactly; }
// The conditions that compare a cell with the other cells of the rule (top values to unique values).
inline bool Ranks(RuleOp op) { return op >= OpTop && op <= OpUnique; }
// The condition named so ("" is 0); none for another word.
std::optional<RuleOp> OpNamed(std::string_view name);

// The colour named by the text, trimmed, in any case: "" is none; any other word ("none" included) fails.
std::optional<Color> ParseColor(std::string_view text);

// The style a matching conditional format gives a cell; a zero colour leaves that part of the cell unchanged.
struct RuleStyle {
  Color Text = Color::None;
  Color Fill = Color::None;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;

  bool IsZero() const { return *this == RuleStyle{}; }
  bool operator==(const RuleStyle&) const = default;
};

// A rule's ranges as text: each range's A1 text (whole columns A:C, whole rows 2:5) joined by "," without spaces.
std::string rangesText(std::span<const Rect> ranges);
// The ranges of a text split at commas and spaces ("$" allowed); none when there is no range or one is bad.
std::optional<std::vector<Rect>> ParseRanges(std::string_view text);
// The pieces of r outside cut, in this order: above, below, left of and right of the overlap; r itself when they
// do not meet, nothing when cut covers it.
std::vector<Rect> subtract(Rect r, Rect cut);

// --- Conditional formats -----------------------------------------------------------------------------------------

// What a colour-scale, data-bar or icon-set point stands for.
enum PointKind : std::uint8_t { PointMin = 0, PointMax = 1, PointNum = 2, PointPercent = 3, PointPercentile = 4 };
// Every kind of point, in the order of its value.
inline constexpr PointKind kPointKinds[] = {PointMin, PointMax, PointNum, PointPercent, PointPercentile};
inline constexpr bool KnownPoint(PointKind k) { return k < std::size(kPointKinds); }
// "min", "max", "num", "percent", "percentile"; "" past 4.
std::string_view String(PointKind k);
// "Min value", "Max value", "Number", "Percent", "Percentile"; "" past 4.
std::string_view Title(PointKind k);
inline bool TakesValue(PointKind k) { return k >= PointNum && k <= PointPercentile; }
std::optional<PointKind> PointNamed(std::string_view name);

struct ScalePoint {
  PointKind Kind = PointMin;
  std::string Value;  // the number of the kinds that take one, as typed
  sheet::Color Color = Color::None;

  // The title, then a blank and the value for the kinds that take one ("Percent 50").
  std::string String() const;
  bool operator==(const ScalePoint&) const = default;
};

enum IconSet : std::uint8_t { IconsNone = 0, IconsArrows = 1, IconsCircles = 2, IconsSymbols = 3, IconsRating = 4 };
std::string_view String(IconSet s);  // "arrows", ...; "" for none and past 4
std::string_view Title(IconSet s);   // "Arrows", ...; "None" for none, "" past 4
std::optional<IconSet> IconsNamed(std::string_view name);
// The icon counts the set comes in, rising (arrows 3, 4, 5; symbols 3; rating 4, 5); none past 4.
std::span<const int> Sizes(IconSet s);
// The glyphs of the set in n icons, lowest first; empty for a size the set does not come in.
std::span<const std::string_view> Glyphs(IconSet s, int n);
// The colour of icon i of n: blue for the rating; else red for the lowest, green for the highest, yellow between.
Color IconColor(IconSet s, int i, int n);

// One conditional format. Its shape, tested in this order: a data bar (Bar set; Scale holds the shortest and the
// longest point), an icon set (Icons set; Scale holds one threshold fewer than icons), a colour scale (Scale holds
// 2 or 3 coloured points), else a style test (Op, Args, Style).
struct CondFormat {
  std::vector<Rect> Ranges;
  RuleOp Op = OpNone;
  std::array<std::string, 2> Args;  // as typed; the second only for between and not between
  RuleStyle Style;
  std::vector<ScalePoint> Scale;
  Color Bar = Color::None;
  IconSet Icons = IconsNone;
  bool Reverse = false;  // icon sets: the icon order is reversed
  bool BarOnly = false;  // data bars and icon sets: only the bar or the icon is drawn

  bool IsBar() const { return Bar != Color::None; }
  bool IsIcons() const { return Icons != IconsNone; }
  bool IsScale() const { return !IsBar() && !IsIcons() && !Scale.empty(); }
  // The first sentence that says what is missing ("Choose a condition"); Ok for a rule a sheet may store.
  Status Check() const;
  // The line of the rules list: "Data bar", "Icon set: arrows", "Color scale", "Greater than 100", "Top 5%".
  std::string Summary() const;
  bool operator==(const CondFormat&) const = default;
};

// The check of one argument text (trimmed) of a condition; data validation shares it for its formulas.
Status checkArg(RuleOp op, std::string_view arg);

// --- Data validations --------------------------------------------------------------------------------------------

enum ValidKind : std::uint8_t {
  ValidList = 0,
  ValidRange = 1,
  ValidCheckbox = 2,
  ValidNumber = 3,
  ValidDate = 4,
  ValidLength = 5,
  ValidFormula = 6,
};
// Every kind, in the order of its value; editors and files walk this list, never up to a named last member.
inline constexpr ValidKind kValidKinds[] = {ValidList,   ValidRange,  ValidCheckbox, ValidNumber,
                                            ValidDate,   ValidLength, ValidFormula};
std::string_view String(ValidKind k);  // "list", "range", "checkbox", "number", "date", "length", "formula"
std::string_view Title(ValidKind k);   // "Dropdown", "Dropdown (from a range)", "Checkbox", ...
inline bool Compares(ValidKind k) { return k >= ValidNumber && k <= ValidLength; }
inline bool Dropdown(ValidKind k) { return k == ValidList || k == ValidRange; }
std::optional<ValidKind> KindNamed(std::string_view name);

// How grid drawing marks a dropdown cell.
enum DropDisplay : std::uint8_t { DropArrow = 0, DropChip = 1, DropPlain = 2 };
std::string_view String(DropDisplay d);  // "", "chip", "plain"
std::string_view Title(DropDisplay d);   // "Arrow", "Chip", "Plain text"

// What a validation's source range names: a sheet (empty: the rule's own) and a range.
struct Source {
  std::string Sheet;
  Rect Range;
};

struct Validation {
  std::vector<Rect> Ranges;
  ValidKind Kind = ValidList;
  RuleOp Op = OpNone;               // the comparison of the number, date and length kinds
  std::array<std::string, 2> Args;  // bounds in canonical form; the formula kind's formula is the first
  std::vector<std::string> Items;   // the list's items; a checkbox's checked and unchecked values
  std::string Source;               // the range kind's source: "Lists!$A$1:$A$20", a leading "=" allowed
  bool Reject = false;              // an invalid entry is refused, else only warned about
  std::string Help;                 // the rule's own help text; blank: HelpText's generated one
  DropDisplay Display = DropArrow;

  Status Check() const;
  std::string Summary() const;
  // The help shown for an invalid entry.
  std::string HelpText() const;
  // The source's sheet and range; none when the range does not parse.
  std::optional<rules::Source> SourceRange() const;
  // The checked and unchecked texts, and whether they are the rule's own (else "TRUE" and "FALSE").
  struct Checkbox {
    std::string Checked, Unchecked;
    bool Own = false;
  };
  Checkbox CheckboxValues() const;
  // Whether a value with its shown text ticks the checkbox.
  bool isChecked(const value::Value& v, std::string_view shown) const;
  // Whether a checkbox may hold the value: an empty one, else the checked or unchecked text, else a boolean.
  bool checkboxValid(const value::Value& v, std::string_view shown) const;
  bool operator==(const Validation&) const = default;
};

// The words of a comparison: "between 1 and 10", "greater than 5", for dates "on or after 2026-01-01".
std::string compareText(ValidKind k, RuleOp op, std::string_view a, std::string_view b);

// --- A sheet's rules ---------------------------------------------------------------------------------------------

struct RulesState {
  std::vector<CondFormat> formats;   // in priority order: the first that applies to a cell decides its look
  std::vector<Validation> validations;
  bool empty() const { return formats.empty() && validations.empty(); }
  bool operator==(const RulesState&) const = default;
};

// The sheet's rules; the empty state for a sheet without any. Valid until the rules next change.
const RulesState& RulesOf(const Sheet& s);
bool HasRules(const Sheet& s);
// Installs the lists as one undo step with the label and focus, or joins the open step; lists equal to the
// current ones change nothing and make no step. Callers check the rules first.
void setRules(Sheet& s, std::string label, Rect focus, std::vector<CondFormat> formats,
              std::vector<Validation> validations);

// Conditional formats. Each edit is one step: "add conditional format " + ranges, "edit conditional format " +
// ranges, "remove conditional format " + ranges, "reorder conditional formats", "clear conditional formats from "
// + range.
std::vector<CondFormat> CondFormats(const Sheet& s);
Status AddCondFormat(Sheet& s, const CondFormat& f);
// "That rule was removed" for an index outside the list, before the check.
Status SetCondFormat(Sheet& s, std::int64_t i, const CondFormat& f);
void DeleteCondFormat(Sheet& s, std::int64_t i);
void MoveCondFormat(Sheet& s, std::int64_t from, std::int64_t to);
void ClearCondFormats(Sheet& s, Rect r);
// Imported formats, appended without a step; those failing the check are skipped and counted.
std::int64_t LoadCondFormats(Sheet& s, const std::vector<CondFormat>& list);

// Data validations. A rule added or changed takes its cells from every other rule, so stored rules never share a
// cell; where loaded rules overlap the first in the list counts. Steps: "add data validation " + ranges, "edit data
// validation " + ranges, "remove data validation " + ranges, "remove data validation from " + range.
std::vector<Validation> Validations(const Sheet& s);
// The first rule covering the cell.
std::optional<Validation> ValidationOf(const Sheet& s, Addr a);
Status AddValidation(Sheet& s, const Validation& v);
Status SetValidation(Sheet& s, std::int64_t i, const Validation& v);
void DeleteValidation(Sheet& s, std::int64_t i);
void ClearValidations(Sheet& s, Rect r);
std::int64_t LoadValidations(Sheet& s, const std::vector<Validation>& list);
// The items of a range rule: the distinct shown texts of its source, trimmed, first spelling kept, at most 1,000.
// Over a linked source that can't be read there are none, and Failed says why as the explanation of a formula over
// it does ("sales!A2:A4 gives #REF! (sales: the file isn't there)"); while the source's read is not in, none and
// Waiting.
struct SourceItems {
  std::vector<std::string> Items;
  std::string Failed;
  bool Waiting = false;
};
SourceItems sourceItems(const Sheet& s, const Validation& v);

// --- Looks -------------------------------------------------------------------------------------------------------

// How one cell is drawn because of the rules; the zero Look means no rule marks it.
struct Look {
  bool Styled = false;  // a style test holds
  RuleStyle Style;
  bool Scaled = false;  // a colour scale placed the value between From (Pos 0) and To (Pos 1)
  Color From = Color::None;
  Color To = Color::None;
  double Pos = 0;
  bool Bar = false;
  Color BarColor = Color::None;
  double BarLen = 0;  // 0..1 of the cell
  std::string_view Icon;
  Color IconColor = Color::None;
  bool ValueHidden = false;  // only the bar or icon is drawn
  bool Checkbox = false;
  bool Checked = false;
  bool Dropdown = false;
  DropDisplay Display = DropArrow;
  bool Invalid = false;  // the cell's value breaks its validation

  bool operator==(const Look&) const = default;
};

// The cell's look over the values of the last recalculation; nothing is computed. Looks, tests and statistics are
// cached per sheet until the workbook recalculates or the rules change; at most 65,536 cells are kept.
Look LookOf(const Sheet& s, Addr a);

// --- Entry checks ------------------------------------------------------------------------------------------------

// An entry or a cell that breaks its validation.
struct InvalidEntry {
  formula::Addr Addr;
  std::string Help;
  bool Reject = false;
  // The verdict stands on a linked source's answer not in yet (the rule's list or its formula reads the source):
  // asked again once it is, it may differ.
  bool Waiting = false;
  // "Invalid entry in B2: Input must be a number between 1 and 10".
  std::string Message() const;
  Error Err() const { return Error(Message()); }
};

// The verdict on entering the canonical text into the cell: none when no rule covers it, the text is empty or the
// value passes.
std::optional<InvalidEntry> CheckEntry(const Sheet& s, Addr a, std::string_view text);
// The invalid stored cells of r, by row, then column; for writes of many cells, asked after the write.
std::vector<InvalidEntry> InvalidIn(const Sheet& s, Rect r);
// A list rule's items as stored, a range rule's source items; nothing for any other cell.
std::vector<std::string> DropdownItems(const Sheet& s, Addr a);
// Why a range rule's dropdown has no items when its source is a linked source that can't be read or is still
// being read; empty otherwise.
std::string DropdownFailure(const Sheet& s, Addr a);
// The text a checkbox cell gets when ticked or cleared.
std::string CheckboxInput(const Sheet& s, Addr a, bool checked);

// --- One-line records --------------------------------------------------------------------------------------------

// The rule as the one-line JSON record of files and rule commands.
std::string JSON(const CondFormat& f);
std::string JSON(const Validation& v);
// One record read and checked; the first failure is the record's or the check's.
Result<CondFormat> ParseCondFormat(std::string_view text);
Result<Validation> ParseValidation(std::string_view text);

// --- Date periods ------------------------------------------------------------------------------------------------

// A closed span of whole serial days.
struct Period {
  bool Found = false;
  std::int64_t First = 0;
  std::int64_t Last = 0;
  bool operator==(const Period&) const = default;
};
// A date ("2026-09-30") or a period phrase ("today", "past week", "in the last month", "next year") read against
// today's date of the evaluator's clock.
Period datePeriod(std::string_view text);
// The calendar "week" (Sunday to Saturday), "month" or "year" offset units from the one holding today.
Period periodOf(std::string_view unit, std::int64_t offset, std::int64_t today);
// The same day of the month n months before today's, clamped to that month's length.
std::int64_t monthsBefore(std::int64_t n, std::int64_t today);
// A period phrase rather than a fixed date.
bool IsPeriod(std::string_view text);

// --- Attaching ---------------------------------------------------------------------------------------------------

// Wires the file records, the shift hook and the cell guard into the model; once, at start (repeats are ignored).
void AttachRules();

}  // namespace qel::sheet::rules
