// Fuzzy matching: the typed characters in order, ignoring case, scored with the matched positions.

#include "ui/widgets/picker/fuzzy.h"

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

bool separator(char32_t r) {
  if (r < 0x80) return r == ' ' || r == '\t' || r == '\n' || r == '-' || r == '_' || r == '.' || r == '/' || r == '(';
  return unicode::IsSpace(r);
}

char32_t lowerOf(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  return unicode::SimpleLower(r);
}

bool letter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return unicode::IsLetter(r);
}

bool upper(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  return unicode::SimpleUpper(r) == r && unicode::SimpleLower(r) != r;
}

void runes(std::string_view s, std::vector<rune>& out) {
  out.clear();
  char32_t prev = ' ';
  for (std::size_t i = 0; i < s.size();) {
    char32_t r;
    std::size_t n = 1;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      r = static_cast<unsigned char>(s[i]);
    } else {
      auto d = utf8::Decode(s, i);
      r = d.rune;
      n = std::max<std::size_t>(1, d.size);
    }
    bool camel = letter(prev) && !upper(prev) && upper(r);
    out.push_back({lowerOf(r), int(i), separator(prev) || camel});
    prev = r;
    i += n;
  }
}

// Whether the pattern's characters all occur in order, ignoring ASCII case: most texts fail here, before any
// scoring. Non-ASCII bytes are let through for the full test.
bool maybe(const std::vector<char32_t>& pat, std::string_view s) {
  std::size_t k = 0;
  for (char ch : s) {
    if (k == pat.size()) return true;
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || pat[k] >= 0x80) return true;
    if (lowerOf(c) == pat[k]) ++k;
  }
  return k == pat.size();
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
  std::vector<rune> buf;
  runes(pattern, buf);
  std::vector<char32_t> pat;
  for (const rune& r : buf) pat.push_back(r.folded);
  std::vector<FuzzyMatch> out;
  if (pat.empty()) return out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!maybe(pat, texts[i])) continue;
    runes(texts[i], buf);
    FuzzyMatch m;
    if (best(pat, buf, m)) {
      m.Index = int(i);
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace qel::ui::picker
