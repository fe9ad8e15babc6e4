// The judgement functions WEK.TEST, WEK.PROB, WEK.CLASSIFY and WEK.SCORE. A formula never talks to the service: it
// builds a call from its arguments and asks the Book, which gives the stored answer, "Loading…" while none is
// there, or "#N/A" without a source of answers.

#include <cmath>
#include <expected>
#include <string>
#include <vector>

#include "functions/args.h"
#include "functions/registry.h"
#include "functions/remote.h"
#include "functions/resultfmt.h"

namespace qel::functions {

namespace {

using List = std::vector<RemoteValue>;
using Map = RemoteMap;
// The reason a call cannot be built; the cell shows the value itself.
using Built = std::expected<RemoteCall, Value>;

constexpr std::int64_t WholeStateCells = 4096;

// Cuts the six ASCII whitespace characters from both ends and leaves inner ones alone: " b  "
// becomes "b". Text of nothing but whitespace becomes empty, which the callers treat as no entry.
// The result is a copy, so it may outlive the text it was cut from.
std::string trimmed(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Null for an argument that is not a range reference; wekState and wekList then evaluate it as a
// single value.
const formula::Range* rangeOf(Arg a, Reader& r) {
  const Node* n = r.refOf(a);
  return n ? n->As<formula::Range>() : nullptr;
}

// An empty value is not an error here but empty text, so an optional meaning can be left blank.
// wekQuestion adds the stricter rule.
std::expected<std::string, Value> wekText(Arg a, Reader& r) {
  Value v = r.eval1(a);
  if (isErr(v)) return std::unexpected(std::move(v));
  if (v.Kind == value::KindEmpty) return std::string();
  return trimmed(v.String());
}

// A question that is empty after trimming gives #VALUE!. An error in the argument itself is passed
// on unchanged, because t is tested before its text.
std::expected<std::string, Value> wekQuestion(Arg a, Reader& r) {
  auto t = wekText(a, r);
  if (t && t->empty()) return std::unexpected(value::ErrValue);
  return t;
}

// The type is kept, so the number 5 and the text "5" make different calls. Text is not trimmed. An
// error would fall to the default and turn into empty text, so callers must test isErr first.
RemoteValue scalarOf(const Value& v) {
  switch (v.Kind) {
    case value::KindNumber:
      return RemoteValue{v.Num};
    case value::KindText:
      return RemoteValue{v.Str};
    case value::KindBool:
      return RemoteValue{v.Num != 0};
    default:
      return RemoteValue{std::string()};
  }
}

// A range is sent as its rows; past 4,096 cells only up to its last stored row and column.
std::expected<RemoteValue, Value> wekState(Arg a, Reader& r) {
  if (const formula::Range* rg = rangeOf(a, r)) {
    // An error held as the matrix's blank value stands for the whole range and ends the call
    // before a cell is read.
    Matrix m = rectMatrix(r, rg->Sheet, rg->Rect.From, rg->Rect.To);
    if (isErr(m.blank)) return std::unexpected(m.blank);
    std::int64_t rows = m.rows, cols = m.cols;
    if (m.size() > WholeStateCells) {
      // At least one row and one column remain, so a large range with nothing stored is still sent
      // as a single empty text rather than as an empty list.
      rows = std::max<std::int64_t>(1, std::min(rows, m.dataRows));
      cols = std::max<std::int64_t>(1, std::min(cols, m.dataCols));
    }
    List out;
    out.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
      List row;
      row.reserve(static_cast<std::size_t>(cols));
      for (std::int64_t j = 0; j < cols; ++j) {
        Value v = m.cell(i, j);
        // Cells are read row by row, and the first error met becomes the result of the formula; no
        // call is made with part of a range.
        if (isErr(v)) return std::unexpected(std::move(v));
        row.push_back(scalarOf(v));
      }
      out.push_back(RemoteValue{std::move(row)});
    }
    return RemoteValue{std::move(out)};
  }
  Value v = r.eval1(a);
  if (isErr(v)) return std::unexpected(std::move(v));
  return scalarOf(v);
}

// Labels, descriptions and levels: the filled cells of a range, or a text split at commas; empty entries dropped.
std::expected<std::vector<std::string>, Value> wekList(Arg a, Reader& r) {
  std::vector<std::string> out;
  if (const formula::Range* rg = rangeOf(a, r)) {
    std::optional<Value> err;
    r.cells(rg->Sheet, rg->Rect, [&](Addr, const Value& v) {
      // The callback can only say whether to go on, so the error leaves through err, and returning
      // false ends the walk at the first one.
      if (isErr(v)) {
        err = v;
        return false;
      }
      // A cell gives at most one entry: commas inside its text do not split it, unlike in a text
      // argument.
      std::string t = v.Kind == value::KindEmpty ? std::string() : trimmed(v.String());
      if (!t.empty()) out.push_back(std::move(t));
      return true;
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
  }
  auto t = wekText(a, r);
  if (!t) return std::unexpected(t.error());
  std::string_view s = *t;
  // s is a view into *t, which lives until the return. With no comma left, substr takes the whole
  // rest, and the loop ends after adding it: "a, b  ,,c" gives a, b and c. An empty text gives an
  // empty list, which the callers' count checks refuse.
  while (true) {
    auto comma = s.find(',');
    std::string part = trimmed(s.substr(0, comma));
    if (!part.empty()) out.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

List texts(const std::vector<std::string>& ts) {
  List out;
  out.reserve(ts.size());
  for (const std::string& t : ts) out.push_back(RemoteValue{t});
  return out;
}

// Arguments are read from left to right and the first error wins. WEK.TEST and WEK.PROB both build
// their call here, so equal arguments make the same call for both.
Built yesNoCall(const CallArgs& args, Reader& r) {
  auto state = wekState(args[0], r);
  if (!state) return std::unexpected(state.error());
  auto q = wekQuestion(args[1], r);
  if (!q) return std::unexpected(q.error());
  std::string means[2];
  for (std::size_t i = 0; i < 2; ++i) {
    // A meaning that is not given stays empty text, the same as one given as "". The criteria
    // therefore hold two entries in every case, yes before no.
    if (args.size() <= i + 2) continue;
    auto t = wekText(args[i + 2], r);
    if (!t) return std::unexpected(t.error());
    means[i] = std::move(*t);
  }
  return RemoteCall{"noul", std::move(*state), std::move(*q), RemoteValue{List{{means[0]}, {means[1]}}}};
}

Built choiceCall(const CallArgs& args, Reader& r) {
  auto state = wekState(args[0], r);
  if (!state) return std::unexpected(state.error());
  auto q = wekQuestion(args[1], r);
  if (!q) return std::unexpected(q.error());
  auto labels = wekList(args[2], r);
  if (!labels) return std::unexpected(labels.error());
  std::vector<std::string> descs;
  if (args.size() > 3 && !args[3].omitted()) {
    auto d = wekList(args[3], r);
    if (!d) return std::unexpected(d.error());
    descs = std::move(*d);
  }
  // The check comes after the descriptions are read, so an error among them is shown in preference
  // to the #VALUE! of a wrong count.
  if (labels->size() < 2 || labels->size() > 255) return std::unexpected(value::ErrValue);
  // One entry per distinct label, in first-seen order; a repeated label takes its last position's description.
  Map m;
  for (std::size_t i = 0; i < labels->size(); ++i) {
    const std::string& l = (*labels)[i];
    // Labels beyond the end of the descriptions describe themselves: "a,b,c" with "first" gives a:
    // first, b: b, c: c.
    RemoteValue d{i < descs.size() ? descs[i] : l};
    // A linear search is enough for at most 255 labels and keeps the order of the entries.
    auto it = std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == l; });
    if (it == m.end()) {
      m.emplace_back(l, std::move(d));
    } else {
      it->second = std::move(d);
    }
  }
  return RemoteCall{"choice", std::move(*state), std::move(*q), RemoteValue{std::move(m)}};
}

// Levels form an ordered list, so neither their order nor repeats are changed. Two to ten are
// accepted; an eleventh gives #VALUE!.
Built scoreCall(const CallArgs& args, Reader& r) {
  auto state = wekState(args[0], r);
  if (!state) return std::unexpected(state.error());
  auto q = wekQuestion(args[1], r);
  if (!q) return std::unexpected(q.error());
  auto levels = wekList(args[2], r);
  if (!levels) return std::unexpected(levels.error());
  if (levels->size() < 2 || levels->size() > 10) return std::unexpected(value::ErrValue);
  return RemoteCall{"score", std::move(*state), std::move(*q), RemoteValue{texts(*levels)}};
}

using Builder = Built (*)(const CallArgs&, Reader&);
using AnswerFn = Value (*)(const RemoteAnswer&);

// Gives the call of a formula without asking the Book. It must use the same builder as remoteEval,
// or the call listed here would differ from the one the evaluation asks for. When the arguments
// fail, the call is an empty one and the second member holds the error.
RemoteHook remoteHook(Builder b) {
  return [b](const CallArgs& args, Reader& r) -> std::pair<RemoteCall, std::optional<Value>> {
    Built c = b(args, r);
    if (!c) return {RemoteCall{}, c.error()};
    return {std::move(*c), std::nullopt};
  };
}

Hook remoteEval(Builder b, AnswerFn answer) {
  return [b, answer](const CallArgs& args, Reader& r) -> Value {
    Built c = b(args, r);
    if (!c) return c.error();
    // Waiting and a missing source arrive as an error value in v, so v is tested first; a holds an
    // answer worth reading only after that.
    auto [a, v] = r.book().Ask(*c);
    if (isErr(v)) return v;
    // A failed answer shows as #ERROR! whatever its other fields hold; the text of the failure
    // does not reach the cell.
    if (!a.Failed.empty()) return Value{value::KindError, 0, "#ERROR!"};
    return answer(a);
  };
}

// NaN >= 0.5 is false, so without the first test an answer that is no number would show as FALSE.
// Exactly 0.5 counts as TRUE.
Value testAnswer(const RemoteAnswer& a) {
  if (!std::isfinite(a.Noul)) return value::ErrNum;
  return boolean(a.Noul >= 0.5);
}
// Here num does the check that testAnswer makes by hand: a NaN or infinite answer becomes #NUM!.
Value probAnswer(const RemoteAnswer& a) { return num(a.Noul); }
Value choiceAnswer(const RemoteAnswer& a) { return str(a.Choice); }
Value scoreAnswer(const RemoteAnswer& a) { return num(a.Score); }

}  // namespace

// Each entry passes one builder to both eval and remote; a change to one must be made to the
// other.
void registerJudgement(Family& f) {
  const std::string yesNo = "value, question, [yes_means], [no_means]";
  f.add({.Name = "WEK.TEST",
         .Args = yesNo,
         .Desc = "TRUE or FALSE, answered by the WEK model",
         .Min = 2,
         .Max = 4,
         .Volatile = true,
         .eval = remoteEval(yesNoCall, testAnswer),
         .remote = remoteHook(yesNoCall)});
  f.add({.Name = "WEK.PROB",
         .Args = yesNo,
         .Desc = "The probability the answer is yes, from the WEK model",
         .Min = 2,
         .Max = 4,
         .Volatile = true,
         .eval = remoteEval(yesNoCall, probAnswer),
         .format = returns(value::Format{value::FormatKind::Percent, 0, {}}),
         .remote = remoteHook(yesNoCall)});
  f.add({.Name = "WEK.CLASSIFY",
         .Args = "value, question, labels, [descriptions]",
         .Desc = "The label that fits best, chosen by the WEK model",
         .Min = 3,
         .Max = 4,
         .Volatile = true,
         .eval = remoteEval(choiceCall, choiceAnswer),
         .remote = remoteHook(choiceCall)});
  f.add({.Name = "WEK.SCORE",
         .Args = "value, question, levels",
         .Desc = "A score on an ordered rubric, from the WEK model",
         .Min = 3,
         .Max = 3,
         .Volatile = true,
         .eval = remoteEval(scoreCall, scoreAnswer),
         .remote = remoteHook(scoreCall)});
}

}  // namespace qel::functions
