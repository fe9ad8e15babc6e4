// Spans, events and the per-workbook trace, nothing done while telemetry is off.

#include <algorithm>
// Spans, events and the per-workbook trace. Everything returns at its first test of the switch while telemetry is
// off; a span is a value with its start attributes inside it.

#include "telemetry/telemetry_internal.h"

namespace qel::telemetry {

using namespace detail;

// Random ids are drawn again until they are non-zero, because zero means "none" throughout. A
// parent with a trace keeps it, as the loop then never runs; the zero parent gets a fresh trace
// and leaves the parent id zero, which makes a root.
SpanIDs Parent::child() const {
  SpanIDs ids;
  ids.trace = trace;
  ids.parent = span;
  while (telemetry::IsZero(ids.trace)) randomBytes(ids.trace);
  while (telemetry::IsZero(ids.span)) randomBytes(ids.span);
  return ids;
}

Span newSpan(std::string_view name, Attrs attrs, const Parent& p) {
  Span s;
  s.start_ = std::chrono::steady_clock::now();
  s.name_ = name;
  s.ids_ = p.child();
  for (const Attr& a : attrs) {
    // Attributes past the fourth are dropped; push does no bounds check of its own, so this test
    // is what keeps it inside the slots.
    if (s.n_ == Span::kSlots) break;
    s.push(a);
  }
  return s;
}

void Span::finish(Level level, Attrs extra, const Error* err) const {
  // Comes before the switch is tested, so a span started while telemetry was on still leaves its
  // trace's open list if telemetry has gone off since.
  if (tr_ != nullptr) tr_->close(*this);
  if (!enabled.load(std::memory_order_relaxed)) return;
  Duration d = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
  Attr errAttr;
  if (err != nullptr) errAttr = Attr::View("error", err->Message());
  // Three runs read in order: start attributes, the caller's extras, then the error. The last run
  // has length 0 without an error, so errAttr is never seen empty.
  std::array<Attrs, 3> runs = {Attrs(StartAttrs()), extra, Attrs(std::span<const Attr>(&errAttr, err ? 1 : 0))};
  emit(level, name_, d, runs, ids_);
}

void Span::End(Attrs extra) const {
  if (name_.empty()) return;
  finish(LevelInfo, extra, nullptr);
}

void Span::Fail(const Error* err, Attrs extra) const {
  if (err == nullptr) return End(extra);
  if (name_.empty()) return;
  finish(LevelWarn, extra, err);
}

Span Parent::Start(std::string_view name, Attrs attrs) const {
  if (!enabled.load(std::memory_order_relaxed)) return {};
  return newSpan(name, attrs, *this);
}

void Parent::Event(std::string_view name, Duration d, Attrs attrs) const {
  if (!enabled.load(std::memory_order_relaxed)) return;
  // The event gets ids of its own but is never put on an open list, so nothing can become its
  // child.
  emit(LevelInfo, name, d, AttrRuns(&attrs, 1), child());
}

Span Start(std::string_view name, Attrs attrs) { return Parent{}.Start(name, attrs); }

void Event(std::string_view name, Duration d, Attrs attrs) { Parent{}.Event(name, d, attrs); }

Trace::Trace(telemetry::Parent p) {
  if (!p.IsZero()) open_.push_back(p);
}

std::unique_ptr<Trace> NewTrace(Parent p) { return std::make_unique<Trace>(p); }

telemetry::Parent Trace::Parent() const { return open_.empty() ? telemetry::Parent{} : open_.back(); }

Span Trace::Start(std::string_view name, Attrs attrs) {
  if (!enabled.load(std::memory_order_relaxed)) return {};
  Span s = newSpan(name, attrs, Parent());
  s.tr_ = this;
  // From here on spans started on this trace become children of s, until close() finds its id.
  open_.push_back(s.Parent());
  return s;
}

void Trace::Event(std::string_view name, Duration d, Attrs attrs) { Parent().Event(name, d, attrs); }

void Trace::Begin(std::string_view name) {
  // Without this test a zero span would land on begun_ while telemetry is off, and End would
  // report a step that never ran.
  if (!enabled.load(std::memory_order_relaxed)) return;
  begun_.push_back(Start(name));
}

bool Trace::End(Attrs extra) {
  if (begun_.empty()) return false;
  // The step is taken off the stack before it ends; its End then cuts open_ through close().
  Span s = std::move(begun_.back());
  begun_.pop_back();
  s.End(extra);
  return true;
}

int Trace::Enter(telemetry::Parent p) {
  int depth = static_cast<int>(open_.size());
  if (!p.IsZero()) open_.push_back(p);
  return depth;
}

void Trace::Leave(int depth) {
  // A depth at or above the current size is ignored, since resize would otherwise grow the list
  // with zero parents.
  if (depth >= 0 && static_cast<std::size_t>(depth) < open_.size()) open_.resize(static_cast<std::size_t>(depth));
}

void Trace::close(const Span& s) {
  // Searches from the innermost parent outwards and cuts the match with everything opened inside
  // it: with A and B open, closing A leaves none. A span already cut off is not found and changes
  // nothing.
  for (std::size_t i = open_.size(); i-- > 0;) {
    if (open_[i].span == s.ids_.span) {
      open_.resize(i);
      return;
    }
  }
}

Span Start(Trace* t, std::string_view name, Attrs attrs) { return t ? t->Start(name, attrs) : Start(name, attrs); }
void Event(Trace* t, std::string_view name, Duration d, Attrs attrs) {
  if (t) t->Event(name, d, attrs);
  else Event(name, d, attrs);
}
void Begin(Trace* t, std::string_view name) {
  if (t) t->Begin(name);
}
bool End(Trace* t, Attrs extra) { return t ? t->End(extra) : false; }
int Enter(Trace* t, Parent p) { return t ? t->Enter(p) : 0; }
void Leave(Trace* t, int depth) {
  if (t) t->Leave(depth);
}
Parent ParentOf(const Trace* t) { return t ? t->Parent() : Parent{}; }

Parent ParentFrom(const Ctx& ctx) {
  Parent p;
  // The context holds 24 bytes in a row: the trace id in the first 16 and the span id in the next
  // 8. WithParent writes the same layout.
  std::copy_n(ctx.traceParent.begin(), p.trace.size(), p.trace.begin());
  std::copy_n(ctx.traceParent.begin() + p.trace.size(), p.span.size(), p.span.begin());
  return p;
}

Ctx WithParent(Ctx ctx, const Parent& p) {
  // A zero parent must not overwrite one that the context already carries.
  if (p.IsZero()) return ctx;
  std::copy(p.trace.begin(), p.trace.end(), ctx.traceParent.begin());
  std::copy(p.span.begin(), p.span.end(), ctx.traceParent.begin() + p.trace.size());
  return ctx;
}

}  // namespace qel::telemetry
