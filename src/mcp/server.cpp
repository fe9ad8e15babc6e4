// The MCP server's tools: their schemas, annotations and handlers over the headless API.

#include <span>

#include <fmt/format.h>

#include "headless/chart.h"
#include "headless/edit.h"
#include "headless/query.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "mcp/live.h"
#include "mcp/mcp_internal.h"
#include "mcpkit/tool.h"
#include "sheet/workbook.h"

namespace qel::mcp {

// Defined here, where mcp_internal.h has been included, because destroying the unique_ptr to Impl
// needs the complete type.
Server::~Server() = default;

// The reference is to an object the Server's Impl owns, so it must not be used after the Server is
// gone.
mcpkit::Server& Protocol(Server& s) { return *s.impl->proto; }

// Builds the schema once, on the first call, and hands out a copy each time, so callers may change
// theirs. A value matches either a bare scalar or one of the typed objects.
Json ValueSchema() {
  static const Json schema = [] {
    Json shared = {{"decimals", {{"type", "integer"}, {"minimum", 0}, {"maximum", 15}}},
                   {"format", {{"type", "string"}}},
                   {"symbol", {{"type", "string"}}}};
    Json any = Json::array();
    // The bare forms; the objects that name their type follow in the same anyOf.
    any.push_back({{"type", {"number", "string", "boolean", "null"}}});
    // Each key with the JSON type its value may have. Durations and sizes take a number or a
    // string, so both 1500 and "1.5kb" match for size.
    const std::pair<const char*, Json> typed[] = {
        {"currency", "number"},
        {"percent", "number"},
        {"date", "string"},
        {"time", "string"},
        {"duration", Json::array({"number", "string"})},
        {"size", Json::array({"number", "string"})},
        {"number", "number"},
        {"text", "string"},
    };
    for (const auto& [key, type] : typed) {
      // Starts from a fresh copy of the shared properties each time round; otherwise the keys of
      // earlier types would be allowed in later ones. With additionalProperties false,
      // {"currency": 3, "percent": 1} matches none of the forms.
      Json props = shared;
      props[key] = {{"type", type}};
      any.push_back({{"type", "object"},
                     {"properties", props},
                     {"required", Json::array({key})},
                     {"additionalProperties", false}});
    }
    return Json{
        {"description",
         "A cell's value with its type: a number, a string (always text, even \"00123\"), true, false, null (blank), "
         "or an object naming its type: {\"currency\": 3.5} ($3.50; \"symbol\": \"€\" for another currency), "
         "{\"percent\": 0.12} (12%), {\"date\": \"2026-09-29\"} or {\"date\": \"2026-09-29T14:30:00\"}, {\"time\": "
         "\"14:30\"}, {\"duration\": \"90min\"} (nushell's units, or seconds), {\"size\": 1500} (bytes, or "
         "\"1.5kb\"), {\"number\": 1234.5}, {\"text\": \"00123\"}. Any object may add \"decimals\" (2) or "
         "\"format\", a number format code (\"#,##0.00\", \"yyyy-mm-dd\")."},
        {"anyOf", any}};
  }();
  return schema;
}

// Column names can't be known in advance, so the object form allows any property name and
// constrains only its value, with the same schema the list form uses for its items.
Json RowSchema() {
  return Json{{"description",
               "A row: its columns' values by name, or a list of them in columns' order, each a cell's value with its "
               "type"},
              {"anyOf", Json::array({Json{{"type", "object"}, {"additionalProperties", ValueSchema()}},
                                     Json{{"type", "array"}, {"items", ValueSchema()}}})}};
}

namespace {

// The most cells read_range returns at once.
constexpr std::int64_t kMaxReadCells = 100000;

// Each element is one paragraph, and neighbouring literals without a comma between them join into
// one. The commas therefore decide where instructions() breaks the lines.
constexpr std::string_view kInstructions[] = {
    "This server works on qel spreadsheet workbooks (.qel files) in the folders open to it, and reads the files qel "
    "imports (CSV, XLSX, JSON, SQLite and more).",
    "Every tool takes the workbook's path. Call describe without one to list the workbooks; describe with a path "
    "lists its sheets, their used ranges, guessed header rows and column names, tables, named ranges, charts and "
    "notebooks. create_workbook makes a new workbook, empty, from a file qel imports, or holding a table of data.",
    "References are written as in formulas: B7, A1:C9, Q3!B7, 'Q3 plan'!A1:C9, a named range, a table (Sales, "
    "Sales[Amount]) or a sheet name for the whole sheet (Q3!, where the name could be a cell); without a sheet "
    "name, the sheet shown when the file was saved.",
    "Inputs are what a person types, in en-US form: 1.5, =SUM(A1:A6), $1,200, 12%, 2026-09-29.",
    "Keep values' meaning: write money, percentages, dates, times, durations and sizes with their types, never as "
    "bare numbers, either typed as a person types them ($3.50, 12%) or as values with their types ({\"currency\": "
    "3.5}, {\"percent\": 0.12}, {\"date\": \"2026-09-29\"}, {\"duration\": \"90min\"}, {\"size\": \"1.5kb\"}); write "
    "rows of records with write_table, which formats each column from its values. Reads return values the same way, "
    "with each cell as shown.",
    "Writes are checked as typing is (formulas must parse, validation rules, protected ranges) and each call is one "
    "change, saved at once; pass dry_run to see the change without making it. Call evaluate to try a formula "
    "without writing it.",
};

// Used in place of kInstructions, not in addition to it, so anything an agent must know in live
// mode has to be said here as well.
constexpr std::string_view kLiveInstructions[] = {
    "This server is attached to a workbook open on a person's screen in qel (live mode): every tool works on that "
    "one workbook, so leave path out. Reads see it as it is now, the person's edits included.",
    "Your changes are suggestions unless the person lets agents edit directly: the cells you'd change are marked on "
    "their screen, and they accept or reject them, whole or cell by cell. A write returns the suggestion's number; "
    "the suggestions tool says what became of each, and news of them also comes back with your next write. Pass "
    "message with a write to tell the person why.",
    "Call focus to move your pointer where you're working, so the person sees where you're looking. undo takes back "
    "your own latest change, never the person's. ask asks the person a question and waits for the answer, as "
    "elicitation does: use it before anything they might not expect.",
    "You may change only what the person let you (the scope); a change outside it is refused with the reason.",
};

// Joins the chosen paragraphs with single newlines, with none before the first or after the last.
std::string instructions(bool live) {
  std::string out;
  using Paragraphs = std::span<const std::string_view>;
  // The two arrays differ in length and so in type; both are turned into spans to let the
  // conditional choose between them.
  for (auto p : live ? Paragraphs(kLiveInstructions) : Paragraphs(kInstructions)) {
    if (!out.empty()) out += "\n";
    out += p;
  }
  return out;
}

// The kind of a tool, from which annotations() derives its hints. It changes what clients are told
// about the tool, not what the handler may do.
enum class Set { Read, Write, Operations, Notebook };

mcpkit::ToolAnnotations annotations(Set s) {
  mcpkit::ToolAnnotations a;
  a.readOnlyHint = s == Set::Read;
  a.idempotentHint = s == Set::Read;
  // A notebook cell runs nu, which reaches whatever its code reaches.
  a.openWorldHint = s == Set::Notebook;
  // Left unset for reading tools, as the hint means something only for tools that write. Of the
  // others, Operations alone is marked destructive, since its operations include deleting rows,
  // columns and sheets.
  if (s != Set::Read) a.destructiveHint = s == Set::Operations;
  return a;
}

// The same view is named in a nested form, in a flat key and in a .skybridge variant, so a change
// to the view's URI has to be made in all three. The two texts are for while the call runs and for
// when it is done.
Json viewToolMeta(std::string_view invoking, std::string_view invoked) {
  return Json{{"ui", {{"resourceUri", "ui://qel/view"}}},
              {"ui/resourceUri", "ui://qel/view"},
              {"openai/outputTemplate", "ui://qel/view.skybridge"},
              {"openai/toolInvocation/invoking", invoking},
              {"openai/toolInvocation/invoked", invoked}};
}

}  // namespace

// Cuts r until its estimated size is within kListBytes, changing it in place. Rows are dropped
// from the end, then the formulas below the last kept row, and the result is measured again. It
// does nothing to a range that already fits.
void fitRange(headless::Range& r) {
  std::size_t used = 0;
  std::size_t keep = r.Values.size();
  for (std::size_t i = 0; i < r.Values.size() && keep == r.Values.size(); ++i) {
    // The additions of 1 here, 3 for texts and 6 for formulas allow for the punctuation around
    // each item, so used is an estimate rather than the exact length of the answer.
    for (const headless::Value& v : r.Values[i]) used += v.JSON.size() + 1;
    // Text can have fewer rows than Values, so its length is checked separately.
    if (i < r.Text.size()) {
      for (const std::string& t : r.Text[i]) used += t.size() + 3;
    }
    // Row i is the first that doesn't fit, so exactly i rows are kept and the loop's condition
    // ends it. If the first row alone is too large, none are kept.
    if (used > kListBytes) keep = i;
  }
  // Counts the formulas of all rows, including any cut above; those are removed below and the next
  // pass counts what is left.
  for (const auto& [cell, input] : r.Formulas) used += cell.size() + input.size() + 6;
  if (keep == r.Values.size() && used <= kListBytes) return;
  // The rows fit, and with them the formulas, or fewer rows are given.
  if (keep == r.Values.size()) keep = keep > 1 ? keep / 2 : keep;
  r.Values.resize(keep);
  if (r.Text.size() > keep) r.Text.resize(keep);
  r.Truncated = true;
  std::string_view area = r.Range;
  // Searches from the right because a quoted sheet name may itself hold a '!', as in 'a!b'!A1:C9.
  if (auto bang = area.rfind('!'); bang != std::string_view::npos) area.remove_prefix(bang + 1);
  std::int64_t top = -1;
  // r.Range is never rewritten, so each pass finds the same top row. An area that doesn't parse as
  // a range is tried as a single cell such as B7.
  if (auto rg = formula::ParseRange(area)) top = rg->From.Row;
  else if (auto a = formula::ParseAddr(area)) top = a->Row;
  // With a top row of 5 and 200 rows kept, the last row is 5 + 200 - 1 = 204, and a formula in row
  // 205 goes. With no top row found the limit is -1, and with no rows kept it lies above the
  // range.
  std::int64_t lastRow = top < 0 ? -1 : top + std::int64_t(keep) - 1;
  std::erase_if(r.Formulas, [&](const auto& f) {
    auto a = formula::ParseAddr(f.first);
    return !a || a->Row > lastRow;
  });
  // Set to the kept count because read_range passes Rows on to rangeView after the cut.
  r.Rows = std::int64_t(keep);
  // With the formulas the rows can still be too many for the room: they keep halving until they fit.
  if (keep > 1) fitRange(r);
}

// Registers one tool, with the path rule: without a default workbook every tool but describe needs a path.
template <typename In, typename Out, typename F>
static void tool(Server::Impl& s, std::string name, std::string description, Set set, F handler, Json meta = nullptr,
                 Json outputSchema = nullptr) {
  mcpkit::Tool t;
  // Copied rather than moved, because name is still needed for the path rule and the error message
  // below.
  t.name = name;
  t.description = std::move(description);
  t.annotations = annotations(set);
  t.meta = std::move(meta);
  t.inputSchema = mcpkit::SchemaOf<In>();
  // A null schema means the one derived from Out is used; a tool can pass its own instead.
  t.outputSchema = outputSchema.is_null() ? mcpkit::SchemaOf<Out>() : std::move(outputSchema);
  Json& props = t.inputSchema["properties"];
  // The default workbook or the live one stands in for a missing path, and describe without a path
  // lists the workbooks, so path stays optional in those cases.
  if (props.contains("path") && s.opts.Default.empty() && !s.opts.Live && name != "describe") {
    Json& req = t.inputSchema["required"];
    // The derived schema may have no list of required properties, in which case one is started;
    // the search below keeps path from being entered twice.
    if (!req.is_array()) req = Json::array();
    if (std::find(req.begin(), req.end(), Json("path")) == req.end()) req.insert(req.begin(), "path");
  }
  auto st = mcpkit::AddTool<In, Out>(*s.proto, std::move(t), std::move(handler));
  // A tool that can't be registered ends the process at startup, so the server never runs with
  // part of its tools missing.
  if (!st) {
    fmt::print(stderr, "qel: the tool {} can't be registered: {}\n", name, st.error().Message());
    std::abort();
  }
}

// The handlers share one pattern: open the book, work on it inside a view or scratch callback, and
// move the result into a variable outside it, since the callback itself returns only a Status.
// Tools that only look use view; evaluate and list_errors, which compute, use scratch.
void Server::Impl::addReadTools() {
  Json describeSchema = mcpkit::SchemaOf<describeOut>();
  tool<describeIn, describeOut>(
      *this, "describe",
      "Without a path: the workbooks (.qel files, and files qel imports) in the folders open to the server. With one: "
      "what the workbook holds, each sheet's used range, guessed header row and column names, tables, notebook "
      "outputs and linked files, charts, pivot tables, notebook cells, and the named ranges. Call it first.",
      Set::Read, [this](mcpkit::ToolCall& call, const describeIn& in) -> Result<describeOut> {
        describeOut out;
        // Attached to a live workbook, describe describes it: there is no folder of workbooks to list.
        if (!in.book.path.empty() || !opts.Default.empty() || opts.Live) {
          auto b = open(call.ctx, &call.session, in.book.path);
          QEL_TRY(b);
          out.path = b->name;
          QEL_TRY(view(call.ctx, *b, [&](sheet::Workbook& wb) -> Status {
            describeBook(out, wb);
            return Ok();
          }));
          return out;
        }
        auto rs = roots(call.ctx, &call.session);
        for (const auto& r : rs) out.roots.push_back(r.Dir());
        auto l = listFiles(rs);
        out.workbooks = std::move(l.files);
        // Tells the caller that listFiles had more than it returned.
        out.more = l.more;
        return out;
      },
      nullptr, describeSchema);

  tool<readIn, headless::Range>(
      *this, "read_range",
      "The values of a range as rows, typed by their formats (numbers, strings, booleans, null for blank, "
      "{\"currency\": 3.5}, {\"percent\": 0.12}, {\"date\": \"2026-09-29\"}, {\"duration\": \"90min\"}, {\"size\": "
      "1500}, errors as #DIV/0!), each cell as the sheet shows it ($3.50, 12%, 9/29/2026), and the formulas in it by "
      "cell. Hosts that draw views show it as qel's grid.",
      Set::Read,
      [this](mcpkit::ToolCall& call, const readIn& in) -> Result<headless::Range> {
        // Every cell read costs its value, its text and its place in the answer, blank or not.
        if (in.max_cells > kMaxReadCells)
          return Fail("max_cells is {}: one read returns at most {} cells; read a larger range in parts", in.max_cells,
                      kMaxReadCells);
        // Comes after the check of max_cells, so a request for 100001 cells is refused without
        // opening the workbook, while 100000 is still allowed.
        auto b = open(call.ctx, &call.session, in.book.path);
        QEL_TRY(b);
        headless::Range out;
        QEL_TRY(view(call.ctx, *b, [&](sheet::Workbook& wb) -> Status {
          auto t = headless::Resolve(wb, in.ref);
          QEL_TRY(t);
          // Text is included unless the caller sets it to false: leaving it out counts as wanting
          // it.
          bool valuesOnly = in.text.has_value() && !*in.text;
          auto r = headless::ReadRange(*t, in.max_cells, valuesOnly);
          QEL_TRY(r);
          out = std::move(*r);
          // Must come before rangeView, which takes out.Rows; afterwards, the view would be given
          // rows that the answer no longer holds.
          fitRange(out);
          View v = rangeView(b->backend->Name(), *t->Sheet, t->Range, t->Whole, out.Rows);
          // The view is built inside the callback because it reads the sheet that t points to. It
          // travels in the result's metadata, apart from the rows returned as the answer.
          call.ResultMeta = Json{{"qel/view", viewJSON(v)}};
          return Ok();
        }));
        return out;
      },
      viewToolMeta("Reading the range", "Read the range"));

  tool<evaluateIn, headless::Evaluated>(
      *this, "evaluate",
      "Compute a formula in the workbook without writing it: its value, as the cell would show it, why it's an "
      "error, and an array's spilled values.",
      Set::Read, [this](mcpkit::ToolCall& call, const evaluateIn& in) -> Result<headless::Evaluated> {
        auto b = open(call.ctx, &call.session, in.book.path);
        QEL_TRY(b);
        headless::Evaluated out;
        // Runs on a scratch workbook because evaluating must not leave anything behind in the real
        // one.
        QEL_TRY(scratch(call.ctx, *b, [&](sheet::Workbook& wb) -> Status {
          auto [e, st] = headless::Evaluate(wb, in.formula, in.at);
          QEL_TRY(st);
          out = std::move(e);
          return Ok();
        }));
        return out;
      });

  tool<findIn, foundOut>(
      *this, "find",
      "Find cells by what they show (or their formulas' text), as Edit > Find does: the cells, their text and what "
      "was typed in them.",
      Set::Read, [this](mcpkit::ToolCall& call, const findIn& in) -> Result<foundOut> {
        auto b = open(call.ctx, &call.session, in.book.path);
        QEL_TRY(b);
        foundOut out;
        QEL_TRY(view(call.ctx, *b, [&](sheet::Workbook& wb) -> Status {
          auto f = headless::Find(wb, in.query, in.opts);
          QEL_TRY(f);
          out.found = std::move(*f);
          fitList(out.found.Matches);  // total still counts every match
          // Compared with Total rather than taken from fitList, so it is also true when Find
          // itself returned fewer matches than it counted. With 900 cells given of 1200 found,
          // truncated is true.
          out.truncated = std::int64_t(out.found.Matches.size()) < out.found.Total;
          return Ok();
        }));
        return out;
      });

  tool<errorsIn, errorsOut>(
      *this, "list_errors",
      "The formulas showing errors after recalculating everything, with what the screen says about each (as qel "
      "recalc lists them), without saving.",
      Set::Read, [this](mcpkit::ToolCall& call, const errorsIn& in) -> Result<errorsOut> {
        auto b = open(call.ctx, &call.session, in.book.path);
        QEL_TRY(b);
        errorsOut out;
        // Recalculating changes the workbook's values, and the tool promises not to save, hence
        // scratch.
        QEL_TRY(scratch(call.ctx, *b, [&](sheet::Workbook& wb) -> Status {
          auto [ps, circular] = headless::Recalc(wb);
          out.errors = headless::Problems(ps);
          out.circular = circular;
          // Taken before fitList shortens the list, so total counts every error even when
          // truncated is set.
          out.total = std::int64_t(out.errors.size());
          out.truncated = fitList(out.errors);
          return Ok();
        }));
        return out;
      });
}

// The handlers hand their edit to change() as a callback, with the label of the change, the
// person's message and dry_run. Most callbacks copy their input and share their results through a
// shared_ptr, so they don't depend on the handler's local variables.
void Server::Impl::addWriteTools() {
  // A plain copy, so the edit callbacks can capture the flag by value without holding on to this.
  const bool force = opts.Force;
  tool<writeIn, Changed>(
      *this, "write_cells",
      "Set cells as one change, as qel set does: each checked as typing it is (a formula must parse, validation "
      "rules, protected ranges), stopping at the first a cell can't take. Write money, percentages, dates, times, "
      "durations and sizes with their types, never as bare numbers: an input as a person types it ($3.50, 12%, "
      "2026-09-29), or a value ({\"currency\": 3.5}, {\"percent\": 0.12}, {\"date\": \"2026-09-29\"}, {\"duration\": "
      "\"90min\"}, {\"size\": \"1.5kb\"}); \"00123\" as a value stays text. format sets a number format code on the "
      "cell, or alone on a range. For rows of records, write_table.",
      Set::Write, [this, force](mcpkit::ToolCall& call, const writeIn& in) -> Result<Changed> {
        // Shared by the handler and the callback: the callback fills the vector, and change() gets
        // a plain pointer to the same one to read the warnings from.
        auto warnings = std::make_shared<std::vector<std::string>>();
        return change(call.ctx, &call.session, in.book.path, "set", in.why.message, in.dry_run, warnings.get(),
                      [entries = in.entries, force, warnings](sheet::Workbook& wb) -> Status {
                        // Set gives either warnings or an error, so when it fails the callback
                        // returns before any warnings are stored.
                        auto w = headless::Set(wb, entries, force);
                        QEL_TRY(w);
                        *warnings = std::move(*w);
                        return Ok();
                      });
      });

  tool<tableIn, Changed>(
      *this, "write_table",
      "Write a table as one change: a header row at `at` naming the records' fields, then a row for each record, its "
      "values typed as write_cells takes them, each column formatted as its first typed value is (or as formats "
      "says), as importing a NUON table does. Example rows: [{\"Item\": \"Tea\", \"Price\": {\"currency\": 3.5}, "
      "\"Share\": {\"percent\": 0.12}, \"Bought\": {\"date\": \"2026-09-29\"}, \"Code\": \"00123\"}].",
      Set::Write, [this, force](mcpkit::ToolCall& call, const tableIn& in) -> Result<Changed> {
        auto warnings = std::make_shared<std::vector<std::string>>();
        return change(call.ctx, &call.session, in.book.path, "write table", in.why.message, in.dry_run,
                      warnings.get(), [spec = in.spec, force, warnings](sheet::Workbook& wb) -> Status {
                        // Unlike Set, WriteTable returns its warnings and its status together, so
                        // the warnings are stored even when Err is a failure. Apply below works in
                        // the same way.
                        auto w = headless::WriteTable(wb, force, spec.At, spec.Columns, spec.Rows, spec.Formats);
                        *warnings = std::move(w.Warnings);
                        return w.Err;
                      });
      });

  tool<opsIn, Changed>(
      *this, "apply_operations",
      "Make several operations as one change: set (input or typed value, and format, as write_cells), write_table "
      "(rows at ref, as write_table), clear, insert_rows, delete_rows, insert_columns, delete_columns, add_sheet, "
      "rename_sheet, delete_sheet, define_name, sort.",
      Set::Operations, [this, force](mcpkit::ToolCall& call, const opsIn& in) -> Result<Changed> {
        auto warnings = std::make_shared<std::vector<std::string>>();
        // Worked out before the call because change() takes it as its last argument, the one the
        // sort tool sets to true. A single sort among the operations is enough to set it.
        const bool sorts = std::any_of(in.operations.begin(), in.operations.end(),
                                       [](const headless::Operation& op) { return op.Op == "sort"; });
        return change(
            call.ctx, &call.session, in.book.path, "apply operations", in.why.message, in.dry_run, warnings.get(),
            [ops = in.operations, force, warnings](sheet::Workbook& wb) -> Status {
              auto w = headless::Apply(wb, ops, force);
              *warnings = std::move(w.Warnings);
              return w.Err;
            },
            nullptr, sorts);
      });

  tool<sortIn, Changed>(*this, "sort", "Sort a range's rows by columns, as Data > Sort range does.", Set::Write,
                        [this](mcpkit::ToolCall& call, const sortIn& in) -> Result<Changed> {
                          return change(call.ctx, &call.session, in.book.path, "sort", in.why.message, in.dry_run,
                                        nullptr,
                                        [ref = in.ref, keys = in.keys, header = in.header](sheet::Workbook& wb) {
                                          // The callback returns Sort's status directly; there are
                                          // no warnings to pass on, which is why change() gets a
                                          // null pointer for them.
                                          return headless::Sort(wb, ref, keys, header);
                                        },
                                        nullptr, true);
                        });

  tool<filterIn, Changed>(
      *this, "filter",
      "Put a filter on a range, hiding the rows its columns' conditions or values leave out, as Data > Create a "
      "filter does; or remove the sheet's filter.",
      Set::Write, [this](mcpkit::ToolCall& call, const filterIn& in) -> Result<Changed> {
        return change(call.ctx, &call.session, in.book.path, "filter", in.why.message, in.dry_run, nullptr,
                      [ref = in.ref, columns = in.columns, remove = in.remove](sheet::Workbook& wb) {
                        // Setting and removing a filter go through the same call, with remove
                        // deciding which.
                        return headless::Filter(wb, ref, columns, remove);
                      });
      });

  tool<chartIn, chartOut>(
      *this, "create_chart",
      "Add a chart of a range, as Insert > Chart does, with the header row, labels and title guessed unless given.",
      Set::Write,
      [this](mcpkit::ToolCall& call, const chartIn& in) -> Result<chartOut> {
        // What passes between change(), its callback and the handler. book is written through the
        // pointer given to change(), while chart and view are filled by the callback.
        struct Said {
          std::string book;
          headless::ChartMade chart;
          std::optional<Json> view;
        };
        auto said = std::make_shared<Said>();
        auto c = change(
            call.ctx, &call.session, in.book.path, "insert chart", in.why.message, in.dry_run, nullptr,
            [spec = in.spec, said](sheet::Workbook& wb) -> Status {
              auto made = headless::AddChart(wb, spec);
              QEL_TRY(made);
              // Reads said->book, so change() has to fill it before it runs the callback. Sheet
              // and Number are used here, before made is moved from on the next line.
              if (auto v = chartView(said->book, wb, made->Sheet, made->Number)) said->view = viewJSON(*v);
              said->chart = std::move(*made);
              return Ok();
            },
            &said->book);
        QEL_TRY(c);
        // Some charts may have no view; the answer then goes out without this metadata.
        if (said->view) call.ResultMeta = Json{{"qel/view", *said->view}};
        chartOut out;
        out.chart = std::move(said->chart);
        out.changed = std::move(*c);
        return out;
      },
      viewToolMeta("Adding the chart", "Added the chart"));

  tool<pivotIn, pivotOut>(
      *this, "create_pivot", "Add a pivot table on a new sheet, summarizing a range whose first row names its columns.",
      Set::Write, [this](mcpkit::ToolCall& call, const pivotIn& in) -> Result<pivotOut> {
        // Receives the name of the new sheet from the callback, for the answer's sheet field.
        auto named = std::make_shared<std::string>();
        auto c = change(call.ctx, &call.session, in.book.path, "create pivot table", in.why.message, in.dry_run,
                        nullptr, [spec = in.spec, named](sheet::Workbook& wb) -> Status {
                          auto made = headless::AddPivot(wb, spec);
                          QEL_TRY(made);
                          *named = std::move(*made);
                          return Ok();
                        });
        QEL_TRY(c);
        pivotOut out;
        out.sheet = std::move(*named);
        out.changed = std::move(*c);
        return out;
      });

  // In live mode the person's program runs cells: the live tool of that name is registered instead.
  if (opts.Notebooks && !opts.Live) {
    tool<cellIn, headless::CellRun>(
        *this, "run_notebook_cell",
        "Run a notebook tab's code cell with nushell, as Run does on the screen: its output replaces the one kept and "
        "goes on to the sheet it was sent to.",
        Set::Notebook, [this](mcpkit::ToolCall& call, const cellIn& in) -> Result<headless::CellRun> {
          // Looked up here for its path, which MayRun is asked about; change() is given the path
          // from the input separately.
          auto b = book(call.ctx, &call.session, in.book.path);
          QEL_TRY(b);
          headless::CellRun out;
          // The empty message and the false stand where other tools pass the caller's message and
          // dry_run, so a run is never a dry run. This callback captures by reference, so change()
          // must be finished with it before it returns.
          auto c = change(call.ctx, &call.session, in.book.path, "run notebook cell", "", false, nullptr,
                          [&](sheet::Workbook& wb) -> Status {
                            // When a MayRun check is set, its refusal returns from the callback
                            // before RunCell, so no code has run by then.
                            if (opts.MayRun) QEL_TRY(opts.MayRun(b->path, wb));
                            auto r = headless::RunCell(call.ctx, wb, in.notebook, in.cell, *opts.Notebooks);
                            QEL_TRY(r);
                            out = std::move(*r);
                            return Ok();
                          });
          QEL_TRY(c);
          return out;
        });
  }

  // In live mode there is a single workbook to work on, so create_workbook isn't offered; the
  // tools registered above remain.
  if (opts.Live) return;
  tool<createIn, describeOut>(
      *this, "create_workbook",
      "Make a new .qel workbook, empty, from a file qel imports (CSV, XLSX, JSON, SQLite...), or with data, a table "
      "of typed values as write_table writes it; it can then be changed, and it describes the workbook made. It "
      "won't replace a file that exists.",
      Set::Write, [this](mcpkit::ToolCall& call, const createIn& in) -> Result<describeOut> {
        return createWorkbook(call.ctx, &call.session, in);
      },
      nullptr, mcpkit::SchemaOf<describeOut>());
}

// The order of the steps matters: options first, then the protocol server built from them, then
// the tools, resources, prompts and views registered on it, and last the first listing of
// resources, which needs all of these.
std::unique_ptr<Server> New(Options opts) {
  auto s = std::make_unique<Server>();
  s->impl = std::make_unique<Server::Impl>();
  // Impl lives on the heap, so this reference, which the callback below captures, stays valid when
  // the unique_ptr to the Server is returned.
  Server::Impl& m = *s->impl;
  // Resolved before the options are moved into m. An empty default is left alone, since emptiness
  // is what marks that there is none.
  if (!opts.Default.empty()) opts.Default = realPath(opts.Default);
  m.opts = std::move(opts);
  // Copied from m.opts, as the parameter has already been moved from.
  m.fallback = m.opts.Roots;

  mcpkit::ServerOptions so;
  so.maxReplyBytes = kMaxReplyBytes;
  so.instructions = instructions(m.opts.Live != nullptr);
  if (m.opts.Live) {
    // The library keeps the subscriptions; the relay of the agent's connection announces the updates.
    so.subscribe = [](mcpkit::Session&, std::string_view) { return Ok(); };
    so.unsubscribe = [](mcpkit::Session&, std::string_view) { return Ok(); };
  }
  so.capabilities = Json{{"extensions", {{"io.modelcontextprotocol/ui", Json::object()}}}};
  // Drops the roots kept for this session when the client says they have changed, so the old ones
  // aren't used again. It takes mu because sessions may call in at the same time.
  so.rootsListChanged = [&m](mcpkit::Session& session) {
    std::lock_guard lock(m.mu);
    m.clientRoots.erase(session.Id());
  };
  // Must exist before any tool or resource is added, since they register themselves on it.
  m.proto = std::make_unique<mcpkit::Server>(
      mcpkit::Implementation{"qel", "qel spreadsheet", m.opts.Version.empty() ? "(devel)" : m.opts.Version},
      std::move(so));

  m.addReadTools();
  // A read-only server doesn't register the writing tools, so clients neither see them nor can
  // call them.
  if (!m.opts.ReadOnly) m.addWriteTools();
  if (m.opts.Live) addLiveTools(*m.proto, m.opts.Live, m.opts.ReadOnly);
  m.addResources();
  m.addPrompts();
  m.addViews();

  // The default workbook's resources are listed from the first resources/list; a failure here is the tools' to
  // report when they reach the book.
  if (!m.opts.Default.empty() || m.opts.Live) {
    Ctx ctx = Ctx::Background();
    // No client is connected yet, hence the null session; the empty path stands for the default or
    // live workbook. If the book can't be had, the server is still returned, without listed
    // resources.
    if (auto b = m.book(ctx, nullptr, ""); b) {
      m.used(ctx, *b);
      // used() lists at once in live mode, but otherwise only marks the book unlisted. Here no
      // view follows that would do the listing, so it is done directly.
      if (b->unlisted) m.refreshResources(ctx, *b);
    }
  }
  return s;
}

}  // namespace qel::mcp
