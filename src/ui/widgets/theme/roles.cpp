// The terminal role table and the operations every theme shares.

#include <utility>

#include "ui/widgets/theme/roles_internal.h"
#include "ui/widgets/theme/rules_internal.h"
#include "ui/widgets/theme/theme_internal.h"

namespace qel::ui::theme {

using detail::St;
using tui::Underline;

namespace detail {

namespace {

// One value for a dark background, another for a light one.
tui::Style dl(bool dark, St d, St l) { return dark ? d : l; }

}  // namespace

// Each pair is background, then text colour. The background number also becomes the foreground of
// PeerMark, apart from the light-grey case below, so a participant's cursor and marks share a
// colour. standouts leaves both arrays alone, so PeerCell adds its underline to a style without
// reverse video.
void peerRoles(Theme& t, bool dark) {
  static constexpr std::pair<int, int> darkPairs[6] = {{5, 0}, {2, 0}, {3, 0}, {12, 0}, {1, 0}, {7, 0}};
  static constexpr std::pair<int, int> lightPairs[6] = {{5, 15}, {2, 0}, {3, 0}, {4, 15}, {1, 15}, {7, 0}};
  for (std::size_t k = 0; k < 6; ++k) {
    auto [b, f] = dark ? darkPairs[k] : lightPairs[k];
    t.Peer[k] = St().bg(b).fg(f);
    // Light grey marks vanish on a light screen.
    t.PeerMark[k] = St().fg(!dark && b == 7 ? 8 : b);
  }
}

// Starts from a default Theme, so a role that neither this function nor its three helpers assign
// stays plain. The colours here are the ones meant to be seen; standouts has to run afterwards,
// because it exchanges whatever colours it finds.
Theme roles(bool dark) {
  Theme t;
  t.Name = "terminal";
  t.Indicator = St().fg(0).bg(6).bold();
  t.Recording = dl(dark, St().fg(0).bg(1).bold(), St().fg(15).bg(1).bold());
  t.Header = dl(dark, St().fg(15).bg(8), St().fg(0).bg(7));
  t.HeaderActive = St().fg(0).bg(6).bold();
  t.HeaderSel = dl(dark, St().fg(0).bg(4), St().fg(15).bg(4));
  t.HeaderHover = dl(dark, St().fg(6).bg(8).bold(), St().fg(6).bg(7).bold());
  t.Handle = dl(dark, St().fg(6).bg(8).bold(), St().fg(6).bg(7).bold());
  t.Pointer = St().fg(0).bg(6);
  t.Selection = dl(dark, St().fg(0).bg(4), St().fg(15).bg(4));
  t.Hint = dl(dark, St().fg(8), St().fg(0));
  t.Warning = St().fg(3);
  t.Error = St().fg(9).bold();
  t.Muted = dl(dark, St().fg(8), St().fg(0));
  t.Key = St().bold();
  t.KeyChip = dl(dark, St().fg(15).bg(8), St().fg(0).bg(7));
  t.ErrorCell = St().fg(1);
  t.ErrorMark = St().under(Underline::Curly).underColor(1);
  t.Link = dl(dark, St().fg(12).under(), St().fg(4).under());
  t.Spilled = dl(dark, St().fg(6).italic(), St().fg(4).italic());
  t.Found = St().fg(0).bg(3);
  t.Precedent = St().fg(0).bg(2);
  t.Dependent = St().fg(0).bg(5).bold();
  t.Argument = St().bold().under();
  t.EvalNext = St().bold().under();
  t.Evaluated = dl(dark, St().fg(6).italic(), St().fg(4).italic());
  t.Progress = dl(dark, St().fg(6), St().fg(4));
  t.ProgressTodo = St().fg(8);
  // The terminal style type has no "underline blanks too" switch; a dashed underline already covers blanks.
  t.Copied = St().fg(5).under(Underline::Dashed);
  t.FrozenLine = St().fg(8);
  t.Tab = St();
  t.TabActive = St().fg(0).bg(6).bold();
  t.TabHover = dl(dark, St().fg(6).bold().under(), St().fg(4).bold().under());
  t.FilterOn = dl(dark, St().fg(3).bg(8).bold(), St().fg(4).bg(7).bold());
  t.TableHeader = dl(dark, St().fg(6).bold().under(), St().fg(4).bold().under());
  t.TableBand = dl(dark, St().fg(15).bg(8), St().fg(0).bg(7));
  t.NoteMark = dl(dark, St().fg(3), St().fg(5));
  t.CellBorder = dl(dark, St().fg(7), St().fg(0));
  t.Invalid = St().under(Underline::Dotted).underColor(3);
  t.Dropdown = dl(dark, St().fg(8), St().fg(0));
  t.DropdownChip = dl(dark, St().fg(15).bg(8), St().fg(0).bg(7));
  t.DropdownCap = dl(dark, St().fg(8), St().fg(7));
  t.MenuBar = St();
  t.MenuAccel = St().under();
  t.MenuSelected = St().fg(0).bg(6);
  t.MenuAccelSelected = St().fg(0).bg(6).under();
  t.Border = St().fg(8);
  t.Title = St().bold();
  t.Disabled = St().fg(8);
  t.Match = dl(dark, St().fg(3).bold(), St().fg(4).bold());
  t.MatchSelected = St().fg(0).bg(6).bold().under();
  t.RowHeader = dl(dark, St().fg(15).bg(8), St().fg(0).bg(7));
  t.ChartFrame = St().fg(8);
  t.ChartSelected = St().fg(6).bold();
  t.ChartAxis = St().fg(8);
  t.ChartLabel = dl(dark, St().fg(8), St().fg(0));
  // Cell, the five bar rows, Screen and Tab stay plain.

  t.scales = std::make_shared<std::map<scaleKey, Shade>>();
  // New maps are made on each call: copies of the finished theme share them, while another call to
  // New starts with empty ones. A cached shade is not rebuilt when a role changes, so the rule
  // styles should be final before the first RuleShade.
  t.shades = std::make_shared<std::map<std::pair<sheet::Color, sheet::Color>, Shade>>();
  t.levels = Levels{4.5, 3, 3, 2};

  ruleRoles(t, dark);
  codeRoles(t, dark);
  peerRoles(t, dark);

  t.Suggested = dl(dark, St().fg(13).bold(), St().fg(5).bold());
  static constexpr int darkSeries[6] = {6, 5, 3, 2, 12, 9};
  static constexpr int lightSeries[6] = {4, 5, 2, 1, 6, 8};
  // One ANSI number feeds all three arrays, which keeps text, block and image charts in the same
  // colour. For a dark background entry 0 gives foreground 6, background 6 and SeriesANSI 6.
  for (std::size_t k = 0; k < 6; ++k) {
    int c = dark ? darkSeries[k] : lightSeries[k];
    t.Series[k] = St().fg(c);
    t.SeriesBg[k] = St().bg(c);
    t.SeriesANSI[k] = c;
  }
  return t;
}

// Exchanging the colours and then reversing cancels out on a colour terminal: Pointer goes from 0
// on 6 to 6 on 0 reversed, which still shows as 0 on 6. Run it once per theme, since a second pass
// would exchange the colours back and leave reverse on. A role added here also needs its entry in
// the test's kStandouts.
void standouts(Theme& t) {
  for (tui::Style* st : {&t.Pointer, &t.Selection, &t.HeaderActive, &t.HeaderSel, &t.Found, &t.Precedent, &t.Dependent,
                         &t.MenuSelected, &t.MenuAccelSelected, &t.DropdownChip}) {
    *st = st->Swapped();
    st->Reverse = true;
  }
}

}  // namespace detail

Theme New(bool dark) {
  Theme t = detail::roles(dark);
  detail::standouts(t);
  return t;
}

tui::Style Drawable(tui::Style st) {
  // Unset (nothing said) and None (switched off) both count as no underline, so a reversed style
  // with either keeps its reverse video.
  bool underlined = st.UnderlineKind != Underline::Unset && st.UnderlineKind != Underline::None;
  if (st.Reverse.value_or(false) && (underlined || st.Strikethrough.value_or(false))) {
    // MenuAccelSelected shows the effect: New stores it as 6 on 0, reversed and underlined, and it
    // leaves here as 0 on 6, underlined. Exchanging without clearing Reverse would show the
    // colours the wrong way round.
    st = st.Swapped();
    // Set to false rather than left unset, so the result does not compare equal to a style that
    // never mentioned reverse.
    st.Reverse = false;
  }
  return st;
}

// Pointer and Selection both carry reverse video after New, so without colours they would look
// alike. Pointer's colours and Reverse stay as they are.
void WithoutColour(Theme& t) { t.Pointer.UnderlineKind = Underline::Single; }

tui::Style Theme::Text(tui::Style base, const sheet::Style& cell) const {
  if (cell.Bold) base.Bold = true;
  if (cell.Italic) base.Italic = true;
  // Replaces the kind of underline the base had: a curly one becomes single.
  if (cell.Underline) base.UnderlineKind = Underline::Single;
  if (cell.Strikethrough) base.Strikethrough = true;
  return base;
}

tui::Style Theme::PeerCell(int seat) const {
  // The remainder of a negative number is negative in C++, so 6 is added before the second
  // remainder. Seat 7 gives entry 1 and seat -1 gives entry 5; a single remainder would turn -1
  // into a huge array index.
  tui::Style st = Peer[static_cast<std::size_t>((seat % 6 + 6) % 6)];
  st.UnderlineKind = Underline::Double;
  return st;
}

tui::Style Theme::ImageID(int image) const {
  tui::Style st;
  // Image 0x1234 gets index 0x34, so image numbers that differ by a multiple of 256 share a
  // colour.
  st.Fg = tui::Color::Indexed(image & 255);
  return st;
}

// The visitor gets references into t and may change the styles in place. The list is kept by hand:
// a style field added to Theme is skipped until it is added here too, at the place it has in the
// record.
void eachRole(Theme& t, const std::function<void(std::string_view, tui::Style&)>& f) {
  // Takes arrays of different lengths and repeats the one name for each element, so a visitor that
  // needs the index has to count calls.
  auto all = [&](std::string_view name, auto& arr) {
    for (auto& st : arr) f(name, st);
  };
  f("Indicator", t.Indicator);
  f("Recording", t.Recording);
  f("Header", t.Header);
  f("HeaderActive", t.HeaderActive);
  f("HeaderSel", t.HeaderSel);
  f("HeaderHover", t.HeaderHover);
  f("Handle", t.Handle);
  f("Pointer", t.Pointer);
  f("Selection", t.Selection);
  f("Hint", t.Hint);
  f("Warning", t.Warning);
  f("Error", t.Error);
  f("Muted", t.Muted);
  f("Key", t.Key);
  f("KeyChip", t.KeyChip);
  f("ErrorCell", t.ErrorCell);
  f("ErrorMark", t.ErrorMark);
  f("Link", t.Link);
  f("Spilled", t.Spilled);
  f("Found", t.Found);
  f("Precedent", t.Precedent);
  f("Dependent", t.Dependent);
  f("Argument", t.Argument);
  f("EvalNext", t.EvalNext);
  f("Evaluated", t.Evaluated);
  f("Progress", t.Progress);
  f("ProgressTodo", t.ProgressTodo);
  f("Copied", t.Copied);
  f("FrozenLine", t.FrozenLine);
  f("Tab", t.Tab);
  f("TabActive", t.TabActive);
  f("TabHover", t.TabHover);
  f("FilterOn", t.FilterOn);
  f("TableHeader", t.TableHeader);
  f("TableBand", t.TableBand);
  f("NoteMark", t.NoteMark);
  f("CellBorder", t.CellBorder);
  all("RuleText", t.RuleText);
  all("RuleFill", t.RuleFill);
  all("RuleOn", t.RuleOn);
  f("Invalid", t.Invalid);
  f("Dropdown", t.Dropdown);
  f("DropdownChip", t.DropdownChip);
  f("DropdownCap", t.DropdownCap);
  all("BarOn", t.BarOn);
  f("MenuBar", t.MenuBar);
  f("MenuAccel", t.MenuAccel);
  f("MenuSelected", t.MenuSelected);
  f("MenuAccelSelected", t.MenuAccelSelected);
  f("Border", t.Border);
  f("Title", t.Title);
  f("Disabled", t.Disabled);
  f("Match", t.Match);
  f("MatchSelected", t.MatchSelected);
  f("Cell", t.Cell);
  f("MenuBarRow", t.MenuBarRow);
  f("FormulaBarRow", t.FormulaBarRow);
  f("ContextRow", t.ContextRow);
  f("ColumnHeaderRow", t.ColumnHeaderRow);
  f("StatusBarRow", t.StatusBarRow);
  f("RowHeader", t.RowHeader);
  f("Screen", t.Screen);
  all("Code", t.Code);
  f("CellHead", t.CellHead);
  f("CellBar", t.CellBar);
  f("CellBarEdit", t.CellBarEdit);
  f("OutputHead", t.OutputHead);
  f("Stale", t.Stale);
  f("ChartFrame", t.ChartFrame);
  f("ChartSelected", t.ChartSelected);
  f("ChartAxis", t.ChartAxis);
  f("ChartLabel", t.ChartLabel);
  all("Series", t.Series);
  all("SeriesBg", t.SeriesBg);
  all("Peer", t.Peer);
  all("PeerMark", t.PeerMark);
  f("Suggested", t.Suggested);
}

}  // namespace qel::ui::theme
