// Questions about a cell's code to nu: the prepared text, the gate, and the provider that maps answers back.

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "nushell/lang.h"
#include "nushell/text_internal.h"

namespace qel::nushell {
namespace {

// The fallback in ask for a session whose timeout is zero or negative.
constexpr auto kDefaultQuestionTime = std::chrono::milliseconds(1500);
constexpr std::int64_t kMostProblems = 20;

::qel::Error errNotAsked() { return ::qel::Error("nu isn't asked", std::string(kNotAsked)); }

// Both ranges are half-open, so ranges that merely touch don't overlap: [0,4) and [4,6) fail on 4
// < 4. An empty range strictly inside another does count, as [2,2) in [0,4).
bool overlaps(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) { return a0 < b1 && b0 < a1; }

}  // namespace

// --- The prepared text ---------------------------------------------------------------------------------------------

prepared prepare(std::string_view source, const std::vector<std::string>& names) {
  // Edits to the copy keep its byte length, so a position in the cell and one in the prepared text
  // differ by p.offset alone. For "x = 1" the prelude is 44 bytes, and the 1 at cell position 4
  // sits at 48.
  std::string copy(source);
  auto src = notebook::Parse(source);
  prepared p;
  p.heads = src.Heads();
  for (const auto& h : p.heads) {
    for (auto i = h.From; i < h.To; ++i) {
      // Heads are this cell language's own syntax, so nu gets blanks in their place. Line feeds
      // stay, or two lines would become one.
      if (copy[static_cast<std::size_t>(i)] != '\n') copy[static_cast<std::size_t>(i)] = ' ';
    }
  }
  std::vector<std::string> declare = names;
  // Writing i + 1 < size instead of i < size - 1 matters for a cell without statements: the
  // unsigned size would wrap around.
  for (std::size_t i = 0; i + 1 < src.Stmts.size(); ++i) {
    if (!src.Stmts[i].Name.empty()) declare.push_back(src.Stmts[i].Name);
  }

  std::string prelude;
  std::unordered_set<std::string> declared;
  // Declares a placeholder so that nu can parse a use of the name. The any annotation stops nu
  // from taking the placeholder's own type as the variable's. A repeated name is dropped and the
  // first declaration stands.
  auto line = [&](const std::string& name) {
    if (!declared.insert(name).second) return;
    prelude += "let " + name + ": any = " + (name == "sheet" ? "{}" : "[]") + "\n";
  };
  for (std::size_t n = 0; n < src.Ranges.size(); ++n) {
    const auto& r = src.Ranges[n];
    // A sheet range becomes a plain variable of exactly the same length. "$sheet.A1:B9" has 12
    // bytes: "__s1" is padded with 12 - 1 - 4 = 7 underscores, and the "$" makes 12 again. The
    // number keeps the names distinct, and the equal length keeps later ranges' positions valid.
    std::string var = "__s" + std::to_string(n + 1);
    auto len = static_cast<std::size_t>(r.To - r.From);
    // A range too short for "$" and the name is left as it stands, since a longer replacement
    // would shift everything behind it.
    if (len < var.size() + 1) continue;
    var.append(len - 1 - var.size(), '_');
    copy.replace(static_cast<std::size_t>(r.From), len, "$" + var);
    line(var);
  }
  // These two come before the caller's names, so a "selection" or "sheet" in that list is a
  // duplicate and adds nothing.
  line("selection");
  line("sheet");
  for (const auto& name : declare) {
    // A malformed name would put a syntax error in the prelude, so it gets no declaration.
    if (notebook::ValidName(name)) line(name);
  }
  p.offset = static_cast<std::int64_t>(prelude.size());
  p.text = prelude + copy;
  return p;
}

// Takes cell positions, not positions in the prepared text; callers subtract offset first.
bool prepared::inHead(std::int64_t from, std::int64_t to) const {
  return std::any_of(heads.begin(), heads.end(), [&](const notebook::Span& h) { return overlaps(from, to, h.From, h.To); });
}

// Maps nu's name for a shape to a colour kind. A shape that isn't in the table gives nullopt, and
// spans then leaves that text uncoloured.
std::optional<std::int8_t> shapeKind(std::string_view shape, std::string_view word) {
  static const std::unordered_map<std::string_view, std::int8_t> table{
      {"shape_internalcall", KindCommand},
      {"shape_external", KindCommand},
      {"shape_external_resolved", KindCommand},
      {"shape_keyword", KindKeyword},
      {"shape_bool", KindKeyword},
      {"shape_nothing", KindKeyword},
      {"shape_string", KindString},
      {"shape_string_interpolation", KindString},
      {"shape_raw_string", KindString},
      {"shape_glob_interpolation", KindString},
      {"shape_globpattern", KindString},
      {"shape_filepath", KindString},
      {"shape_directory", KindString},
      {"shape_externalarg", KindString},
      {"shape_variable", KindVariable},
      {"shape_vardecl", KindVariable},
      {"shape_int", KindLiteral},
      {"shape_float", KindLiteral},
      {"shape_filesize", KindLiteral},
      {"shape_duration", KindLiteral},
      {"shape_datetime", KindLiteral},
      {"shape_binary", KindLiteral},
      {"shape_operator", KindOperator},
      {"shape_pipe", KindOperator},
      {"shape_redirection", KindOperator},
      {"shape_range", KindOperator},
  };
  auto it = table.find(shape);
  if (it == table.end()) return std::nullopt;
  // nu reports words such as "if" as command calls, so the word itself decides between command and
  // keyword.
  if (it->second == KindCommand && isKeyword(word)) return KindKeyword;
  return it->second;
}

// Joins two sources: comments and heads come from the local tokenizer, the rest from nu's shapes
// moved back to cell positions. The local spans come first, so the result isn't sorted by
// position.
std::vector<Span> prepared::spans(std::string_view source, const std::vector<Shape>& shapes) const {
  std::vector<Span> out;
  for (const auto& sp : Tokenize(source)) {
    if (sp.Kind == KindComment || inHead(sp.From, sp.To)) out.push_back(sp);
  }
  auto n = static_cast<std::int64_t>(source.size());
  const Shape* prev = nullptr;
  for (const auto& sh : shapes) {
    // prev moves on before any shape is skipped, so before is the direct neighbour in nu's list,
    // even one that gets no span of its own.
    const Shape* before = prev;
    prev = &sh;
    std::int64_t from = sh.From - offset, to = sh.To - offset;
    // Drops shapes of the prelude, whose positions turn negative (0 to 3 becomes -44 to -41 with a
    // 44-byte prelude), as well as empty ones, ones past the end and ones over a blanked head. The
    // substr below relies on this check.
    if (!(0 <= from && from < to && to <= n) || inHead(from, to)) continue;
    auto kind = shapeKind(sh.Shape, source.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    if (!kind) continue;
    // A unit written right after a number is one literal with it.
    if (sh.Shape == "shape_string" && before != nullptr && before->To == sh.From &&
        (before->Shape == "shape_int" || before->Shape == "shape_float")) {
      kind = KindLiteral;
    }
    out.push_back(Span{from, to, *kind});
  }
  return out;
}

// Finds where the text that a completion replaces begins. It tries the longest typed prefix of the
// completion first, then an open quote, then the last word.
std::int64_t replaced(std::string_view s, std::int64_t offset, std::string_view completion) {
  auto a = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(s.size())));
  // g marks the start of the current pipeline element: the scan back stops just after the nearest
  // separator or opening bracket, and no later step goes before it.
  std::size_t g = a;
  while (g > 0 && std::string_view("|;({[\n").find(s[g - 1]) == std::string_view::npos) --g;
  std::string c = detail::lowerASCII(completion);
  // Going from left to right, the first match is the longest one. For "ls ~/Doc" and "documents/",
  // the starts 0 and 3 don't fit, but 5, after the slash, does, because case is ignored.
  for (std::size_t i = g; i < a; ++i) {
    if (i != g && std::string_view(" \t./").find(s[i - 1]) == std::string_view::npos) continue;
    if (c.starts_with(detail::lowerASCII(s.substr(i, a - i)))) return static_cast<std::int64_t>(i);
  }
  constexpr std::string_view quotes = "'\"`";
  // Reached when the quotes differ: for "open 'fi" and a completion in double quotes, the typed
  // text is no prefix, so the replacement begins at the last quote, at 5.
  if (!completion.empty() && quotes.find(completion.front()) != std::string_view::npos) {
    auto q = s.substr(g, a - g).find_last_of(quotes);
    if (q != std::string_view::npos) return static_cast<std::int64_t>(g + q);
  }
  // Nothing matched, so the last run without whitespace is replaced. With the cursor directly
  // after a separator this is an empty range at the cursor.
  std::size_t i = a;
  while (i > g && std::string_view(" \t\n\r").find(s[i - 1]) == std::string_view::npos) --i;
  return static_cast<std::int64_t>(i);
}

// --- The gate ------------------------------------------------------------------------------------------------------

NuSession::NuSession(std::shared_ptr<nushell::Runner> runner, std::chrono::nanoseconds timeout)
    : runner_(std::move(runner)), timeout_(timeout) {}

// The provider gets a plain pointer, so the session has to outlive it. Providers of one session
// share its slots, its timeout count and its off switch.
std::shared_ptr<NuProvider> NuSession::For() { return std::make_shared<NuProvider>(this); }

// Resetting missing_ makes the next Missing look at the new runner instead of repeating the answer
// for the old one.
void NuSession::SetRunner(std::shared_ptr<nushell::Runner> runner) {
  std::lock_guard lk(runnerMu_);
  runner_ = std::move(runner);
  missing_.store(unknown);
}

// Looks for nu once and remembers the result; a null runner counts as missing. A missing nu also
// switches questions off.
bool NuSession::Missing() {
  if (missing_.load() == unknown) {
    auto runner = Runner();
    std::int8_t was = unknown;
    // The exchange succeeds only from unknown, so a "missing" that versionOK stored in the
    // meantime isn't overwritten with "found".
    missing_.compare_exchange_strong(was, runner && runner->Found() ? found : missing);
  }
  if (missing_.load() != missing) return false;
  off_.store(true);
  return true;
}

// Returns a shared pointer copied under the lock, so a question in progress keeps its runner alive
// while SetRunner swaps it.
std::shared_ptr<Runner> NuSession::Runner() const {
  std::lock_guard lk(runnerMu_);
  return runner_;
}

// Every question to nu passes through here: switch, slot, version check, then the question itself.
// Its result also decides whether later questions are asked at all.
Status NuSession::ask(const Ctx& ctx, const std::function<Status(const Ctx&, nushell::Runner&)>& question) {
  if (!Asking()) return std::unexpected(errNotAsked());
  // A slot, or the caller's giving up: a question the view has abandoned never starts a process.
  while (!sem_.try_acquire_for(std::chrono::milliseconds(10))) {
    // The wait runs in steps of 10 ms so that a cancelled caller is noticed while both slots are
    // taken.
    if (auto st = ctx.Err(); !st) return st;
  }
  // The destructor gives the slot back on every return below, including the early ones.
  struct release {
    std::counting_semaphore<2>& s;
    ~release() { s.release(); }
  } slot{sem_};
  // The caller may have given up during the wait that won the slot, and the loop above doesn't
  // look again after a success.
  if (auto st = ctx.Err(); !st) return st;
  auto limit = timeout_ > std::chrono::nanoseconds::zero() ? timeout_ : std::chrono::nanoseconds(kDefaultQuestionTime);
  // The limit starts after the wait for a slot, and the version check and the question share it.
  Ctx q = ctx.WithTimeout(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  if (!versionOK(q)) return std::unexpected(errNotAsked());
  auto runner = Runner();
  if (!runner) return std::unexpected(errNotAsked());
  auto st = question(q, *runner);
  if (st) {
    // Only timeouts in a row count, so a success starts the count again.
    slow_.store(0);
    return st;
  }
  // This tests the caller's ctx and not q: if the caller gave up, the failure says nothing about
  // nu and isn't held against it.
  if (!ctx.Done()) {
    const auto& err = st.error();
    if (Is(err, kDeadlineExceeded)) {
      // fetch_add returns the old count, so the third timeout sees 2 + 1 and switches off.
      if (slow_.fetch_add(1) + 1 >= 3) off_.store(true);
    } else if (Is(err, kNotInstalled) || Is(err, kTooOld)) {
      off_.store(true);
      if (Is(err, kNotInstalled)) missing_.store(missing);
    }
  }
  return st;
}

// The lock is held while nu answers, so a second question waits for the first one's verdict
// instead of starting its own version check.
bool NuSession::versionOK(const Ctx& ctx) {
  std::lock_guard lk(mu_);
  if (!checked_) {
    auto runner = Runner();
    VersionAnswer v = runner ? Version(ctx, *runner) : VersionAnswer{"", std::unexpected(ErrNotInstalled())};
    // Out of time means no verdict: checked_ stays false and the next question tries again.
    if (ctx.Done()) return false;
    checked_ = true;
    // Err is a Status, so !v.Err means the check failed.
    if (!v.Err) off_.store(true);
    if (!v.Err && Is(v.Err.error(), kNotInstalled)) missing_.store(missing);
  }
  return !off_.load();
}

// --- The provider --------------------------------------------------------------------------------------------------

void NuProvider::SetWords(std::vector<std::string> names, std::vector<Word> words) {
  // The new lists are built before the lock is taken, and only pointers are swapped under it. A
  // question already running keeps its old pair, and names and words change together.
  auto n = std::make_shared<const std::vector<std::string>>(std::move(names));
  auto w = std::make_shared<const std::vector<Word>>(std::move(words));
  std::lock_guard lk(mu_);
  names_ = std::move(n);
  words_ = std::move(w);
}

std::pair<std::shared_ptr<const std::vector<std::string>>, std::shared_ptr<const std::vector<Word>>> NuProvider::known()
    const {
  std::lock_guard lk(mu_);
  return {names_, words_};
}

std::vector<Span> NuProvider::Draft(std::string_view source) { return Tokenize(source); }

// Colours from nu if it answers, otherwise the same local ones that Draft gives.
std::vector<Span> NuProvider::Highlight(const Ctx& ctx, std::string_view source) {
  auto [names, words] = known();
  prepared p = prepare(source, *names);
  std::vector<Shape> shapes;
  auto st = s_->ask(ctx, [&](const Ctx& q, nushell::Runner& r) -> Status {
    auto got = AST(q, r, p.text);
    if (!got) return std::unexpected(got.error());
    shapes = std::move(*got);
    return Ok();
  });
  if (!st) return Tokenize(source);
  return p.spans(source, shapes);
}

std::vector<Diagnostic> NuProvider::Check(const Ctx& ctx, std::string_view source) {
  auto [names, words] = known();
  prepared p = prepare(source, *names);
  std::vector<Problem> problems;
  auto st = s_->ask(ctx, [&](const Ctx& q, nushell::Runner& r) -> Status {
    auto got = nushell::Check(q, r, p.text, kMostProblems);
    // A failed check returns before problems is filled, and the caller then gets an empty list
    // instead of an error.
    if (!got.Err) return got.Err;
    problems = std::move(got.Problems);
    return Ok();
  });
  if (!st) return {};
  std::string_view t = source;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n')) t.remove_suffix(1);
  auto n = static_cast<std::int64_t>(source.size());
  // For "ls (\n\n" visible is 4 while n is 6: an empty span at 4 is dropped, one at 2 is kept.
  auto visible = static_cast<std::int64_t>(t.size());
  std::vector<Diagnostic> out;
  for (auto& pr : problems) {
    std::int64_t from = pr.From - p.offset, to = pr.To - p.offset;
    // An empty span after the last visible character is nu's "expected more" at the end of the text, which
    // says nothing while the user is still typing there.
    if (from < 0 || to > n || (from == to && from >= visible)) continue;
    out.push_back(Diagnostic{from, to, std::move(pr.Msg)});
  }
  return out;
}

std::vector<Completion> NuProvider::Complete(const Ctx& ctx, std::string_view source, std::int64_t offset) {
  offset = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(source.size()));
  auto [names, words] = known();
  // Words known locally come first and are the whole answer when nu can't be asked.
  auto list = completeWords(*words, source, offset);
  prepared p = prepare(source, *names);
  std::vector<std::string> texts;
  auto st = s_->ask(ctx, [&](const Ctx& q, nushell::Runner& r) -> Status {
    auto got = nushell::Complete(q, r, p.text, offset + p.offset);
    if (!got) return std::unexpected(got.error());
    texts = std::move(*got);
    return Ok();
  });
  if (!st) return list;
  for (auto& t : texts) {
    // Hides the variables that prepare put in place of sheet ranges; the user never wrote them.
    if (std::string_view(t).starts_with("$__")) continue;
    // The known word wins over nu's equal one because it carries a description.
    if (std::any_of(list.begin(), list.end(), [&](const Completion& c) { return c.Text == t; })) continue;
    // Has to run before t is moved into the list.
    auto from = replaced(source, offset, t);
    list.push_back(Completion{std::move(t), "", from, offset});
  }
  return list;
}

// --- Hover ---------------------------------------------------------------------------------------------------------

std::optional<Hover> wordHover(const std::vector<Word>& words, std::string_view source, std::int64_t start,
                               std::int64_t end) {
  auto n = static_cast<std::int64_t>(source.size());
  // Known words begin with "$", so anything else is left to nu.
  if (start < 0 || start >= n || source[static_cast<std::size_t>(start)] != '$') return std::nullopt;
  // The name's end is found here and not taken from the caller's end, so "$total.x" still matches
  // "$total" and the hover covers just that part.
  std::int64_t e = start + 1;
  while (e < n) {
    auto c = static_cast<unsigned char>(source[static_cast<std::size_t>(e)]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c >= 0x80;
    if (!ok) break;
    ++e;
  }
  if (e == start + 1) return std::nullopt;
  std::string_view name = source.substr(static_cast<std::size_t>(start + 1), static_cast<std::size_t>(e - start - 1));
  end = std::clamp(end, start, n);
  std::string_view whole = source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  for (const auto& w : words) {
    std::string_view t = w.Text;
    if (t.size() == name.size() + 1 && t.starts_with('$') && t.substr(1) == name) {
      return Hover{start, e, w.Text + ": " + w.Desc, "", "", nullptr};
    }
    // A word ending in "." is a prefix: "$sheet." matches "$sheet.A1:B2". The hover shows the
    // whole reference with the description up to its first colon, or all of it if there is none.
    if (t.ends_with('.') && whole.starts_with(t)) {
      std::string_view d = w.Desc;
      return Hover{start, end, std::string(whole) + ": " + std::string(d.substr(0, d.find(':'))), "", "", nullptr};
    }
  }
  return std::nullopt;
}

// The pointer leads into the caller's vector and is valid as long as that is.
const notebook::Span* stringAround(const std::vector<notebook::Span>& strings, std::int64_t pos) {
  for (const auto& s : strings) {
    if (s.From <= pos && pos < s.To) return &s;
  }
  return nullptr;
}

// Walks back from a flag to the command it belongs to. Closing brackets raise depth and opening
// ones lower it, so separators inside a finished block are passed over: in "each {|x| $x } --keep"
// both inner pipes are met at depth 1.
std::optional<std::int64_t> commandStart(std::string_view code, const std::vector<notebook::Span>& strings,
                                         std::int64_t at) {
  at = std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(code.size()));
  std::int64_t i = at;
  int depth = 0;
  while (i > 0) {
    if (const auto* s = stringAround(strings, i - 1)) {
      // Jumps over the whole string, so a "|" in quotes doesn't end the command.
      i = s->From;
      continue;
    }
    char c = code[static_cast<std::size_t>(i - 1)];
    if (c == '\n' || c == ';' || c == '|') {
      if (depth == 0) break;
    } else if (c == '(' || c == '[' || c == '{') {
      // An opening bracket at depth 0 encloses the flag, so the command starts right after it, as
      // ls does in "echo (ls -a)".
      if (depth == 0) break;
      --depth;
    } else if (c == ')' || c == ']' || c == '}') {
      ++depth;
    }
    --i;
  }
  auto blank = [&](std::int64_t k) {
    char c = code[static_cast<std::size_t>(k)];
    return c == ' ' || c == '\t';
  };
  while (i < at && (blank(i) || code[static_cast<std::size_t>(i)] == '^')) ++i;
  if (i < at) {
    auto [ws, we] = wordBounds(code, i);
    (void)ws;
    auto word = code.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(we - i));
    // The command of a declaration stands after the "=": "let y = ls -a" moves from 0 to 8. An "="
    // at or behind the flag doesn't count.
    if (word == "let" || word == "mut" || word == "const") {
      auto eq = code.find('=', static_cast<std::size_t>(we));
      if (eq != std::string_view::npos && static_cast<std::int64_t>(eq) < at) {
        i = static_cast<std::int64_t>(eq) + 1;
        while (i < at && blank(i)) ++i;
      }
    }
  }
  if (i < at) return i;
  return std::nullopt;
}

// Takes a cell position, but the span in the answer still counts from the start of the prepared
// text. A failed question and an empty answer both give nullopt.
std::optional<HoverAnswer> NuProvider::hoverAt(const Ctx& ctx, const prepared& p, std::int64_t at) {
  HoverAnswer ans;
  auto st = s_->ask(ctx, [&](const Ctx& q, nushell::Runner& r) -> Status {
    auto got = HoverAt(q, r, p.text, p.offset + at);
    if (!got) return std::unexpected(got.error());
    ans = std::move(*got);
    return Ok();
  });
  if (!st || !ans.Found) return std::nullopt;
  return ans;
}

std::optional<Hover> NuProvider::flagHover(const Ctx& ctx, std::string_view source, std::int64_t from,
                                           std::int64_t to, const prepared& p) {
  auto strings = notebook::Parse(source).Strings;
  // The search runs on the prepared cell, where "x = " is blank and can't be taken for the
  // command. Positions in source and in the strings still fit, as the lengths are equal.
  std::string_view cell = std::string_view(p.text).substr(static_cast<std::size_t>(p.offset));
  auto start = commandStart(cell, strings, from);
  if (!start) return std::nullopt;
  auto ans = hoverAt(ctx, p, *start);
  if (!ans) return std::nullopt;
  auto help = ParseHelp(ans->Text);
  if (!help) return std::nullopt;
  auto flag = help->Flag(source.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  if (!flag) return std::nullopt;
  std::string text = help->Name + " " + flag->Long;
  if (!flag->Arg.empty()) text += " <" + flag->Arg + ">";
  if (!flag->Short.empty()) text += ", " + flag->Short;
  nushell::Hover h;
  h.From = from;
  h.To = to;
  h.Text = std::string(TrimSpace(text));
  h.Desc = flag->Desc;
  // Moved last, since the text above is built from help.
  h.Help = std::make_shared<const nushell::Help>(std::move(*help));
  return h;
}

std::optional<Hover> NuProvider::Hover(const Ctx& ctx, std::string_view source, std::int64_t offset) {
  auto [names, words] = known();
  auto [start, end] = wordBounds(source, offset);
  // Known words are answered before any question, so they work without nu.
  if (auto h = wordHover(*words, source, start, end)) return h;
  prepared p = prepare(source, *names);
  auto ans = hoverAt(ctx, p, start);
  if (!ans) return std::nullopt;
  std::int64_t s = ans->From - p.offset, e = ans->To - p.offset;
  // Rejects answers about the prelude or a blanked head. It also guarantees that source[s] further
  // down is in range.
  if (!(0 <= s && s < e && e <= static_cast<std::int64_t>(source.size())) || p.inHead(s, e)) return std::nullopt;
  // nu names just the kind here, so a second question about the flag's command fetches the help.
  if (ans->Text == "flag") return flagHover(ctx, source, s, e, p);
  if (auto help = ParseHelp(ans->Text)) {
    nushell::Hover h;
    h.From = s;
    h.To = e;
    h.Text = help->Signature();
    h.Desc = help->Summary();
    h.Brief = help->Brief();
    h.Help = std::make_shared<const nushell::Help>(std::move(*help));
    return h;
  }
  const std::string& t = ans->Text;
  // What remains may be a variable's type. "any" tells the user nothing, and text with spaces or
  // line breaks isn't taken for a type.
  if (source[static_cast<std::size_t>(s)] == '$' && t != "any" && t.find('\n') == std::string::npos &&
      t.find(' ') == std::string::npos) {
    nushell::Hover h;
    h.From = s;
    h.To = e;
    h.Text = std::string(source.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s))) + ": " + t;
    return h;
  }
  return std::nullopt;
}

}  // namespace qel::nushell
