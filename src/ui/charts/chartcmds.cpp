// The chart commands, the chart boxes over the grid and the model's side of the chart overlays.

#include "ui/charts/charts.h"
#include "ui/charts/chartcmds.h"

#include <algorithm>

#include "chart/grid.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "ui/charts/chartbox/answer.h"
#include "ui/charts/chartbox/draw.h"
#include "ui/charts/chartbox/editor.h"
#include "ui/charts/chartbox/selection.h"
#include "ui/charts/chartimg/chartimg.h"
#include "ui/commands.h"
#include "ui/recorder.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"
#include "ui/tables/tables.h"

namespace qel::ui {

namespace {

// Carries out the chart commands, works out where charts stand on the screen and gives the chart
// overlays their access to the model through modelHost. A command picks its chart with
// targetChart(), then opens a selection or an editor, which sends its changes back through the
// host. Drawing, hit testing and pictures take their charts from shownCharts(), so a drag or zoom
// preview counts the same for all three. The index in charts.last remembers the chart last
// selected or edited once its overlay has closed, and deleting a chart resets it.
int chartCount(const grid& g) { return int(g.sheet->charts().size()); }
bool validChart(const grid& g, int i) { return i >= 0 && i < chartCount(g); }
// The first screen line below the grid.
int gridBottom(const grid& g) { return 4 + std::max(g.height - 5, 1); }

// Null when no overlay or one of another kind is open, so callers test the result to learn which
// chart overlay is active.
chartbox::Selection* openSelection(const dialogs& d) { return dynamic_cast<chartbox::Selection*>(d.overlay.get()); }
chartbox::Editor* openEditor(const dialogs& d) { return dynamic_cast<chartbox::Editor*>(d.overlay.get()); }

// The charts with the open selection's preview standing in for its chart.
std::vector<sheet::Chart> shownCharts(const grid& g, const dialogs& d) {
  // Works on a copy, so a preview never reaches the sheet. The index is checked because the
  // selection may still name a chart that is gone.
  std::vector<sheet::Chart> cs = g.sheet->charts();
  if (chartbox::Selection* s = openSelection(d); s && s->preview() && validChart(g, s->index()))
    cs[std::size_t(s->index())] = *s->preview();
  return cs;
}

const std::vector<menuItem>& chartMenu() {
  static const std::vector<menuItem> items{{"", "chart.edit", {}, false}, {"", "chart.delete", {}, false}};
  return items;
}

// Holds a plain pointer and doesn't own the model, so the model must outlive every overlay that
// shares this host.
class modelHost final : public chartbox::Host {
 public:
  explicit modelHost(Model& m) : m_(&m) {}
  void askText(std::string label, std::string initial, std::function<void(std::string)> accept,
               std::function<void()> cancel) override {
    ui::askText(*m_, m_->mode_, m_->entry, std::move(label), std::move(initial), std::move(accept), std::move(cancel));
  }
  int chartAt(int x, int y) override { return ui::chartAt(*m_, *m_, x, y); }
  formula::Addr chartCellAt(int x, int y) override { return ui::chartCellAt(*m_, x, y); }
  std::pair<int, int> chartScreen(const sheet::Chart& c) override { return ui::chartScreen(*m_, c); }
  void clearSelection() override { m_->clearSelection(); }
  void closeOverlay() override { ui::closeOverlay(*m_, m_->entry, m_->mode_); }
  void forgetChart() override { m_->charts.last = -1; }
  bool holdsKeys() override { return m_->term.releases; }
  void openOverlay(std::unique_ptr<overlay::Overlay> o) override { ui::openOverlay(*m_, m_->mode_, std::move(o)); }
  tui::Cmd passKey(const tui::KeyPressMsg& k) override { return m_->handleKey(k); }
  // Only presses and wheel turns are passed on; motion and release do nothing here.
  tui::Cmd passMouse(const overlay::MouseEvent& e) override {
    tui::Mouse ev{e.X, e.Y, e.Button, 0};
    if (e.Kind == overlay::MousePress) return m_->handlePress(ev);
    if (e.Kind == overlay::MouseWheel) m_->handleWheel(ev);
    return {};
  }
  void pointRange(std::string label, std::function<void(formula::Rect)> accept,
                  std::function<void()> cancel) override {
    ui::pointRange(*m_, m_->mode_, m_->entry, m_->point, *m_, std::move(label), std::move(accept), std::move(cancel));
  }
  void recordChart(std::string_view id, int index, const sheet::Chart& before, const sheet::Chart& after,
                   bool placement) override {
    recordChartChange(m_->macros, *m_, id, index, before, after, placement);
  }
  tui::Cmd runCommand(std::string_view id) override { return m_->runCommand(id); }
  void say(std::string text) override { m_->note = std::move(text); }
  chartbox::Selection* selectChart(int i) override;
  void selectRect(formula::Rect r) override { m_->selectRect(r.From, r.To); }
  tui::Cmd setShape(std::string_view name) override {
    // Called for each pointer motion outside a drag, so an unchanged shape sends nothing to the
    // terminal. The escape sequence is OSC 22, which sets the pointer shape.
    if (name == m_->mouse.shape) return {};
    m_->mouse.shape = std::string(name);
    return tui::Raw("\x1b]22;" + m_->mouse.shape + "\a");
  }
  sheet::Sheet& sheetShown() override { return *m_->sheet; }
  void showChart(int i) override { ui::showChart(*m_, i); }
  void showChartMenu(int x, int y) override { showContextMenu(*m_, chartMenu(), x, y); }
  std::pair<int, int> size() override { return {m_->width, m_->height}; }
  const theme::Theme& styles() override { return m_->th; }
  void syncChanged() override { ui::syncChanged(*m_); }
  sheet::Chart zoomed(const sheet::Chart& c) override { return ui::zoomed(*m_, c); }
  std::uint64_t checkpoint() override { return m_->book()->Checkpoint(); }
  void undoTo(std::uint64_t seq) override { m_->book()->UndoTo(seq); }

 private:
  Model* m_;
};

// The raw pointer is taken before ownership moves to the overlay slot. It is good only while this
// selection stays open, so callers use it at once and don't keep it.
chartbox::Selection* selectOn(Model& m, int i) {
  m.clearSelection();
  m.charts.last = i;
  auto sel = std::make_unique<chartbox::Selection>(std::make_shared<modelHost>(m), i);
  chartbox::Selection* out = sel.get();
  openOverlay(m, m.mode_, std::move(sel));
  return out;
}

chartbox::Selection* modelHost::selectChart(int i) { return selectOn(*m_, i); }

// The index must be valid, as the chart is read without a check. The start number must be taken
// before the first change that Esc should undo: insertChart() takes it before adding the chart,
// editChart() just before opening the editor.
chartbox::Editor* editOn(Model& m, int i, std::uint64_t start, bool isNew) {
  m.charts.last = i;
  auto ed = std::make_unique<chartbox::Editor>(std::make_shared<modelHost>(m), i, start,
                                               m.sheet->charts()[std::size_t(i)], isNew);
  chartbox::Editor* out = ed.get();
  openOverlay(m, m.mode_, std::move(ed));
  return out;
}

void editChart(Model& m) {
  int i = targetChart(m);
  if (validChart(m, i)) editOn(m, i, m.book()->Checkpoint(), false);
}

// Steps on from the open selection and wraps round, so with three charts index 2 leads to 0.
// Without an open selection it starts at the first chart.
void selectNext(Model& m) {
  int n = chartCount(m);
  if (n == 0) return;
  chartbox::Selection* s = openSelection(m);
  int i = s ? (s->index() + 1) % n : 0;
  selectOn(m, i);
  showChart(m, i);
}

// Only charts with an index below MaxPictures ask for an image, and only on a kitty terminal with
// images allowed.
chart::Options drawOptions(const terminal& term, int i, const sheet::Chart& c) {
  chart::Options o;
  o.Image = term.kitty && !term.noImages && i < chartbox::MaxPictures;
  o.CellW = term.cellW;
  o.CellH = term.cellH;
  o.Chart = c.Options;
  o.Mono = term.colourless;
  return o;
}

// The answer is parsed before anything is inserted, so a malformed one leaves the sheet as it was.
// insertChart() returns nothing: an open editor means success, and otherwise the note it left
// becomes the error text.
std::pair<tui::Cmd, Status> answerInsert(Model& m, std::string_view answer) {
  auto fields = chartbox::jsonFields(answer);
  if (!fields) return {{}, std::unexpected(std::move(fields.error()))};
  insertChart(m);
  if (chartbox::Editor* ed = openEditor(m)) return {{}, ed->answer(*fields)};
  return {{}, Fail("{}", m.note)};
}

// A "chart" field counts from 1 and overrides the default target, so "3" edits index 2. The first
// such field decides.
std::pair<tui::Cmd, Status> answerEdit(Model& m, std::string_view answer) {
  auto fields = chartbox::jsonFields(answer);
  if (!fields) return {{}, std::unexpected(std::move(fields.error()))};
  int target = targetChart(m), n = chartCount(m);
  for (const chartbox::jsonField& f : *fields) {
    if (f.key != "chart") continue;
    bool digits = !f.value.empty() && std::all_of(f.value.begin(), f.value.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that isn't all digits, or has 12 or more of them, becomes 0 and fails the range check
    // below. The length limit also keeps std::stoll from overflowing and throwing.
    long long k = digits && f.value.size() < 12 ? std::stoll(f.value) : 0;
    if (k < 1 || k > n) return {{}, Fail("there's no chart {} on {}: it has {}", f.value, m.sheet->Name(), n)};
    target = int(k - 1);
    break;
  }
  // With no charts and no chart named, targetChart() gives -1.
  if (target < 0) return {{}, Fail("there's no chart on {}", m.sheet->Name())};
  return {{}, editOn(m, target, m.book()->Checkpoint(), false)->answer(*fields)};
}

}  // namespace

// Tries the open chart overlay, then the chart last used, then the first chart whose data holds
// the active cell, and at last the newest index. The result is -1 on a sheet without charts, and
// an overlay's index is not checked here, so editChart() and deleteChart() test it with
// validChart().
int targetChart(Model& m) {
  int n = chartCount(m);
  if (chartbox::Selection* s = openSelection(m)) return s->index();
  if (chartbox::Editor* e = openEditor(m)) return e->index();
  if (m.charts.last >= 0 && m.charts.last < n) return m.charts.last;
  for (int i = 0; i < n; ++i)
    if (m.sheet->charts()[std::size_t(i)].Data.Contains(m.cur)) return i;
  return n - 1;
}

void insertChart(Model& m) {
  Rect src = m.hasRange() ? m.selection() : dataRange(m);
  std::optional<Rect> used = usedRange(*m.sheet);
  // Data that starts past the last used column or row would give an empty chart, so nothing is
  // inserted and only the note is set.
  if (!used || src.From.Col > used->To.Col || src.From.Row > used->To.Row) {
    m.note = "Select the data to chart first";
    return;
  }
  // Taken before AddChart, so that Esc in the editor removes the new chart as well.
  std::uint64_t start = m.book()->Checkpoint();
  sheet::Chart c = sheet::GuessChart(*m.sheet, src.From, src.To);
  // Fits the box to the window within fixed limits. A window 30 wide with a 5-column row header
  // gives 30 - 5 - 2 = 23 columns; one 15 lines high gives 10 - 1 = 9 lines.
  c.W = std::clamp(m.width - m.hdrW() - 2, 20, 48);
  c.H = std::clamp(std::max(m.height - 5, 1) - 1, 8, 16);
  // Goes beside the data, level with its first row. If the box would pass the right edge of the
  // screen it goes below instead, with one row left free: data ending at row 9 puts it at row 11.
  c.At = {c.Data.To.Col + 1, c.Data.From.Row};
  if (m.colStart(c.At.Col) + c.W > m.width) c.At = {c.Data.From.Col, c.Data.To.Row + 2};
  int e = int(sheet::AddChart(*m.sheet, c));
  syncChanged(m);
  m.clearSelection();
  showChart(m, e);
  if (validChart(m, e)) editOn(m, e, start, true);
}

// The one place where a chart's cell is turned into a screen position; drawing, hit testing,
// scrolling and zooming rely on it to agree.
std::pair<int, int> chartScreen(const grid& g, const sheet::Chart& c) {
  return {g.colStart(c.At.Col), g.lineOf(c.At.Row, int(c.H) + g.height)};
}

void showChart(grid& g, int i) {
  if (!validChart(g, i)) return;
  const sheet::Chart c = g.sheet->charts()[std::size_t(i)];
  auto [sx, sy] = chartScreen(g, c);
  int bottom = gridBottom(g), h = int(c.H), w = int(c.W);
  // Scrolls only if the chart starts above the view or ends below it. The chart's row is put on
  // the first grid line, then rows above are brought back while the whole chart still fits. With
  // the bottom at 24, a 12-line chart and one-line rows, line goes from 4 to 12, so eight rows
  // show above it. A chart taller than the grid keeps its own row on top.
  if (c.At.Row < g.top || sy + h > bottom) {
    g.top = c.At.Row;
    int line = 4;
    while (g.top > 0) {
      std::int64_t up = g.stepRow(g.top, -1);
      if (up == g.top || line + g.span(up) + h > bottom) break;
      line += g.span(up);
      g.top = up;
    }
  }
  // The same for columns: start with the chart's column at the left, then take back earlier ones
  // while the right edge stays on the screen.
  if (c.At.Col < g.left || g.colStart(c.At.Col) + w > g.width) {
    g.left = c.At.Col;
    while (g.left > 0 && g.colStart(c.At.Col) + w + g.colWidth(g.left - 1) <= g.width) --g.left;
  }
}

void deleteChart(Model& m, int i) {
  if (!validChart(m, i)) return;
  sheet::DeleteChart(*m.sheet, i);
  syncChanged(m);
  // The remembered index and the one in an open selection may no longer name the same chart after
  // a removal, so the first is cleared and the second closed.
  m.charts.last = -1;
  if (openSelection(m)) closeOverlay(m, m.entry, m.mode_);
  m.note = "Deleted the chart";
  m.offerKey("edit.undo", "undo");
}

// Walks from the last chart to the first, so the later one wins where two overlap. Positions on
// the headers or below the grid hit nothing, even if a partly scrolled chart reaches there.
int chartAt(const grid& m, const dialogs& d, int x, int y) {
  if (y < 4 || y >= gridBottom(m) || x < m.hdrW()) return -1;
  std::vector<sheet::Chart> cs = shownCharts(m, d);
  for (int i = int(cs.size()) - 1; i >= 0; --i) {
    const sheet::Chart& c = cs[std::size_t(i)];
    auto [sx, sy] = chartScreen(m, c);
    if (x >= sx && x < sx + c.W && y >= sy && y < sy + c.H) return i;
  }
  return -1;
}

// A drag subtracts its grab offset, so x may lie left of the grid or below zero. Columns before
// the first visible one are then walked back until one reaches x: with a gutter of 5, x at -12 and
// columns 10 wide, the edge goes 5, -5, -15, two columns back. Past the last column the last
// visible one is used, and the result is clamped to the sheet.
formula::Addr chartCellAt(const grid& g, int x, int y) {
  std::int64_t row = g.rowAtLine(y), col = 0;
  int gutter = g.hdrW();
  if (x < gutter) {
    int e = gutter;
    col = g.left;
    while (e > x && col > 0) {
      --col;
      e -= g.colWidth(col);
    }
  } else if (auto cs = g.colSpan(x)) {
    col = cs->first;
  } else {
    col = g.left + g.visibleCols(g.left) - 1;
  }
  return {std::clamp<std::int64_t>(col, 0, formula::MaxCols - 1), std::clamp<std::int64_t>(row, 0, formula::MaxRows - 1)};
}

sheet::Chart zoomed(const grid& g, const sheet::Chart& c) {
  sheet::Chart z = c;
  // The position must be set before chartScreen() is asked, since the size is what remains from
  // there to the right and bottom edges. The limits are those of a resize by mouse.
  z.At = {g.left, g.top};
  auto [sx, sy] = chartScreen(g, z);
  z.W = std::clamp(g.width - sx, 20, 240);
  z.H = std::clamp(gridBottom(g) - sy, 8, 120);
  return z;
}

std::vector<overlay::Box> chartBoxes(const grid& g, const dialogs& d, const theme::Theme& th, const terminal& term) {
  std::vector<overlay::Box> out;
  if (g.sheet->charts().empty()) return out;
  int selected = -1;
  bool zoom = false;
  if (chartbox::Selection* s = openSelection(d)) {
    selected = s->index();
    zoom = s->zoomed();
  } else if (chartbox::Editor* e = openEditor(d)) {
    selected = e->index();
  }
  std::vector<sheet::Chart> cs = shownCharts(g, d);
  std::vector<int> order;
  for (int i = 0; i < int(cs.size()); ++i)
    if (!(zoom && i == selected)) order.push_back(i);
  // The zoomed chart is left out of the first pass and added last, so its box comes after those of
  // the charts it covers.
  if (zoom && selected >= 0 && selected < int(cs.size())) order.push_back(selected);
  chartbox::gridArea area{g.width, g.hdrW(), gridBottom(g)};
  for (int i : order) {
    const sheet::Chart& c = cs[std::size_t(i)];
    auto [sx, sy] = chartScreen(g, c);
    // Skipping here saves reading the data and drawing a chart that can't be seen.
    if (chartbox::offGrid(area, sx, sy, int(c.W), int(c.H))) continue;
    std::vector<std::string> lines =
        chartbox::frameChart(th, i, i == selected, c, sheet::ChartDataOf(*g.sheet, c), drawOptions(term, i, c));
    if (auto b = chartbox::chartBox(area, i, sx, sy, lines)) out.push_back(std::move(*b));
  }
  return out;
}

// Returns true when a chart took the press. Any button but the right one goes on to press(), so
// the chart can be dragged at once without a second click.
bool chartClick(Model& m, const tui::Mouse& press) {
  int i = chartAt(m, m, press.X, press.Y);
  if (i < 0) return false;
  chartbox::Selection* s = selectOn(m, i);
  if (press.Button == tui::MouseRight) showContextMenu(m, chartMenu(), press.X, press.Y + 1);
  else s->press(press.X, press.Y);
  return true;
}

tui::Cmd chartPictures(Model& m, const tui::Msg& msg) {
  bool sixelMsg = msg.Is<chartimg::sixelDrawMsg>();
  // Without charts there is still work while pictures of removed ones are sent or drawn, so the
  // early return needs both lists empty. A sixel draw message passes in any case, and a resize
  // passes once the picture state exists.
  if (m.sheet->charts().empty() && !sixelMsg &&
      (!m.pictures || (m.pictures->sent.empty() && m.pictures->six.drawn.empty() && !msg.Is<tui::WindowSizeMsg>())))
    return {};
  if (!m.pictures) m.pictures = std::make_shared<chartimg::graphics>();
  chartimg::graphics& g = *m.pictures;
  // The terminal's abilities are copied anew on each call, so a change in them reaches the picture
  // code with the next message.
  g.kitty = m.term.kitty;
  g.noImages = m.term.noImages;
  g.tmux = m.term.tmux;
  g.cellW = m.term.cellW;
  g.cellH = m.term.cellH;
  g.palette = m.term.palette;
  g.bg = m.term.bg;
  g.sixel = m.term.sixel;
  g.registers = m.term.registers;
  // The pictures follow what the boxes draw, a drag's or a zoom's preview included.
  std::vector<sheet::Chart> cs = shownCharts(m, m);
  chartimg::screenView view;
  view.width = m.width;
  view.height = m.height;
  view.hdrW = m.hdrW();
  // Gathers the areas covered by the open overlay's boxes as left, top, right and bottom edges,
  // the last two just outside the box. The chart selection and editor add none, as their layouts
  // are empty.
  if (m.overlay)
    for (const overlay::Box& b : m.overlay->Layout())
      view.floating.push_back({b.X, b.Y, b.X + b.Width(), b.Y + b.Height()});
  view.chartScreen = [&m](int, const sheet::Chart& c) -> std::optional<std::pair<int, int>> {
    return chartScreen(m, c);
  };
  tui::Cmd six = chartimg::syncSixel(g, msg, *m.sheet, cs, m.th, view, m.spans.get());
  // A sixel draw message concerns only the sixel pictures, so the other image sync is left out.
  if (sixelMsg) return six;
  return tui::Batch({chartimg::syncImages(g, *m.sheet, cs, m.th, m.spans.get()), std::move(six)});
}

void noteFrame(const std::shared_ptr<chartimg::graphics>& pictures, std::string_view screen) {
  if (pictures) pictures->six.noteFrame(screen);
}

std::string releasePictures(const std::shared_ptr<chartimg::graphics>& pictures) {
  return pictures ? chartimg::freeImageBytes(*pictures) : "";
}

// On false, out and replace are left untouched; the caller may read them only after true.
bool recordedChart(std::string_view id, int index, const sheet::Chart& before, const sheet::Chart& after,
                   bool placement, const macro::Action* last, macro::Action& out, bool& replace) {
  auto rec = chartbox::chartAction(id, index, before, after, placement, last);
  if (!rec) return false;
  out = std::move(rec->action);
  replace = rec->replace;
  return true;
}

// Only the chart selection listens for releases, to end its zoom; with any other overlay open the
// event is dropped.
void chartRelease(const dialogs& d, const tui::KeyReleaseMsg& k) {
  if (chartbox::Selection* s = openSelection(d)) s->Release(k);
}

// Inserting is open on a sheet without charts, while edit, delete and select are enabled only when
// there is at least one. Insert and edit also take a macro's answer, which goes through the editor
// without showing its prompts.
void registerCharts(registry& t) {
  auto has = [](Model& m) { return chartCount(m) > 0; };
  t.add("insert.chart", "Chart", "Chart the selected data, or the table around the active cell", 0,
        [](Model& m) -> tui::Cmd {
          insertChart(m);
          return {};
        })
      .answer = answerInsert;
  command& edit = t.add("chart.edit", "Edit chart", "Change a chart's type, data and labels", 0, [](Model& m) -> tui::Cmd {
    editChart(m);
    return {};
  });
  edit.enabled = has;
  edit.answer = answerEdit;
  t.add("chart.delete", "Delete chart", "Remove a chart from the sheet", 0, [](Model& m) -> tui::Cmd {
     deleteChart(m, targetChart(m));
     return {};
   }).enabled = has;
  t.add("chart.select", "Select chart", "Select the next chart, to move, resize or delete it with the keyboard", 1,
        [](Model& m) -> tui::Cmd {
          selectNext(m);
          return {};
        })
      .enabled = has;
}

}  // namespace qel::ui
