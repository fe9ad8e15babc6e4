// The UI's background import and its progress: the context line, the rows read and the percent done.

#include "ui/widgets/transfer/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tui/program.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::transfer {

std::string Thousands(std::int64_t n) {
  // Negating after the cast to unsigned keeps the lowest int64 defined: its magnitude, 2^63,
  // doesn't fit the signed type.
  std::uint64_t mag = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
  std::string digits = std::to_string(mag);
  std::string out;
  // The length of a short first group, or 0 when the digits divide evenly by three: 1234567 has
  // seven digits, so lead is 1 and commas go before indexes 1 and 4. With lead 0, the i > 0 test
  // keeps a comma off the front.
  int lead = int(digits.size()) % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (int(i) - lead) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string RowsText(std::int64_t n) { return n == 1 ? "1 row" : Thousands(n) + " rows"; }

tui::Cmd tickCmd(int id) {
  return tui::Tick(std::chrono::milliseconds(100), [id](auto) { return tui::Msg(TickMsg{id}); });
}

int Transfer::Begin(std::string name, std::shared_ptr<Progress> prog, std::function<void()> cancel,
                    transfer::Place place) {
  // The old job must be stopped before the assignment below drops its callback, which may be
  // empty.
  if (job_ && job_->cancel) job_->cancel();
  job_ = job{++lastID_, std::move(name), std::move(prog), std::move(cancel), place};
  return lastID_;
}

std::string Transfer::Cancel() {
  std::string name = job_ ? job_->name : std::string();
  if (job_ && job_->cancel) job_->cancel();
  job_.reset();
  return name;
}

tui::Cmd Transfer::start(std::string name, transfer::Place place, Options opts, Importer run, bool stream) {
  auto stop = std::make_shared<std::stop_source>();
  // Set before opts is copied into the command, so that the importer writes to the same record
  // job_ reads.
  opts.Progress = std::make_shared<Progress>();
  int id = Begin(name, opts.Progress, [stop] { stop->request_stop(); }, place);
  // The command holds its own copies and touches no member, so it can run off the UI thread; its
  // result reaches job_ only through Update.
  tui::Cmd importCmd = [id, name, place, opts, run = std::move(run), stop, stream]() -> tui::Msg {
    ImportedMsg m{id, name, opts, place, std::nullopt, std::nullopt, stream};
    auto res = run(stop->get_token(), opts);
    if (res) m.Res = std::move(*res);
    else m.Err = std::move(res.error());
    return m;
  };
  return tui::Batch({std::move(importCmd), tickCmd(id)});
}

tui::Cmd Transfer::Start(std::string name, transfer::Place place, Options opts, Importer run) {
  return start(std::move(name), place, std::move(opts), std::move(run), false);
}

tui::Cmd Transfer::StartReader(std::string name, Options opts, Importer run) {
  return start(std::move(name), 0, std::move(opts), std::move(run), true);
}

Transfer::Outcome Transfer::Update(const tui::Msg& msg) {
  if (auto* m = msg.As<ImportedMsg>(); m && job_ && m->ID == job_->id) {
    // Called for a finished import too, so a job's callback runs however the job leaves job_:
    // here, in Cancel or in Begin.
    if (job_->cancel) job_->cancel();
    job_.reset();
    return {*m, {}};
  }
  // Each matching tick asks for the next one; a tick with an old id gets no command, which ends
  // that job's chain.
  if (auto* t = msg.As<TickMsg>(); t && job_ && t->id == job_->id) return {std::nullopt, tickCmd(t->id)};
  return {};
}

namespace {
// The last element of a path.
std::string baseName(std::string_view p) {
  std::size_t i = p.find_last_of("/\\");
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}
}  // namespace

std::string Transfer::Line(const theme::Theme& th) const {
  std::string name = job_ ? baseName(job_->name) : std::string();
  std::vector<std::string> hints{"Esc", "cancel"};
  return "Importing " + tui::StripControls(name) + "…   " + theme::KeyHints(th, hints).Str();
}

std::pair<std::string, std::string> Transfer::Status(const theme::Theme& th, int width) const {
  if (!job_) return {};
  std::string left = th.Key.Render("Importing " + baseName(job_->name));
  auto [rows, frac] = job_->prog ? job_->prog->Get() : std::pair<std::int64_t, double>{0, -1};
  std::string right = (rows == 1 ? std::string("1 row") : Thousands(rows) + " rows") + " read";
  if (frac < 0) return {left, right};
  std::string pct = fmt::format(" {:3d}%", int(100 * frac));
  // With 18 columns on the left, 15 for the rows and 5 for the percentage, width 80 leaves 36, cut
  // to 30; width 40 leaves -4, raised to 0, so the bar is dropped.
  int bar = std::clamp(width - tui::Width(left) - tui::Width(right) - tui::Width(pct) - 6, 0, 30);
  if (bar < 8) return {left, right + pct};
  // Rounds down: a quarter of 30 columns gives 7 done and 23 to do.
  int done = int(frac * bar);
  std::string doneText, todoText;
  for (int i = 0; i < done; ++i) doneText += "━";
  for (int i = done; i < bar; ++i) todoText += "─";
  return {left, right + "  " + th.Progress.Render(doneText) + th.ProgressTodo.Render(todoText) + pct};
}

std::optional<tui::Progress> Transfer::ProgressBar() const {
  if (!job_) return std::nullopt;
  double frac = job_->prog ? job_->prog->Get().second : -1;
  if (frac < 0) return tui::Progress{tui::ProgressState::Indeterminate, 0};
  return tui::Progress{tui::ProgressState::Normal, std::clamp(int(100 * frac), 0, 100)};
}

}  // namespace qel::ui::transfer
