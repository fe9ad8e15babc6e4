// The cell editor's questions to the language providers: checks and exact colours after a pause in typing,
// completions on Tab, and the explanation of the word at the caret after a pause in moving it. Every answer comes
// back as a message and is dropped when the text or the caret has moved on since it was asked for.

#include <algorithm>

#include "notebook/notebook.h"
#include "tui/program.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui::nbview {

namespace {

// Turns edits and caret moves into questions for the providers, takes the answers in through
// Update, and draws the text, completion box and hover line from them. A text change goes through
// changed(), which raises version and, after this pause, leads to check(); a caret move goes
// through rest(), which raises moves and leads to askHover(). Messages carry the view they belong
// to, and the paused, completion and hover ones also the counter they were asked under, so that
// late ones are ignored.
constexpr auto kPause = std::chrono::milliseconds(80);

tui::Cmd batch(std::vector<tui::Cmd> cmds) {
  std::erase_if(cmds, [](const tui::Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return cmds[0];
  return tui::Batch(std::move(cmds));
}

// A null help is sent too, so a request for help is answered even when there is nothing to
// explain.
tui::Cmd helpCmd(std::shared_ptr<const nushell::Help> help) {
  return [help = std::move(help)]() -> tui::Msg { return HelpMsg{help}; };
}

std::int64_t caretOffset(const editor& e) { return static_cast<std::int64_t>(e.area.Offset()); }

// The end is inclusive here, unlike in marks(): a diagnostic from 4 to 7 also covers a caret at 7,
// just behind the word. An empty one at 4 covers 4 and 5.
bool covers(const nushell::Diagnostic& d, std::int64_t c) { return d.From <= c && c <= std::max(d.To, d.From + 1); }

}  // namespace

// --- The editor record -----------------------------------------------------------------------------------------

void editor::cancel() {
  // Dropping a stop source doesn't stop anything by itself, so the stop is requested before each
  // reset.
  if (stop) stop->request_stop();
  stop.reset();
  if (hoverStop) hoverStop->request_stop();
  hoverStop.reset();
}

std::pair<int, int> editor::caret(int width) const {
  auto rows = lineedit::Wrap(area.Buf, width);
  return lineedit::Caret(rows, area.Buf, area.Pos);
}

// One flag per character of the current text. The diagnostics hold byte offsets into diagFor, so
// the flags are first worked out for that text and carried over to the buffer only if it has
// changed since.
std::optional<std::vector<bool>> editor::marks() const {
  if (diags.empty()) return std::nullopt;
  auto starts = nushell::charStarts(diagFor);
  std::vector<bool> m(starts.size(), false);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    auto b = static_cast<std::int64_t>(starts[k]);
    for (const auto& d : diags) {
      // An empty range is widened to one byte, so that it still marks a character.
      if (d.From <= b && b < std::max(d.To, d.From + 1)) {
        m[k] = true;
        break;
      }
    }
  }
  std::string now = lineedit::Utf8(area.Buf);
  if (diagFor == now) return m;
  std::vector<bool> none(nushell::charStarts(now).size(), false);
  return nushell::blend(diagFor, now, m, none);
}

std::string editor::line(const theme::Theme& th, int row, int width, const std::vector<std::int8_t>& kinds) const {
  auto rows = lineedit::Wrap(area.Buf, width);
  if (row < 0 || row >= static_cast<int>(rows.size())) return "";
  const auto& r = rows[static_cast<std::size_t>(row)];
  return drawRow(th, area.Buf, r.Start, r.End, r.Cont, kinds, marks());
}

// Draws characters start to end, grouping neighbours of equal kind and mark into one styled piece.
// kinds and marks may be shorter than the text: a character beyond them counts as kind -1 and
// unmarked.
std::string drawRow(const theme::Theme& th, const std::u32string& chars, int start, int end, bool continuation,
                    const std::vector<std::int8_t>& kinds, const std::optional<std::vector<bool>>& marks) {
  std::string out = continuation ? "  " : "";
  auto kindAt = [&](int i) -> int {
    return i < static_cast<int>(kinds.size()) ? kinds[static_cast<std::size_t>(i)] : -1;
  };
  auto markAt = [&](int i) {
    return marks && i < static_cast<int>(marks->size()) && (*marks)[static_cast<std::size_t>(i)];
  };
  int i = start;
  while (i < end) {
    int k = kindAt(i);
    bool m = markAt(i);
    int j = i + 1;
    while (j < end && kindAt(j) == k && markAt(j) == m) ++j;
    std::string text = tui::StripControls(lineedit::Utf8(
        std::u32string_view(chars).substr(static_cast<std::size_t>(i), static_cast<std::size_t>(j - i))));
    // th.Code is indexed only with kinds 0 to 6; anything else is drawn without a code style.
    if (k < 0 || k > 6) {
      out += m ? th.ErrorMark.Render(text) : text;
    } else {
      tui::Style st = th.Code[static_cast<std::size_t>(k)];
      out += (m ? st.Inherit(th.ErrorMark) : st).Render(text);
    }
    i = j;
  }
  return out;
}

// --- Messages ----------------------------------------------------------------------------------------------------

std::pair<tui::Cmd, bool> View::Update(const tui::Msg& msg) {
  if (auto* m = msg.As<checkedMsg>()) {
    // False tells the caller that the message belongs to another view.
    if (m->view != this) return {{}, false};
    // Taken without a version test, because the checked text is stored with it: marks() carries
    // the marks over to newer text and Diagnostic() stays silent until the texts match.
    edit.diags = m->diags;
    edit.diagFor = m->src;
    return {{}, true};
  }
  if (auto* m = msg.As<completedMsg>()) {
    if (m->view != this) return {{}, false};
    // A completion's range belongs to the text it was asked for and would replace the wrong bytes
    // in a newer one.
    if (edit.on && m->version == edit.version) {
      edit.comp = m->comp;
      edit.compSel = 0;
      if (edit.comp.size() == 1) complete();
    }
    return {{}, true};
  }
  if (auto* m = msg.As<highlightMsg>()) {
    if (m->view != this) return {{}, false};
    syntax.Receive(m->m);
    return {{}, true};
  }
  if (auto* m = msg.As<pausedMsg>()) {
    if (m->view != this) return {{}, false};
    // Each change raises version, so only the last pause in a burst leads to a check: of three
    // messages carrying versions 5, 6 and 7, the first two find version at 7 and do nothing.
    if (!edit.on || m->version != edit.version) return {{}, true};
    return {check(), true};
  }
  return updateHover(msg);
}

// Callers must run the returned command, or no check or hover follows the edit. The completions go
// at once, since their ranges no longer fit the text.
tui::Cmd View::changed() {
  ++edit.version;
  edit.comp.clear();
  edit.cancel();
  tui::Cmd c1 = rest();
  if (!nushell::asksLater(Providers)) return c1;
  tui::Cmd c2 = afterPause(pausedMsg{this, edit.version});
  return batch({c1, c2});
}

tui::Cmd View::afterPause(tui::Msg m) {
  if (After) return After(kPause, std::move(m));
  return tui::Tick(kPause, [m = std::move(m)](std::chrono::system_clock::time_point) { return m; });
}

tui::Cmd View::check() {
  std::string s = lineedit::Utf8(edit.area.Buf);
  edit.cancel();
  const notebook::Cell* cell = nullptr;
  auto cells = cells_();
  for (const auto& c : cells)
    if (c.ID == edit.id) cell = &c;
  if (cell == nullptr || cell->Kind == notebook::Kind::Note) return {};
  std::stop_source src;
  // Copies of a stop source share one state, so cancel() on the editor reaches the token handed to
  // the commands below.
  edit.stop = src;
  std::vector<tui::Cmd> cmds;
  Ctx ctx;
  ctx.stop = src.get_token();
  if (Providers.Highlighter && !nushell::answersAtOnce(Providers.Highlighter.get())) {
    cmds.push_back([this, hl = Providers.Highlighter, ctx, s]() -> tui::Msg {
      auto spans = hl->Highlight(ctx, s);
      // A provider may still return after the stop was requested; its answer is then dropped here
      // instead of being sent.
      if (ctx.stop.stop_requested()) return {};
      return highlightMsg{this, nushell::HighlightMsg{s, std::move(spans), true}};
    });
  }
  if (Providers.Checker && !nushell::answersAtOnce(Providers.Checker.get())) {
    cmds.push_back([this, ck = Providers.Checker, ctx, s]() -> tui::Msg {
      auto diags = ck->Check(ctx, s);
      if (ctx.stop.stop_requested()) return {};
      return checkedMsg{this, s, std::move(diags)};
    });
  }
  return batch(std::move(cmds));
}

tui::Cmd View::askCompletions() {
  if (!Providers.Completer) return {};
  std::string s = lineedit::Utf8(edit.area.Buf);
  std::int64_t at = caretOffset(edit);
  // Runs under a background context, so later typing doesn't stop it; the version captured here
  // lets Update discard the answer instead.
  return [this, cp = Providers.Completer, s, at, v = edit.version]() -> tui::Msg {
    return completedMsg{this, v, cp->Complete(Ctx::Background(), s, at)};
  };
}

void View::complete() {
  if (edit.comp.empty()) return;
  const auto& c =
      edit.comp[static_cast<std::size_t>(std::clamp<int>(edit.compSel, 0, static_cast<int>(edit.comp.size()) - 1))];
  std::string s = lineedit::Utf8(edit.area.Buf);
  auto n = static_cast<std::int64_t>(s.size());
  // Bounds the range to the text, with the end never before the start, so the substr calls can't
  // go out of range. In "ls | so" with a range of 5 to 7 and the text "sort-by", head becomes "ls
  // | sort-by" and tail is empty.
  std::int64_t f = std::clamp<std::int64_t>(c.From, 0, n);
  std::int64_t t = std::clamp<std::int64_t>(c.To, f, n);
  std::string head = s.substr(0, static_cast<std::size_t>(f)) + c.Text;
  std::string tail = s.substr(static_cast<std::size_t>(t));
  // c refers into this list, so it may be emptied only after head has taken c.Text.
  edit.comp.clear();
  ++edit.version;
  edit.area.SetText(head);
  // Inserting the tail moves the caret, so its place behind the completed word is kept and put
  // back.
  int caretPos = edit.area.Pos;
  edit.area.InsertText(tail);
  edit.area.Pos = caretPos;
}

std::string View::Diagnostic() {
  // The offsets fit only the text that was checked, so nothing is said while the buffer differs
  // from it.
  if (!edit.on || edit.diagFor != lineedit::Utf8(edit.area.Buf)) return "";
  std::int64_t c = caretOffset(edit);
  for (const auto& d : edit.diags)
    if (covers(d, c)) return clean(d.Msg);
  return "";
}

std::optional<std::vector<std::string>> View::completionBox(const theme::Theme& t) {
  if (edit.comp.empty()) return std::nullopt;
  auto count = static_cast<int>(edit.comp.size());
  // Shows a window of up to eight candidates. With 20 of them and the selection at 10, rows 3 to
  // 10 show and the selection is the last; at 19 the window is 12 to 19. With five, first is held
  // at 0.
  int first = std::max(0, std::min(count - 8, edit.compSel - 7));
  int last = std::min(count - 1, first + 7);
  int wt = 0, wd = 0;
  for (int i = first; i <= last; ++i) {
    wt = std::max(wt, tui::Width(clean(edit.comp[static_cast<std::size_t>(i)].Text)));
    wd = std::max(wd, tui::Width(clean(edit.comp[static_cast<std::size_t>(i)].Desc)));
  }
  // The 4 covers the leading space, the two between the columns and one to spare. At a view width
  // of 80, with columns of 12 and 30, the box is min(66, 46) = 46 wide.
  int w = std::min(std::max(10, width - 14), wd + wt + 4);
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) {
    const auto& c = edit.comp[static_cast<std::size_t>(i)];
    std::string e = " " + clean(c.Text) + "  " + clean(c.Desc);
    lines.push_back(theme::Cells(e, w, i == edit.compSel ? t.MenuSelected : t.MenuBar));
  }
  return theme::Frame(t, w, "Completions", "", lines);
}

tui::Cmd View::Fetch() {
  std::vector<tui::Cmd> cmds;
  for (auto& job : syntax.Fetch(Providers)) {
    cmds.push_back([this, job = std::move(job)]() -> tui::Msg { return highlightMsg{this, job()}; });
  }
  return batch(std::move(cmds));
}

// --- Hover -------------------------------------------------------------------------------------------------------

tui::Cmd View::rest() {
  // changed() comes through here as well, so moves rises on edits and caret moves alike, and one
  // counter is enough to tell that a hover answer is late.
  ++edit.moves;
  if (edit.hoverStop) edit.hoverStop->request_stop();
  edit.hoverStop.reset();
  return afterPause(restedMsg{this, edit.moves});
}

std::pair<tui::Cmd, bool> View::updateHover(const tui::Msg& msg) {
  if (auto* m = msg.As<restedMsg>()) {
    if (m->view != this) return {{}, false};
    if (edit.on && m->moves == edit.moves) return {askHover(false), true};
    return {{}, true};
  }
  if (auto* m = msg.As<hoveredMsg>()) {
    if (m->view != this) return {{}, false};
    if (edit.on && m->moves == edit.moves) {
      edit.hover = m->hover;
      edit.hoverFor = m->src;
      if (!m->ok) edit.hover.reset();
      // open marks a request from WordHelp, which needs its HelpMsg even when the provider found
      // nothing.
      if (m->open) return {helpCmd(edit.hover ? edit.hover->Help : nullptr), true};
    }
    return {{}, true};
  }
  return {{}, false};
}

// Tries the cheapest answer first: no word, or a cell that isn't code, clears the hover; a
// variable set by another cell is answered from the notebook; only then is the provider asked.
// With open set, a HelpMsg follows on the paths that don't ask it.
tui::Cmd View::askHover(bool open) {
  std::string s = lineedit::Utf8(edit.area.Buf);
  std::int64_t c = caretOffset(edit);
  std::int64_t m = edit.moves;
  auto w = nushell::wordAt(s, c);
  bool code = false;
  for (const auto& cell : cells_())
    if (cell.ID == edit.id) code = cell.Kind == notebook::Kind::Code;
  if (!w || !code) {
    edit.hover.reset();
  } else if (auto ch = cellHover(s, *w)) {
    edit.hover = *ch;
    edit.hoverFor = s;
  } else if (Providers.Hoverer) {
    if (edit.hoverStop) edit.hoverStop->request_stop();
    std::stop_source src;
    edit.hoverStop = src;
    Ctx ctx;
    ctx.stop = src.get_token();
    return [this, hv = Providers.Hoverer, ctx, s, at = *w, m, open]() -> tui::Msg {
      auto ans = hv->Hover(ctx, s, at);
      if (ctx.stop.stop_requested()) return {};
      return hoveredMsg{this, m, s, ans.value_or(nushell::Hover{}), ans.has_value(), open};
    };
  }
  // Reached when no provider was asked; none of those cases has a help page to open.
  if (open) return helpCmd(nullptr);
  return {};
}

tui::Cmd View::WordHelp() {
  if (!edit.on) return helpCmd(nullptr);
  std::string s = lineedit::Utf8(edit.area.Buf);
  std::int64_t c = caretOffset(edit);
  // The stored hover is reused only if it was made for this very text, spans the caret and has a
  // help page. Otherwise the word is asked for again, with open set.
  if (edit.hover && !edit.hover->Text.empty() && edit.hoverFor == s && edit.hover->From <= c && c <= edit.hover->To &&
      edit.hover->Help) {
    return helpCmd(edit.hover->Help);
  }
  return askHover(true);
}

namespace {

// Bytes from 0x80 up count as part of a name, so a name with multi-byte UTF-8 characters isn't cut
// in the middle.
bool nameByte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
         b >= 0x80;
}

}  // namespace

// An empty result means there is no shape to tell, which cellHover words as "not run yet". A cell
// that ran and gave no value is told apart by its Count and reads "nothing".
std::string shapeWords(const nbview::shown* sh, const notebook::Output* o) {
  if (sh == nullptr) return "";
  switch (sh->kind) {
    case outNone:
      return o != nullptr && o->Count > 0 ? "nothing" : "";
    case outTable:
      return "table, " + counted(sh->total, "row") + " × " + counted(sh->cols, "column");
    case outRecord:
      return "record, " + counted(sh->total, "field");
    case outList:
      return "list, " + counted(sh->total, "item");
    case outText:
      return sh->total < 2 ? "string" : "string, " + grouped(sh->total) + " lines";
    case outScalar:
      if (o != nullptr && sh->scalar) return std::string(nuon::String(*sh->scalar));
      return "a value";
    case outError:
      return "an error";
    default:
      return "";
  }
}

// A variable that wasn't recorded gives an empty text, while one whose stored value doesn't parse
// is still known to exist and reads "a value".
std::string varShape(const notebook::Output* o, std::string_view name) {
  if (o == nullptr) return "";
  auto it = o->Vars.find(std::string(name));
  if (it == o->Vars.end() || !it->second) return "";
  auto v = nuon::Parse(*it->second);
  if (!v) return "a value";
  auto sh = shownOf(*v);
  if (sh->kind == outScalar) return std::string(nuon::String(v->Kind));
  return shapeWords(sh.get(), nullptr);
}

// Explains a $name that another code cell provides, either as its own name or by assigning it. The
// first such cell in notebook order wins.
std::optional<nushell::Hover> View::cellHover(std::string_view s, std::int64_t w) {
  auto [d, end] = nushell::wordBounds(s, w);
  (void)end;
  if (d >= static_cast<std::int64_t>(s.size()) || s[static_cast<std::size_t>(d)] != '$') return std::nullopt;
  std::int64_t e = d + 1;
  while (e < static_cast<std::int64_t>(s.size()) &&
         nameByte(static_cast<unsigned char>(s[static_cast<std::size_t>(e)])))
    ++e;
  std::string name(s.substr(static_cast<std::size_t>(d + 1), static_cast<std::size_t>(e - d - 1)));
  // Only the name itself is answered. If the word is "$total.sum" starting at 0, e stops at 6, and
  // a caret in ".sum" gets nothing here.
  if (name.empty() || w >= e) return std::nullopt;
  auto cells = cells_();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& c = cells[i];
    // The cell being edited is skipped, so a name it sets itself isn't explained as coming from
    // elsewhere.
    if (c.Kind == notebook::Kind::Note || c.ID == edit.id) continue;
    std::string shape;
    auto o = h->Output(c.ID);
    notebook::Source src = notebook::Parse(c);
    if (src.Name() == name) {
      auto sh = shown(c);
      shape = shapeWords(sh.get(), o.get());
    } else {
      auto as = src.Assigned();
      if (std::find(as.begin(), as.end(), name) == as.end()) continue;
      shape = varShape(o.get(), name);
    }
    nushell::Hover hv;
    hv.From = d;
    hv.To = e;
    std::string num = std::to_string(i + 1);
    hv.Text = shape.empty() ? "$" + name + ": from cell " + num + ", not run yet"
                            : "$" + name + ": " + shape + " from cell " + num;
    return hv;
  }
  return std::nullopt;
}

std::string hoverLine(const theme::Theme& th, int W, const nushell::Hover& h) {
  std::string t = clean(h.Text);
  std::string desc = clean(h.Desc);
  auto need = [&] { return tui::Width(t) + (desc.empty() ? 0 : tui::Width(desc) + 2); };
  // Cuts flags off the end until the description fits: "ls --all --long" becomes "ls --all …",
  // then "ls …". It stops when no " --" is left, and Brief takes over below if the line is still
  // too wide.
  while (!desc.empty() && W < need()) {
    std::size_t at = t.rfind(" --");
    if (at == std::string::npos) break;
    std::string before = t.substr(0, at);
    if (before.ends_with(" …")) before.resize(before.size() - std::string_view(" …").size());
    t = before + " …";
  }
  if (W < need() && !h.Brief.empty()) t = clean(h.Brief);
  std::string first = th.Cell.Render(tui::Truncate(t, std::max(1, W)));
  if (desc.empty()) return first;
  int room = W - tui::Width(t) - 2;
  // A description with three columns or fewer left for it is dropped whole.
  if (room > 3) return first + "  " + th.Muted.Render(tui::Truncate(desc, room));
  return first;
}

std::string Highlighted(const theme::Theme& th, std::string_view text) {
  std::u32string chars = lineedit::CodePoints(text);
  auto kinds = nushell::kindsOf(text, nushell::Tokenize(text));
  return drawRow(th, chars, 0, static_cast<int>(chars.size()), false, kinds, std::nullopt);
}

}  // namespace qel::ui::nbview
