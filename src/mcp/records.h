/*
 * Maps C++ records to JSON through tables that pair a wire name with a member pointer, a
 * description and flags. Records of the headless layer get their table from outside, as
 * RecordFields specialisations, while the argument and result structs of the tools carry a static
 * Fields(). Types that no table can express, such as raw JSON values and a pair of integers,
 * specialise JsonType by hand. Embed puts the fields of a shared part, such as the workbook path
 * or the outcome of a change, directly into the enclosing object. The specialisations have to be
 * declared before anything instantiates the templates for those types, so they come ahead of the
 * tool structs.
 */
#pragma once
// The JSON shapes of the tools' arguments and results. The headless records get their field tables here (they are
// the wire format the command line already writes), and the three values carried as raw JSON get the fixed
// schemas of the type table: a typed cell value, a table row, and any JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "headless/chart.h"
#include "headless/describe.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/notebook.h"
#include "headless/pivot.h"
#include "headless/query.h"
#include "headless/read.h"
#include "headless/value.h"
#include "mcpkit/schema.h"

namespace qel::mcp {

using mcpkit::Json;

// The schema of one typed cell value: a plain JSON value, or an object naming its type.
Json ValueSchema();
// The schema of one table row: a record of typed values by column, or a list of them.
Json RowSchema();

}  // namespace qel::mcp

namespace qel::mcpkit {

// The value is held as JSON text, not as a parsed tree, so Encode parses that text and Decode
// prints it again. Number spelling isn't kept: 12.50 arrives as a double and is stored as 12.5.
template <>
struct JsonType<headless::Value> {
  static Json Schema() { return qel::mcp::ValueSchema(); }
  static Json Encode(const headless::Value& v) {
    // Empty text isn't valid JSON, so an empty value has to become null before the parser sees it.
    if (v.Empty()) return nullptr;
    // The false turns exceptions off: text that doesn't parse gives a discarded Json value instead
    // of a throw.
    return Json::parse(v.JSON, nullptr, false);
  }
  static Status Decode(const Json& j, headless::Value& v) {
    // Any JSON is accepted here, so whoever reads v.JSON must check its form. The arguments ask
    // for compact output, keep UTF-8 unescaped, and replace invalid bytes with U+FFFD where dump
    // would otherwise throw.
    v.JSON = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Ok();
  }
  static bool Empty(const headless::Value& v) { return v.Empty(); }
};

// Works like the specialisation for Value, but without a null for empty text: a row must hold JSON
// before it is encoded.
template <>
struct JsonType<headless::Row> {
  static Json Schema() { return qel::mcp::RowSchema(); }
  static Json Encode(const headless::Row& r) { return Json::parse(r.JSON, nullptr, false); }
  static Status Decode(const Json& j, headless::Row& r) {
    r.JSON = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Ok();
  }
  // Only a row without text counts as empty. One decoded from [] or null holds the text "[]" or
  // "null" and is not empty.
  static bool Empty(const headless::Row& r) { return r.JSON.empty(); }
};

// Writes the specialisation that holds a record's field table. It has to be used inside
// qel::mcpkit, where Field and OmitEmpty resolve without a qualifier. The variadic part takes the
// commas between fields, and the closing brace has no semicolon because each use supplies it.
#define QEL_MCP_FIELDS(T, ...)                              \
  template <>                                               \
  struct RecordFields<T> {                                  \
    static constexpr auto Get() { return std::tuple{__VA_ARGS__}; } \
  }

// Only ref lacks OmitEmpty. A cell may come with input or with value, and this table can't express
// a choice between the two, so it doesn't check it.
QEL_MCP_FIELDS(headless::Entry, Field("ref", &headless::Entry::Ref, headless::EntryRefDoc),
               Field("input", &headless::Entry::Input, headless::EntryInputDoc, OmitEmpty),
               Field("value", &headless::Entry::Value, headless::EntryValueDoc, OmitEmpty),
               Field("format", &headless::Entry::Format, headless::EntryFormatDoc, OmitEmpty));
QEL_MCP_FIELDS(headless::TableSpec, Field("at", &headless::TableSpec::At, headless::TableAtDoc),
               Field("columns", &headless::TableSpec::Columns, headless::TableColumnsDoc, OmitEmpty),
               Field("rows", &headless::TableSpec::Rows, headless::TableRowsDoc),
               Field("formats", &headless::TableSpec::Formats, headless::TableFormatsDoc, OmitEmpty));
QEL_MCP_FIELDS(headless::SortKey, Field("column", &headless::SortKey::Column, headless::SortKeyColumnDoc),
               Field("descending", &headless::SortKey::Descending, "", OmitEmpty));
// One flat record serves every kind of operation. Only op lacks OmitEmpty, because which of the
// other fields matter depends on it; the table can't tell that a field is missing for a given op.
QEL_MCP_FIELDS(headless::Operation, Field("op", &headless::Operation::Op, headless::OpOpDoc),
               Field("ref", &headless::Operation::Ref, headless::OpRefDoc, OmitEmpty),
               Field("input", &headless::Operation::Input, headless::OpInputDoc, OmitEmpty),
               Field("value", &headless::Operation::Value, headless::OpValueDoc, OmitEmpty),
               Field("format", &headless::Operation::Format, headless::OpFormatDoc, OmitEmpty),
               Field("columns", &headless::Operation::Columns, headless::OpColumnsDoc, OmitEmpty),
               Field("rows", &headless::Operation::Rows, headless::OpRowsDoc, OmitEmpty),
               Field("formats", &headless::Operation::Formats, headless::OpFormatsDoc, OmitEmpty),
               Field("count", &headless::Operation::Count, headless::OpCountDoc, OmitEmpty),
               Field("name", &headless::Operation::Name, headless::OpNameDoc, OmitEmpty),
               Field("keys", &headless::Operation::Keys, headless::OpKeysDoc, OmitEmpty),
               Field("header", &headless::Operation::Header, headless::OpHeaderDoc, OmitEmpty));
// A column is filtered by a condition, by hidden values, or both. Amounts over 100 in column B,
// for example, take column B, condition gt and value 100. The conditions are listed only in the
// description, not as an enumeration in the table, so that text must be kept in step with the code
// that reads Condition.
QEL_MCP_FIELDS(headless::FilterColumn,
               Field("column", &headless::FilterColumn::Column, "a column letter (B) or the header's text"),
               Field("condition", &headless::FilterColumn::Condition,
                     "empty, not_empty, contains, not_contains, starts_with, ends_with, exactly, gt, ge, lt, le, eq "
                     "or ne",
                     OmitEmpty),
               Field("value", &headless::FilterColumn::Value,
                     "what the condition compares with, as typed: 100, 2026-01-31, North", OmitEmpty),
               Field("hide", &headless::FilterColumn::Hide, "values to hide, as the cells show them", OmitEmpty));
QEL_MCP_FIELDS(headless::PivotValueSpec,
               Field("column", &headless::PivotValueSpec::Column, headless::PivotValueColumnDoc),
               Field("summarize", &headless::PivotValueSpec::Summarize, headless::PivotSummarizeDoc, OmitEmpty));
// A pivot needs a source and values; grouping by rows or by columns may be left out.
QEL_MCP_FIELDS(headless::PivotSpec, Field("source", &headless::PivotSpec::Source, headless::PivotSourceDoc),
               Field("name", &headless::PivotSpec::Name, headless::PivotNameDoc, OmitEmpty),
               Field("rows", &headless::PivotSpec::Rows, headless::PivotRowsDoc, OmitEmpty),
               Field("columns", &headless::PivotSpec::Columns, headless::PivotColumnsDoc, OmitEmpty),
               Field("values", &headless::PivotSpec::Values, headless::PivotValuesDoc),
               Field("totals", &headless::PivotSpec::Totals, headless::PivotTotalsDoc, OmitEmpty));
// Every option may be left out, so a query alone is a complete search. The descriptions state what
// an empty ref and a limit of 0 mean, but the table doesn't apply those defaults: change both
// places together.
QEL_MCP_FIELDS(headless::FindOptions,
               Field("ref", &headless::FindOptions::Ref, "a sheet or range to search; every sheet when empty",
                     OmitEmpty),
               Field("match_case", &headless::FindOptions::MatchCase, "", OmitEmpty),
               Field("whole_cell", &headless::FindOptions::WholeCell, "the whole cell must match", OmitEmpty),
               Field("regex", &headless::FindOptions::Regex, "the query is a regular expression", OmitEmpty),
               Field("in_formulas", &headless::FindOptions::InFormulas,
                     "search formulas' text rather than their values", OmitEmpty),
               Field("limit", &headless::FindOptions::Limit, "the most matches to return; 100 when 0", OmitEmpty));
QEL_MCP_FIELDS(headless::ChartSpec, Field("data", &headless::ChartSpec::Data, headless::ChartDataDoc),
               Field("type", &headless::ChartSpec::Type, headless::ChartTypeDoc, OmitEmpty),
               Field("title", &headless::ChartSpec::Title, headless::ChartTitleDoc, OmitEmpty),
               Field("at", &headless::ChartSpec::At, headless::ChartAtDoc, OmitEmpty),
               Field("width", &headless::ChartSpec::Width, headless::ChartWidthDoc, OmitEmpty),
               Field("height", &headless::ChartSpec::Height, headless::ChartHeightDoc, OmitEmpty),
               Field("by_row", &headless::ChartSpec::ByRow, headless::ChartByRowDoc, OmitEmpty),
               Field("stack", &headless::ChartSpec::Stack, headless::ChartStackDoc, OmitEmpty));

// This is a result, so most of its fields go out even when empty or false, and a reader can test
// truncated without first checking that it exists. Only text can be missing, since readIn lets the
// caller decline it.
QEL_MCP_FIELDS(headless::Range, Field("range", &headless::Range::Range), Field("rows", &headless::Range::Rows),
               Field("cols", &headless::Range::Cols), Field("values", &headless::Range::Values),
               Field("text", &headless::Range::Text, "", OmitEmpty),
               Field("formulas", &headless::Range::Formulas), Field("truncated", &headless::Range::Truncated));
// error has no OmitEmpty, so it is there for a formula that worked too; spill appears only when it
// has something to say.
QEL_MCP_FIELDS(headless::Evaluated, Field("cell", &headless::Evaluated::Cell),
               Field("value", &headless::Evaluated::Value), Field("text", &headless::Evaluated::Text),
               Field("error", &headless::Evaluated::Error),
               Field("spill", &headless::Evaluated::Spill, "", OmitEmpty));
QEL_MCP_FIELDS(headless::Match, Field("cell", &headless::Match::Cell), Field("text", &headless::Match::Text),
               Field("input", &headless::Match::Input));
// foundOut embeds this record, so these names share one JSON object with its truncated field and
// must stay distinct from it.
QEL_MCP_FIELDS(headless::Found, Field("matches", &headless::Found::Matches), Field("total", &headless::Found::Total),
               Field("notes", &headless::Found::Notes, "why some sheets were not searched", OmitEmpty));
QEL_MCP_FIELDS(headless::ProblemRecord, Field("cell", &headless::ProblemRecord::Cell),
               Field("sheet", &headless::ProblemRecord::Sheet), Field("addr", &headless::ProblemRecord::Addr),
               Field("value", &headless::ProblemRecord::Value), Field("why", &headless::ProblemRecord::Why),
               Field("wek", &headless::ProblemRecord::WEK));
QEL_MCP_FIELDS(headless::ChartMade, Field("sheet", &headless::ChartMade::Sheet),
               Field("number", &headless::ChartMade::Number), Field("title", &headless::ChartMade::Title));

// A sheet's frozen rows and columns.
template <>
struct JsonType<std::int64_t[2]> {
  // Equal minimum and maximum lengths tell clients that the array has exactly two items.
  static Json Schema() {
    return {{"type", "array"}, {"items", {{"type", "integer"}}}, {"minItems", 2}, {"maxItems", 2}};
  }
  // Taking the array by reference keeps its length of 2 in the type; passed by value it would
  // decay to a pointer and no longer match this specialisation.
  static Json Encode(const std::int64_t (&v)[2]) { return Json::array({v[0], v[1]}); }
  static Status Decode(const Json& j, std::int64_t (&v)[2]) {
    // Both items are checked before either is written, so a refused input leaves v as it was. A
    // number written with a fraction counts as floating point, so [1, 2.0] is refused although 2.0
    // is whole.
    if (!j.is_array() || j.size() != 2 || !j[0].is_number_integer() || !j[1].is_number_integer()) {
      return Fail("want two integers");
    }
    v[0] = j[0].get<std::int64_t>();
    v[1] = j[1].get<std::int64_t>();
    return Ok();
  }
  // A pair is never empty: [0, 0] is a real answer, that nothing is frozen, and must not be
  // dropped.
  static bool Empty(const std::int64_t (&)[2]) { return false; }
};

QEL_MCP_FIELDS(headless::TableDescription, Field("name", &headless::TableDescription::Name),
               Field("range", &headless::TableDescription::Range),
               Field("columns", &headless::TableDescription::Columns));
// A region that has no file leaves the field out instead of sending an empty string.
QEL_MCP_FIELDS(headless::RegionDescription, Field("name", &headless::RegionDescription::Name),
               Field("kind", &headless::RegionDescription::Kind), Field("range", &headless::RegionDescription::Range),
               Field("file", &headless::RegionDescription::File, "", OmitEmpty));
QEL_MCP_FIELDS(headless::ChartDescription, Field("number", &headless::ChartDescription::Number),
               Field("title", &headless::ChartDescription::Title), Field("type", &headless::ChartDescription::Type),
               Field("data", &headless::ChartDescription::Data), Field("at", &headless::ChartDescription::At));
QEL_MCP_FIELDS(headless::PivotDescription, Field("source", &headless::PivotDescription::Source));
// No field is left out when empty, so the shape is the same for a cell that ran and one that
// failed; state tells them apart. The notebook test compares the complete object, so a new field
// here changes its expected value.
QEL_MCP_FIELDS(headless::CellRun, Field("notebook", &headless::CellRun::Notebook), Field("cell", &headless::CellRun::Cell),
               Field("name", &headless::CellRun::Name), Field("state", &headless::CellRun::State),
               Field("error", &headless::CellRun::Error), Field("output", &headless::CellRun::Output),
               Field("cut", &headless::CellRun::Cut));
// Unlike in CellRun, an empty name, state or error is left out here, which keeps long lists of
// cells short.
QEL_MCP_FIELDS(headless::NotebookCell, Field("number", &headless::NotebookCell::Number),
               Field("kind", &headless::NotebookCell::Kind),
               Field("name", &headless::NotebookCell::Name, "", OmitEmpty),
               Field("source", &headless::NotebookCell::Source),
               Field("state", &headless::NotebookCell::State, "", OmitEmpty),
               Field("error", &headless::NotebookCell::Error, "", OmitEmpty));
// Wire names are independent of member names: Header goes out as header_row and Notebook as
// notebook_cells. Renaming a member is therefore harmless to clients, while changing a string
// breaks them. Only pivot, notebook_cells and error can be missing.
QEL_MCP_FIELDS(headless::SheetDescription, Field("name", &headless::SheetDescription::Name),
               Field("kind", &headless::SheetDescription::Kind), Field("shown", &headless::SheetDescription::Shown),
               Field("hidden", &headless::SheetDescription::Hidden), Field("used", &headless::SheetDescription::Used),
               Field("rows", &headless::SheetDescription::Rows), Field("cols", &headless::SheetDescription::Cols),
               Field("cells", &headless::SheetDescription::Cells),
               Field("formulas", &headless::SheetDescription::Formulas),
               Field("errors", &headless::SheetDescription::Errors),
               Field("header_row", &headless::SheetDescription::Header),
               Field("columns", &headless::SheetDescription::Columns),
               Field("frozen", &headless::SheetDescription::Frozen),
               Field("filter", &headless::SheetDescription::Filter),
               Field("tables", &headless::SheetDescription::Tables),
               Field("regions", &headless::SheetDescription::Regions),
               Field("charts", &headless::SheetDescription::Charts),
               Field("pivot", &headless::SheetDescription::Pivot, "", OmitEmpty),
               Field("notebook_cells", &headless::SheetDescription::Notebook, "", OmitEmpty),
               Field("error", &headless::SheetDescription::Error, "a linked source's tab whose source isn't known: why",
                     OmitEmpty));
QEL_MCP_FIELDS(headless::NameDescription, Field("name", &headless::NameDescription::Name),
               Field("range", &headless::NameDescription::Range));

#undef QEL_MCP_FIELDS

}  // namespace qel::mcpkit

namespace qel::mcp {

using mcpkit::Embed;
using mcpkit::Field;
using mcpkit::OmitEmpty;

// Tools that work on an existing workbook embed this, so path sits at the top level of their
// arguments. It may be left out, and the code behind each tool must then deal with an empty path;
// describing without one lists what is available.
struct bookIn {
  std::string path;
  // The table holds member pointers, not values, so it can be built without an object and serves
  // every instance.
  static constexpr auto Fields() {
    return std::tuple{Field("path", &bookIn::path,
                            "the workbook: a .qel file, or a file qel imports (CSV, XLSX, JSON, SQLite...) to read it; "
                            "relative to the folder open to the server, or absolute inside it",
                            OmitEmpty)};
  }
};
// Embedded by the tools that propose an edit to a workbook's contents. Running a notebook cell and
// creating a workbook don't take it.
struct whyIn {
  std::string message;
  static constexpr auto Fields() {
    return std::tuple{
        Field("message", &whyIn::message, "live mode: why, shown to the person with your suggestion", OmitEmpty)};
  }
};

// Without a path this asks for the folders and workbooks that can be opened, the second form of
// describeOut.
struct describeIn {
  bookIn book;
  static constexpr auto Fields() { return std::tuple{Embed(&describeIn::book)}; }
};
struct readIn {
  bookIn book;
  std::string ref;
  // The optional keeps "not given" apart from false: text comes back unless the caller explicitly
  // says false. A plain bool starting at false would turn it off for everyone who leaves it out.
  std::optional<bool> text;
  // 0 doubles as "not given". The default and the upper bound are promised in the description but
  // not enforced by this struct, so the code that reads the range has to apply them.
  std::int64_t max_cells = 0;
  static constexpr auto Fields() {
    return std::tuple{Embed(&readIn::book),
                      Field("ref", &readIn::ref,
                            "a cell, range, named range, table or sheet, as formulas write it: Q3!A1:D40, Sales, "
                            "Sales[Amount], Q3! or 'Q3 plan' for a whole sheet"),
                      Field("text", &readIn::text,
                            "false leaves out each cell as the sheet shows it ($1,200.00, 9/29/2026), which comes "
                            "back beside the values otherwise",
                            OmitEmpty),
                      Field("max_cells", &readIn::max_cells,
                            "the most cells to return, whole rows at a time; 10000 when 0, 100000 at most", OmitEmpty)};
  }
};
// An empty at leaves the place to the server. The cell matters only for formulas whose meaning
// depends on where they stand, such as those with relative references.
struct evaluateIn {
  bookIn book;
  std::string formula, at;
  static constexpr auto Fields() {
    return std::tuple{Embed(&evaluateIn::book),
                      Field("formula", &evaluateIn::formula,
                            "the formula, with or without its =: =SUMIF(B:B, \"North\", C:C)"),
                      Field("at", &evaluateIn::at,
                            "the cell it's computed in, which relative references are relative to; below the shown "
                            "sheet's data when empty",
                            OmitEmpty)};
  }
};
// Both embedded parts lie flat beside query, so a call looks like {"path": "a.qel", "query":
// "North", "limit": 5}. A new search option must not reuse the name path or query.
struct findIn {
  bookIn book;
  std::string query;
  headless::FindOptions opts;
  static constexpr auto Fields() {
    return std::tuple{Embed(&findIn::book), Field("query", &findIn::query, "what to look for"),
                      Embed(&findIn::opts)};
  }
};
struct errorsIn {
  bookIn book;
  static constexpr auto Fields() { return std::tuple{Embed(&errorsIn::book)}; }
};
// Takes separate cells, where tableIn takes a block of rows from one anchor. The entries are a
// nested list because each carries its own ref.
struct writeIn {
  bookIn book;
  whyIn why;
  std::vector<headless::Entry> entries;
  // Starts as false, so a caller who leaves dry_run out makes the change for real. The other
  // editing tools follow the same rule.
  bool dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&writeIn::book), Embed(&writeIn::why),
                      Field("entries", &writeIn::entries,
                            "the cells to set, in order: each a ref (one cell) and its input as a person types it, or "
                            "its value with its type, and a format; an empty input or a null value clears the cell"),
                      Field("dry_run", &writeIn::dry_run, "check the entries and return the change without making it",
                            OmitEmpty)};
  }
};
// The table's own fields are embedded, so at, columns, rows and formats share one JSON object with
// path, message and dry_run. A field added to TableSpec must avoid those names.
struct tableIn {
  bookIn book;
  whyIn why;
  headless::TableSpec spec;
  bool dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&tableIn::book), Embed(&tableIn::why), Embed(&tableIn::spec),
                      Field("dry_run", &tableIn::dry_run, "check the rows and return the change without making it",
                            OmitEmpty)};
  }
};
// The operations stay a nested list instead of being embedded, since many of them can make up one
// change and their order counts.
struct opsIn {
  bookIn book;
  whyIn why;
  std::vector<headless::Operation> operations;
  bool dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&opsIn::book), Embed(&opsIn::why),
                      Field("operations", &opsIn::operations, "the operations, made in order as one change"),
                      Field("dry_run", &opsIn::dry_run, "return the change without making it", OmitEmpty)};
  }
};
// An earlier key outranks a later one: with keys B and C, column C only decides between rows that
// are equal in B.
struct sortIn {
  bookIn book;
  whyIn why;
  std::string ref;
  std::vector<headless::SortKey> keys;
  // header starts as false, so unless the caller says otherwise the first row is sorted along with
  // the rest.
  bool header = false, dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&sortIn::book), Embed(&sortIn::why), Field("ref", &sortIn::ref, "the range to sort"),
                      Field("keys", &sortIn::keys, "the columns to sort by, first first"),
                      Field("header", &sortIn::header, "the first row is a header and stays in place", OmitEmpty),
                      Field("dry_run", &sortIn::dry_run, "", OmitEmpty)};
  }
};
// columns may be missing because taking a filter off needs no criteria. ref has no OmitEmpty, so
// it is part of the call in both cases.
struct filterIn {
  bookIn book;
  whyIn why;
  std::string ref;
  std::vector<headless::FilterColumn> columns;
  bool remove = false, dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&filterIn::book), Embed(&filterIn::why),
                      Field("ref", &filterIn::ref, "the range to filter, its first row the header"),
                      Field("columns", &filterIn::columns, "each filtered column's criteria", OmitEmpty),
                      Field("remove", &filterIn::remove, "take the sheet's filter off instead", OmitEmpty),
                      Field("dry_run", &filterIn::dry_run, "", OmitEmpty)};
  }
};
// ChartSpec is embedded, which puts its title and the message of whyIn side by side: the first
// names the chart, the second explains the suggestion.
struct chartIn {
  bookIn book;
  whyIn why;
  headless::ChartSpec spec;
  bool dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&chartIn::book), Embed(&chartIn::why), Embed(&chartIn::spec),
                      Field("dry_run", &chartIn::dry_run, "", OmitEmpty)};
  }
};
// The name here comes from the embedded PivotSpec and sits at the top level, next to path.
struct pivotIn {
  bookIn book;
  whyIn why;
  headless::PivotSpec spec;
  bool dry_run = false;
  static constexpr auto Fields() {
    return std::tuple{Embed(&pivotIn::book), Embed(&pivotIn::why), Embed(&pivotIn::spec),
                      Field("dry_run", &pivotIn::dry_run, "", OmitEmpty)};
  }
};
// There is no dry_run or message, as running a cell isn't offered as a trial or a suggestion
// through these arguments.
struct cellIn {
  bookIn book;
  std::string notebook;
  // Numbering starts at 1, so the initial 0 matches no cell, and a number that was never filled in
  // can't run the first one by accident.
  std::int64_t cell = 0;
  static constexpr auto Fields() {
    return std::tuple{Embed(&cellIn::book),
                      Field("notebook", &cellIn::notebook, "the notebook tab's name, in any letter case"),
                      Field("cell", &cellIn::cell, "the cell's number in the notebook, 1 for the first")};
  }
};
// path is declared here instead of through bookIn because it has no OmitEmpty and names a file
// still to be made. from and data are alternatives; the table accepts both together, so choosing
// between them falls to the code that reads the arguments.
struct createIn {
  std::string path, from;
  // The optional tells a table with no rows from no table at all; a plain vector would be empty in
  // both cases.
  std::optional<std::vector<headless::Row>> data;
  std::vector<std::string> columns;
  static constexpr auto Fields() {
    return std::tuple{
        Field("path", &createIn::path,
              "the new workbook's file, ending in .qel; relative to the folder open to the server, or absolute inside "
              "it"),
        Field("from", &createIn::from,
              "a file to make it from: one qel imports (CSV, XLSX, JSON, SQLite...) or another workbook; empty for an "
              "empty workbook",
              OmitEmpty),
        Field("data", &createIn::data,
              "instead of from: a table for its first sheet, rows written at A1 with their types and column formats, "
              "as write_table writes them",
              OmitEmpty),
        Field("columns", &createIn::columns, "with data: the columns' names in order, as write_table takes them",
              OmitEmpty)};
  }
};

// One difference, old and new as JSON values.
struct changeOut {
  std::string kind, sheet, item, field;
  // The underscore is needed because new is a C++ keyword; on the wire the names are plain old and
  // new. A Json starts as null, so a side that is never set goes out as null.
  Json old_, new_;
  static constexpr auto Fields() {
    return std::tuple{Field("kind", &changeOut::kind), Field("sheet", &changeOut::sheet),
                      Field("item", &changeOut::item), Field("field", &changeOut::field),
                      Field("old", &changeOut::old_), Field("new", &changeOut::new_)};
  }
};

// The shared outcome of an edit, which chartOut and pivotOut embed. saved, changes and warnings
// are sent even when false or empty; the other fields show up only when they apply.
struct Changed {
  bool saved = false;
  std::vector<changeOut> changes;
  bool truncated = false;
  // Set only when the list was cut. If 500 changes were shortened to 200, changes holds 200
  // entries and this says 500; otherwise it stays 0 and is left out.
  std::int64_t changes_total = 0;
  std::vector<std::string> warnings;
  // 0 means that there is no suggestion and drops the field, so 0 can't serve as a real
  // suggestion's number.
  std::int64_t suggestion = 0;
  std::vector<std::string> notices;
  static constexpr auto Fields() {
    return std::tuple{
        Field("saved", &Changed::saved), Field("changes", &Changed::changes),
        Field("truncated", &Changed::truncated, "changes was cut short to fit one answer", OmitEmpty),
        Field("changes_total", &Changed::changes_total,
              "when truncated: how many changes the change made in all", OmitEmpty),
        Field("warnings", &Changed::warnings),
        Field("suggestion", &Changed::suggestion,
              "live mode: the suggestion's number, waiting for the person to accept or reject it", OmitEmpty),
        Field("notices", &Changed::notices, "live mode: what became of your earlier suggestions", OmitEmpty)};
  }
};
// The chart is nested under its own key while the outcome is embedded, giving {"chart": {...},
// "saved": true, "changes": [...]}. Nesting keeps the chart's sheet, number and title apart from
// the fields of the change.
struct chartOut {
  headless::ChartMade chart;
  Changed changed;
  static constexpr auto Fields() { return std::tuple{Field("chart", &chartOut::chart), Embed(&chartOut::changed)}; }
};

// The one extra fact is a plain string, so it sits directly beside the embedded outcome instead of
// under a key of its own.
struct pivotOut {
  std::string sheet;
  Changed changed;
  static constexpr auto Fields() { return std::tuple{Field("sheet", &pivotOut::sheet), Embed(&pivotOut::changed)}; }
};

// The path is in the form that bookIn accepts, so a client can hand it back unchanged in its next
// call.
struct listedFile {
  std::string path, format;
  std::int64_t size = 0;
  std::string modified;
  static constexpr auto Fields() {
    return std::tuple{Field("path", &listedFile::path, "what to pass as path"),
                      Field("format", &listedFile::format, "qel, or the format it's imported from (read only)"),
                      Field("size", &listedFile::size), Field("modified", &listedFile::modified,
                                                               "when it last changed, RFC 3339")};
  }
};

// Holds two different answers. With a path it carries path, sheets and names; without one, roots,
// workbooks and more. Since every field has OmitEmpty, the half that doesn't apply disappears from
// the JSON.
struct describeOut {
  std::string path;
  // Present exactly when a workbook is described, also when it has no names.
  std::optional<std::vector<headless::SheetDescription>> sheets;
  // An optional is used because a plain empty vector would be dropped by OmitEmpty, and a client
  // couldn't tell a workbook without names from an answer that isn't about a workbook.
  std::optional<std::vector<headless::NameDescription>> names;
  std::vector<std::string> roots;
  std::vector<listedFile> workbooks;
  bool more = false;
  // A workbook too large to describe in one answer: its lists cut short, with their full counts.
  bool truncated = false;
  // Both counts belong to truncated and stay 0, hence unsent, when the lists are complete. They
  // are separate because either list may be the one that was cut.
  std::int64_t sheets_total = 0, names_total = 0;
  std::vector<std::string> warnings;
  static constexpr auto Fields() {
    return std::tuple{Field("path", &describeOut::path, "the workbook described", OmitEmpty),
                      Field("sheets", &describeOut::sheets, "", OmitEmpty),
                      Field("names", &describeOut::names, "", OmitEmpty),
                      Field("roots", &describeOut::roots, "without a path: the folders open to the server", OmitEmpty),
                      Field("workbooks", &describeOut::workbooks, "without a path: the workbooks in them", OmitEmpty),
                      Field("more", &describeOut::more, "there were more workbooks than listed", OmitEmpty),
                      Field("truncated", &describeOut::truncated,
                            "sheets or names was cut short to fit one answer; read_range and find reach the rest",
                            OmitEmpty),
                      Field("sheets_total", &describeOut::sheets_total, "when truncated: how many sheets there are",
                            OmitEmpty),
                      Field("names_total", &describeOut::names_total,
                            "when truncated: how many named ranges there are", OmitEmpty),
                      Field("warnings", &describeOut::warnings,
                            "made from a file: what the import left out or changed, each with the first cell it names",
                            OmitEmpty)};
  }
};

// find's answer: the headless one, and whether its matches were cut short (by the limit, or to fit one answer).
struct foundOut {
  // Embedding leaves matches and total at the top level. With 240 hits and a limit of 100, matches
  // has 100 entries, total is 240 and truncated is true.
  headless::Found found;
  bool truncated = false;
  static constexpr auto Fields() {
    // truncated has no OmitEmpty, so false is sent as well and tells the client plainly that the
    // list is complete.
    return std::tuple{Embed(&foundOut::found),
                      Field("truncated", &foundOut::truncated,
                            "matches was cut short, by limit or to fit one answer; total counts every match")};
  }
};

// truncated and total are always sent, unlike in Changed, where the count appears only after a
// cut. An empty errors list with a total of 0 is therefore an explicit answer that no formula
// shows an error.
struct errorsOut {
  std::vector<headless::ProblemRecord> errors;
  bool circular = false;
  bool truncated = false;
  std::int64_t total = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("errors", &errorsOut::errors), Field("circular", &errorsOut::circular),
                      Field("truncated", &errorsOut::truncated,
                            "the list was cut to fit one answer; total counts every formula showing an error"),
                      Field("total", &errorsOut::total)};
  }
};

}  // namespace qel::mcp
