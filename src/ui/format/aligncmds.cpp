// Vertical alignment, wrapping, borders with the chosen line and colour, merging and unmerging. The line and colour
// live on the model for the session only: they are a drawing tool's setting, not part of the workbook.

#include "ui/format/aligncmds.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "sheet/workbook.h"
#include "ui/format/format.h"
#include "ui/commands.h"
#include "ui/format/formatcmds.h"
#include "ui/model.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

using sheet::BorderKind;
using sheet::Color;
using sheet::Line;

// Registers the commands for alignment, wrapping, borders and merging, mostly from tables whose
// rows give an id, a title, a description and a number that is cast to the setting it stands for.
// Commands act on the selection at the time they run, and their check marks are worked out from
// the model when asked for. Border commands read the line and color that other commands here leave
// on the model, so choosing those changes no cell. A merge that would lose values goes through a
// question first.
std::string lower(std::string_view s) { return unicode::AsciiLower(s); }

// What value means depends on the table: a style field's value, a border kind, a line or a merge
// kind. A row without a key gets no shortcut.
struct row {
  const char* id;
  const char* title;
  const char* desc;
  int value;
  const char* key = nullptr;
};

// Commands that set one style field to their row's value, checked when the active cell shows that value; the
// note is what said gives for the title, then " for " and the range.
template <class Field, std::size_t N>
void choices(registry& t, const row (&rows)[N], Field sheet::Style::* field, std::string (*said)(std::string_view)) {
  // The title is copied into the command because it is used on each run. The function for the note
  // is a plain pointer, so a lambda passed for it can't capture anything.
  for (const row& r : rows) {
    std::string title = r.title;
    auto v = Field(r.value);
    command& c = lookCommand(t, r.id, r.title, r.desc, [title, v, field, said](Model& m) -> tui::Cmd {
      // The inner lambda refers to the command's own copies of v and field, so it has to run
      // before the command returns.
      restyle(m, lower(title) + " " + m.selection().String(), [&](sheet::Style& st) { st.*field = v; });
      m.changed = true;
      m.note = said(title) + " for " + m.selection().String();
      return {};
    });
    // Goes by the active cell alone, even when other selected cells have a different value.
    c.checked = [v, field](Model& m) { return m.sheet->CellStyle(m.cur).*field == v; };
  }
}

// None on the model means that no line was chosen yet. It reads as Thin both for drawing and for
// the check mark, so the two agree from the start.
Line drawnLine(const Model& m) { return m.borderLine == Line::None ? Line::Thin : m.borderLine; }

void doMerge(Model& m, Rect r, int kind) {
  // A refused merge returns before the cursor, the selection or the changed flag is touched, so
  // the user can adjust the same selection and try again.
  if (Status st = m.sheet->Merge(r.From, r.To, kind); !st) {
    m.fail(st.error().Message());
    return;
  }
  m.changed = true;
  m.cur = r.From;
  m.clearSelection();
  m.note = "Merged " + r.String();
}

}  // namespace

void merge(Model& m, int kind) {
  Rect r = m.selection();
  // Holds the address of a value the merge would clear, or nothing when none is lost; in that case
  // the merge runs without a question.
  std::optional<Addr> loses = m.sheet->MergeLoses(r.From, r.To, kind);
  if (!loses) {
    doMerge(m, r, kind);
    return;
  }
  // The answer comes in a later key press, so the range and kind are captured now. The merge then
  // covers the cells that were asked about, whatever the selection is by then.
  ask(m, m.mode_, "Merging keeps only the top-left value.", true,
        "Merging clears " + loses->String() + " and the other values; undo brings them back",
        {{"enter", "Merge",
          [r, kind](Model& m) -> tui::Cmd {
            doMerge(m, r, kind);
            return {};
          }},
         {"esc", "Cancel", nullptr}});
}

void openBorderColors(Model& m) {
  const theme::Theme& th = m.th;
  std::vector<picker::Item> items;
  // The number is at once the color's value, the index of its swatch style and the item's place in
  // the list. Reordering or skipping items would break the preselected row set at the end.
  for (int c = 0; c <= 6; ++c) {
    picker::Item it;
    Color colour = Color(c);
    if (c == 0) {
      it.Title = "Automatic";
      it.Desc = "Draw borders in the text's color";
      it.Swatch = th.CellBorder.Render("━━━");
    } else {
      it.Title = std::string(sheet::Title(colour));
      it.Desc = "Draw borders in " + lower(it.Title);
      it.Swatch = th.RuleText[std::size_t(c)].Render("━━━");
    }
    // Pick takes no arguments, so it reaches the model through this pointer; the model has to
    // outlive the picker.
    Model* mp = &m;
    std::string word = c == 0 ? "the text's color" : lower(it.Title);
    it.Name = int(it.Title.size());
    it.Pick = [mp, colour, word]() -> tui::Cmd {
      closeOverlay(*mp, mp->entry, mp->mode_);
      mp->borderColor = colour;
      mp->note = "Borders draw in " + word + " now";
      return {};
    };
    items.push_back(std::move(it));
  }
  picker::Picker& p = openPicker(m, "Border color", "Type a color", 40, std::move(items));
  p.Action = "choose";
  p.Answers = true;
  // Works as a row number because item c is color c: with color 3 on the model, the fourth row is
  // selected.
  p.List.Sel = int(m.borderColor);
}

void registerLayout(registry& t) {
  static const row valigns[] = {
      {"format.valign_top", "Align top", "Put text at the top of a tall row", 1},
      {"format.valign_middle", "Align middle", "Center text between the top and bottom of a tall row", 2},
      {"format.valign_bottom", "Align bottom", "Put text at the bottom of a tall row", 3},
  };
  // The note drops the 6 characters of "Align " from the title, so "Align top" gives "Aligned to
  // the top for" and the range. A new row here needs a title that starts the same way.
  choices(t, valigns, &sheet::Style::VAlign,
          [](std::string_view title) { return "Aligned to the " + lower(title.substr(6)); });

  static const row wraps[] = {
      {"format.wrap_overflow", "Overflow", "Let text run on into the blank cells beside it", 0},
      {"format.wrap", "Wrap", "Break text into lines that fit the column; the row grows to fit them", 1},
      {"format.wrap_clip", "Clip", "Cut text off at the cell's edge", 2},
  };
  choices(t, wraps, &sheet::Style::Wrap, [](std::string_view title) { return "Wrapping: " + lower(title); });

  static const row edges[] = {
      {"format.borders_all", "All borders", "Draw every edge of the selected cells", 0},
      {"format.borders_outer", "Outer borders", "Draw a line around the selection", 1, "alt+shift+7"},
      {"format.borders_inner", "Inner borders", "Draw the lines between the selected cells", 2},
      {"format.border_top", "Top border", "Draw a line along the top of the selection", 3, "alt+shift+1"},
      {"format.border_bottom", "Bottom border", "Draw a line along the bottom of the selection", 4, "alt+shift+3"},
      {"format.border_left", "Left border", "Draw a line down the left of the selection", 5, "alt+shift+4"},
      {"format.border_right", "Right border", "Draw a line down the right of the selection", 6, "alt+shift+2"},
      {"format.borders_clear", "Clear borders", "Remove the lines of the selected cells", 7, "alt+shift+6"},
  };
  // Shortcuts are collected here and bound at the end, once the commands they name are registered.
  std::vector<std::pair<std::string, std::string>> keys;
  for (const row& r : edges) {
    std::string title = r.title;
    auto kind = BorderKind(r.value);
    lookCommand(t, r.id, r.title, r.desc, [title, kind](Model& m) -> tui::Cmd {
      Rect s = m.selection();
      // Line and color are read when the command runs, so a choice made after registration applies
      // to the next border drawn.
      m.sheet->SetBorderStroke(s.From, s.To, kind, drawnLine(m), m.borderColor);
      formatted(m, title);
      return {};
    });
    if (r.key) keys.emplace_back(r.key, r.id);
  }

  static const row lines[] = {
      {"format.border_thin", "Thin lines", "Draw borders with thin lines: ─", 1},
      {"format.border_thick", "Thick lines", "Draw borders with thick lines: ━", 2},
      {"format.border_double", "Double lines", "Draw borders with double lines: ═", 3},
  };
  for (const row& r : lines) {
    std::string title = r.title;
    auto l = Line(r.value);
    // Sets the line for borders drawn from now on. Existing borders stay as they are and the
    // workbook isn't marked as changed.
    command& c = t.add(r.id, r.title, r.desc, 0, [title, l](Model& m) -> tui::Cmd {
      m.borderLine = l;
      m.note = "Borders draw " + lower(title) + " now";
      return {};
    });
    c.checked = [l](Model& m) { return drawnLine(m) == l; };
  }
  t.add("format.border_color", "Border color",
        "Choose the color borders draw with: the text's, or one of the terminal's colors", 0,
        [](Model& m) -> tui::Cmd {
          openBorderColors(m);
          return {};
        });

  static const row merges[] = {
      {"format.merge_all", "Merge all", "Join the selection into one cell showing its top-left value", 0},
      {"format.merge_horizontal", "Merge horizontally", "Join each row of the selection into one cell", 1},
      {"format.merge_vertical", "Merge vertically", "Join each column of the selection into one cell", 2},
  };
  for (const row& r : merges) {
    int kind = r.value;
    command& c = t.add(r.id, r.title, r.desc, 0, [kind](Model& m) -> tui::Cmd {
      merge(m, kind);
      return {};
    });
    // Gives the range the merge will touch, the same selection that merge reads when it runs.
    c.edits = [](Model& m) { return m.selection(); };
    c.enabled = [](Model& m) { return m.hasRange(); };
  }
  command& un = lookCommand(t, "format.unmerge", "Unmerge", "Split the merged cells in the selection back into cells",
                            [](Model& m) -> tui::Cmd {
                              Rect r = m.selection();
                              std::int64_t n = m.sheet->Unmerge(r.From, r.To);
                              // With nothing unmerged, a workbook without changes stays that way.
                              // The note still gives the count: "1 merged cell", but "0 merged
                              // cells" and "2 merged cells".
                              if (n > 0) m.changed = true;
                              m.note = fmt::format("Unmerged {} merged cell{}", n, n == 1 ? "" : "s");
                              return {};
                            });
  // Asks whether the selection holds a merge, not whether it is a range as the merge commands do.
  un.enabled = [](Model& m) {
    Rect r = m.selection();
    return !m.sheet->MergesIn(r.From, r.To).empty();
  };
  for (auto& [k, id] : keys) t.bind(k, id);
}

}  // namespace qel::ui
