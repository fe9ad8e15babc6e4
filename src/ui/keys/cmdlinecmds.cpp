// The command line's meaning: the file commands, rows, places and commands by name, and the host the command line
// overlay is made with.

#include "ui/keys/keys.h"
#include "ui/keys/cmdlinecmds.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/unicode.h"
#include "fileio/fileio.h"
#include "ui/saving.h"
#include "ui/widgets/cmdline/cmdline.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/widgethost.h"

namespace qel::ui {

namespace {

// Text with no visible character makes the first search give npos, and substr from npos would
// throw, hence the early empty view. The result points into s and owns nothing.
std::string_view trimSpace(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string_view() : s.substr(a, b - a + 1);
}

class cmdHost final : public modelHost<cmdline::Host> {
 public:
  using modelHost::modelHost;
  std::vector<cmdline::Item> Commands() override {
    const registry& t = pkg();
    std::vector<cmdline::Item> out;
    for (const std::string& id : commandIDs()) {
      // The command that opens this overlay would only reopen it, so it is left out.
      if (id == "vim.command") continue;
      // The ids come from the same registry, so find can be dereferenced here without a test.
      const command& c = *t.find(id);
      out.push_back({id, c.title, c.desc, m_->shortcut(id), !c.available(*m_)});
    }
    return out;
  }
  void Fail(std::string_view text) override { m_->fail(text); }
  // History and line live in the model's entry, not in the overlay, so the host only hands out
  // references to them.
  cmdline::History& History() override { return m_->entry.history; }
  lineedit::Line& Line() override { return m_->entry.line; }
  std::pair<tui::Cmd, bool> Run(std::string_view text) override { return runCmdLine(*m_, text); }
};

// The whole text as a whole number, saturated far beyond the last row; none when it is not one.
std::optional<std::int64_t> wholeNumber(std::string_view s) {
  bool neg = s.starts_with("-");
  if (neg || s.starts_with("+")) s.remove_prefix(1);
  // Tested after the sign is taken off, so "-" alone is no number, and neither is "B12" or "1.5".
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t n = 0;
  // Capping after each digit keeps n at 2^40 or less, so n * 10 + 9 still fits in 64 bits however
  // many digits follow.
  for (char c : s) n = std::min<std::int64_t>(n * 10 + (c - '0'), std::int64_t(1) << 40);
  return neg ? -n : n;
}

}  // namespace

void openCmdLine(Model& m) { openOverlay(m, m.mode_, std::make_unique<hosted<cmdHost, cmdline::Line>>(m)); }

void registerCmdLine(registry& t) {
  t.add("vim.command", "Command line",
        "Type a command: a cell to go to (B12), w, q, wq, e file, or any command by name", 2,
        [](Model& m) -> tui::Cmd {
          openCmdLine(m);
          return {};
        });
}

std::vector<std::string> commandIDs() {
  const registry& t = pkg();
  std::vector<const command*> cmds;
  cmds.reserve(t.commands.size());
  // Pointers into the registry are sorted, which saves copying the commands; only the ids are
  // copied out.
  for (const auto& [id, c] : t.commands) cmds.push_back(&c);
  std::sort(cmds.begin(), cmds.end(), [](const command* a, const command* b) {
    return a->title != b->title ? a->title < b->title : a->id < b->id;
  });
  std::vector<std::string> ids;
  ids.reserve(cmds.size());
  for (const command* c : cmds) ids.push_back(c->id);
  return ids;
}

std::pair<std::string, bool> commandNamed(std::string_view text) {
  std::vector<std::string> ids = commandIDs();
  for (const std::string& id : ids)
    if (unicode::EqualFold(id, text)) return {id, true};
  // A second pass, so that an id late in the order still beats a title early in it.
  for (const std::string& id : ids)
    if (unicode::EqualFold(pkg().find(id)->title, text)) return {id, true};
  return {"", false};
}

// The order of the tests is the precedence: file commands, then a row number, then a place, then a
// command's id or title. "w! out.csv" splits into the word "w!", base "w", forced, and the
// argument "out.csv"; blanks inside the argument stay.
std::pair<tui::Cmd, bool> runCmdLine(Model& m, std::string_view text) {
  std::size_t blank = text.find_first_of(" \t");
  std::string_view word = text.substr(0, blank);
  std::string_view arg = blank == std::string_view::npos ? std::string_view() : trimSpace(text.substr(blank));
  bool forced = word.ends_with("!");
  std::string_view base = forced ? word.substr(0, word.size() - 1) : word;
  if (base == "w") return {writeTo(m, arg, forced), true};
  if (base == "x") {
    // Only a bare x on an unchanged workbook leaves without writing; x! or a file name goes on to
    // the write.
    if (word == "x" && !m.changed && arg.empty()) return {m.exit(), true};
    m.quitAfterSave = true;
    return {writeTo(m, arg, forced), true};
  }
  if (base == "wq") {
    // Set before writeTo, which clears it again when the name turns out to be an export.
    m.quitAfterSave = true;
    return {writeTo(m, arg, forced), true};
  }
  if (base == "e") return {editFile(m, arg, forced), true};
  if (base == "q") return {forced ? m.exit() : m.runCommand("quit"), true};

  if (auto n = wholeNumber(text)) {
    m.selecting = false;
    m.whole = WholeNone;
    // Typed rows count from 1 and cur.Row from 0: "42" gives 41, "0" and "-7" clamp to 0, and
    // 2000000 clamps to the last row. The column stays.
    m.cur.Row = m.visibleRow(std::clamp<std::int64_t>(*n - 1, 0, formula::MaxRows - 1));
    m.ext = m.cur;
    return {tui::Cmd{}, true};
  }
  if (m.gotoText(text)) return {tui::Cmd{}, true};
  auto [id, found] = commandNamed(text);
  if (!found) return {tui::Cmd{}, false};
  const command& c = *pkg().find(id);
  if (!c.available(m)) {
    // An unavailable command was still understood, so this returns true; false would let the
    // command line run its selected entry instead.
    m.note = c.title + " isn't available now";
    return {tui::Cmd{}, true};
  }
  return {m.runCommand(id), true};
}

tui::Cmd writeTo(Model& m, std::string_view name, bool forced) {
  if (name.empty()) {
    // Without a file name there is nowhere to write, so even a forced w goes on to file.save.
    if (forced && !m.filename.empty()) return saveAs(m, m.filename, false);
    return m.runCommand("file.save");
  }
  auto [kind, known] = fileio::ExportKindOf(name);
  // A name without a known export extension means the workbook itself: "report" is saved as
  // report.qel.
  if (!known) {
    if (forced) return saveAs(m, withExt(name), false);
    return saveAsFile(m, name);
  }
  // An export never quits: the workbook itself is still unsaved.
  m.quitAfterSave = false;
  if (!kind.CanExport()) {
    m.fail("qel can't write " + std::string(kind.String()) + " files");
    return {};
  }
  // A database needs a table name, so a forced write to one still takes the asking route below.
  if (forced && !kind.HasTables()) {
    auto resolved = m.path("download to", name);
    // path has already reported the failure on the model.
    if (!resolved) return {};
    return download(m, std::string(name), *resolved, kind, "", std::nullopt);
  }
  return downloadFile(m, kind, std::nullopt, name);
}

tui::Cmd editFile(Model& m, std::string_view name, bool forced) {
  if (name.empty()) return m.runCommand("file.open");
  if (!m.changed || forced) return openFile(m, name);
  m.fail("Unsaved changes: :w saves them, :e! " + std::string(name) + " discards them");
  return {};
}

}  // namespace qel::ui
