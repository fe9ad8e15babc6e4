// One-line prompts on the context line: a text, a range pointed with the arrow keys or typed, or a size stepped
// with Left and Right; their keys, pastes, answers and context line.

#include <charconv>

#include "base/unicode.h"
#include "base/utf8.h"
#include "tui/sanitize.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    if (!unicode::IsDigit(d.rune)) return false;
    i += std::max<std::size_t>(d.size, 1);
  }
  return true;
}

std::string bullets(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "•";
  return s;
}

}  // namespace

// ---- The model's side ----

void openPrompt(dialogs& d, mode& md, entry& e, std::unique_ptr<ui::prompt> p, std::string_view text) {
  if (d.prompt) d.retire(std::move(d.prompt));
  d.prompt = std::move(p);
  md = ModePrompt;
  e.line.Clear();
  e.hint.clear();
  // The text as the caller has it, code point for code point: a name holding controls, accepted unchanged, is
  // the same name. Typing and pasting still take only what prints.
  e.line.Set(text);
}

namespace {

// A text prompt (indicator "EDIT", fresh) whose answer goes to onText.
std::unique_ptr<ui::prompt> textPrompt(std::string label, std::function<tui::Cmd(std::string)> onText) {
  auto p = std::make_unique<ui::prompt>();
  p->kind = PromptText;
  p->label = std::move(label);
  p->indicator = "EDIT";
  p->fresh = true;
  p->onText = std::move(onText);
  return p;
}

}  // namespace

ui::prompt& openText(dialogs& d, mode& md, entry& e, std::string label, std::string text,
                     std::function<tui::Cmd(Model&, std::string)> onText) {
  auto answer = [&d, onText = std::move(onText)](std::string t) { return onText(*d.widgets.m, std::move(t)); };
  openPrompt(d, md, e, textPrompt(std::move(label), std::move(answer)), text);
  return *d.prompt;
}

namespace {

// A range prompt (indicator "POINT") whose answer goes to onRange; the pointer starts on the grid's selection.
void openPointing(dialogs& d, mode& md, entry& e, pointer& pt, const grid& g, std::string label,
                  std::function<tui::Cmd(Rect)> onRange) {
  auto p = std::make_unique<ui::prompt>();
  p->kind = PromptRange;
  p->label = std::move(label);
  p->indicator = "POINT";
  p->onRange = std::move(onRange);
  Rect sel = g.selection();
  pt = {sel.To, sel.From, sel.From != sel.To, false};
  openPrompt(d, md, e, std::move(p), "");
}

}  // namespace

pointer& openRange(dialogs& d, mode& md, entry& e, pointer& p, const grid& g, std::string label,
                   std::function<tui::Cmd(Model&, Rect)> onRange) {
  openPointing(d, md, e, p, g, std::move(label),
               [&d, onRange = std::move(onRange)](Rect r) { return onRange(*d.widgets.m, r); });
  return p;
}

void closePrompt(dialogs& d, entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p) {
  // The prompt may be closing itself from one of its own calls: it is destroyed once the update ends.
  if (d.prompt) d.retire(std::move(d.prompt));
  cancelEntry(e, md, g, tabs, p);
}

// ---- Keys ----

promptEnd prompt::key(lineedit::Line& input, pointer& p, grid& g, const tui::KeyPressMsg& k) {
  std::string name = k.String();
  if (name == "esc") return PromptCancelled;
  if (name == "enter") return PromptAccepted;
  if ((name == "shift+enter" || name == "alt+enter") && breaks) {
    fresh = false;
    input.Insert("↵");
    return PromptGoesOn;
  }
  if (kind == PromptRange && !typing) {
    pointKey(input, p, g, k);
    return PromptGoesOn;
  }
  if (kind == PromptSize && (name == "left" || name == "right")) {
    stepWidth(input, name);
    return PromptGoesOn;
  }
  typeKey(input, k);
  return PromptGoesOn;
}

void prompt::pointKey(lineedit::Line& input, pointer& p, grid& g, const tui::KeyPressMsg& k) {
  std::string name = k.String();
  if (p.move(g, name)) return;
  if (name == ":") {
    p.anchor = p.at;
    p.anchored = true;
    p.held = true;
    return;
  }
  if (!k.Text.empty() && !(k.Mod & (tui::ModCtrl | tui::ModAlt))) {
    typing = true;
    input.Insert(k.Text);
  }
}

void prompt::stepWidth(lineedit::Line& input, std::string_view key) {
  std::string text = input.Text();
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) n = 0;
  n += key == "left" ? -1 : 1;
  n = std::clamp<long long>(n, 1, std::max(1, maxSize));
  input.Set(std::to_string(n));
  fresh = false;
  if (resize) resize(int(n));
}

void prompt::typeKey(lineedit::Line& input, const tui::KeyPressMsg& k) {
  bool held = k.Mod & (tui::ModCtrl | tui::ModAlt);
  bool typed = !k.Text.empty() && !held;
  // A size takes digits only; a refused key leaves the initial size in place rather than emptying it.
  if (kind == PromptSize && typed && !allDigits(k.Text)) return;
  if (fresh && typed) input.Clear();
  fresh = false;
  input.Key(k);
}

void prompt::paste(lineedit::Line& input, std::string_view text) {
  if (kind == PromptRange) return;
  if (fresh) {
    input.Clear();
    fresh = false;
  }
  input.Insert(text);
}

// ---- Ending ----

tui::Cmd prompt::accept(dialogs& d, entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p) {
  std::string text(trimSpace(e.line.Text()));
  // Closing retires this prompt: what the answer needs is taken first.
  promptKind k = kind;
  bool typed = typing;
  auto rangeDone = onRange;
  auto textDone = onText;
  Rect pointed = p.rect();
  closePrompt(d, e, md, g, tabs, p);
  if (k == PromptRange) {
    if (typed) {
      auto r = formula::ParseRange(text);
      if (!r) {
        d.failed = "Invalid range: " + text;
        return {};
      }
      pointed = *r;
    }
    tui::Cmd out = rangeDone ? rangeDone(pointed) : tui::Cmd{};
    d.answer = pointed.String();
    return out;
  }
  tui::Cmd out = textDone ? textDone(text) : tui::Cmd{};
  d.answer = text;
  return out;
}

std::optional<std::function<void()>> prompt::cancel(dialogs& d, entry& e, mode& md, grid& g, tabstrip::Strip& tabs,
                                                    pointer& p) {
  if (kind == PromptRange && !typing && p.anchored) {
    p.anchored = false;
    p.held = false;
    return std::nullopt;
  }
  // Taken before the prompt closes: closing retires it.
  auto cancelled = onCancel;
  closePrompt(d, e, md, g, tabs, p);
  return cancelled;
}

// ---- Drawing ----

std::pair<std::string, std::string> prompt::line(const lineedit::Line& input, const pointer& p,
                                                 const theme::Theme& th) const {
  auto hints = [&](std::initializer_list<std::string> pairs) {
    std::vector<std::string> v(pairs);
    return theme::KeyHints(th, v).Str();
  };
  std::string text = tui::StripControls(input.Text());
  std::string lead = label + " ";
  if (kind == PromptRange && !typing)
    return {lead + th.Selection.Render(p.text()),
            hints({"Arrows", "move", "Shift+arrows", "extend", "Enter", "apply", "Esc", "cancel"})};
  if (!files.empty()) {
    std::string names;
    for (const std::string& f : files) names += (names.empty() ? "" : "  ") + tui::StripControls(f);
    return {lead + text, th.Muted.Render(names)};
  }
  if (kind == PromptSize) return {lead + text, hints({"Left/Right", "adjust", "Enter", "apply", "Esc", "cancel"})};
  if (secret) return {lead + bullets(input.Buf.size()), hints({"Enter", "save", "Esc", "cancel"})};
  if (breaks) return {lead + text, hints({"Enter", "save", "Shift+Enter", "new line", "Esc", "cancel"})};
  return {lead + text, hints({"Enter", "apply", "Esc", "cancel"})};
}

std::string prompt::head(const lineedit::Line& input) const {
  if (secret) return bullets(std::size_t(input.Pos));
  return tui::StripControls(input.Head());
}

// ---- The dialogs asked on a prompt ----

void pointRange(dialogs& d, mode& md, entry& e, pointer& p, const grid& g, std::string label,
                std::function<void(Rect)> fn, std::function<void()> onCancel) {
  openPointing(d, md, e, p, g, std::move(label), [fn = std::move(fn)](Rect r) -> tui::Cmd {
    fn(r);
    return {};
  });
  d.prompt->onCancel = std::move(onCancel);
}

void askText(dialogs& d, mode& md, entry& e, std::string label, std::string initial,
             std::function<void(std::string)> fn, std::function<void()> onCancel) {
  auto p = textPrompt(std::move(label), [fn = std::move(fn)](std::string t) -> tui::Cmd {
    fn(std::move(t));
    return {};
  });
  p->onCancel = std::move(onCancel);
  openPrompt(d, md, e, std::move(p), initial);
}

}  // namespace qel::ui
