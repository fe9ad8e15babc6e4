// HTML views of workbooks for agents' hosts, and the prompts the server offers.

#include <algorithm>

#include <fmt/format.h>

#include "fileio/html.h"
#include "fileio/html_chart.h"
#include "fileio/snapshot.h"
#include "formula/ref.h"
#include "headless/read.h"
#include "mcp/mcp_internal.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace qel::mcp {
namespace {

// Caps what a view draws whatever the caller asks: rangeView takes the smaller of this and its
// rows argument on both of its paths, so a request for 1000 rows draws at most 200.
constexpr std::int64_t kViewRows = 200;

// The page takes what the host sends it: by the MCP Apps messages with its parent window, or through the widget
// object a host injects as `openai`. It asks for nothing over the network.
constexpr std::string_view kViewScript = R"JS(
(function () {
  var room = 0, fill = false, shown = null, nextId = 1, lastW = 0, lastH = 0, sizing = false;
  var oa = function () { return window.openai; };
  var box = document.getElementById('qel-view');
  function post(msg) { window.parent.postMessage(msg, '*'); }
  function theme(t) {
    var c = document.documentElement.classList;
    c.remove('dark'); c.remove('light');
    if (t === 'dark' || t === 'light') c.add(t);
  }
  function panelHeight() {
    var p = document.querySelector('.qel .panel') || document.querySelector('.panel');
    return p ? p.getBoundingClientRect().height : 0;
  }
  function fit() {
    var g = box.querySelector('.sheet');
    if (!g) return;
    var h;
    if (fill) h = window.innerHeight - panelHeight();
    else h = Math.min(480, room > 0 ? room - panelHeight() : 480);
    g.style.maxHeight = Math.max(84, h) + 'px';
  }
  function report() {
    sizing = false;
    var root = document.documentElement, old = root.style.height;
    root.style.height = 'auto';
    var w = Math.ceil(window.innerWidth), h = Math.ceil(root.scrollHeight);
    root.style.height = old;
    if (w === lastW && h === lastH) return;
    lastW = w; lastH = h;
    if (oa()) { if (typeof oa().notifyIntrinsicHeight === 'function') oa().notifyIntrinsicHeight(h); return; }
    post({ jsonrpc: '2.0', method: 'ui/notifications/size-changed', params: { width: w, height: h } });
  }
  // A frame the host keeps hidden or throttled may run no animation frame for a long time, and a host that never
  // hears the size never gives the view room: a timer reports it then.
  function size() {
    if (sizing) return;
    sizing = true;
    window.requestAnimationFrame(report);
    setTimeout(function () { if (sizing) report(); }, 100);
  }
  function show(v) {
    if (!v || typeof v.html !== 'string' || v === shown) return;
    shown = v;
    box.innerHTML = v.html;
    var set = function (id, t) { var e = document.getElementById(id); if (e) e.textContent = t || ''; };
    var book = document.querySelector('.panel .book');
    if (book) book.textContent = v.title || '';
    set('qel-context', v.where);
    set('qel-name', v.name);
    var cell = box.querySelector('td[data-a]');
    if (cell && typeof window.qelpoint === 'function') window.qelpoint(cell);
    fit(); size();
  }
  function hostContext(c) {
    if (!c) return;
    if ('theme' in c) theme(c.theme);
    var d = c.containerDimensions;
    if (d) {
      fill = typeof d.height === 'number';
      room = typeof d.maxHeight === 'number' ? d.maxHeight : 0;
    }
    if (c.displayMode === 'fullscreen') fill = true;
    fit(); size();
  }
  function globals(g) {
    if (!g) return;
    if ('theme' in g) theme(g.theme);
    if (typeof g.maxHeight === 'number') room = g.maxHeight;
    if ('displayMode' in g) fill = g.displayMode === 'fullscreen';
    if (g.toolResponseMetadata) show(g.toolResponseMetadata['qel/view']);
    fit(); size();
  }
  window.addEventListener('message', function (e) {
    if (e.source !== window.parent || oa()) return;
    var m = e.data;
    if (!m || m.jsonrpc !== '2.0') return;
    if (m.id === 1 && ('result' in m || 'error' in m)) {
      if (m.result) hostContext(m.result.hostContext);
      post({ jsonrpc: '2.0', method: 'ui/notifications/initialized', params: {} });
      return;
    }
    if (m.method === 'ui/notifications/tool-result') {
      show(m.params && m.params._meta && m.params._meta['qel/view']);
    } else if (m.method === 'ui/notifications/host-context-changed') {
      hostContext(m.params);
    } else if ((m.method === 'ui/resource-teardown' || m.method === 'ping') && 'id' in m) {
      post({ jsonrpc: '2.0', id: m.id, result: {} });
    }
  });
  window.addEventListener('openai:set_globals', function (e) { globals(e.detail && e.detail.globals); });
  window.addEventListener('resize', function () { fit(); size(); });
  if (window.ResizeObserver) new ResizeObserver(size).observe(document.body);
  if (oa()) {
    globals(oa());
  } else {
    post({ jsonrpc: '2.0', id: nextId++, method: 'ui/initialize', params: {
      protocolVersion: '2026-01-26', appInfo: { name: 'qel', version: '1' },
      appCapabilities: { availableDisplayModes: ['inline', 'fullscreen'] } } });
  }
  size();
})();
)JS";

// The page itself doesn't scroll; the grid does, inside its own box, with its header row held at
// the top. The 480px here holds only until the script's fit() sets an inline max-height. The
// waiting text shows as long as #qel-view has no content at all, so even a space put inside that
// div would hide it.
constexpr std::string_view kViewStyle = R"CSS(<style>
html, body { overflow: hidden; }
.qel { width: auto; min-width: 0; }
#qel-view { overflow-x: auto; }
#qel-view .sheet { overflow-y: auto; max-height: 480px; overscroll-behavior: contain; }
#qel-view .grid thead th { position: sticky; top: 0; }
#qel-view:empty::before { content: "Waiting for the tool's result"; color: var(--muted, #888); display: block; line-height: 21px; padding: 0 9px; }
</style>)CSS";

// One row of the table in prompts(). The views point at string literals, so a row made from a
// temporary string would be left dangling.
struct promptDef {
  std::string_view name, title, description;
  // Each name here is also a placeholder in text: an argument called range fills {range}. Renaming
  // one without the other leaves the braces in the prompt.
  std::vector<mcpkit::PromptArgument> args;
  std::string_view text;
};

// Shared by every prompt in the table. It may be left out, and promptText then puts words of its
// own in place of {path}.
const mcpkit::PromptArgument kPathArg{"path", "", "the workbook, e.g. budget.qel; describe without a path lists them",
                                      false};

// Returns a reference to a table that lives until the program ends; addPrompts relies on this, as
// its handlers keep references to the rows.
const std::vector<promptDef>& prompts() {
  // Built at the first call, when it copies kPathArg, so that call has to come after this file's
  // own constants are initialized.
  static const std::vector<promptDef> table = {
      {"summarize_workbook", "Summarize the workbook", "What each sheet holds and what its numbers say", {kPathArg},
       "Call describe on {path}, then read the main ranges it points at with read_range (a few hundred rows at most). "
       "Then summarize what each sheet holds, how the sheets relate (formulas between them, tables, pivot tables, "
       "charts) and what the numbers say. Don't change anything."},
      {"fix_errors", "Fix formula errors", "Find the formulas showing errors, explain them and fix them", {kPathArg},
       "Call list_errors on {path}. For each formula showing an error, read the cells it reads with read_range and "
       "explain the cause, propose a fix, check it with evaluate at the same cell, and show it with write_cells and "
       "dry_run. Make the fixes once they're agreed."},
      {"add_column",
       "Add a computed column",
       "A new column of formulas beside a table of data",
       {kPathArg,
        {"range", "", "the data, e.g. Sales!A1:F99, or a table's name", true},
        {"column", "", "what the new column computes, e.g. profit as revenue minus cost", true}},
       "Add a column to {range} in {path} that computes {column}. Find the header row and the columns with describe "
       "and read_range, write the new column's header beside the last one, check the first data row's formula with "
       "evaluate at that cell, then write every row's formula with write_cells (dry_run first), its relative "
       "references moving with the row. Give the column the number format its neighbours use, and finish with "
       "list_errors."},
      {"chart",
       "Chart some data",
       "A chart that answers a question about a range",
       {kPathArg,
        {"range", "", "the data, e.g. Sales!A1:C13", true},
        {"question", "", "what the chart should show, e.g. how sales grew by month", false}},
       "Read {range} in {path} with read_range and pick the chart that best shows {question}: line or area for change "
       "over time, column or bar to compare, pie for shares of a whole, scatter for two measures. If the data needs "
       "summarizing first, make a pivot table with create_pivot and chart its result. Make the chart with "
       "create_chart, with a title that says what it shows."},
  };
  return table;
}

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text goes in once and doesn't loop. The searched text must not be empty: an empty one is found
// at every position and the loop would not end.
void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

// The keys are the ones the page's show() reads from qel/view: title goes to the panel's book,
// name and where to its two labels, html into the box. show() ignores an object whose html isn't a
// string, so that key is always written.
Json viewJSON(const View& v) {
  Json j = {{"title", v.title}};
  // A range view has no name. With the key missing, show() clears the label, so the name of a
  // chart drawn earlier doesn't stay.
  if (!v.name.empty()) j["name"] = v.name;
  j["where"] = v.where;
  j["html"] = v.html;
  return j;
}

// Draws the top of a range, or of the whole sheet when whole is set, in which case the r passed in
// doesn't choose the cells of an ordinary sheet. The label comes from the range the snapshot
// covers, so it names what is drawn and not what was asked for.
View rangeView(const std::string& book, sheet::Sheet& s, formula::Rect r, bool whole, std::int64_t rows) {
  // A linked source's tab keeps no cells: the view draws the rows a read of it gives.
  if (s.IsSource()) {
    View v;
    v.title = book;
    auto snap = headless::SnapSource(headless::Target{&s, r, whole}, std::min(rows, kViewRows), nullptr);
    // A failed read still gives a view, with a title and a label but no html; the error itself is
    // not passed on. For a whole sheet the label is just the sheet's name, since no range was
    // read.
    if (!snap) {
      v.where = whole ? formula::QuoteSheet(s.Name()) : formula::Qualified(s.Name(), r);
      return v;
    }
    v.where = formula::Qualified(s.Name(), (*snap)->Range);
    v.html = fileio::HTMLGrid(**snap).first;
    return v;
  }
  // A sheet with nothing in it has no used range and falls back to the default one, A1 to A1, so
  // the view is a single cell.
  if (whole) r = s.UsedRange().value_or(formula::Rect{});
  std::int64_t first = r.From.Row;
  // Both ends are inclusive, hence the minus ones. With r from row 4 to 999, rows = 50 gives
  // min(53, 999, 203) = 53, fifty rows; rows = 500 gives min(503, 999, 203) = 203, two hundred. A
  // rows of zero or less counts as one, so last doesn't fall before first on that account.
  std::int64_t last = std::min({first + std::max<std::int64_t>(rows, 1) - 1, r.To.Row, first + kViewRows - 1});
  // Only the rows are cut: all columns of r stay, and the page scrolls sideways to reach them.
  formula::Rect block{{r.From.Col, first}, {r.To.Col, last}};
  auto snap = headless::SnapSheet(s, block.From, block.To, s.Name());
  // A snapshot of A1 to A1 covers the whole sheet; the view of that one cell shows just it.
  if (block.From == formula::Addr{} && block.To == formula::Addr{}) snap->Range = block;
  View v;
  v.title = book;
  v.where = formula::Qualified(s.Name(), snap->Range);
  v.html = fileio::HTMLGrid(*snap).first;
  return v;
}

// Charts are numbered from 1 in the order the sheet holds them. An unknown sheet or a number out
// of range gives nullopt, not an empty view.
std::optional<View> chartView(const std::string& book, const sheet::Workbook& wb, std::string_view sheetName,
                              std::int64_t number) {
  const sheet::Sheet* s = wb.Lookup(sheetName);
  // The test for numbers below 1 has to come before the cast to an unsigned index, where 0 - 1
  // would become a huge value. With three charts, 3 reads index 2 and 4 is refused.
  if (!s || number < 1 || number > std::int64_t(s->charts().size())) return std::nullopt;
  const sheet::Chart& c = s->charts()[std::size_t(number - 1)];
  fileio::SnapChart snap{c, sheet::ChartDataOf(*s, c)};
  View v;
  v.title = book;
  v.name = c.Data.String();
  // The sheet is written as the caller spelled it, while rangeView uses the sheet's own name.
  v.where = fmt::format("{} chart of {}", sheet::Title(c.Type), formula::Qualified(std::string(sheetName), c.Data));
  v.html = fileio::HTMLChart(snap);
  return v;
}

// The page carries no workbook data, so its text is the same for every read; the script fills it
// once the host sends a result.
std::string viewPage() {
  std::string body(kViewStyle);
  body += fileio::HTMLPanel("qel", "", "");
  // The panel stays outside this div because show() replaces all of the div's content. The script
  // looks the div up as soon as it starts, so it must already be in the page by then.
  body += "<div id=\"qel-view\"></div>";
  return fileio::HTMLDocument("qel", body, kViewScript);
}

std::string promptText(std::string_view text, const std::map<std::string, std::string>& args) {
  std::string out(text);
  for (const auto& [k, v] : args) {
    // An argument sent empty counts as not given, which leaves its placeholder for the defaults
    // below.
    if (!v.empty()) replaceAll(out, "{" + k + "}", v);
  }
  // These run after the loop, or they would take the placeholders before the given values could. A
  // chart prompt without a question thus asks for the chart that best shows "the data's main
  // point". {range} and {column} have no default and stay as written when not given.
  replaceAll(out, "{question}", "the data's main point");
  replaceAll(out, "{path}", "the workbook (describe without a path lists them)");
  return out;
}

void Server::Impl::addPrompts() {
  // The reference matters: each handler captures p by reference and runs long after this loop, so
  // p must be the row in the static table and not a copy.
  for (const auto& p : prompts()) {
    mcpkit::Prompt def{std::string(p.name), std::string(p.title), std::string(p.description), p.args, nullptr};
    (void)proto->AddPrompt(std::move(def), [&p](mcpkit::PromptGet& g) -> Result<mcpkit::GetPromptResult> {
      mcpkit::GetPromptResult r;
      r.description = std::string(p.name);
      // The text is filled at each request from that request's arguments, and goes out as a single
      // user message.
      r.messages.push_back({"user", mcpkit::TextContent(promptText(p.text, g.arguments))});
      return r;
    });
  }
}

void Server::Impl::addViews() {
  // Static, so the handlers below can use it without capturing it. The empty domain lists fit a
  // page with its style and script inline; loading anything from elsewhere would need its domain
  // listed here, under both the ui and the openai keys.
  static const Json meta = {
      {"ui", {{"prefersBorder", true}, {"csp", Json::object()}}},
      {"openai/widgetPrefersBorder", true},
      {"openai/widgetCSP", {{"connect_domains", Json::array()}, {"resource_domains", Json::array()}}},
      {"openai/widgetDescription",
       "The range or chart the tool returned, drawn as qel's grid: the model need not repeat it."}};
  // The same page under two addresses, since the two kinds of host the script talks to expect
  // different MIME types.
  const std::pair<const char*, const char*> views[] = {{"ui://qel/view", "text/html;profile=mcp-app"},
                                                        {"ui://qel/view.skybridge", "text/html+skybridge"}};
  for (const auto& [uri, mime] : views) {
    mcpkit::Resource r{uri, "qel view", "qel", "The range or chart a tool returned, drawn as qel draws it", mime,
                       std::nullopt, meta};
    // The handler outlives the loop's bindings, so it holds its own copies.
    std::string u = uri, m = mime;
    (void)proto->AddResource(std::move(r), [u, m](mcpkit::ResourceRead&) -> Result<mcpkit::ReadResourceResult> {
      mcpkit::ReadResourceResult out;
      // The contents repeat the address, type and meta the resource was registered with, so the
      // listing and the read agree.
      out.contents.push_back(mcpkit::ResourceContents{u, m, viewPage(), std::nullopt, meta});
      return out;
    });
  }
}

}  // namespace qel::mcp
