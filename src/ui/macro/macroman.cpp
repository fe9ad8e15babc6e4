// The macro manager (a picker of the workbook's macros with keys to run, rename, give a shortcut, edit and
// delete), the prompts it opens, and the external editor that writes and edits scripts.

#include "ui/macro/macroman.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "macro/macro.h"
#include "macro/store.h"
#include "ui/macro/macrorun.h"
#include "ui/macro/macrostate.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

constexpr std::string_view writeTitle = "+ Write a macro";

// Trailing newlines don't count, so "a\nb\n" gives "2 lines". An empty source gives "1 lines": the
// result is never empty, which current() relies on.
std::string lines(std::string_view src) {
  while (!src.empty() && src.back() == '\n') src.remove_suffix(1);
  return std::to_string(std::count(src.begin(), src.end(), '\n') + 1) + " lines";
}

std::vector<picker::Item> macroManageItems(Model& m) {
  std::vector<picker::Item> items;
  // The writing item exists only when the session has an editor. It gets no Detail, and that is
  // what sets it apart from a macro's item.
  if (macrosOf(m.macros).editor) {
    picker::Item w;
    w.Title = std::string(writeTitle);
    w.Name = int(w.Title.size());
    w.Desc = "Write a new macro script in your editor";
    w.Pick = [&m]() -> tui::Cmd {
      closeOverlay(m, m.entry, m.mode_);
      newMacro(m);
      return {};
    };
    items.push_back(std::move(w));
  }
  for (const sheet::Macro& mac : m.book()->macros()) {
    picker::Item it;
    it.Title = mac.Name;
    it.Name = int(mac.Name.size());
    it.Detail = lines(mac.Source);
    if (!mac.Key.empty()) it.Key = "Ctrl+Alt+Shift+" + mac.Key;
    it.Desc = "Run " + mac.Name;
    // The macro is captured by value, so the action doesn't depend on the workbook's list, which a
    // rename, edit or deletion changes.
    it.Pick = [&m, mac]() -> tui::Cmd {
      closeOverlay(m, m.entry, m.mode_);
      return runMacro(m, mac);
    };
    items.push_back(std::move(it));
  }
  return items;
}

// The macro of the selected item; none for the writing item or an empty list.
std::optional<sheet::Macro> current(Model& m, const picker::Picker& p) {
  const picker::Item* it = p.Selected();
  // An empty Detail marks the writing item. Comparing titles instead would confuse it with a macro
  // that bears the same name.
  if (!it || it->Detail.empty()) return std::nullopt;
  return macro::MacroNamed(*m.book(), it->Title);
}

// A change of the stored code keeps the workbook's trust mark when the code was trusted before it.
Status keepingTrust(Model& m, const std::function<Status()>& change) {
  // Trust has to be read before the change runs, because afterwards the stored code is no longer
  // the code that was trusted.
  bool trusted = codeTrusted(m.macros, m);
  Status st = change();
  // A failed change renews nothing, and a workbook that wasn't trusted doesn't become so through
  // an edit.
  if (st && trusted) trustCode(m.macros, m);
  syncChanged(m);
  return st;
}

void renameMacro(Model& m, const sheet::Macro& mac) {
  openText(m, m.mode_, m.entry, "Rename macro " + mac.Name + ":", mac.Name,
           [mac](Model& m, std::string answer) -> tui::Cmd {
             // The old name finds the macro and the answer becomes its new name; key, source and
             // API level are passed back as they were when the prompt opened.
             Status st = keepingTrust(m, [&] {
               return macro::SaveMacro(*m.book(), mac.Name, "rename macro " + mac.Name, answer, mac.Key, mac.Source,
                                       mac.API);
             });
             if (!st) {
               m.fail(st.error().Message());
               return {};
             }
             // The manager comes back with the renamed macro selected. The answer is trimmed
             // because openMacros compares whole titles.
             openMacros(m, TrimSpace(answer));
             return {};
           })
      .indicator = "NAME";
}

void setMacroShortcut(Model& m, const sheet::Macro& mac) {
  openText(m, m.mode_, m.entry, "Shortcut for " + mac.Name + ": Ctrl+Alt+Shift+ (a digit, or empty for none):", mac.Key,
           [mac](Model& m, std::string answer) -> tui::Cmd {
             if (!shortcutAnswer(answer)) {
               m.fail("A shortcut is one digit, 0 to 9, or nothing");
               return {};
             }
             // Only the key differs from the stored macro; an empty answer removes the shortcut.
             Status st = macro::SaveMacro(*m.book(), mac.Name, "change the shortcut of macro " + mac.Name, mac.Name,
                                          answer, mac.Source, mac.API);
             syncChanged(m);
             if (!st) {
               m.fail(st.error().Message());
               return {};
             }
             openMacros(m, mac.Name);
             return {};
           })
      .indicator = "KEY";
}

// The list alternates key and label. Below 100 columns "shortcut" shrinks to "key" and the Esc
// pair is dropped to save room.
std::vector<std::string> managerHints(Model& m, const picker::Picker& p) {
  if (!current(m, p)) return {"Enter", "write", "Esc", "close"};
  bool narrow = m.width < 100;
  std::vector<std::string> h{"Enter", "run", "F2", "rename", "F3", narrow ? "key" : "shortcut"};
  if (macrosOf(m.macros).editor) h.insert(h.end(), {"F4", "edit"});
  h.insert(h.end(), {"Ctrl+D", "delete"});
  if (!narrow) h.insert(h.end(), {"Esc", "close"});
  return h;
}

std::optional<tui::Cmd> managerKey(Model& m, picker::Picker& p, std::string_view key) {
  // No value means that the key isn't the manager's. An empty command, as returned further down,
  // means that it was handled and leaves nothing to run.
  if (key != "f2" && key != "f3" && key != "f4" && key != "ctrl+d") return std::nullopt;
  std::optional<sheet::Macro> mac = current(m, p);
  if (!mac) return tui::Cmd{};
  if (key == "f2") {
    // mac is a copy and outlives the overlay; p belongs to the overlay and must not be used once
    // it is closed. The prompt opens only after that.
    closeOverlay(m, m.entry, m.mode_);
    renameMacro(m, *mac);
  } else if (key == "f3") {
    closeOverlay(m, m.entry, m.mode_);
    setMacroShortcut(m, *mac);
  } else if (key == "f4") {
    // The hint for F4 is hidden without an editor but the key still arrives here, so it gets a
    // message and the picker stays open.
    if (!macrosOf(m.macros).editor) {
      p.Msg = "No editor in this session";
      return tui::Cmd{};
    }
    closeOverlay(m, m.entry, m.mode_);
    return editScript(m, mac->Name, mac->Source, false);
  } else {
    (void)keepingTrust(m, [&]() -> Status {
      macro::DeleteMacro(*m.book(), mac->Name);
      return Ok();
    });
    // The items hold copies of the macros, so the list is built anew to lose the deleted one.
    p.SetItems(macroManageItems(m));
    p.Msg = "Deleted " + mac->Name + "; Ctrl+Z brings it back";
  }
  return tui::Cmd{};
}

// Each line is a script comment, so a new macro saved without any edit does nothing when run.
const char* newTemplate =
    "# A macro written by hand. It runs from the top as one undo step;\n"
    "# docs/reference/macro-api.md lists what it can call. For example:\n"
    "#\n"
    "#   set(\"A1\", \"Total\")\n"
    "#   set_formula(\"B1\", \"SUM(B2:B100)\")\n"
    "#   select(\"B1\")\n"
    "#   run(\"format.bold\")\n";

// A new temporary file holding the text; its path.
Result<std::string> tempScript(std::string_view text) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("{}", ec.message());
  std::string path = (dir / "qel-macro-XXXXXX.star").string();
  // mkstemps replaces the six X's inside path itself, so path holds the real name from here on.
  // The 5 is the length of ".star" and must change with the suffix.
  int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) return Fail("{}: {}", path, std::strerror(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    // A write interrupted by a signal before it wrote anything is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlink can overwrite errno, so it is saved before the clean-up.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Fail("{}: {}", path, std::strerror(err));
    }
    // write may accept only a part: if 4096 of 10000 bytes went out, the next round sends the
    // other 5904.
    rest.remove_prefix(std::size_t(n));
  }
  // Some write errors show only at close, so a failure here also discards the file. On success the
  // file is the caller's to remove.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Fail("{}: {}", path, std::strerror(err));
  }
  return path;
}

}  // namespace

void openMacros(Model& m, std::string_view select) {
  picker::Picker& p = openPicker(m, "Macros", "Type a macro's name", 72, macroManageItems(m));
  p.Action = "run";
  // Titles are compared without regard to case. With an empty select or no match, the selection
  // stays where openPicker put it.
  for (std::size_t i = 0; i < p.Shown().size(); ++i)
    if (!select.empty() && unicode::EqualFold(p.Shown()[i].item->Title, select)) p.List.Sel = int(i);
  p.Keys = [&m, &p](std::string_view key) { return managerKey(m, p, key); };
  p.Hints = [&m, &p] { return managerHints(m, p); };
}

void newMacro(Model& m) {
  openText(m, m.mode_, m.entry, "Name for the new macro:", nextMacroName(*m.book()),
           [](Model& m, std::string name) -> tui::Cmd {
             // The name is checked before the editor starts, so no script is written under a name
             // that can't be used. Nothing is stored until macroEdited.
             if (Status st = checkNewMacroName(*m.book(), name); !st) {
               m.fail(st.error().Message());
               return {};
             }
             return editScript(m, std::string(TrimSpace(name)), newTemplate, true);
           })
      .indicator = "NAME";
}

std::vector<std::string> editorCommand(std::string_view visual, std::string_view editor, std::string path) {
  // Quotes have no special meaning here: each run of non-space characters is one argument. A value
  // of spaces alone gives no words and so counts as unset.
  auto words = [](std::string_view v) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
      std::size_t start = i;
      while (i < v.size() && !std::isspace(static_cast<unsigned char>(v[i]))) ++i;
      if (i > start) out.emplace_back(v.substr(start, i - start));
    }
    return out;
  };
  std::vector<std::string> argv = words(visual);
  if (argv.empty()) argv = words(editor);
  if (argv.empty()) argv = {"vi"};
  // The path is added after the splitting, so one with spaces stays a single argument: "vi -n" and
  // "/tmp/a b.star" give three arguments.
  argv.push_back(std::move(path));
  return argv;
}

tui::Cmd editScript(Model& m, std::string name, std::string source, bool isNew) {
  Result<std::string> path = tempScript(source);
  if (!path) {
    m.fail("Couldn't write the script for the editor: " + path.error().Message());
    return {};
  }
  const char* visual = std::getenv("VISUAL");
  const char* editor = std::getenv("EDITOR");
  // getenv returns null for an unset variable, and a string_view can't be made from null.
  std::vector<std::string> argv = editorCommand(visual ? visual : "", editor ? editor : "", *path);
  // The callback owns all it needs, since the editor exits long after this function has returned.
  // The original text travels along so that macroEdited can tell whether anything changed.
  return tui::Exec(std::move(argv), [name = std::move(name), p = *path, orig = std::move(source), isNew](Status st) {
    return tui::Msg(macroEditedMsg{name, p, orig, isNew, std::move(st)});
  });
}

void macroEdited(Model& m, const macroEditedMsg& e) {
  // Its destructor deletes the temporary file on every way out of the function, the early returns
  // included.
  struct remove {
    const std::string& path;
    ~remove() { ::unlink(path.c_str()); }
  } removed{e.path};
  // err is a Status, so false means that the editor failed.
  if (!e.err) {
    m.fail("The editor failed: " + e.err.error().Message() + "; the script is unchanged");
    return;
  }
  Result<std::string> text = ReadFile(e.path);
  if (!text) {
    m.fail("Couldn't read the edited script: " + text.error().Message());
    return;
  }
  // A new macro is stored even when the template was left as it was; only an edit of an existing
  // one can count as no change.
  if (!e.isNew && *text == e.orig) {
    m.note = "No changes to " + e.name;
    return;
  }
  sheet::Workbook& wb = *m.book();
  // Both facts must be taken before the save, which adds to the macros and alters the code.
  bool hadNone = wb.macros().empty();
  bool trusted = codeTrusted(m.macros, m);
  Status st;
  std::string name = e.name;
  if (e.isNew) {
    st = macro::SaveMacro(wb, "", "write macro " + name, name, "", *text, 0);
  } else {
    // The macro is looked up again so that its present key and API level are kept, and so that one
    // deleted in the meantime isn't created anew.
    std::optional<sheet::Macro> mac = macro::MacroNamed(wb, name);
    if (!mac) {
      m.fail("The macro " + name + " is gone; the edit wasn't saved");
      return;
    }
    name = mac->Name;
    st = macro::SaveMacro(wb, mac->Name, "edit macro " + name, mac->Name, mac->Key, *text, mac->API);
  }
  syncChanged(m);
  if (!st) {
    m.fail(st.error().Message());
    return;
  }
  // A first macro written here is the only macro code in the workbook, so it is trusted without a
  // question. Next to existing untrusted macros it changes nothing.
  if (trusted || (e.isNew && hadNone)) trustCode(m.macros, m);
  // The check comes after the save on purpose of order: a script with a mistake stays stored and
  // can be edited again, and the user only gets a warning.
  if (Status check = macro::Check(name, *text); !check) {
    const macro::Error* err = macro::ErrorOf(check.error());
    m.warn = "Saved " + name + ", but it has a mistake at " + (err ? err->Text() : check.error().Message());
  } else {
    m.note = "Saved " + name;
  }
}

}  // namespace qel::ui
