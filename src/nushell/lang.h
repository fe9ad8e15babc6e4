#pragma once
// Language services for Nushell code in notebook cells: colours, completions, problems and explanations of the
// word under the caret. The notebook view asks them through four small provider interfaces. Two providers answer
// at once and need nothing outside the process: Tokens, a one-pass tokenizer, and Words, completion over the words
// the notebook knows. The third, NuProvider, asks nu itself through the one gate every question passes, the
// NuSession, and falls back on the first two whenever nu is not asked or does not answer.
//
// Before a cell goes to nu it is made into plain Nushell of exactly the same byte layout (prepare): a prelude
// declares what the cell may read, sheet references become variables of the same length and assignment heads
// become spaces, so an offset in nu's answer maps back by subtracting the prelude's length.
//
// The view keeps its colours per character in a SyntaxCache: exact answers, drafts while an answer is pending,
// and a blend of the last exact colouring with the draft of an edited text so colours don't flicker.
//
// The runner and the provider would both be called Nu; the provider is NuProvider here. The interface whose one
// operation is Instant is called Immediate (a class cannot have a member named as itself).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "notebook/notebook.h"
#include "nushell/help.h"
#include "nushell/nushell.h"

namespace qel::nushell {

// --- Records -------------------------------------------------------------------------------------------------------

// Syntax kinds: indexes of the theme's code styles.
enum SyntaxKind : std::int8_t {
  KindCommand = 0,
  KindString = 1,
  KindVariable = 2,
  KindLiteral = 3,
  KindKeyword = 4,
  KindOperator = 5,
  KindComment = 6,
};

struct Span {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::int8_t Kind = 0;
  bool operator==(const Span&) const = default;
};

struct Word {
  std::string Text;  // beginning with "$" for a variable
  std::string Desc;
  bool operator==(const Word&) const = default;
};

struct Completion {
  std::string Text;  // the replacement of [From, To)
  std::string Desc;
  std::int64_t From = 0;
  std::int64_t To = 0;
  bool operator==(const Completion&) const = default;
};

struct Diagnostic {
  std::int64_t From = 0;
  std::int64_t To = 0;  // may equal From
  std::string Msg;
  bool operator==(const Diagnostic&) const = default;
};

struct Hover {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::string Text;   // the main line, such as a signature
  std::string Desc;   // one line
  std::string Brief;  // a shorter Text for narrow lines
  std::shared_ptr<const nushell::Help> Help;  // the full help, or none
};

// --- Providers -----------------------------------------------------------------------------------------------------

// Every provider may be called from several threads at once; ctx ends when the caller no longer wants the answer.
class Highlighter {
 public:
  virtual ~Highlighter() = default;
  virtual std::vector<Span> Highlight(const Ctx& ctx, std::string_view source) = 0;
};
class Completer {
 public:
  virtual ~Completer() = default;
  virtual std::vector<Completion> Complete(const Ctx& ctx, std::string_view source, std::int64_t offset) = 0;
};
class Checker {
 public:
  virtual ~Checker() = default;
  virtual std::vector<Diagnostic> Check(const Ctx& ctx, std::string_view source) = 0;
};
class Hoverer {
 public:
  virtual ~Hoverer() = default;
  virtual std::optional<nushell::Hover> Hover(const Ctx& ctx, std::string_view source, std::int64_t offset) = 0;
};
// An immediate, approximate colouring.
class Drafter {
 public:
  virtual ~Drafter() = default;
  virtual std::vector<Span> Draft(std::string_view source) = 0;
};
// A provider that can tell it answers at once, so nothing need wait for it or run in the background.
class Immediate {
 public:
  virtual ~Immediate() = default;
  virtual bool Instant() const = 0;
};

// Whether the provider implements Immediate and says it answers at once.
template <typename P>
bool answersAtOnce(const P* p) {
  const auto* i = dynamic_cast<const Immediate*>(p);
  return i != nullptr && i->Instant();
}

struct Providers {
  std::shared_ptr<nushell::Highlighter> Highlighter;
  std::shared_ptr<nushell::Completer> Completer;
  std::shared_ptr<nushell::Checker> Checker;
  std::shared_ptr<nushell::Hoverer> Hoverer;
};

// The built-in tokenizer; keeps no state.
class Tokens final : public Highlighter, public Immediate {
 public:
  std::vector<Span> Highlight(const Ctx& ctx, std::string_view source) override;
  bool Instant() const override { return true; }
};
// The tokenizer's colours of a source: spans in text order, without overlaps.
std::vector<Span> Tokenize(std::string_view source);
// The 22 keywords, compared exactly.
bool isKeyword(std::string_view w);

// Completion over known words; the function is called on every request, from any thread.
class Words final : public Completer, public Immediate {
 public:
  explicit Words(std::function<std::vector<Word>()> words) : words_(std::move(words)) {}
  std::vector<Completion> Complete(const Ctx& ctx, std::string_view source, std::int64_t offset) override;
  bool Instant() const override { return true; }

 private:
  std::function<std::vector<Word>()> words_;
};
std::vector<Completion> completeWords(const std::vector<Word>& words, std::string_view source, std::int64_t offset);

// The word around a byte offset: its start and end. Separators are blank, tab, line feed, the brackets, "|", ";",
// "," and the three quotes.
std::pair<std::int64_t, std::int64_t> wordBounds(std::string_view s, std::int64_t p);
// The byte of the word at or just before the caret, or none.
std::optional<std::int64_t> wordAt(std::string_view s, std::int64_t p);

// --- Colours per character -----------------------------------------------------------------------------------------

// One kind per UTF-8 character: the last span in list order that covers its first byte, or -1.
std::vector<std::int8_t> kindsOf(std::string_view text, const std::vector<Span>& spans);

// New values that keep the old ones over the unchanged first and last characters of an edited text; the new
// values alone when either list does not have one value per character.
template <typename T>
std::vector<T> blend(std::string_view oldText, std::string_view newText, const std::vector<T>& oldValues,
                     const std::vector<T>& newValues);

// An exact answer for one text, as it comes back from the background.
struct HighlightMsg {
  std::string src;
  std::vector<Span> spans;
  bool edited = false;  // asked for the text in the editor after a pause
};

// The view's highlight cache. Touched only on the UI thread; Fetch hands out work for background threads.
class SyntaxCache {
 public:
  // Kinds to draw a source with, or none yet. plain (a note) is never coloured.
  std::optional<std::vector<std::int8_t>> spansFor(const Providers& p, const std::string& source, bool plain,
                                                   bool editing);
  // One job per text asked for since the last Fetch; each yields its HighlightMsg (edited false).
  std::vector<std::function<HighlightMsg()>> Fetch(const Providers& p);
  // An exact answer arrived.
  void Receive(const HighlightMsg& m);
  void keepSpans(const std::string& source, const std::vector<Span>& spans);
  std::vector<std::int8_t> draft(const std::string& source, Drafter& d);

  std::map<std::string, std::vector<Span>> spans;
  std::map<std::string, std::vector<std::int8_t>> roles;
  std::map<std::string, std::vector<std::int8_t>> drafts;
  std::map<std::string, bool> asked;
  std::vector<std::string> want;
  std::string last;
};
inline constexpr std::size_t kSyntaxCacheTexts = 512;

// Whether the view must wait for its highlighter or checker.
bool asksLater(const Providers& p);

// --- The prepared text of a question -------------------------------------------------------------------------------

struct prepared {
  std::string text;         // prelude, then the cell changed in place
  std::int64_t offset = 0;  // the prelude's length
  std::vector<notebook::Span> heads;  // the blanked assignment heads, in cell offsets

  bool inHead(std::int64_t from, std::int64_t to) const;
  // Colours of the cell from nu's shapes, keeping the tokenizer's where nu sees blanks (heads) or nothing
  // (comments). Not sorted: the later span wins where they overlap.
  std::vector<Span> spans(std::string_view source, const std::vector<Shape>& shapes) const;
};
// names: the variables other cells make, without "$".
prepared prepare(std::string_view source, const std::vector<std::string>& names);
// The kind of a nu shape; none for a shape we do not colour. A command shape over a keyword is a keyword.
std::optional<std::int8_t> shapeKind(std::string_view shape, std::string_view word);
// Where the part of the source that a completion ending at offset replaces begins.
std::int64_t replaced(std::string_view source, std::int64_t offset, std::string_view completion);

// --- The session and its provider ----------------------------------------------------------------------------------

// "nu isn't asked": questions are not allowed, switched off, or nu failed its version check.
inline constexpr std::string_view kNotAsked = "nu.not-asked";

class NuProvider;

// The one gate of all questions to nu, shared by every notebook view: at most 2 at once, each with a time limit
// (1.5 s unless Timeout says otherwise), the version checked once, and questions switched off for good when nu
// is missing, too old, unreadable or times out 3 times in a row. It starts refusing until SetOn(true).
class NuSession {
 public:
  explicit NuSession(std::shared_ptr<nushell::Runner> runner, std::chrono::nanoseconds timeout = {});
  NuSession(const NuSession&) = delete;
  NuSession& operator=(const NuSession&) = delete;

  void SetOn(bool on) { on_.store(on); }
  bool Asking() const { return on_.load() && !off_.load(); }
  // nu is missing: the runner finds none, or a question or the version check found none. Questions are then off
  // for good; the runner is looked at once, on the first call.
  bool Missing();
  // A new provider over this session; the session must outlive it.
  std::shared_ptr<NuProvider> For();
  // Replaces the runner for later questions.
  void SetRunner(std::shared_ptr<nushell::Runner> runner);
  std::shared_ptr<nushell::Runner> Runner() const;

  // Runs one question through the gate.
  Status ask(const Ctx& ctx, const std::function<Status(const Ctx&, nushell::Runner&)>& question);
  bool versionOK(const Ctx& ctx);

 private:
  mutable std::mutex runnerMu_;
  std::shared_ptr<nushell::Runner> runner_;
  std::chrono::nanoseconds timeout_;
  std::atomic<bool> on_{false};
  std::atomic<bool> off_{false};
  // Whether nu is missing: unknown until the runner is looked at or a question finds out.
  enum : std::int8_t { unknown, found, missing };
  std::atomic<std::int8_t> missing_{unknown};
  std::atomic<std::int32_t> slow_{0};
  std::mutex mu_;
  bool checked_ = false;
  std::counting_semaphore<2> sem_{2};
};

// The language provider of one notebook view: colours, problems, completions and hovers from nu, falling back on
// the tokenizer, the known words, or nothing.
class NuProvider final : public Highlighter,
                         public Completer,
                         public Checker,
                         public Hoverer,
                         public Drafter,
                         public Immediate {
 public:
  explicit NuProvider(NuSession* s) : s_(s) {}

  // names: the "$" words without "$" (leaving out selection and sheet.); words: the completion list.
  void SetWords(std::vector<std::string> names, std::vector<Word> words);
  std::pair<std::shared_ptr<const std::vector<std::string>>, std::shared_ptr<const std::vector<Word>>> known() const;

  bool Instant() const override { return !s_->Asking(); }
  std::vector<Span> Draft(std::string_view source) override;
  std::vector<Span> Highlight(const Ctx& ctx, std::string_view source) override;
  std::vector<Diagnostic> Check(const Ctx& ctx, std::string_view source) override;
  std::vector<Completion> Complete(const Ctx& ctx, std::string_view source, std::int64_t offset) override;
  std::optional<nushell::Hover> Hover(const Ctx& ctx, std::string_view source, std::int64_t offset) override;

  // nu's hover of the prepared text at cell offset at, through the gate; from and to in prepared offsets.
  std::optional<HoverAnswer> hoverAt(const Ctx& ctx, const prepared& p, std::int64_t at);
  std::optional<nushell::Hover> flagHover(const Ctx& ctx, std::string_view source, std::int64_t from, std::int64_t to,
                                          const prepared& p);

 private:
  NuSession* s_;
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<std::string>> names_ = std::make_shared<const std::vector<std::string>>();
  std::shared_ptr<const std::vector<Word>> words_ = std::make_shared<const std::vector<Word>>();
};

// A hover from the known words, for a "$" word spanning [start, end).
std::optional<Hover> wordHover(const std::vector<Word>& words, std::string_view source, std::int64_t start,
                               std::int64_t end);
// Where the command holding offset at begins, skipping strings whole; none when nothing precedes at.
std::optional<std::int64_t> commandStart(std::string_view code, const std::vector<notebook::Span>& strings,
                                         std::int64_t at);
const notebook::Span* stringAround(const std::vector<notebook::Span>& strings, std::int64_t pos);

// --- Template definitions ------------------------------------------------------------------------------------------

std::vector<std::size_t> charStarts(std::string_view text);

template <typename T>
std::vector<T> blend(std::string_view oldText, std::string_view newText, const std::vector<T>& oldValues,
                     const std::vector<T>& newValues) {
  auto o = charStarts(oldText);
  auto n = charStarts(newText);
  if (oldValues.size() != o.size() || newValues.size() != n.size()) return newValues;
  auto charAt = [](std::string_view t, const std::vector<std::size_t>& starts, std::size_t k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : t.size();
    return t.substr(starts[k], end - starts[k]);
  };
  std::size_t shorter = std::min(o.size(), n.size());
  std::size_t i = 0;
  while (i < shorter && charAt(oldText, o, i) == charAt(newText, n, i)) ++i;
  std::size_t j = 0;
  while (j < shorter - i &&
         charAt(oldText, o, o.size() - 1 - j) == charAt(newText, n, n.size() - 1 - j)) {
    ++j;
  }
  std::vector<T> out = newValues;
  for (std::size_t k = 0; k < i; ++k) out[k] = oldValues[k];
  for (std::size_t k = 0; k < j; ++k) out[n.size() - 1 - k] = oldValues[o.size() - 1 - k];
  return out;
}

}  // namespace qel::nushell
