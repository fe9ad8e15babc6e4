/*
 * Builds the rows a form hands out, where a builder sets the kind and the members that kind needs
 * and leaves the other pointers null, and since a row stores the pointer it is given, the field
 * behind it must outlive the row.
 */
#pragma once
// The row builders and small text helpers the forms share.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/rules/editor/rules.h"

namespace qel::ui::rules {

// Strips blanks and tabs at both ends but keeps those inside: "  a b\t" gives "a b". Text of
// nothing but blanks gives an empty string.
inline std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

inline row textRow(std::string label, std::string hint, std::string* text, std::string placeholder) {
  row r;
  r.kind = rowText;
  r.label = std::move(label);
  r.hint = std::move(hint);
  r.text = text;
  r.placeholder = std::move(placeholder);
  return r;
}

inline row choiceRow(std::string label, std::string hint, int* at, std::vector<std::string> choices) {
  row r;
  r.kind = rowChoice;
  r.label = std::move(label);
  r.hint = std::move(hint);
  r.at = at;
  r.choices = std::move(choices);
  return r;
}

inline row toggleRow(std::string label, std::string hint, bool* on) {
  row r;
  r.kind = rowToggle;
  r.label = std::move(label);
  r.hint = std::move(hint);
  r.on = on;
  return r;
}

inline row divider() {
  row r;
  r.kind = rowDivider;
  return r;
}

inline row previewRow(std::function<std::string(int)> fn) {
  row r;
  r.kind = rowPreview;
  r.label = "Preview";
  r.preview = std::move(fn);
  return r;
}

}  // namespace qel::ui::rules
