#include "ui/picker/fuzzy.h"

#include <limits>

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel::ui::picker {

namespace {

struct rune {
  char32_t folded;
  int at;     // byte offset
  bool word;  // starts a word
};

bool separator(char32_t r) { return unicode::IsSpace(r) || r == '-' || r == '_' || r == '.' || r == '/' || r == '('; }

std::vector<rune> runes(std::string_view s) {
  std::vector<rune> out;
  char32_t prev = ' ';
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::Decode(s, i);
    char32_t r = d.rune;
    bool camel = unicode::IsLetter(prev) && unicode::SimpleLower(prev) == prev && unicode::SimpleUpper(r) == r &&
                 unicode::SimpleLower(r) != r;
    out.push_back({unicode::SimpleLower(r), int(i), separator(prev) || camel});
    prev = r;
    i += (std::max<std::size_t>(1, d.size));
  }
  return out;
}

// The best of the greedy matches that begin at each place the pattern's first character occurs: cheap, and it
// finds the word-start and run matches users mean ("fs" in "Format: size" takes the F of Format and the s of size
// rather than the first s).
bool best(const std::vector<char32_t>& pat, const std::vector<rune>& text, FuzzyMatch& out) {
  int bestScore = std::numeric_limits<int>::min();
  std::vector<int> pos, bestPos;
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (text[start].folded != pat[0]) continue;
    pos.assign(1, int(start));
    std::size_t j = start + 1;
    for (std::size_t k = 1; k < pat.size(); ++k) {
      // Prefer the next word start holding the character when the run breaks here.
      std::size_t plainAt = std::string::npos, wordAt = std::string::npos;
      for (std::size_t i = j; i < text.size(); ++i) {
        if (text[i].folded != pat[k]) continue;
        if (plainAt == std::string::npos) plainAt = i;
        if (i == j || text[i].word) {
          wordAt = i;
          break;
        }
      }
      if (plainAt == std::string::npos) {
        pos.clear();
        break;
      }
      std::size_t at = plainAt == j ? plainAt : (wordAt != std::string::npos ? wordAt : plainAt);
      pos.push_back(int(at));
      j = at + 1;
    }
    if (pos.size() != pat.size()) continue;
    int score = 0;
    for (std::size_t k = 0; k < pos.size(); ++k) {
      const rune& r = text[std::size_t(pos[k])];
      score += 16;
      if (r.word) score += 12;
      if (pos[k] == 0) score += 8;
      if (k > 0) {
        int gap = pos[k] - pos[k - 1] - 1;
        if (gap == 0) score += 14;
        else score -= std::min(gap, 8);
      }
    }
    score -= std::min(pos[0], 12);
    if (score > bestScore) {
      bestScore = score;
      bestPos = pos;
    }
  }
  if (bestPos.empty()) return false;
  out.Score = bestScore;
  out.Positions.clear();
  for (int p : bestPos) out.Positions.push_back(text[std::size_t(p)].at);
  return true;
}

}  // namespace

std::vector<FuzzyMatch> Fuzzy(std::string_view pattern, const std::vector<std::string>& texts) {
  std::vector<char32_t> pat;
  for (const rune& r : runes(pattern)) pat.push_back(r.folded);
  std::vector<FuzzyMatch> out;
  if (pat.empty()) return out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    FuzzyMatch m;
    if (best(pat, runes(texts[i]), m)) {
      m.Index = int(i);
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace qel::ui::picker
