#pragma once
// What linkcmds.cpp offers the links files: the linked-file region under the cursor and its counts for the context
// line.

#include <optional>
#include <string>

namespace qel::sheet {
struct LinkedRegion;
}  // namespace qel::sheet

namespace qel::ui {

class Model;
struct grid;

// The linked-file region under the cursor, else the sheet's only one.
std::optional<sheet::LinkedRegion> currentLinked(const grid& g);
// The counts of a linked-file region for the context line: "  1,200 rows (the last 1,000), updated 12:00:03".
std::string linkedCounts(const sheet::LinkedRegion& r);

}  // namespace qel::ui
