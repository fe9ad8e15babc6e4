#pragma once
// The XLSX reader: a workbook package (zip of SpreadsheetML parts) imported from an untrusted file within fixed
// limits. Sheets, values, formulas (shared ones expanded, array formulas at their anchor), number formats and
// styles, widths, heights, merges, frozen panes, autofilters, notes, names, hidden and active sheets come over;
// what the model cannot hold is named in the result's notes. The reader sits above the format table and attaches
// itself to the table's XLSX row.

namespace qel::fileio {

// Makes the format table's XLSX row import through this reader. Called once at program start.
void AttachXLSX();

}  // namespace qel::fileio
