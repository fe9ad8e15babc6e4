// The grid lines of the last frame, drawn again only when what they are drawn from has changed.

#include "ui/linecache.h"

#include <algorithm>

#include "locale/locale.h"
#include "sheet/edit/clip.h"
#include "sheet/workbook.h"
#include "ui/decor.h"

namespace qel::ui {
namespace {

bool inRows(const Rect& r, std::int64_t row) { return row >= r.From.Row && row <= r.To.Row; }

}  // namespace

bool drawnLines::begin(Model& m) {
  on_ = false;
  nowN_ = 0;
  shared now;
  bool marked = true;
  for (const auto& h : Hooks().rowMarks) marked = h(m, now.marks) && marked;
  std::shared_ptr<const sheet::Sheet> owner = m.sheet ? m.sheet->weak_from_this().lock() : nullptr;
  if (!marked || !owner) {
    lastN_ = 0;
    head_.reset();
    return false;
  }
  now.sheet = m.sheet;
  now.version = m.sheet->version();
  if (const sheet::Workbook* wb = m.book()) {
    now.gen = wb->gen();
    now.seq = wb->Checkpoint();
    // The configured default stands in for a workbook without a locale of its own, and a reload may change it.
    now.locale = &locale::Effective(wb->settings().locale);
    now.decimal = wb->settings().decimal;
  }
  now.width = m.width;
  now.height = m.height;
  now.gutter = m.hdrW();
  now.left = m.left;
  now.frozenCols = m.frozen().second;
  now.resizeRow = m.mouse.resizeRow;
  now.named = m.named;
  now.rules = hasRules(m);
  now.rulesOf = Looks();
  if (m.copied.marked && m.copied.clip && m.copied.sheet == m.sheet) now.copied = m.copied.clip->Range;
  now.palette = m.term.palette;
  if (owner_.lock() != owner || now != key_ || !theme_ || *theme_ != m.th) {
    lastN_ = 0;
    head_.reset();
    owner_ = owner;
    key_ = std::move(now);
    theme_ = m.th;
  }
  typing_ = (m.mode_ == ModeEnter || m.mode_ == ModeEdit) && entrySheet(m.entry, m) == m.sheet;
  cur_ = m.cur;
  on_ = true;
  return true;
}

void drawnLines::end() {
  on_ = false;
  std::swap(last_, now_);
  lastN_ = nowN_;
  nowN_ = 0;
}

drawnLines::kept& drawnLines::next() {
  if (nowN_ == now_.size()) now_.emplace_back();
  return now_[nowN_++];
}

drawnLines::lineID drawnLines::id(const Model::lineCtx& ctx, int line, int lines, std::int64_t above) const {
  lineID id;
  id.slot = (std::uint64_t(ctx.row) << 20) | std::uint64_t(line + 1);
  id.lines = lines;
  id.above = above;
  // The active cell shows on its row and on every line of a merged area it heads; so does the entry typed there.
  auto heads = [&](Addr a) {
    return a.Row == ctx.row || std::ranges::any_of(ctx.merges, [&](const Rect& r) { return r.From == a; });
  };
  if (heads(ctx.active)) id.active = ctx.active;
  // A text line is highlighted in the range's rows, a rule line only between two of them.
  if (ctx.hasHl && inRows(ctx.hl, ctx.row) && (line >= 0 || (above >= 0 && inRows(ctx.hl, above)))) id.hl = ctx.hl;
  id.keep = !(typing_ && line >= 0 && heads(cur_));
  return id;
}

const std::string* drawnLines::find(const lineID& id) {
  if (!on_ || !id.keep) return nullptr;
  auto end = last_.begin() + std::ptrdiff_t(lastN_);
  auto it = std::lower_bound(last_.begin(), end, id.slot, [](const kept& k, std::uint64_t s) { return k.id.slot < s; });
  if (it == end || it->id != id) return nullptr;
  kept& k = next();
  k.id = id;
  std::swap(k.text, it->text);
  it->id.lines = -1;  // taken: its text is another's now
  ++reused;
  return &k.text;
}

drawnLines::headID drawnLines::headerID(const grid& g, Addr active, const std::optional<Rect>& hl,
                                        const mouseState& mouse) const {
  headID id;
  Rect act = grow(*g.sheet, Rect{active, active});
  id.activeFrom = act.From.Col;
  id.activeTo = act.To.Col;
  if (hl) id.hl = std::pair{hl->From.Col, hl->To.Col};
  id.resizeCol = mouse.resizeCol;
  return id;
}

const std::string* drawnLines::findHeader(const headID& id) {
  if (!on_ || !head_ || head_->first != id) return nullptr;
  ++reused;
  return &head_->second;
}

void drawnLines::keepHeader(const headID& id, const std::string& text) {
  if (!on_) return;
  if (!head_) {
    head_.emplace(id, text);
    return;
  }
  head_->first = id;
  head_->second.assign(text);
}

void drawnLines::keep(const lineID& id, const std::string& text) {
  if (!on_ || !id.keep) return;
  kept& k = next();
  k.id = id;
  k.text.assign(text);
}

}  // namespace qel::ui
