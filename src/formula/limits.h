#pragma once
// Bounds on formula text that readers of files apply before handing a text to the formula package.

#include <cstddef>

namespace qel::formula {

// The most bytes of formula text read into tokens: a longer text is refused at once, before its tokens would cost
// memory and time in proportion to its megabytes (a file may hold such a text in a cell of each of its sheets).
inline constexpr std::size_t MaxFormulaBytes = std::size_t{1} << 20;

}  // namespace qel::formula
