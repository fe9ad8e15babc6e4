// The names and the replace question the files feature's roads share.

#include "ui/files/names.h"

#include <utility>

#include "ui/entry.h"
#include "ui/model.h"

namespace qel::ui {

bool hasExt(std::string_view name) { return baseName(name).find('.') != std::string::npos; }

std::string withoutExt(std::string_view name) {
  std::string out(name);
  std::size_t base = out.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  std::size_t dot = out.rfind('.');
  if (dot != std::string::npos && dot >= base) out.erase(dot);
  return out;
}

std::string displayBase(const Model& m) {
  // A table read from standard input has neither a file nor an imported file's name: it is proposed under the
  // name the title gives it, where a new workbook is named for its first sheet.
  std::string name = !m.filename.empty()      ? m.filename
                     : !m.xfer.Source.empty() ? m.xfer.Source
                     : !m.xfer.Kind.empty()   ? "untitled"
                                              : "SHEET1";
  return withoutExt(name);
}

choice cancelSave() {
  return choice{"esc", "Cancel", [](Model& m) -> tui::Cmd {
                  m.cancelQuit();
                  return {};
                }};
}

tui::Cmd confirmReplace(Model& m, std::string question, std::function<tui::Cmd(Model&)> run, bool asking) {
  if (!asking) return run(m);
  ask(m, m.mode_, std::move(question), true, "", {choice{"enter", "Replace", std::move(run)}, cancelSave()});
  return {};
}

}  // namespace qel::ui
