#pragma once
// Web pages in qel's look: a self-contained page with a top panel (book name, READY badge, name box, input line,
// context line) over a grid that shows a snapshot as the terminal does, with column letters and row numbers, cell
// styles, borders, merged areas, table header and band rows and notes. The style sheet, with a dark and a light
// colour scheme and the embedded monospaced font, is inside the page, and a short script lets a reader point at
// cells with the mouse or the arrow keys and see each cell's address and input in the panel.
//
// Every text taken from the workbook is HTML-escaped; attribute values are in double quotes. One character of
// column width is 9 pixels and one line of row height 21 pixels.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "fileio/io.h"
#include "fileio/snapshot.h"

namespace qel::fileio {

// The whole page: the title, the style sheet, the body inside a div of class "qel", the pointer script and the
// extra script after it (both unchanged: they are HTML and script already).
std::string HTMLDocument(std::string_view title, std::string_view body, std::string_view script);
// The top panel: book name and mode, the name box (id qel-name) and input line (id qel-input), the context line
// (id qel-context).
std::string HTMLPanel(std::string_view book, std::string_view name, std::string_view context);
// The grid of a snapshot and its note: empty unless rows were left out ("HTML pages show the first %d rows: %d
// more are left out"). A page keeps near 200,000 cells: 200,000 divided by the columns, at least 100 rows.
std::pair<std::string, std::string> HTMLGrid(const Snapshot& snap);
// Writes the page of a snapshot, or an empty page without one, in one write; gives the grid's note.
qel::Result<std::string> WriteHTML(ByteWriter& w, std::string_view title, const Snapshot* snap);

// Text for a page: control characters taken out (StripControls, keeping line feeds), as XML does not allow them,
// and the five characters & ' < > and the double quote escaped.
std::string htmlEscape(std::string_view s);

}  // namespace qel::fileio
