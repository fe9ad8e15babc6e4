// The cell scanner: one pass over the bytes that finds comments, strings, sheet references and, from the blanked
// copy, statements and reads. It keeps its own stack of open brackets and interpolations instead of recursing, so
// that a cell of a million "(" cannot exhaust the thread's stack.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "notebook/notebook.h"
#include "notebook/scan_internal.h"
#include "sheet/regions/regions.h"

namespace qel::notebook {

namespace {

using detail::space;
using detail::wordByte;

char closer(char c) {
  switch (c) {
    case '(':
      return ')';
    case '[':
      return ']';
    default:
      return '}';
  }
}

void blank(std::string& s, std::int64_t from, std::int64_t to) {
  for (std::int64_t i = from; i < to; ++i)
    if (s[std::size_t(i)] != '\n') s[std::size_t(i)] = ' ';
}

class scanner {
 public:
  explicit scanner(Source& out) : t_(out.Text), out_(out) {}

  void run() {
    std::int64_t n = len();
    std::int64_t i = 0;
    while (true) {
      if (i >= n) {
        finish();
        return;
      }
      if (!frames_.empty() && frames_.back().interp) {
        i = interpolated(i);
        continue;
      }
      char close = frames_.empty() ? 0 : frames_.back().close;
      char c = t_[std::size_t(i)];
      if (close && c == close) {
        frames_.pop_back();
        ++i;  // the closer of a bracket is skipped; that of an interpolation stays visible
        continue;
      }
      switch (c) {
        case '(':
        case '[':
        case '{':
          frames_.push_back({closer(c)});
          ++i;
          continue;
        case '#':
          if (tokenStart(i)) {
            i = comment(i);
            continue;
          }
          break;
        case '"':
        case '\'':
        case '`':
          i = str(i);
          continue;
        case '$':
          i = dollar(i);
          continue;
        case 'r':
          if (tokenStart(i)) {
            if (std::int64_t h = rawHashes(i); h > 0) {
              i = raw(i, h);
              continue;
            }
          }
          break;
        default:
          break;
      }
      ++i;
    }
  }

 private:
  struct frame {
    char close = 0;  // the byte that ends a bracket or an interpolation's parentheses
    bool interp = false;
    char quote = 0;  // an interpolation's quote
    std::int64_t from = 0;
  };

  std::int64_t len() const { return std::int64_t(t_.size()); }
  char at(std::int64_t i) const { return i >= 0 && i < len() ? t_[std::size_t(i)] : '\0'; }

  bool tokenStart(std::int64_t i) const {
    if (i == 0) return true;
    char b = at(i - 1);
    switch (b) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '|':
      case ';':
      case '(':
      case '[':
      case '{':
        return true;
      case ',':
      case ':':
        return !frames_.empty();  // inside brackets a list or record separator starts a token too
      default:
        return false;
    }
  }

  std::int64_t comment(std::int64_t i) {
    std::size_t lf = t_.find('\n', std::size_t(i));
    std::int64_t end = lf == std::string::npos ? len() : std::int64_t(lf);
    out_.Comments.push_back({i, end});
    blank(out_.view, i, end);
    return end;
  }

  void string(std::int64_t from, std::int64_t to) {
    out_.Strings.push_back({from, to});
    blank(out_.view, from, to);
  }

  std::int64_t str(std::int64_t p) {
    char q = at(p);
    std::int64_t i = p + 1;
    while (i < len() && at(i) != q) i += (q == '"' && at(i) == '\\') ? 2 : 1;
    std::int64_t end = std::min(i + 1, len());
    string(p, end);
    return end;
  }

  std::int64_t rawHashes(std::int64_t p) const {
    std::int64_t i = p + 1;
    while (at(i) == '#') ++i;
    return i > p + 1 && at(i) == '\'' ? i - p - 1 : 0;
  }

  std::int64_t raw(std::int64_t p, std::int64_t hashes) {
    std::string close = "'" + std::string(std::size_t(hashes), '#');
    std::size_t found = t_.find(close, std::size_t(p + hashes + 2));
    std::int64_t end = found == std::string::npos ? len() : std::int64_t(found + close.size());
    string(p, end);
    return end;
  }

  std::int64_t dollar(std::int64_t p) {
    char next = at(p + 1);
    if (next == '"' || next == '\'') {
      blank(out_.view, p, p + 2);
      frames_.push_back({0, true, next, p});
      return p + 2;
    }
    constexpr std::string_view head = "$sheet.";
    if (t_.substr(std::size_t(p)).starts_with(head) && !(p > 0 && wordByte(at(p - 1)))) {
      std::int64_t n = refLen(t_.substr(std::size_t(p) + head.size()));
      if (n > 0) {
        std::int64_t end = p + std::int64_t(head.size()) + n;
        out_.Ranges.push_back({p, end});
        blank(out_.view, p + std::int64_t(head.size()), end);
        return end;
      }
    }
    return p + 1;
  }

  // One step inside an interpolated string.
  std::int64_t interpolated(std::int64_t i) {
    frame& f = frames_.back();
    char c = at(i);
    if (c == f.quote) {
      blank(out_.view, i, i + 1);
      std::int64_t from = f.from;
      frames_.pop_back();
      out_.Strings.push_back({from, i + 1});
      return i + 1;
    }
    if (f.quote == '"' && c == '\\') {
      std::int64_t end = std::min(i + 2, len());
      blank(out_.view, i, end);
      return end;
    }
    if (c == '(') {
      frames_.push_back({')'});
      return i + 1;
    }
    blank(out_.view, i, i + 1);
    return i + 1;
  }

  // The end of the text closes whatever is open; an unclosed interpolation loses its last byte in view.
  void finish() {
    while (!frames_.empty()) {
      if (frames_.back().interp) {
        if (len() > 0) blank(out_.view, len() - 1, len());
        out_.Strings.push_back({frames_.back().from, len()});
      }
      frames_.pop_back();
    }
  }

  std::string_view t_;
  Source& out_;
  std::vector<frame> frames_;
};

}  // namespace

std::string_view String(Kind k) { return k == Kind::Note ? "note" : "code"; }

std::optional<Kind> ParseKind(std::string_view s) {
  if (s.empty() || s == "code") return Kind::Code;
  if (s == "note") return Kind::Note;
  return std::nullopt;
}

bool Failed(const Output* o) { return o && !o->Err.empty(); }

Status ValidName(std::string_view name) { return sheet::ValidName(name); }

std::int64_t refLen(std::string_view t) {
  std::size_t i = 0;
  if (!t.empty() && t[0] == '\'') {
    std::size_t j = 1;
    while (true) {
      std::size_t q = t.find('\'', j);
      if (q == std::string_view::npos) return 0;
      if (q + 1 < t.size() && t[q + 1] == '\'') {
        j = q + 2;
        continue;
      }
      if (q + 1 >= t.size() || t[q + 1] != '!') return 0;
      i = q + 2;
      break;
    }
  }
  while (i < t.size() && (wordByte(t[i]) || t[i] == '!' || t[i] == ':' || t[i] == '$')) ++i;
  return std::int64_t(i);
}

Source Parse(std::string_view text) {
  Source s;
  s.Text = std::string(text);
  s.view = s.Text;
  scanner(s).run();
  s.code = s.Text;
  for (const Span& c : s.Comments) blank(s.code, c.From, c.To);
  s.Stmts = statements(s.Text, s.code, s.view);
  return s;
}

Source Parse(const Cell& c) {
  if (c.Kind != Kind::Note) return Parse(c.Source);
  // A note hides its whole text from the code readers.
  Source s;
  s.Text = s.code = s.view = c.Source;
  blank(s.view, 0, std::int64_t(s.view.size()));
  return s;
}

std::string Name(const Cell& c) { return c.Kind == Kind::Note ? std::string() : Parse(c.Source).Name(); }

std::string Source::Name() const { return Stmts.empty() ? std::string() : Stmts.back().Name; }

std::vector<std::string> Source::Assigned() const {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const Stmt& st : Stmts)
    if (!st.Name.empty() && seen.insert(st.Name).second) out.push_back(st.Name);
  return out;
}

namespace {

// The parameters of a closure whose "{" stands just before from: {|a, b: int = 5, ...rest| body}. Returns where
// the body starts (after the closing "|"), or npos when no parameter list follows the "{".
std::size_t closureParams(std::string_view v, std::size_t from, std::vector<std::string_view>& names) {
  std::size_t i = from;
  while (i < v.size() && space(v[i])) ++i;
  if (i >= v.size() || v[i] != '|') return std::string_view::npos;
  ++i;
  auto skipSpace = [&] {
    while (i < v.size() && space(v[i])) ++i;
  };
  // One type or default: a bracketed group (types nest in <>), or a run up to a blank, "," or "|".
  auto skipToken = [&] {
    int depth = 0;
    for (; i < v.size(); ++i) {
      char c = v[i];
      if (c == '(' || c == '[' || c == '{' || c == '<') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}' || c == '>') {
        if (depth == 0) return;
        --depth;
      } else if (depth == 0 && (space(c) || c == ',' || c == '|' || c == '=')) {
        return;
      }
    }
  };
  std::vector<std::string_view> found;
  while (true) {
    skipSpace();
    if (i >= v.size()) return std::string_view::npos;
    char c = v[i];
    if (c == '|') break;
    if (c == ',' ) {
      ++i;
      continue;
    }
    if (c == ':' || c == '=') {
      ++i;
      skipSpace();
      skipToken();
      continue;
    }
    while (i < v.size() && (v[i] == '.' || v[i] == '-')) ++i;  // ...rest, --flag
    std::size_t start = i;
    while (i < v.size() && wordByte(v[i])) ++i;
    if (i == start) return std::string_view::npos;  // not a parameter list after all
    found.push_back(v.substr(start, i - start));
  }
  names.insert(names.end(), found.begin(), found.end());
  return i + 1;
}

}  // namespace

std::vector<std::string> Source::Refs() const {
  // Where each name is first assigned or declared: a read is local when such a statement ended before it.
  std::unordered_map<std::string_view, std::int64_t> firstEnd;
  for (const Stmt& st : Stmts)
    for (const std::string* n : {&st.Name, &st.Local})
      if (!n->empty()) firstEnd.try_emplace(*n, st.To);
  // A closure's parameters are its own locals from its body to its closing brace, in closures nested in it too.
  struct bracket {
    char close;
    std::size_t params = 0;  // how many of the last names of bound this bracket declared
    std::size_t body = std::string::npos;  // where they start to apply; npos once they do
  };
  std::vector<bracket> open;
  std::vector<std::string_view> bound;
  std::unordered_map<std::string_view, int> shadowed;
  std::size_t listing = std::string::npos;  // the bracket whose parameter list is being read
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  const std::string_view v = view;
  for (std::size_t i = 0; i < v.size();) {
    if (listing != std::string::npos && i >= open[listing].body) {
      for (std::size_t k = bound.size() - open[listing].params; k < bound.size(); ++k) ++shadowed[bound[k]];
      open[listing].body = std::string::npos;
      listing = std::string::npos;
    }
    char c = v[i];
    if (!open.empty() && c == open.back().close) {
      const bracket& b = open.back();
      for (std::size_t k = 0; k < b.params; ++k) {
        auto it = shadowed.find(bound.back());
        if (b.body == std::string::npos && it != shadowed.end() && --it->second == 0) shadowed.erase(it);
        bound.pop_back();
      }
      if (listing == open.size() - 1) listing = std::string::npos;
      open.pop_back();
      ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      open.push_back({closer(c)});
      if (c == '{' && listing == std::string::npos) {
        std::size_t before = bound.size();
        if (std::size_t body = closureParams(v, i + 1, bound); body != std::string_view::npos) {
          open.back().params = bound.size() - before;
          open.back().body = body;
          listing = open.size() - 1;
        }
      }
      ++i;
      continue;
    }
    if (c != '$') {
      ++i;
      continue;
    }
    std::size_t from = i + 1, to = from;
    while (to < v.size() && wordByte(v[to])) ++to;
    std::string name(v.substr(from, to - from));
    auto end = firstEnd.find(name);
    bool isLocal = (end != firstEnd.end() && end->second <= std::int64_t(i)) || shadowed.contains(name);
    if (!name.empty() && !isLocal && !seen.contains(name) && ValidName(name)) {
      seen.insert(name);
      out.push_back(std::move(name));
    }
    i = to;
  }
  return out;
}

bool Source::ReadsSelection() const {
  constexpr std::string_view word = "$selection";
  std::size_t i = 0;
  while ((i = view.find(word, i)) != std::string::npos) {
    std::size_t after = i + word.size();
    if (after >= view.size() || !wordByte(view[after])) return true;
    i = after;
  }
  return false;
}

std::vector<Span> Source::Heads() const {
  std::vector<Span> out;
  for (const Stmt& st : Stmts)
    if (!st.Name.empty()) out.push_back({st.From, st.Body});
  return out;
}

std::string WithName(std::string_view source, std::string_view name) {
  std::string head = name.empty() ? std::string() : std::string(name) + " = ";
  Source s = Parse(source);
  if (s.Stmts.empty()) {
    bool blankText = std::all_of(source.begin(), source.end(), space);
    return blankText ? head : std::string(source) + "\n" + head;
  }
  const Stmt& last = s.Stmts.back();
  std::size_t from = std::size_t(last.From);
  std::size_t rest = std::size_t(last.Name.empty() ? last.From : last.Body);
  return std::string(source.substr(0, from)) + head + std::string(source.substr(rest));
}

}  // namespace qel::notebook
