#pragma once
// Fuzzy matching of a typed pattern against many strings: a string matches when it holds every character of the
// pattern in order, ignoring case. Each match carries the byte offsets of the matched characters and a score that
// is higher the closer the match: characters that follow each other, that start words or the string, and few
// characters skipped between them.

#include <string>
#include <string_view>
#include <vector>

namespace qel::ui::picker {

struct FuzzyMatch {
  int Index = 0;               // into the list searched
  std::vector<int> Positions;  // byte offsets of the matched characters, ascending
  int Score = 0;
};

// The strings the pattern matches, in list order. An empty pattern matches nothing.
std::vector<FuzzyMatch> Fuzzy(std::string_view pattern, const std::vector<std::string>& texts);

}  // namespace qel::ui::picker
