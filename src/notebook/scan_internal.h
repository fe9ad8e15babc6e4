#pragma once
// The byte classes the scanner, the rewriter and the file record share.

namespace qel::notebook::detail {

// An ASCII letter, digit or "_": what names, words and bare sheet names are made of.
inline bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace qel::notebook::detail
