#pragma once
// A shaped slot that holds an error (store.h: a shaped slot's dec is its value mark): a chain of formulas of one
// shape carries an error down from where it arose, and each cell keeps it without a record of its own. The mark
// is ShapedError and num the index of the error's text among ShapedErrors.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::sheet {

inline constexpr std::uint8_t ShapedError = 2;
inline constexpr std::string_view ShapedErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                    "#NAME?", "#NUM!",   "#N/A"};

// The index of an error's text among ShapedErrors; none for any other text.
inline std::optional<std::uint8_t> shapedErrorOf(std::string_view text) {
  for (std::uint8_t i = 0; i < std::size(ShapedErrors); ++i)
    if (ShapedErrors[i] == text) return i;
  return std::nullopt;
}

// The text of the error a shaped slot's num holds.
inline std::string_view shapedErrorText(double num) {
  const auto i = static_cast<std::size_t>(num);
  return i < std::size(ShapedErrors) ? ShapedErrors[i] : ShapedErrors[0];
}

}  // namespace qel::sheet
