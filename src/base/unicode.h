#pragma once
// The one place where the program folds, maps and measures text, so that every package compares and lays out text
// the same way. Case mapping and categories come from ICU, grapheme clusters and display widths from utf8proc.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel::unicode {

// Full upper- and lower-casing (mappings that change length, such as ß to SS, included); invalid bytes become U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// One-to-one mappings of a single code point.
char32_t SimpleUpper(char32_t r);
char32_t SimpleLower(char32_t r);
// Simple case folding of every code point: the key for case-insensitive comparison.
std::string Fold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// ASCII-only upper-casing, for identifiers of the formula language and other ASCII keywords.
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);

bool IsLetter(char32_t r);
bool IsDigit(char32_t r);   // decimal digit, any script
bool IsSpace(char32_t r);   // White_Space property
bool IsPrint(char32_t r);   // letters, marks, numbers, punctuation, symbols and the ASCII space
// The marks that reorder the text around them when shown (U+202E and its kin): a terminal obeys them, so a line
// can show other than it holds.
bool IsBidiControl(char32_t r);
// Shown as it is in text for a terminal, beside what prints: spaces (the no-break ones of number formats) and the
// invisible format characters that emoji and scripts join with, but not the bidi controls.
bool ShowsAsIs(char32_t r);

// Extended grapheme clusters of s, in order; invalid bytes form clusters of their own.
std::vector<std::string_view> Graphemes(std::string_view s);
// Terminal columns of one cluster: 2 for wide and emoji presentation, 0 for controls and lone combining marks, else 1.
int ClusterWidth(std::string_view cluster);
// Sum of the cluster widths (no escape sequences are recognised here; the terminal layer handles those).
int Width(std::string_view s);

}  // namespace qel::unicode
