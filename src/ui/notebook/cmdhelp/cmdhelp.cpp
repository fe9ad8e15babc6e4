// The command help view: the description, the docs link, the sections and their two-column tables, the panel,
// keys and mouse.

#include "ui/notebook/cmdhelp/cmdhelp.h"

#include <algorithm>

#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/shortcuts/shortcuts.h"

namespace qel::ui::cmdhelp {

namespace {

// Without a slash at the end, because DocsURL appends a path that begins with one.
constexpr std::string_view kDocsSite = "https://www.nushell.sh";

// White space runs, line breaks included, made single blanks; none at the ends.
std::string squash(std::string_view s) {
  // White space is only noted in blank and written when the next other character arrives, so a
  // trailing run is dropped; a leading run isn't noted because out is still empty. " a \n b "
  // becomes "a b".
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Splits at each empty line, so "a\n\nb" gives two paragraphs. The result has at least one
// element, an empty string for an empty description, and Summary's front() relies on that.
std::vector<std::string> paragraphs(std::string_view desc) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    std::size_t end = desc.find("\n\n", at);
    out.push_back(squash(desc.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return out;
}

// Gives at least one line even for empty text, which table needs to read lines[0], and keeps the
// width at 1 or more when an indent eats it up.
std::vector<std::string> wrap(std::string_view text, int width) {
  std::vector<std::string> lines = tui::Wrap(text, std::max(1, width));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Collects the finished lines in out for a text width of T cells. It holds the theme by reference,
// so the theme must outlive it.
struct lineBuilder {
  const theme::Theme& th;
  int T;
  std::vector<std::string> out;

  void wrapped(std::string_view text, std::string_view indent) {
    for (std::string& l : wrap(text, T - int(indent.size()))) out.push_back(std::string(indent) + l);
  }
  void section(std::string_view heading) {
    out.emplace_back();
    out.push_back(th.Title.Render(heading));
  }
  void table(const std::vector<std::pair<std::string, std::string>>& rows) {
    int n = 0;
    for (const auto& [name, desc] : rows) n = std::max(n, tui::Width(name));
    // The name column is as wide as the widest name but at most half the text, and 4 cells go to
    // the indent and the gap. With T at 92 and a name of 60, n is 46 and the descriptions get 92 -
    // 46 - 4 = 42.
    n = std::min(n, T / 2);
    int descW = std::max(T - n - 4, 10);
    std::string pad(std::size_t(n + 4), ' ');
    for (const auto& [name, desc] : rows) {
      std::string cut = tui::Truncate(name, n);
      if (desc.empty()) {
        out.push_back("  " + th.Key.Render(cut));
        continue;
      }
      // The cut name is at most n wide, so the count of blanks stays at 2 or more and each
      // description starts at cell n + 4, where pad puts its further lines.
      std::string head = "  " + th.Key.Render(cut) + std::string(std::size_t(n + 2 - tui::Width(cut)), ' ');
      std::vector<std::string> lines = wrap(desc, descW);
      out.push_back(head + lines[0]);
      for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(pad + lines[i]);
    }
  }
};

}  // namespace

std::string Help::Summary() const { return paragraphs(Desc).front(); }

std::string DocsURL(std::string_view name) {
  std::string page(name);
  // Just the blanks are replaced; other characters go into the address as they are.
  std::replace(page.begin(), page.end(), ' ', '_');
  return std::string(kDocsSite) + "/commands/docs/" + page + ".html";
}

// The box is 4 cells wider than the text, one blank and one border on each side: a screen of 80
// gives a text of 74 and a box of 78. The lower limit wins on tiny screens, where a screen of 20
// still gets a box of 24.
int View::textWidth() const { return std::clamp(h_->Size().first - 6, 20, 92); }

std::vector<std::string> View::Lines() const {
  const theme::Theme& th = h_->Theme();
  lineBuilder b{th, textWidth(), {}};
  std::vector<std::string> paras = paragraphs(help_.Desc);
  for (std::size_t i = 0; i < paras.size(); ++i) {
    if (i > 0) b.out.emplace_back();
    b.wrapped(paras[i], "");
  }
  if (!help_.Desc.empty()) {
    std::string url = DocsURL(help_.Name);
    // A copy, since SetLink changes the style and the theme's own is shared and const.
    tui::Style link = th.Link;
    link.SetLink(url);
    b.out.emplace_back();
    b.out.push_back(th.Muted.Render("Docs: ") + link.Render(url));
  }
  b.section("Usage");
  b.out.push_back("  " + h_->Code(help_.Usage));
  if (!help_.Flags.empty()) {
    b.section("Flags");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Help::Flag& f : help_.Flags) {
      // Joins both forms when there are two, or takes the one there is: "-s, --separator <text>",
      // "--raw", "-x".
      std::string name = f.Short.empty() ? f.Long : f.Long.empty() ? f.Short : f.Short + ", " + f.Long;
      if (!f.Arg.empty()) name += " <" + f.Arg + ">";
      rows.emplace_back(std::move(name), f.Desc);
    }
    b.table(rows);
  }
  if (!help_.Params.empty()) {
    b.section("Parameters");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Help::Param& p : help_.Params) rows.emplace_back(p.Type.empty() ? p.Name : p.Name + ": " + p.Type, p.Desc);
    b.table(rows);
  }
  if (!help_.Types.empty()) {
    b.section("Input and output");
    for (const std::string& t : help_.Types) b.out.push_back("  " + t);
  }
  if (!help_.Examples.empty()) {
    b.section("Examples");
    for (std::size_t i = 0; i < help_.Examples.size(); ++i) {
      if (i > 0) b.out.emplace_back();
      const Help::Example& e = help_.Examples[i];
      b.wrapped(e.Desc, "  ");
      // Colours the code line by line, so that each line of the panel is complete in itself; the
      // loop runs at least once, so empty code still gives a line.
      for (std::size_t at = 0;;) {
        std::size_t nl = e.Code.find('\n', at);
        std::string_view line = std::string_view(e.Code).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        b.out.push_back("    " + h_->Code(line));
        if (nl == std::string::npos) break;
        at = nl + 1;
      }
    }
  }
  // A member of a local isn't moved implicitly on return, so without the move the whole vector
  // would be copied.
  return std::move(b.out);
}

// The inner max keeps the upper bound from falling below the lower one, which clamp requires. A
// screen of 8 lines shows 3.
int View::page(int lines) const { return std::clamp(h_->Size().second - 5, 1, std::max(1, lines)); }

std::vector<overlay::Box> View::Layout() {
  const theme::Theme& th = h_->Theme();
  auto [W, H] = h_->Size();
  std::vector<std::string> lines = Lines();
  // One more than the lines, for the blank line drawn at the top; Key must count the same way or
  // its scroll limits would differ from these.
  int total = int(lines.size()) + 1;
  int shown = page(total);
  // The screen may have changed since the last key, so the position is brought back into range on
  // each layout: 13 lines with 3 shown allow at most 10.
  top_ = std::clamp(top_, 0, std::max(0, total - shown));
  int inner = textWidth() + 2;
  std::vector<std::string> body;
  for (int i = top_; i < top_ + shown; ++i) {
    std::string text = i == 0 ? std::string() : " " + lines[std::size_t(i - 1)];
    body.push_back(theme::Fill(tui::PadRight(tui::Truncate(text, inner), inner), inner, th.MenuBar));
  }
  std::vector<std::string> framed =
      theme::Frame(th, inner, help_.Name, shortcuts::ScrollFooter(top_, shown, total), body);
  int boxW = inner + 2, boxH = int(framed.size());
  return {overlay::Box{"cmdhelp", std::max(0, (W - boxW) / 2), std::max(1, (H - boxH - 1) / 2), std::move(framed)}};
}

tui::Cmd View::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  int total = int(Lines().size()) + 1;
  // The condition asks whether the key scrolls, not whether the new top is nonzero, so a scroll to
  // 0 counts too. Only a key that doesn't scroll can close the panel.
  if (auto top = shortcuts::ScrollKey(name, top_, page(total), total)) top_ = *top;
  else if (name == "esc" || name == "enter" || name == "q" || name == "f1") h_->Close();
  return {};
}

tui::Cmd View::Mouse(const overlay::MouseEvent& e) {
  auto [top, close] = shortcuts::ScrollMouse(e, "cmdhelp", top_);
  // Stored before Close, after which this view's members aren't touched again.
  top_ = top;
  if (close) h_->Close();
  return {};
}

std::pair<std::string, std::string> View::Status() const {
  std::vector<std::string> hints = {"Up/Down", "scroll", "Esc", "close"};
  return {help_.Summary(), theme::KeyHints(h_->Theme(), hints).Str()};
}

}  // namespace qel::ui::cmdhelp
