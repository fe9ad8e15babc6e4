// Runs, checks, the explanation of failures, and printing recorded actions as script text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/numtext.h"
#include "base/quote.h"
#include "macro/macro_internal.h"

namespace qel::macro {

namespace detail {

void fault(std::string_view reason) {
  std::fprintf(stderr, "macro: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::abort();
}

}  // namespace detail

namespace {

// Gives file:line:col, such as "m:2:8", or "<invalid>:line:col" when the position carries no file
// name.
std::string position(const starlark::Position& p) {
  return fmt::format("{}:{}:{}", p.file.empty() ? "<invalid>" : p.file, p.line, p.col);
}

// The text is taken before the record is moved into the detail, since a moved-from record could no
// longer supply it. Callers read the plain message or fetch the whole record.
Status failWith(macro::Error e) {
  std::string text = e.Text();
  return std::unexpected(qel::Error(std::move(text)).WithDetail(std::move(e)));
}

// The interpreter's failure as one record: the parser's or the first resolver's message at its position, or an
// evaluation error named after the builtin that refused and placed at the script line that called it.
Status explain(const qel::Error& err, bool cancelled, std::uint64_t steps) {
  macro::Error out;
  if (const auto* se = Detail<starlark::SyntaxError>(err)) {
    out.Pos = position(se->pos);
    out.Msg = se->msg;
    return failWith(std::move(out));
  }
  if (const auto* re = Detail<starlark::ResolveErrors>(err); re && !re->empty()) {
    out.Pos = position(re->front().pos);
    out.Msg = re->front().msg;
    return failWith(std::move(out));
  }
  const auto* ee = Detail<starlark::EvalError>(err);
  if (!ee) {
    out.Msg = err.Message();
    return failWith(std::move(out));
  }
  const std::string& own = ee->msg;
  out.Msg = own;
  std::vector<starlark::Frame> stack = ee->stack;
  if (!stack.empty() && stack.back().pos.file == "<builtin>") {
    const std::string& fname = stack.back().name;
    if (!out.Msg.starts_with(fname + ":")) out.Msg = fname + ": " + out.Msg;
    stack.pop_back();
  }
  if (!stack.empty()) out.Pos = position(stack.back().pos);
  // Both the flag and the interpreter's text must agree: a script that fails by itself while a
  // cancel comes in keeps its own message. The search uses the text without the prefix, so a
  // builtin's name can't match.
  if (cancelled && own.find("stopped") != std::string::npos) {
    out.Msg = "stopped with Esc";
    out.Cancel = true;
  } else if (own.find("too many steps") != std::string::npos) {
    out.Msg = fmt::format("stopped after {} steps: does it loop forever?", steps);
    out.Limit = true;
  } else if (Is(err, starlark::kOutOfMemory)) {
    out.Memory = true;
  }
  return failWith(std::move(out));
}

}  // namespace

// --- Runs --------------------------------------------------------------------------------------------------------

Run::Run(std::string name, std::string src, Env env)
    : name_(std::move(name)), src_(std::move(src)), env_(std::move(env)), thread_(name_) {
  // Zero in Env means the default limit, not an unlimited run.
  thread_.SetMaxSteps(env_.MaxSteps == 0 ? DefaultMaxSteps : env_.MaxSteps);
  thread_.SetMaxMemory(env_.MaxMemory == 0 ? DefaultMaxMemory : env_.MaxMemory);
  // The callback holds this, so the Run has to stay at one address as long as thread_ can print.
  // Printed text takes the same route through Do as host calls, but isn't counted in calls_.
  thread_.SetPrint([this](std::string_view text) {
    if (!env_.Print) return;
    std::string t(text);
    if (env_.Do) {
      env_.Do([&] { env_.Print(t); });
    } else {
      env_.Print(t);
    }
  });
}

std::unique_ptr<Run> New(std::string name, std::string src, Env env) {
  return std::make_unique<Run>(std::move(name), std::move(src), std::move(env));
}

std::pair<Stats, Status> Run::Exec() {
  Status out = Ok();
  {
    // The builtins are bound to this Run, which is how their host calls reach host() and its
    // counter.
    starlark::StringDict pre = detail::builtins(*this);
    auto r = starlark::ExecFile(thread_, name_, src_, pre);
    if (!r) out = explain(r.error(), cancelled_.load(), thread_.Steps());
  }
  // The stats are filled in for a failed run too.
  return {Stats{thread_.Steps(), calls_}, std::move(out)};
}

void Run::Cancel() {
  // The flag is set before the thread is told to stop. In the other order the script could end
  // with "stopped" while explain still reads false, and the failure would not be marked as a
  // cancel.
  cancelled_.store(true);
  thread_.Cancel("stopped");
}

void Run::host(const std::function<void(macro::Host&)>& fn) {
  // Counted before dispatch, so a call that Do drops without running is still in the stats.
  ++calls_;
  if (env_.Host == nullptr) detail::fault("a run without a host");
  macro::Host& h = *env_.Host;
  if (env_.Do) {
    env_.Do([&] { fn(h); });
  } else {
    fn(h);
  }
}

const std::vector<std::string>& BuiltinNames() {
  // Built once, on first use, from a throwaway Run with an empty Env: only the dictionary's keys
  // are wanted and no script is executed.
  static const std::vector<std::string> names = [] {
    Run r("names", "", Env{});
    std::vector<std::string> out;
    for (const auto& [name, _] : detail::builtins(r)) out.push_back(name);
    return out;
  }();
  return names;
}

Status Check(std::string_view name, std::string_view src) {
  const std::vector<std::string>& names = BuiltinNames();
  // Nothing is executed here, so explain gets no cancel and zero steps; only syntax and name
  // errors are expected.
  auto st = starlark::Check(
      name, src, [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); });
  if (st) return Ok();
  return explain(st.error(), false, 0);
}

// --- Printing actions --------------------------------------------------------------------------------------------

std::string StringLiteral(std::string_view s) { return QuoteWhole(s); }

namespace {

std::string literal(const ActionValue& v) {
  struct {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(std::int64_t i) const { return numtext::Int(i); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const std::string& s) const { return StringLiteral(s); }
    std::string operator()(const JSON& j) const {
      auto lit = StarlarkLiteral(j.Text);
      // Text that isn't one JSON value ends the process, because an action holding it can't be
      // written as a script.
      if (!lit) detail::fault(lit.error().Message());
      return *lit;
    }
  } visit;
  return std::visit(visit, v);
}

}  // namespace

std::string Action::String() const {
  if (Func.empty()) {
    std::string c = Comment;
    // A line break would end the comment and leave the rest to be read as script code.
    std::replace(c.begin(), c.end(), '\n', ' ');
    return "# " + c;
  }
  std::string out = Func + "(";
  bool first = true;
  for (const ActionValue& a : Args) {
    if (!first) out += ", ";
    first = false;
    out += literal(a);
  }
  for (const Arg& a : Named) {
    if (!first) out += ", ";
    first = false;
    out += a.Name + "=" + literal(a.Value);
  }
  return out + ")";
}

Action Action::With(std::string name, ActionValue v) const {
  // Works on a copy, so the action it is called on stays as it was and calls can be chained.
  Action out = *this;
  out.Named.push_back(Arg{std::move(name), std::move(v)});
  return out;
}

std::string Source(std::string_view header, const std::vector<Action>& actions) {
  std::string out;
  std::size_t start = 0;
  // Runs at least once, so an empty header still gives one "#" line. A blank line in the middle
  // becomes a bare "#": "a\n\nb" gives "# a", "#", "# b".
  while (true) {
    std::size_t nl = header.find('\n', start);
    std::string_view line = header.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    out += line.empty() ? "#" : "# " + std::string(line);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (const Action& a : actions) {
    out += a.String();
    out += '\n';
  }
  return out;
}

}  // namespace qel::macro
