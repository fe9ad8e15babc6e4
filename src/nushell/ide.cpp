// Questions about code that nu answers in its IDE mode, and the reading of its answers. An answer that cannot be
// read means a nu whose IDE mode we do not know: it is reported as ErrTooOld so that the language session stops
// asking.

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "nushell/nushell.h"
#include "nushell/runner_internal.h"

namespace qel::nushell {
namespace {

using json = nlohmann::json;

::qel::Error tooOld(std::string_view why) {
  ::qel::Error base = ErrTooOld();
  // base is handed on, so Is(err, kTooOld) still holds for the error with the longer message.
  return ::qel::Error(fmt::format("{}: {}", base.Message(), why), "", base);
}

std::string_view firstLine(std::string_view s) { return s.substr(0, s.find('\n')); }

// nu's keys matched without regard to case; null when absent.
const json* key(const json& obj, std::string_view name) {
  // Lets callers pass any JSON value, such as a list element that is a number, without a check of
  // their own.
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &it.value();
  }
  return nullptr;
}

std::optional<std::string> text(const json& obj, std::string_view name) {
  const json* v = key(obj, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

struct span {
  std::int64_t Start = 0;
  std::int64_t End = 0;
};

std::optional<span> spanOf(const json& obj) {
  const json* v = key(obj, "span");
  if (v == nullptr || !v->is_object()) return std::nullopt;
  span s;
  // A start or end that is missing or not an integer stays 0; nullopt is kept for a span that is
  // missing or not an object.
  if (const json* a = key(*v, "start"); a != nullptr && a->is_number_integer()) s.Start = a->get<std::int64_t>();
  if (const json* b = key(*v, "end"); b != nullptr && b->is_number_integer()) s.End = b->get<std::int64_t>();
  return s;
}

// The JSON value of the text, or the reader's complaint.
Result<json> read(std::string_view s) {
  try {
    // parse throws on malformed text. Empty text is malformed too, so ParseComplete and ParseHover
    // must deal with an empty answer before they call this.
    return json::parse(s.begin(), s.end());
  } catch (const json::exception& e) {
    return Fail("{}", e.what());
  }
}

}  // namespace

Result<std::string> ask(const Ctx& ctx, Runner& runner, std::string_view code, const std::vector<std::string>& flags) {
  detail::cancelScope scope(ctx);
  // scope must be declared before col, whose callback refers to it. An answer of exactly
  // kAnswerMax bytes passes; one byte more cancels the run with ErrTooLarge.
  capped col(kAnswerMax, [&scope] { scope.Cancel(ErrTooLarge()); });
  Job job;
  job.Command = std::string(code);
  job.IDE = flags;
  auto st = runner.Run(scope.ctx(), job, code, [&col](std::string_view c) { return col.Write(c); });
  // Asked before st, as a cancelled run may also come back as a failed one, and the reason, such
  // as ErrTooLarge, would be lost.
  if (auto why = scope.Ended()) return std::unexpected(*why);
  if (!st) return std::unexpected(st.error());
  // Trimmed, so an answer of white space alone counts as empty for the Parse functions.
  return std::string(TrimSpace(col.bytes()));
}

Semver semver(std::string_view v) {
  v = TrimSpace(v);
  // Cuts a pre-release tag: "0.101.0-nightly" counts as 0.101.0. A "+build" tail is not cut and
  // fails the digit test below.
  v = v.substr(0, v.find('-'));
  Semver r;
  std::int64_t parts[3] = {0, 0, 0};
  int n = 0;
  std::size_t at = 0;
  for (;;) {
    auto dot = v.find('.', at);
    auto part = v.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // Refuses a fourth number, which would also overrun parts, and an empty part, as in "" or
    // "1..2".
    if (n == 3 || part.empty()) return r;
    std::int64_t x = 0;
    for (char c : part) {
      // The bound leaves room for x * 10 + 9, so the next line cannot overflow.
      if (c < '0' || c > '9' || x > (INT64_MAX - 9) / 10) return r;
      x = x * 10 + (c - '0');
    }
    parts[n++] = x;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (n != 3) return r;
  return Semver{true, parts[0], parts[1], parts[2]};
}

// Compares number by number, so 0.100.0 is above 0.99.9, which text order would turn round. An
// unreadable version on either side gives false, so Version reports such an answer as too old.
bool AtLeast(std::string_view version, std::string_view least) {
  Semver a = semver(version), b = semver(least);
  if (!a.ok || !b.ok) return false;
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  return a.patch >= b.patch;
}

VersionAnswer Version(const Ctx& ctx, Runner& runner) {
  auto out = ask(ctx, runner, "", {"--version"});
  if (!out) return {"", std::unexpected(out.error())};
  if (AtLeast(*out, "0.100.0")) return {*out, Ok()};
  return {*out, std::unexpected(tooOld(*out))};
}

// The whole answer must be one JSON list, and an empty answer is an error here, unlike in the
// other readers. Single entries that do not fit are skipped.
Result<std::vector<Shape>> ParseAST(std::string_view answer) {
  auto doc = read(answer);
  if (!doc) return std::unexpected(tooOld(doc.error().Message()));
  if (!doc->is_array()) return std::unexpected(tooOld("the shapes are not a list"));
  std::vector<Shape> out;
  for (const auto& el : *doc) {
    if (text(el, "type") != "ast") continue;
    auto sp = spanOf(el);
    auto shape = text(el, "shape");
    if (!sp || !shape || !shape->starts_with("shape_")) continue;
    out.push_back(Shape{sp->Start, sp->End, std::move(*shape)});
  }
  return out;
}

Result<std::vector<Shape>> AST(const Ctx& ctx, Runner& runner, std::string_view code) {
  auto out = ask(ctx, runner, code, {"--ide-ast"});
  if (!out) return std::unexpected(out.error());
  return ParseAST(*out);
}

// Reads one JSON object per line. Blank lines and objects that are not diagnostics, such as hints,
// are skipped, but one unreadable line fails the answer and drops the problems read so far.
CheckAnswer ParseCheck(std::string_view answer) {
  CheckAnswer r;
  std::size_t at = 0;
  while (at < answer.size()) {
    auto nl = answer.find('\n', at);
    auto line = answer.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A last line without a line feed moves at to the end, which stops the loop.
    at = nl == std::string_view::npos ? answer.size() : nl + 1;
    if (static_cast<std::int64_t>(line.size()) > kAnswerMax) {
      r.Err = Fail("a line of nu's answer is too long");
      return r;
    }
    line = TrimSpace(line);
    if (line.empty()) continue;
    auto doc = read(line);
    if (!doc || !doc->is_object()) {
      return CheckAnswer{{}, std::unexpected(tooOld(doc ? "a line is not an object" : doc.error().Message()))};
    }
    if (text(*doc, "type") != "diagnostic") continue;
    auto sp = spanOf(*doc);
    if (!sp) continue;
    Problem p{sp->Start, sp->End, text(*doc, "severity").value_or(""), text(*doc, "message").value_or("")};
    // Equal problems are kept once, at the place of the first.
    if (std::find(r.Problems.begin(), r.Problems.end(), p) == r.Problems.end()) r.Problems.push_back(std::move(p));
  }
  return r;
}

CheckAnswer Check(const Ctx& ctx, Runner& runner, std::string_view code, std::int64_t most) {
  auto out = ask(ctx, runner, code, {"--ide-check", std::to_string(most)});
  if (!out) return {{}, std::unexpected(out.error())};
  return ParseCheck(*out);
}

Result<std::vector<std::string>> ParseComplete(std::string_view answer) {
  // An empty answer means no completions; read would reject it.
  if (answer.empty()) return std::vector<std::string>{};
  auto doc = read(answer);
  if (doc) {
    const json* list = key(*doc, "completions");
    if (list != nullptr && list->is_array()) {
      std::vector<std::string> out;
      bool ok = true;
      for (const auto& item : *list) {
        // One item that is not a string rejects the whole list rather than giving a part of it.
        if (!item.is_string()) {
          ok = false;
          break;
        }
        out.push_back(item.get<std::string>());
      }
      if (ok) return out;
    }
  }
  // Bad JSON and JSON of the wrong form both end here. Quoting the first line alone keeps a long
  // answer out of the message.
  return std::unexpected(tooOld(firstLine(answer)));
}

Result<std::vector<std::string>> Complete(const Ctx& ctx, Runner& runner, std::string_view code, std::int64_t offset) {
  auto out = ask(ctx, runner, code, {"--ide-complete", std::to_string(offset)});
  if (!out) return std::unexpected(out.error());
  return ParseComplete(*out);
}

Result<HoverAnswer> ParseHover(std::string_view answer) {
  // Found stays false, which tells "nothing here" apart from an unreadable answer.
  if (answer.empty()) return HoverAnswer{};
  auto doc = read(answer);
  if (doc) {
    auto hover = text(*doc, "hover");
    auto sp = spanOf(*doc);
    if (hover && sp) return HoverAnswer{sp->Start, sp->End, std::move(*hover), true};
  }
  return std::unexpected(tooOld(firstLine(answer)));
}

Result<HoverAnswer> HoverAt(const Ctx& ctx, Runner& runner, std::string_view code, std::int64_t offset) {
  auto out = ask(ctx, runner, code, {"--ide-hover", std::to_string(offset)});
  if (!out) return std::unexpected(out.error());
  return ParseHover(*out);
}

}  // namespace qel::nushell
