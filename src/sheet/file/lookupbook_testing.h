#pragma once
// For tests: a book whose formula columns read their row's key and otherwise only fixed tables and a fixed cell,
// on another sheet and on their own, as the text of a .qel file.

#include <string>

namespace qel::sheet::testing {

// The key in row r (1-based) of a book of a table of `table` rows: a few keys are missing from the tables.
inline int LookupKey(int r, int table) { return (r * 7) % (table + 3) + 1; }

// Sheet1: A1 "k" and the keys below it to row `rows`; B =VLOOKUP(A{r},Lookup!$A$1:$B${table},2,FALSE);
// C =Lookup!$C$1+A{r}; D =VLOOKUP(A{r},$H$1:$I${table},2,FALSE), or with xlookup the same search as
// =XLOOKUP(A{r},$H$1:$H${table},$I$1:$I${table}); H and I the own table (i, 2i + 0.75). Lookup: A and B the table
// (i, 10i + 0.5), C1 the rate 0.25.
inline std::string LookupBookText(int table, int rows, bool xlookup = false) {
  const std::string T = std::to_string(table);
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {\"A1\": \"k\"";
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"A" + n + "\": \"" + std::to_string(LookupKey(r, table)) + "\"";
    t += ",\"B" + n + "\": \"=VLOOKUP(A" + n + ",Lookup!$A$1:$B$" + T + ",2,FALSE)\"";
    t += ",\"C" + n + "\": \"=Lookup!$C$1+A" + n + "\"";
    t += ",\"D" + n + "\": \"" +
         (xlookup ? "=XLOOKUP(A" + n + ",$H$1:$H$" + T + ",$I$1:$I$" + T + ")"
                  : "=VLOOKUP(A" + n + ",$H$1:$I$" + T + ",2,FALSE)") +
         "\"";
  }
  std::string lookup = "\"C1\": \"0.25\"";
  for (int i = 1; i <= table; ++i) {
    const std::string n = std::to_string(i);
    t += ",\"H" + n + "\": \"" + n + "\",\"I" + n + "\": \"" + std::to_string(i * 2) + ".75\"";
    lookup += ",\"A" + n + "\": \"" + n + "\",\"B" + n + "\": \"" + std::to_string(i * 10) + ".5\"";
  }
  return t + "}}, {\"name\": \"Lookup\", \"cells\": {" + lookup + "}}]}";
}

}  // namespace qel::sheet::testing
