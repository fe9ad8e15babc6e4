// What the program's host calls of the model (the start-up settings, the judgement runner, kept work, the end of
// the saves under way), the theme the model draws in, and the real path of a typed name. The features that do the
// work of a call answer it through the hook lists they fill at attach (hooks.h), so the core calls no feature.

#include <utility>

#include <fmt/format.h>

#include "confine/confine.h"
#include "sheet/workbook.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui {

void Model::Configure(Settings s) {
  static_cast<Settings&>(prefs) = std::move(s);
  for (const auto& h : Hooks().configure) h(*this);
}

void Model::EnableWEK(std::shared_ptr<wek::Client> client, std::shared_ptr<wek::Cache> cache) {
  for (const auto& h : Hooks().enableWEK) h(*this, client, cache);
}

bool Model::Unsaved() const {
  if (!changed) return false;
  sheet::Workbook* wb = book();
  if (!wb) return false;
  if (!wb->macros().empty()) return true;
  for (sheet::Sheet* s : wb->Sheets())
    if (s->UsedRange()) return true;
  return false;
}

Result<std::string> Model::Recover(std::chrono::system_clock::time_point now) {
  const auto& hs = Hooks().recover;
  if (hs.empty()) return Fail("this session keeps no recovery files");
  return (*hs.begin())(*this, now);
}

void Model::FinishSaves() {
  for (const auto& h : Hooks().finishSaves) h(*this);
}

std::string currentTheme(const prefs& p, const terminal& term) {
  if (!p.Config) return "terminal";
  std::string name = p.Config->Theme().Pick(term.dark);
  return name.empty() ? "terminal" : name;
}

std::string Model::applyTheme() {
  std::string name = prefs.preview.empty() ? currentTheme(prefs, term) : prefs.preview;
  auto [t, st] = theme::Resolve(name, term.dark, prefs.ThemesDir);
  th = std::move(t);
  if (term.colourless) theme::WithoutColour(th);
  return st ? std::string() : st.error().Message();
}

std::optional<std::string> Model::path(std::string_view verb, std::string_view name) {
  if (root.empty()) return std::string(name);
  auto r = confine::New(root);
  Result<std::string> resolved = r ? r->Resolve(name) : Result<std::string>(std::unexpected(r.error()));
  if (!resolved) {
    fail(fmt::format("Couldn't {} {}: {}", verb, name, resolved.error().Message()));
    return std::nullopt;
  }
  return *resolved;
}

}  // namespace qel::ui
