// Markdown notes as styled terminal lines: a small line-based subset (headings, rules, quotes, lists, fenced code,
// paragraphs; bold, italic, code spans and links inside a line) that never fails, whatever it doesn't know being
// shown as text. The source is cleaned of control characters before anything is drawn.

#include <string>
#include <vector>

#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui::nbview {

namespace {

// The styled text in lines of at most width cells, broken after a blank (which the break drops) or a hyphen; a word
// longer than a line is cut. The styles and the link open at a break are closed at the line's end and opened again
// on the next line, so each line stands alone.
std::vector<std::string> wrapBreaking(std::string_view s, int width) {
  // The text views point into s, so tokens are good only while the caller's string lives.
  struct token {
    std::string_view text;
    int w = 0;
    bool esc = false;
  };
  std::vector<token> all;
  tui::PieceReader rd(s);
  for (tui::Piece p; rd.Next(p);) {
    if (p.K == tui::Piece::Kind::Control) continue;
    all.push_back({p.Text, p.Width, p.K == tui::Piece::Kind::Escape});
  }
  // The styling open at one point of the text. Style sequences pile up in sgr until a reset
  // empties it, while a link replaces the one before it and a link sequence with no address closes
  // it.
  struct state {
    std::string sgr, link;
    void apply(std::string_view esc) {
      if (esc.starts_with("\x1b]8;")) {
        link = esc.starts_with("\x1b]8;;\x1b") || esc.starts_with("\x1b]8;;\a") ? "" : std::string(esc);
      } else if (esc.starts_with("\x1b[") && esc.ends_with("m")) {
        sgr = esc == "\x1b[m" || esc == "\x1b[0m" ? "" : sgr + std::string(esc);
      }
    }
  };
  std::vector<std::string> lines;
  state at;  // the state where the current line begins
  std::vector<token> line;
  int w = 0;
  // Turns the first n tokens into a finished line and leaves the rest in line, with w counted
  // anew. The tokens' own escapes run through st, so at ends up as the state the next line must
  // reopen.
  auto emit = [&](std::size_t n, bool dropBlank) {
    state st = at;
    std::string out = st.sgr + st.link;
    for (std::size_t i = 0; i < n; ++i) {
      if (line[i].esc) st.apply(line[i].text);
      if (dropBlank && i + 1 == n && !line[i].esc) break;
      out += line[i].text;
    }
    if (!st.sgr.empty()) out += "\x1b[m";
    if (!st.link.empty()) out += "\x1b]8;;\x1b\\";
    lines.push_back(std::move(out));
    at = st;
    line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n));
    w = 0;
    for (const auto& t : line) w += t.w;
  };
  for (const auto& t : all) {
    if (!t.esc && t.text == " " && w + t.w > width && w > 0) {  // a blank where the line is full breaks and goes
      line.push_back(t);
      emit(line.size(), true);
      continue;
    }
    // With width 5 and "ab cde", the e finds "ab cd" full: the break after the blank emits "ab"
    // and keeps "cd", so the line goes on as "cde". The test w > 0 lets a character wider than the
    // whole width still get a line instead of looping forever.
    while (!t.esc && w + t.w > width && w > 0) {
      std::size_t brk = 0;
      bool blankBreak = false;
      for (std::size_t i = line.size(); i-- > 0;) {
        if (line[i].esc) continue;
        if (line[i].text == " " || line[i].text == "-") {
          brk = i + 1;
          blankBreak = line[i].text == " ";
          break;
        }
      }
      // A found break is at least 1, so 0 means there is no blank or hyphen and everything
      // gathered so far is cut off as one line.
      if (brk == 0) brk = line.size();
      emit(brk, blankBreak);
    }
    line.push_back(t);
    w += t.w;
  }
  // Empty text still gives one line, which callers need to have somewhere to put their prefix.
  if (!line.empty() || lines.empty()) emit(line.size(), false);
  return lines;
}

std::vector<std::string> prefixed(std::string_view first, std::string_view next, std::string_view styled, int width) {
  // Only first is measured, so next must be as wide as first. The floor of 4 cells means that in a
  // very narrow view lines can come out wider than width.
  int w = std::max(4, width - tui::Width(first));
  std::vector<std::string> lines = wrapBreaking(styled, w);
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = std::string(i == 0 ? first : next) + lines[i];
  return lines;
}

// Wraps plain text first and styles each piece afterwards, so no escape sequence is ever split by
// the wrap.
std::vector<std::string> wrapStyled(std::string_view line, int width, const tui::Style& st) {
  std::string t = clean(line);
  int w = std::max(4, width);
  std::vector<std::string> pieces = tui::Width(t) > w ? tui::Wrap(t, w) : std::vector<std::string>{t};
  for (auto& p : pieces) p = st.Render(p);
  return pieces;
}

struct spanned {
  std::string inner, rest, link;
  bool ok = false;
  tui::Style st;
};

// Reads one span at the start of t. When ok stays false, the marker has no partner or encloses
// nothing, and the caller shows it as text. The inner text is not searched again, so markers
// nested in a span show literally.
spanned span(const theme::Theme& th, std::string_view t, const tui::Style& st) {
  spanned r;
  auto pair = [&](std::string_view two) {
    std::size_t e = t.find(two, 2);
    // For "**bold** x" the closing pair is at 6, giving "bold" and " x". For "****" it is at 2,
    // which would be an empty span and is refused.
    if (e == std::string_view::npos || e < 3) return;
    r.inner = t.substr(2, e - 2);
    r.rest = t.substr(e + 2);
    r.st = st;
    r.st.SetBold();
    r.ok = true;
  };
  if (t.starts_with("**") || t.starts_with("__")) {
    pair(t.substr(0, 2));
    return r;
  }
  if (t.starts_with("*") || t.starts_with("_")) {
    std::size_t e = t.find(t[0], 1);
    if (e == std::string_view::npos || e < 2) return r;
    r.inner = t.substr(1, e - 1);
    r.rest = t.substr(e + 1);
    r.st = st;
    r.st.SetItalic();
    r.ok = true;
    return r;
  }
  if (t.starts_with("[")) {
    std::size_t m = t.find("](", 1);
    if (m == std::string_view::npos) return r;
    std::size_t c = t.find(')', m + 2);
    if (c == std::string_view::npos) return r;
    r.inner = t.substr(1, m - 1);
    r.link = t.substr(m + 2, c - m - 2);
    r.rest = t.substr(c + 1);
    r.st = st.Inherit(th.Link);
    r.ok = true;
    return r;
  }
  if (t.starts_with("`")) {
    std::size_t e = t.find('`', 1);
    if (e == std::string_view::npos) return r;
    r.inner = t.substr(1, e - 1);
    r.rest = t.substr(e + 1);
    // Code takes its own style alone, so inside a heading it drops the heading's style.
    r.st = th.Code[0];
    r.ok = true;
  }
  return r;
}

// Each pass consumes at least one character, so the loop ends. After a failed marker only that
// character is passed over: "**a*" gives a plain star and then an italic a.
std::string inlineText(const theme::Theme& th, std::string_view text, const tui::Style& st) {
  std::string out;
  while (true) {
    std::size_t at = text.find_first_of("*_`[");
    if (at == std::string_view::npos) {
      out += st.Render(text);
      return out;
    }
    out += st.Render(text.substr(0, at));
    spanned s = span(th, text.substr(at), st);
    if (s.ok) {
      tui::Style inner = s.st;
      if (!s.link.empty()) inner.SetLink(tui::EncodeLink(s.link));
      out += inner.Render(s.inner);
      // s.rest is a copy that dies with s, so only its length is used to move the view along the
      // original text: "**b** c" has 7 bytes and a rest of 2, so it goes on at 5.
      text = text.substr(text.size() - s.rest.size());
    } else {
      out += st.Render(text.substr(at, 1));
      text = text.substr(at + 1);
    }
  }
}

// The marks may be mixed and spaced, but at least three are needed.
bool rule(std::string_view t) {
  int marks = 0;
  for (char c : t) {
    if (c == '-' || c == '*' || c == '_') {
      ++marks;
    } else if (c != ' ') {
      return false;
    }
  }
  return marks > 2;
}

std::vector<std::string> mdLine(const theme::Theme& th, std::string_view raw, std::string_view t, int width) {
  tui::Style plain;
  if (t.empty()) return {""};
  // This must come before the list test, since "- - -" also starts like a list item.
  if (rule(t)) {
    std::string line;
    for (int i = 0; i < std::max(1, width); ++i) line += "─";
    return {th.Muted.Render(line)};
  }
  if (t.starts_with("#")) {
    // No blank is needed after the marks, and a line of nothing but marks gives an empty title.
    std::size_t level = t.find_first_not_of('#');
    std::string_view title = trimmed(level == std::string_view::npos ? std::string_view{} : t.substr(level));
    tui::Style st = th.Title;
    if (level == 1) st.SetUnderline();
    return prefixed("", "", inlineText(th, title, st), width);
  }
  if (t.starts_with("> ")) {
    std::string bar = th.Muted.Render("│ ");
    return prefixed(bar, bar, inlineText(th, t.substr(2), plain), width);
  }
  std::string indent(
      raw.substr(0, raw.find_first_not_of(' ') == std::string_view::npos ? 0 : raw.find_first_not_of(' ')));
  if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ")) {
    std::string first = indent + "• ";
    // Wrapped lines are indented by the cells of the first prefix, not its bytes, because the
    // bullet takes several bytes in UTF-8.
    return prefixed(first, std::string(static_cast<std::size_t>(tui::Width(first)), ' '),
                    inlineText(th, t.substr(2), plain), width);
  }
  std::size_t d = 0;
  while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
  // For "12. Tea" d is 2, the prefix is "12. " and the text starts at 4. The length is tested
  // before t[d] and t[d + 1] are read.
  if (d > 0 && d + 2 < t.size() + 0 && (t[d] == '.' || t[d] == ')') && t[d + 1] == ' ' && d + 2 < t.size()) {
    std::string first = indent + std::string(t.substr(0, d + 1)) + " ";
    return prefixed(first, std::string(static_cast<std::size_t>(tui::Width(first)), ' '),
                    inlineText(th, t.substr(d + 2), plain), width);
  }
  return prefixed("", "", inlineText(th, t, plain), width);
}

}  // namespace

// raw and t are views into src, which therefore has to outlive the loop. Source lines are never
// joined, and an empty source gives one empty line.
std::vector<std::string> markdown(const theme::Theme& th, std::string_view source, int width) {
  std::string src = clean(source, true);
  std::vector<std::string> out;
  bool fenced = false;
  std::size_t at = 0;
  while (true) {
    std::size_t nl = src.find('\n', at);
    std::string_view raw = std::string_view(src).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    std::string_view t = trimmed(raw);
    // Fence lines are not drawn, nor is anything written after their backticks. A fence left open
    // runs to the end of the note.
    if (t.size() > 2 && t.starts_with("```")) {
      fenced = !fenced;
    } else if (fenced) {
      // Code is drawn from raw rather than t to keep its indentation.
      for (auto& l : wrapStyled(raw, width, th.Code[1])) out.push_back(std::move(l));
    } else {
      for (auto& l : mdLine(th, raw, t, width)) out.push_back(std::move(l));
    }
    if (nl == std::string::npos) break;
    // After a final newline this equals the size of src, which substr allows, and the note ends
    // with an empty line.
    at = nl + 1;
  }
  return out;
}

}  // namespace qel::ui::nbview
