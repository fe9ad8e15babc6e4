#pragma once
// The notebook engine: a notebook is a list of cells, each Nushell code or a Markdown note. A code cell may name
// its result by ending in ⟨name = expression⟩; other cells read it as $name, and $sheet.<ref> reads a range of the
// workbook. Nushell knows neither form, so a cell is scanned (Parse: comments, strings, sheet references, reads,
// statements) and rewritten into plain Nushell (Command, StreamCommand). The cells of one notebook form a graph
// through their names: run order with cycles left out (Order), what reruns after a cell (Dependents), what must
// run before it (Inputs), which stored outputs no longer match their inputs (Stale). Prepare gathers, for one
// cell, everything a runner needs that the notebook itself holds.
//
// Everything in this header is plain data and pure functions over the cell list and a lookup of stored outputs;
// nothing runs a process or touches a workbook (book.h holds the notebooks of a workbook). Positions in cell
// text are byte offsets, spans half-open; "blanking" a span replaces its bytes by spaces but keeps line feeds,
// so every copy of a cell's text has the same length and lines.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qel::notebook {

// --- Cells and outputs -------------------------------------------------------------------------------------------

enum class Kind : std::uint8_t { Code = 0, Note = 1 };
// "note" for a note, "code" for everything else.
std::string_view String(Kind k);
// The file form: "" and "code" give code, "note" a note; anything else none.
std::optional<Kind> ParseKind(std::string_view s);

struct Cell {
  std::int64_t ID = 0;  // given by the workbook; 0 only in a list not stored yet
  notebook::Kind Kind = Kind::Code;
  std::string Source;  // exactly as typed
  bool operator==(const Cell&) const = default;
};

// NUON text shared between a stored output and the runs that read it; a stored output never changes in place.
using Bytes = std::shared_ptr<const std::string>;
inline Bytes MakeBytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// The last result of running a cell.
struct Output {
  Bytes NUON;                         // null: failed, not run, or not kept by the file; present (maybe empty): a result
  std::string Err;                    // the failed run's message; empty on success
  std::string Detail;                 // nu's longer error text
  std::string Note;                   // a short remark saved with the output
  std::int64_t Count = 0;             // the run's number, from the host
  std::int64_t Seq = 0;               // workbook-wide rising number given when stored
  std::map<std::string, Bytes> Vars;  // the other names the code assigned, as NUON
  std::int64_t Took = 0;              // nanoseconds
  std::string Source;                 // the cell's text when this output was made
  std::map<std::string, std::int64_t> Reads;  // per name read from another cell, that output's Seq (0: none)
  std::string Selection;                      // the qualified range read through $selection
  bool Unsaved = false;                       // the file did not keep the result; only the error texts came back
};
using OutputRef = std::shared_ptr<const Output>;
// A missing output is not failed.
bool Failed(const Output* o);
// A cell's stored output by its ID, or null.
using Lookup = std::function<OutputRef(std::int64_t id)>;

// Bytes of NUON results a save keeps: per cell and per notebook. Both 0 means the defaults.
struct Caps {
  std::int64_t Cell = 0;
  std::int64_t Total = 0;
  bool operator==(const Caps&) const = default;
};
inline constexpr Caps DefaultCaps{1048576, 8388608};

// --- Scanning ------------------------------------------------------------------------------------------------------

struct Span {
  std::int64_t From = 0;
  std::int64_t To = 0;
  bool operator==(const Span&) const = default;
};

// One statement of a cell.
struct Stmt {
  std::int64_t From = 0;  // first byte, leading white space skipped
  std::int64_t To = 0;    // end, trailing white space dropped
  std::int64_t Body = 0;  // where the expression starts: after "=" and its blanks, else From
  std::string Name;       // what ⟨name = expression⟩ assigns
  std::string Local;      // what let, mut or const declares
  bool operator==(const Stmt&) const = default;
};

// One distinct $sheet.<ref> of a cell and the variable that stands for it after rewriting ("__sheet1", …).
struct SheetRef {
  std::string Ref;  // byte for byte as written after "$sheet."
  std::string Var;
  bool operator==(const SheetRef&) const = default;
};

// A scanned cell. Never fails: unbalanced text scans to its end.
struct Source {
  std::string Text;
  std::vector<Stmt> Stmts;
  std::vector<Span> Comments;  // "#" to the end of its line
  std::vector<Span> Strings;   // whole, quotes included, in the order they end
  std::vector<Span> Ranges;    // "$sheet." and its reference
  std::string code;            // comments blanked: what the rewriter edits
  std::string view;            // comments, strings and the references after "$sheet." blanked

  // The last statement's name; empty without statements.
  std::string Name() const;
  // The distinct statement names, in order of first occurrence.
  std::vector<std::string> Assigned() const;
  // The distinct names read as $name from outside the cell, in order of first occurrence.
  std::vector<std::string> Refs() const;
  bool ReadsSelection() const;
  // [From, Body) of every statement that assigns a name.
  std::vector<Span> Heads() const;

  // The cell rewritten for an ordinary run: the text, the names to hand back besides the result, the references.
  struct Rewritten {
    std::string Text;
    std::vector<std::string> Names;
    std::vector<SheetRef> Sheets;
  };
  Rewritten Command() const;
  // The cell rewritten for a streamed run: nothing handed back, the last statement's value is the output.
  std::string StreamCommand() const;
};

Source Parse(std::string_view text);
// A note gives its text with nothing found in it; a code cell Parse of its text.
Source Parse(const Cell& c);
// The last statement's name; empty for notes, cells without statements and a last statement naming nothing.
std::string Name(const Cell& c);
// The source with its last statement renamed; the empty name removes the name.
std::string WithName(std::string_view source, std::string_view name);
// The rule shared with regions and linked files.
Status ValidName(std::string_view name);
// How many bytes at the start of the text (what follows "$sheet.") form a sheet reference.
std::int64_t refLen(std::string_view text);

// The statements of a scanned cell, from its text and its two blanked copies.
std::vector<Stmt> statements(std::string_view text, std::string_view code, std::string_view view);

// One replacement of [from, to) by text; an empty span inserts.
struct edit {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string text;
};
std::string apply(std::string_view code, std::vector<edit> edits);

// --- Dependency order and staleness --------------------------------------------------------------------------------

// Name to cell index. Names are keys as written: Total and total are two.
using NameTable = std::map<std::string, std::int64_t, std::less<>>;
// Each cell's Name to the first cell carrying it.
NameTable Names(const std::vector<Cell>& cells);
// Names, completed by every other name a cell assigns, to the first cell assigning it.
NameTable Vars(const std::vector<Cell>& cells);
// "cell %d is already named %s: rename one" for the first earlier cell of the same name ignoring case; empty
// when there is none or the cell has no name.
std::string Taken(const std::vector<Cell>& cells, std::int64_t i);

struct ref {
  std::string name;
  std::int64_t cell = 0;
  bool operator==(const ref&) const = default;
};
std::vector<ref> refs(const std::vector<Cell>& cells, const NameTable& table, std::int64_t i);

struct RunOrder {
  std::vector<std::int64_t> Run;
  std::vector<std::int64_t> Blocked;  // wanted code cells caught in or behind a cycle, in wanted order
};
// Only wanted cells hold a cell back; note cells are dropped; ties keep the wanted order.
RunOrder Order(const std::vector<Cell>& cells, const std::vector<std::int64_t>& wanted);
// Every code cell that reads n directly or through others, rising, n left out.
std::vector<std::int64_t> Dependents(const std::vector<Cell>& cells, std::int64_t n);
// The output exists, has a result, and the name is the cell's own or one of its Vars.
bool Readable(const Cell& c, std::string_view name, const Output* o);
// The cells, rising, that must run before n because what n reads from them is not readable now.
std::vector<std::int64_t> Inputs(const std::vector<Cell>& cells, std::int64_t n, const Lookup& lookup);
// The IDs of stored outputs that no longer match their cell's text or inputs; staleness flows downstream.
std::set<std::int64_t> Stale(const std::vector<Cell>& cells, const Lookup& lookup);
// Makes freshly loaded outputs current: each records its cell's text and its inputs' Seqs from the same map.
void Settle(const std::vector<Cell>& cells, std::map<std::int64_t, std::shared_ptr<Output>>& outputs);

// --- Run preparation -----------------------------------------------------------------------------------------------

// What a runner needs of the notebook for one cell; the host still binds Unassigned (linked files), the
// selection and the Sheets.
struct RunPlan {
  std::string Command;
  std::vector<std::string> Vars;
  std::string Stream;
  std::map<std::string, Bytes> Tables;
  std::map<std::string, std::int64_t> Reads;
  std::vector<std::string> Unassigned;
  std::vector<SheetRef> Sheets;
  bool Selection = false;
};
// "it reads $%s, which failed" or "it reads $%s, which hasn't run" for the first name read that no output
// serves; the plan then holds what was gathered before it and must not run.
std::pair<RunPlan, Status> Prepare(const std::vector<Cell>& cells, std::int64_t i, const Lookup& lookup);

// --- Saving --------------------------------------------------------------------------------------------------------

// The IDs of the cells whose results a save keeps under the caps (already resolved), walking the cells in order.
std::set<std::int64_t> Kept(const std::vector<Cell>& cells, const Lookup& lookup, Caps caps);

}  // namespace qel::notebook
