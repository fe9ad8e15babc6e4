// The sheet tab strip: tabs with their marks, scroll arrows and the hits of a click.

#include "ui/widgets/tabstrip/tabstrip.h"

#include <algorithm>

#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::tabstrip {

Tab TabOf(const sheet::Sheet& s) {
  Tab t;
  t.Name = s.Name();
  t.Source = s.IsSource();
  return t;
}

std::string liveMark(const Tab& t) {
  bool allPaused = true;
  for (const Link& l : t.Links) {
    if (l.Err) return "!";
    allPaused = allPaused && l.Paused;
  }
  return allPaused ? "‖" : "●";
}

std::string Label(const Tab& t) {
  std::string name = tui::Truncate(t.Name, 20);
  std::string out;
  if (t.Source) {
    out = " ▦ " + name + " ";
    if (t.SourceErr) out += "! ";
  } else if (t.Notebook) {
    out = " ❯ " + name + " ";
  } else {
    out = " " + name + " ";
  }
  if (!t.Links.empty()) out += liveMark(t) + " ";
  return out;
}

int View::MinWidth() const {
  int w = Active >= 0 && Active < int(Sheets.size()) ? tui::Width(Label(Sheets[std::size_t(Active)])) : 0;
  // The 8 is "‹" and its blank (2), the blank after the tab (1), "›" and its blank (2) and " + "
  // (3). A lone tab has no arrows, which leaves 4.
  return w + (Sheets.size() > 1 ? 8 : 4);
}

int View::FullWidth() const {
  int w = 3;
  for (const Tab& t : Sheets) w += tui::Width(Label(t)) + 1;
  return w;
}

namespace {

// The last tab of the run that fits from tab s on (s - 1 when none does).
int runEnd(const std::vector<int>& widths, int s, int width) {
  int n = int(widths.size());
  // Columns spoken for before the first tab: 3 for " + ", and 2 more for "‹" and its blank when
  // tabs are hidden on the left.
  int x = s > 0 ? 5 : 3;
  int end = s - 1;
  for (int i = s; i < n; ++i) {
    // Room for "›" is kept unless this is the last tab. With ten labels of width 8, width 34 and s
    // = 0 the needs are 14, 23, 32 and 41, so the run ends at tab 2.
    int need = x + widths[std::size_t(i)] + 1 + (i + 1 < n ? 2 : 0);
    if (need > width) break;
    x += widths[std::size_t(i)] + 1;
    end = i;
  }
  return end;
}

struct writer {
  std::string text;
  std::vector<Span> spans;
  int x = 0;

  void part(int kind, int index, const std::string& rendered) {
    int w = tui::Width(rendered);
    spans.push_back({kind, index, x, w});
    text += rendered;
    text += ' ';
    x += w + 1;
  }
};

}  // namespace

std::pair<int, int> Strip::scroll(const std::vector<int>& widths, int active, int width) {
  // An active tab left of the remembered one becomes the first visible; otherwise the loop below
  // moves right, at most as far as the active tab.
  int s = std::max(0, std::min(left_, active));
  while (active > runEnd(widths, s, width) && s < active) ++s;
  // Steps back when room has been gained, but only if showing the earlier tab pushes nothing off
  // the right end.
  while (s > 0 && runEnd(widths, s - 1, width) >= active &&
         runEnd(widths, s - 1, width) >= runEnd(widths, s, width))
    --s;
  left_ = s;
  // The active tab counts as visible even when it doesn't fit; Layout then cuts its label.
  return {s, std::max(runEnd(widths, s, width), active)};
}

std::pair<std::string, std::vector<Span>> Strip::Layout(const theme::Theme& th, const View& v, int width) {
  std::vector<std::string> labels;
  std::vector<int> widths;
  for (const Tab& t : v.Sheets) {
    labels.push_back(Label(t));
    widths.push_back(tui::Width(labels.back()));
  }
  int n = int(labels.size());
  auto [first, last] = n > 0 ? scroll(widths, std::clamp(v.Active, 0, n - 1), width) : std::pair{0, -1};
  writer w;
  if (first > 0) w.part(KindLeft, 0, th.Muted.Render("‹"));
  for (int i = first; i <= last && i < n; ++i) {
    const std::string& label = labels[std::size_t(i)];
    if (i == v.Active) {
      // What must still follow the tab: its blank, the right arrow and its blank when tabs follow, and " + ".
      int after = 1 + (last < n - 1 ? 2 : 0) + 3;
      std::string shown = label;
      // With S1, "A very long sheet name" and S3 in 24 columns, x is 2 after the left arrow and
      // after is 6, so the label of 22 is cut to 16.
      if (w.x + widths[std::size_t(i)] + after > width) shown = tui::Truncate(label, std::max(3, width - w.x - after));
      w.part(KindTab, i, th.TabActive.Render(shown));
    } else if (!v.Busy && v.Hover == KindTab && v.HoverIndex == i) {
      w.part(KindTab, i, th.TabHover.Render(label));
    } else {
      w.part(KindTab, i, th.Tab.Render(label));
    }
  }
  if (last < n - 1) w.part(KindRight, 0, th.Muted.Render("›"));
  w.part(KindAdd, 0, (v.Hover == KindAdd ? th.TabHover : th.Muted).Render(" + "));
  // Drops the blank that part puts after " + ", which is written in every layout, so the text is
  // not empty here.
  w.text.pop_back();
  return {std::move(w.text), std::move(w.spans)};
}

}  // namespace qel::ui::tabstrip
