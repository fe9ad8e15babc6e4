// The built-in tokenizer, completion over known words, and the view's highlight cache.

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "nushell/lang.h"
#include "nushell/text_internal.h"

namespace qel::nushell {
namespace {

constexpr std::array<std::string_view, 22> kKeywords{
    "let",   "mut",    "const", "def",      "if",   "else",  "for",  "while",  "loop",   "match",  "try",
    "catch", "return", "break", "continue", "true", "false", "null", "use",    "export", "module", "alias"};
// Looked up only outside command position: not in "not $a" is marked as a command, while not-in in
// "$a not-in $b" is an operator.
constexpr std::array<std::string_view, 13> kOperatorWords{"and",  "or",       "not",         "xor",       "in",
                                                          "not-in", "like",   "not-like",    "mod",       "starts-with",
                                                          "ends-with", "bit-and", "bit-or"};

// Operator bytes and dots don't end a word, so a-b, not-in and $env.PATH each stay whole.
bool endsWord(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '|': case ';': case '(': case ')':
    case '{': case '}': case '[': case ']': case ',': case '"': case '\'': case '`':
      return true;
    default:
      return false;
  }
}

bool operatorByte(char c) { return std::string_view("=!<>+-*/~").find(c) != std::string_view::npos; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t wordEnd(std::string_view s, std::size_t q) {
  while (q < s.size() && !endsWord(s[q])) ++q;
  return q;
}

// Tells a sign that begins a word from an operator. It needs the text's start, a blank, ( or [
// before it, and no blank, =, < or > after it: in "ls -1" the sign belongs to the word, in "x - 1"
// it is an operator.
bool signedWordStart(std::string_view s, std::size_t p) {
  if (s[p] != '-' && s[p] != '+') return false;
  if (p + 1 >= s.size()) return false;
  char n = s[p + 1];
  if (n == ' ' || n == '\t' || n == '\n' || n == '\r' || n == '=' || n == '<' || n == '>') return false;
  if (p == 0) return true;
  char b = s[p - 1];
  return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '(' || b == '[';
}

// The bytes =, . and : don't separate, so $sheet.A1:B2 is one word here.
bool wordSeparator(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '|': case ';': case '(': case ')': case '{':
    case '}': case '[': case ']': case ',': case '\'': case '"': case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isKeyword(std::string_view w) { return std::find(kKeywords.begin(), kKeywords.end(), w) != kKeywords.end(); }

// The flag command says whether the next plain word would be a command. Words that fit no kind,
// such as flags and plain arguments, get no span, so callers must expect gaps.
std::vector<Span> Tokenize(std::string_view s) {
  auto src = notebook::Parse(s);
  // Forms the scanner already knows, by their first byte; a later one for the same byte wins. Sorted once and
  // walked alongside the position, so the scan stays one pass.
  std::vector<Span> known;
  for (const auto& st : src.Stmts) {
    if (!st.Name.empty()) {
      known.push_back(Span{st.From, st.From + static_cast<std::int64_t>(st.Name.size()), KindVariable});
    }
  }
  for (const auto& c : src.Comments) known.push_back(Span{c.From, c.To, KindComment});
  for (const auto& str : src.Strings) {
    // Only strings that begin with r are taken from the parse; quoted ones are found by the scan
    // below.
    if (str.From < static_cast<std::int64_t>(s.size()) && s[static_cast<std::size_t>(str.From)] == 'r') {
      known.push_back(Span{str.From, str.To, KindString});
    }
  }
  // The sort must be stable: records for the same byte stay in the order names, comments, strings,
  // and knownAt picks the last.
  std::stable_sort(known.begin(), known.end(), [](const Span& a, const Span& b) { return a.From < b.From; });
  std::size_t next = 0;
  // The record starting exactly at p (the last one given for that byte), or null.
  auto knownAt = [&](std::size_t p) -> const Span* {
    // The index next only moves forward, so p must never go back between calls; a record that
    // starts inside a token already passed is skipped.
    auto at = static_cast<std::int64_t>(p);
    while (next < known.size() && known[next].From < at) ++next;
    if (next >= known.size() || known[next].From != at) return nullptr;
    std::size_t last = next;
    while (last + 1 < known.size() && known[last + 1].From == at) ++last;
    return &known[last];
  };

  std::vector<Span> out;
  auto add = [&](std::size_t from, std::size_t to, SyntaxKind k) {
    out.push_back(Span{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to), k});
  };
  std::size_t p = 0;
  bool command = true;
  while (p < s.size()) {
    if (const Span* k = knownAt(p)) {
      out.push_back(*k);
      // Moves at least one byte, so a record with no length can't hold the loop in place.
      p = static_cast<std::size_t>(std::max<std::int64_t>(k->To, static_cast<std::int64_t>(p) + 1));
      if (k->Kind != KindComment) command = false;
      continue;
    }
    char b = s[p];
    if (b == '\n' || b == '(' || b == ';' || b == '{') {
      ++p;
      command = true;
      continue;
    }
    // In "a || b" the first bar fails this test and falls to the word step, which passes over it
    // without a span; the second is marked.
    if (b == '|' && !(p + 1 < s.size() && s[p + 1] == '|')) {
      add(p, p + 1, KindOperator);
      ++p;
      command = true;
      continue;
    }
    if (b == ' ' || b == '\t' || b == '\r' || b == ')' || b == ',' || b == '[' || b == ']' || b == '}') {
      ++p;
      continue;
    }
    if (b == '"' || b == '\'' || b == '`') {
      std::size_t e = p + 1;
      while (e < s.size() && s[e] != b) {
        if (b == '"' && s[e] == '\\') ++e;
        ++e;
      }
      // Steps over the closing quote. In an unclosed string e may already be at the end or one
      // past it, so it is cut back to the text.
      e = std::min(e + 1, s.size());
      add(p, e, KindString);
      p = e;
      command = false;
      continue;
    }
    if (b == '$') {
      std::size_t e = wordEnd(s, p + 1);
      add(p, e, KindVariable);
      p = e;
      command = false;
      continue;
    }
    if (operatorByte(b) && !signedWordStart(s, p)) {
      std::size_t e = p;
      while (e < s.size() && operatorByte(s[e])) ++e;
      add(p, e, KindOperator);
      // A lone = is an assignment, so a command may follow it; after == or another operator a
      // value is expected.
      command = e - p == 1 && b == '=';
      p = e;
      continue;
    }
    std::size_t e = wordEnd(s, p);
    if (e == p) {
      ++p;
      continue;
    }
    std::string_view w = s.substr(p, e - p);
    if (isDigit(w[0]) || (w[0] == '-' && w.size() > 1 && isDigit(w[1]))) {
      add(p, e, KindLiteral);
      command = false;
    } else if (isKeyword(w)) {
      add(p, e, KindKeyword);
      command = w == "else" || w == "try";
    } else if (!command && std::find(kOperatorWords.begin(), kOperatorWords.end(), w) != kOperatorWords.end()) {
      add(p, e, KindOperator);
    } else if (command && w[0] != '-' && w.back() != ':') {
      // A word ending in a colon doesn't come here, so the key in "{name: 1}" isn't taken for a
      // command.
      add(p, e, KindCommand);
      command = false;
    } else {
      command = false;
    }
    p = e;
  }
  return out;
}

std::vector<Span> Tokens::Highlight(const Ctx&, std::string_view source) { return Tokenize(source); }

// Each result replaces the bytes from the word's start to the cursor, so text after the cursor
// stays. Matches at a word's start come before those inside it, each group in the order of words.
std::vector<Completion> completeWords(const std::vector<Word>& words, std::string_view s, std::int64_t offset) {
  std::size_t a = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(s.size())));
  auto stops = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '|' || c == '(' || c == ';' || c == '{' || c == '[';
  };
  std::size_t st = a;
  while (st > 0 && !stops(s[st - 1])) --st;
  std::string_view w = s.substr(st, a - st);
  std::string_view before = s.substr(0, st);
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
  bool command = before.empty();
  if (!command) {
    char l = before.back();
    // The blanks are gone by now, so "x = le" ends in a single = before the word and offers
    // commands, while "x == le" offers none.
    command = l == '|' || l == '(' || l == ';' || l == '{' || l == '\n' || (l == '=' && !before.ends_with("=="));
  }
  bool dollar = w.starts_with('$');
  if (w.empty() || (!dollar && !command)) return {};
  std::string low = detail::lowerASCII(w);
  std::vector<Completion> prefix, inner;
  for (const auto& word : words) {
    if (std::string_view(word.Text).starts_with('$') != dollar) continue;
    std::string lt = detail::lowerASCII(word.Text);
    if (lt == low) continue;
    Completion c{word.Text, word.Desc, static_cast<std::int64_t>(st), static_cast<std::int64_t>(a)};
    if (lt.starts_with(low)) {
      prefix.push_back(std::move(c));
    } else if (low.size() >= 2 && lt.find(low) != std::string::npos) {
      // A match inside a word needs two bytes typed: ng finds length, g does not.
      inner.push_back(std::move(c));
    }
  }
  prefix.insert(prefix.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
  return prefix;
}

std::vector<Completion> Words::Complete(const Ctx&, std::string_view source, std::int64_t offset) {
  return completeWords(words_ ? words_() : std::vector<Word>{}, source, offset);
}

std::pair<std::int64_t, std::int64_t> wordBounds(std::string_view s, std::int64_t p) {
  auto n = static_cast<std::int64_t>(s.size());
  p = std::clamp<std::int64_t>(p, 0, n);
  std::int64_t start = p, end = p;
  while (start > 0 && !wordSeparator(s[static_cast<std::size_t>(start - 1)])) --start;
  while (end < n && !wordSeparator(s[static_cast<std::size_t>(end)])) ++end;
  return {start, end};
}

// Falls back to the byte before p, so a cursor just past a word still finds it.
std::optional<std::int64_t> wordAt(std::string_view s, std::int64_t p) {
  auto n = static_cast<std::int64_t>(s.size());
  if (p >= 0 && p < n && !wordSeparator(s[static_cast<std::size_t>(p)])) return p;
  if (p >= 1 && p <= n && !wordSeparator(s[static_cast<std::size_t>(p - 1)])) return p - 1;
  return std::nullopt;
}

std::vector<std::size_t> charStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    auto d = utf8::Decode(text, i);
    i += d.size > 0 ? d.size : 1;
  }
  return starts;
}

// Paints the kinds byte by byte, then takes each character's first byte. Span parts outside the
// text are cut off, and -1 means no kind.
std::vector<std::int8_t> kindsOf(std::string_view text, const std::vector<Span>& spans) {
  std::vector<std::int8_t> bytes(text.size(), -1);
  auto n = static_cast<std::int64_t>(text.size());
  for (const auto& sp : spans) {
    for (std::int64_t b = std::max<std::int64_t>(sp.From, 0); b < std::min(sp.To, n); ++b) {
      bytes[static_cast<std::size_t>(b)] = sp.Kind;
    }
  }
  std::vector<std::int8_t> out;
  for (auto s : charStarts(text)) out.push_back(bytes[s]);
  return out;
}

bool asksLater(const Providers& p) {
  return (p.Highlighter && !answersAtOnce(p.Highlighter.get())) || (p.Checker && !answersAtOnce(p.Checker.get()));
}

// The size is checked before the text is added, so roles can reach kSyntaxCacheTexts + 1 entries.
// Both maps are emptied together; that may also drop the text named by last, and spansFor then
// shows the plain draft.
void SyntaxCache::keepSpans(const std::string& source, const std::vector<Span>& sp) {
  if (roles.size() > kSyntaxCacheTexts) {
    spans.clear();
    roles.clear();
  }
  spans[source] = sp;
  roles[source] = kindsOf(source, sp);
}

// Drafts have a map of their own, so an unconfirmed kind is never found among the exact ones in
// roles.
std::vector<std::int8_t> SyntaxCache::draft(const std::string& source, Drafter& d) {
  if (auto it = drafts.find(source); it != drafts.end()) return it->second;
  if (drafts.size() > kSyntaxCacheTexts) drafts.clear();
  auto k = kindsOf(source, d.Draft(source));
  drafts[source] = k;
  return k;
}

// Tries the exact kinds first, then an immediate answer, then a draft. An empty result means there
// are no colours to show, either for good (plain text, no highlighter) or until Receive brings
// them.
std::optional<std::vector<std::int8_t>> SyntaxCache::spansFor(const Providers& p, const std::string& source, bool plain,
                                                              bool editing) {
  if (plain || !p.Highlighter) return std::nullopt;
  if (auto it = roles.find(source); it != roles.end()) return it->second;
  Highlighter* h = p.Highlighter.get();
  auto* drafter = dynamic_cast<Drafter*>(h);
  bool atOnce = answersAtOnce(h);
  if (atOnce && drafter == nullptr) {
    keepSpans(source, h->Highlight(Ctx::Background(), source));
    return roles[source];
  }
  // Queues a text once while its answer is pending. Nothing is queued while editing, so passing
  // states of the text aren't asked for here.
  if (!editing && !atOnce && !asked.contains(source)) {
    asked[source] = true;
    want.push_back(source);
  }
  if (drafter != nullptr) {
    auto d = draft(source, *drafter);
    if (editing) {
      // The last edited text with exact kinds lends them to the parts that didn't change, and the
      // draft fills in the rest.
      if (auto it = roles.find(last); it != roles.end()) return blend(last, source, it->second, d);
    }
    return d;
  }
  return std::nullopt;
}

// Empties the queue and gives one job for each text. A job holds its own text and a share of the
// highlighter and doesn't touch the cache; its message has to be handed to Receive.
std::vector<std::function<HighlightMsg()>> SyntaxCache::Fetch(const Providers& p) {
  std::vector<std::string> texts;
  texts.swap(want);
  std::vector<std::function<HighlightMsg()>> jobs;
  if (!p.Highlighter) return jobs;
  for (auto& t : texts) {
    jobs.push_back([h = p.Highlighter, t = std::move(t)] {
      return HighlightMsg{t, h->Highlight(Ctx::Background(), t), false};
    });
  }
  return jobs;
}

// Clearing the pending mark lets the text be queued again if the cache later forgets it.
void SyntaxCache::Receive(const HighlightMsg& m) {
  keepSpans(m.src, m.spans);
  asked.erase(m.src);
  if (m.edited) last = m.src;
}

}  // namespace qel::nushell
