// Number formats, text styles, horizontal alignment, decimal places and Clear formatting. Whole rows, columns or
// the sheet go to the model's line formats, so none of these walks the cells of a big selection.

#include "ui/format/format.h"
#include "ui/format/formatcmds.h"

#include "base/unicode.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/model.h"

namespace qel::ui {

namespace {

// Changes the look of the selection and registers the commands that do so. Tables of rows drive
// the registration: for each row a command is added through lookCommand, and its key is gathered
// in one list that is bound at the end. Text styles and alignment go through restyle, which gives
// the undo step its label, while number formats, decimal places and clearing call the sheet
// directly. The commands finish with formatted, which reads the selection again for the note, so
// the selection must not move in between.
std::string lower(std::string_view s) { return unicode::AsciiLower(s); }


// One row per on/off style; the member pointer tells toggle which field to flip, so a new style of
// this kind needs only a new row.
struct styleRow {
  const char* id;
  const char* title;
  const char* desc;
  bool sheet::Style::* flag;
  const char* key;
};

// Unlike a style row this holds a value to set, so running the same alignment twice does not
// switch it off.
struct alignRow {
  const char* id;
  const char* title;
  const char* desc;
  sheet::Align align;
  const char* key;
};

// The active cell alone decides the new state for the whole selection. With B2:D9 selected and
// only the active cell D9 bold, on becomes false, every cell turns plain, the step is labelled
// "remove bold from B2:D9" and the note reads "Bold off for B2:D9".
void toggle(Model& m, std::string_view title, bool sheet::Style::* flag) {
  Rect r = m.selection();
  // The outer parentheses are needed: ! binds tighter than .* and would otherwise apply to the
  // style itself.
  bool on = !(m.sheet->CellStyle(m.cur).*flag);
  std::string t = lower(title);
  restyle(m, on ? t + " " + r.String() : "remove " + t + " from " + r.String(),
          [&](sheet::Style& st) { st.*flag = on; });
  formatted(m, std::string(title) + (on ? " on" : " off"));
}

}  // namespace

command& lookCommand(registry& t, std::string id, std::string title, std::string desc,
                     std::function<tui::Cmd(Model&)> run) {
  command& c = t.add(std::move(id), std::move(title), std::move(desc), 0, std::move(run));
  // The range is worked out when the command is asked for it, not at registration, so it follows
  // the current selection.
  c.edits = [](Model& m) { return m.selection(); };
  c.keepsSpills = true;
  return c;
}

// SetStyle runs inside Batch so that the edit carries the given label and range. The change
// function receives a style to alter in place, so it must assign only the fields it means to set.
void restyle(grid& g, const std::string& label, const std::function<void(sheet::Style&)>& change) {
  Rect r = g.selection();
  (void)g.sheet->Batch(
      [&]() -> Status {
        g.sheet->SetStyle(r.From, r.To, change);
        return {};
      },
      sheet::Change{label, r, g.sheet});
}

// The changed flag is set without looking at whether a cell really differed, so even a command
// that left no undo step marks the workbook.
void formatted(Model& m, std::string_view text) {
  m.changed = true;
  m.note = std::string(text) + " for " + m.selection().String();
}

void registerFormats(registry& t) {
  // Formats missing from this map are still registered, only without a key.
  std::map<std::string, std::string, std::less<>> keys = {
      {"format.number", "ctrl+shift+1"}, {"format.percent", "ctrl+shift+5"}, {"format.scientific", "ctrl+shift+6"},
      {"format.currency", "ctrl+shift+4"}, {"format.date", "ctrl+shift+3"},  {"format.time", "ctrl+shift+2"}};
  std::vector<std::pair<std::string, std::string>> bindings;
  for (const numberFormat& nf : t.numberFormats) {
    // Format and title are copied into the command, which runs long after this loop has ended.
    value::Format f = nf.format;
    std::string title = nf.title;
    lookCommand(t, nf.id, nf.title, nf.desc, [f, title](Model& m) -> tui::Cmd {
      Rect r = m.selection();
      m.sheet->SetFormat(r.From, r.To, f);
      formatted(m, title + " format");
      return {};
    });
    if (auto k = keys.find(nf.id); k != keys.end()) bindings.emplace_back(k->second, nf.id);
  }

  static const styleRow styles[] = {
      {"format.bold", "Bold", "Make text bold, or plain again", &sheet::Style::Bold, "ctrl+b"},
      {"format.italic", "Italic", "Make text italic, or upright again", &sheet::Style::Italic, "ctrl+i"},
      {"format.underline", "Underline", "Underline text, or remove the underline", &sheet::Style::Underline,
       "ctrl+u"},
      {"format.strikethrough", "Strikethrough", "Strike through text, or remove the line",
       &sheet::Style::Strikethrough, "alt+shift+5"},
  };
  for (const styleRow& s : styles) {
    std::string title = s.title;
    auto flag = s.flag;
    lookCommand(t, s.id, s.title, s.desc, [title, flag](Model& m) -> tui::Cmd {
      toggle(m, title, flag);
      return {};
    });
    bindings.emplace_back(s.key, s.id);
  }

  static const alignRow aligns[] = {
      {"format.align_left", "Left", "Align to the left", sheet::Align::Left, "ctrl+shift+l"},
      {"format.align_center", "Center", "Center horizontally", sheet::Align::Center, "ctrl+shift+e"},
      {"format.align_right", "Right", "Align to the right", sheet::Align::Right, "ctrl+shift+r"},
  };
  for (const alignRow& a : aligns) {
    // The lowered title serves both texts: "Center" gives the step "align B2:D9 center" and the
    // note "Aligned center for B2:D9".
    std::string word = lower(a.title);
    sheet::Align v = a.align;
    lookCommand(t, a.id, a.title, a.desc, [word, v](Model& m) -> tui::Cmd {
      restyle(m, "align " + m.selection().String() + " " + word, [&](sheet::Style& st) { st.Align = v; });
      formatted(m, "Aligned " + word);
      return {};
    });
    bindings.emplace_back(a.key, a.id);
  }

  lookCommand(t, "format.decimals_more", "Increase decimal places", "Show one more decimal place",
             [](Model& m) -> tui::Cmd {
               Rect r = m.selection();
               m.sheet->AdjustDecimals(r.From, r.To, 1);
               formatted(m, "One more decimal place");
               return {};
             });
  lookCommand(t, "format.decimals_less", "Decrease decimal places", "Show one less decimal place",
             [](Model& m) -> tui::Cmd {
               Rect r = m.selection();
               m.sheet->AdjustDecimals(r.From, r.To, -1);
               formatted(m, "One less decimal place");
               return {};
             });
  // Borders go as well, since they are part of the style; the cell's value stays.
  lookCommand(t, "format.clear", "Clear formatting", "Reset number formats and text styles, keeping contents",
             [](Model& m) -> tui::Cmd {
               Rect r = m.selection();
               m.sheet->ClearFormatting(r.From, r.To);
               formatted(m, "Formatting cleared");
               return {};
             });
  bindings.emplace_back("ctrl+\\", "format.clear");
  for (auto& [k, id] : bindings) t.bind(k, id);
}

}  // namespace qel::ui
