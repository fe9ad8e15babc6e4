// The find and replace bar: scope and order of the search, stepping, replacing and its scripted answers, and the
// context line, status line and mouse of the bar.

#include "ui/widgets/findbar/findbar.h"

#include <algorithm>

#include "base/quote.h"
#include "base/unicode.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::findbar {

namespace {

// Searches the chosen sheets in slices, from the cursor's cell to the end and then from the start
// back to that cell. search() drops the old results and walks the first slice; Pending() gives the
// UI a message that brings Continue() back for the next. Stepping and replacing call Finish()
// first, since the current match isn't set until the walk has ended. Both fields share the host's
// one input line, so focus() stores one text before it loads the other. After a replacement the
// bar searches again and returns JSON that Answer() can read.
std::string cells(std::int64_t n) { return n == 1 ? "1 cell" : std::to_string(n) + " cells"; }

}  // namespace

std::vector<sheet::Sheet*> Bar::visible() const {
  std::vector<sheet::Sheet*> out;
  for (sheet::Sheet* s : h_->Book().Sheets())
    if (!s->Hidden()) out.push_back(s);
  return out;
}

bool Bar::homeAlive() const { return home_ && h_->Book().Index(home_) >= 0; }

// A range belongs to the sheet it was set on, even when another is active; if that sheet is gone,
// the active one stands in.
std::vector<sheet::Sheet*> Bar::sheets() const {
  if (where_ == WhereAll) return visible();
  if (where_ == WhereRange && homeAlive()) return {home_};
  return {h_->At().first};
}

sheet::FindOptions Bar::options() const {
  sheet::FindOptions o = opts_;
  o.Within = where_ == WhereRange ? scope_ : std::nullopt;
  return o;
}

// The focused field is read from the shared line, because its entry in fields_ can lag behind
// until edited() or focus() stores it.
std::string Bar::FieldText(int i) const { return i == field_ ? h_->Line().Text() : fields_[i]; }

namespace {

// A slice of the walk: short enough that a key typed meanwhile waits less than a frame. The slice a key starts
// ends sooner once it has shown a match, so that the next key comes in at once; a small sheet is searched whole
// within it.
constexpr std::chrono::milliseconds sliceTime{6};
constexpr std::chrono::microseconds shownTime{1000};

// Whether a comes before b in a sheet's row-major order.
bool before(Addr a, Addr b) { return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col; }

}  // namespace

// Old results go first, even if the new query is empty or invalid, so that neither leaves stale
// matches on the bar. The new generation makes Continue() ignore a slice message still on its way.
void Bar::search() {
  replaced_.clear();
  scan_.active = false;
  scan_.span = telemetry::Span();
  err_.clear();
  matches_.clear();
  index_.clear();
  before_.clear();
  nBefore_ = 0;
  cur_ = -1;
  shown_ = false;
  ++scan_.gen;
  std::vector<sheet::Sheet*> list = sheets();
  telemetry::Span span;
  if (telemetry::Trace* tr = h_->Trace()) span = tr->Start("find");
  if (fields_[0].empty()) {
    span.End({{"matches", 0}, {"sheets", std::int64_t(list.size())}});
    return;
  }
  Result<sheet::Finder> f = sheet::newFinder(fields_[0], options());
  if (!f) {
    span.End({{"matches", 0}});
    err_ = "Invalid regular expression";
    return;
  }
  scan_.f = std::move(*f);
  // With from_ on a searched sheet the walk has two parts: from_ to the end of the list, then the
  // start up to from_. Otherwise, as when a range lies on another sheet, one part covers the whole
  // list.
  auto it = std::find(list.begin(), list.end(), from_.Sheet);
  scan_.twoParts = it != list.end();
  scan_.sheet = scan_.twoParts ? std::size_t(it - list.begin()) : 0;
  scan_.at = scan_.twoParts ? from_.At : Addr{};
  scan_.stopSheet = list.size();
  scan_.stopAt = Addr{};
  scan_.wrapped = false;
  scan_.list = std::move(list);
  scan_.span = std::move(span);
  scan_.active = true;
  scan_.asked = false;
  walk(std::chrono::steady_clock::now(), true);
}

// Returns false when it paused and true when the walk is done. Its position is kept in scan_, so
// the next call goes on where this one stopped. A start of max() means no time limit; adding a
// slice to it would overflow.
bool Bar::walk(std::chrono::steady_clock::time_point start, bool toFirst) {
  const auto until = start == std::chrono::steady_clock::time_point::max() ? start : start + sliceTime;
  const auto soon = toFirst ? start + shownTime : until;
  scan& w = scan_;
  const Rect grid{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}};
  const Rect r = where_ == WhereRange && scope_ ? *scope_ : grid;
  // The second part ends at the stop cell itself, which the first part has visited. With from_ at
  // A1 of the first sheet it ends before visiting a cell.
  auto partDone = [&] {
    if (w.stopSheet == w.list.size()) return w.sheet >= w.list.size();
    return w.sheet > w.stopSheet || (w.sheet == w.stopSheet && !before(w.at, w.stopAt));
  };
  int sinceClock = 0, visited = 0;
  while (w.active) {
    if (partDone()) {
      if (w.wrapped || !w.twoParts) {
        ended();
        return true;
      }
      // Wrap: the part before `from`, from the first searched sheet's first cell.
      w.wrapped = true;
      w.sheet = 0;
      w.stopSheet = std::size_t(std::find(w.list.begin(), w.list.end(), from_.Sheet) - w.list.begin());
      w.stopAt = from_.At;
      w.at = Addr{};
      continue;
    }
    sheet::Sheet* s = w.list[w.sheet];
    bool last = w.sheet == w.stopSheet;
    bool paused = false;
    s->findIn(w.f, r, w.at, [&](Addr a, bool matched) {
      if (last && !before(a, w.stopAt)) {
        w.at = w.stopAt;
        return false;
      }
      if (matched) {
        Match m{s, a};
        if (w.wrapped) {
          // Wrapped matches go ahead of the others in the final list, but their number isn't known
          // yet. They are indexed -1, -2 and so on, the others from 0 up. With two wrapped
          // matches, -2 ends at place 1 and 0 at place 2.
          index_.emplace(m, -1 - int(before_.size()));
          before_.push_back(m);
        } else {
          index_.emplace(m, int(matches_.size()));
          matches_.push_back(m);
        }
        // The first match found is the one ended() makes current, so it can be shown before the
        // count is known.
        if (!shown_) {
          shown_ = true;
          h_->Show(s, a);
        }
      }
      ++visited;
      if (++sinceClock >= 256) {
        sinceClock = 0;
        auto now = std::chrono::steady_clock::now();
        paused = now >= until || (shown_ && now >= soon);
      }
      if (SliceCells > 0 && visited >= SliceCells && until != std::chrono::steady_clock::time_point::max())
        paused = true;
      // This cell is already recorded, so the walk resumes on the next one and counts no match
      // twice. In B2:D9 a pause on C4 resumes at D4, and one on D4 at B5.
      if (paused) w.at = a.Col < r.To.Col ? Addr{a.Col + 1, a.Row} : Addr{r.From.Col, a.Row + 1};
      return !paused;
    });
    if (paused) return false;
    if (last && w.at == w.stopAt) continue;  // reached the end of the part on this sheet
    ++w.sheet;
    w.at = Addr{};
  }
  return true;
}

// Puts the wrapped matches in front, which restores sheet and row order. With matches in B2 and B9
// and from_ at B5, nBefore_ is 1 and cur_ becomes 1, which is B9; with B2 alone, cur_ is 0.
void Bar::ended() {
  scan_.active = false;
  nBefore_ = before_.size();
  matches_.insert(matches_.begin(), before_.begin(), before_.end());
  before_.clear();
  before_.shrink_to_fit();
  scan_.span.End({{"matches", std::int64_t(matches_.size())}, {"sheets", std::int64_t(scan_.list.size())}});
  if (matches_.empty()) return;
  // The first match at or after `from`, else (wrap-around) the first one.
  cur_ = matches_.size() > nBefore_ ? int(nBefore_) : 0;
  if (!shown_) h_->Show(matches_[std::size_t(cur_)].Sheet, matches_[std::size_t(cur_)].At);
  shown_ = true;
}

// Walks the rest without a time limit. cur_ is -1 while a walk is active, so code that needs it
// calls this first.
void Bar::Finish() {
  if (scan_.active) walk(std::chrono::steady_clock::time_point::max(), false);
}

tui::Cmd Bar::Continue(std::uint64_t gen) {
  // A message from an earlier search must leave asked alone, because that flag now belongs to the
  // new search.
  if (gen != scan_.gen) return {};
  scan_.asked = false;
  if (!scan_.active) return {};
  walk(std::chrono::steady_clock::now(), false);
  return Pending();
}

void Bar::leave() {
  // What is left of the walk is dropped: every later use of the bar searches afresh.
  if (scan_.active) {
    scan_.active = false;
    ++scan_.gen;
    scan_.span.End({{"matches", std::int64_t(matches_.size() + before_.size())}});
    before_.clear();
  }
  h_->Leave();
}

// A search has at most one slice message on its way, as asked stays set until Continue() gets it.
// The command copies the generation, which may have moved on when it runs.
tui::Cmd Bar::Pending() {
  if (!scan_.active || scan_.asked) return {};
  scan_.asked = true;
  return [gen = scan_.gen] { return tui::Msg(ScanMsg{gen}); };
}

void Bar::step(int d) {
  Finish();
  int n = int(matches_.size());
  if (n == 0) return;
  // A negative remainder stays negative in C++, so n is added: with 3 matches, going back from 0
  // gives -1, then 2, the last one.
  cur_ = ((cur_ + d) % n + n) % n;
  const Match& m = matches_[std::size_t(cur_)];
  h_->Show(m.Sheet, m.At);
  from_ = m;
}

void Bar::nextScope() {
  std::vector<int> cycle;
  if (scope_) cycle.push_back(WhereRange);
  cycle.push_back(WhereSheet);
  if (visible().size() > 1) cycle.push_back(WhereAll);
  // where_ can be missing from the cycle, as when it is all sheets and only one is still visible;
  // the cycle then starts over.
  auto it = std::find(cycle.begin(), cycle.end(), where_);
  int next = it == cycle.end() || it + 1 == cycle.end() ? cycle.front() : *(it + 1);
  if (it == cycle.end()) next = cycle.front();
  if (next == where_) return;
  where_ = next;
  auto [s, a] = h_->At();
  from_ = Match{s, a};
  search();
}

void Bar::focus(int i) {
  // Stored while field_ still names the field the line belongs to; later the text would land in
  // the other one.
  fields_[field_] = h_->Line().Text();
  field_ = i;
  h_->Line().Set(fields_[i]);
}

void Bar::edited() {
  fields_[field_] = h_->Line().Text();
  if (field_ == 0) search();
}

// A paste gives no command back to the UI, so nothing would ask for the next slice: its search ends at once.
void Bar::Changed() {
  edited();
  Finish();
}

// Takes the active cell as the start but doesn't search; Open() does. The line must get the
// current field's text back before that, since focus() in Open() stores whatever the line holds
// into that field.
void Bar::Reset(std::optional<Rect> scope) {
  auto [s, a] = h_->At();
  home_ = s;
  scope_.reset();
  if (where_ == WhereRange) where_ = WhereSheet;
  if (where_ == WhereAll && visible().size() == 1) where_ = WhereSheet;
  if (scope) {
    scope_ = scope;
    where_ = WhereRange;
  }
  from_ = Match{s, a};
  h_->Line().Set(fields_[field_]);
}

void Bar::Open(bool replace) {
  replace_ = replace_ || replace;
  if (replace && !fields_[0].empty()) {
    if (field_ != 1) focus(1);
  } else if (field_ != 0) {
    focus(0);
  }
  search();
}

// Take matches in B2, B5 and B9. From B5 the search makes B5 itself current, so forward steps on
// to B9 and back goes to B2. From B6 it makes B9 current, so forward stays there and back goes to
// B5.
void Bar::Again(int dir) {
  if (fields_[0].empty()) return;
  if (where_ == WhereRange && !homeAlive()) where_ = WhereSheet;
  auto [s, a] = h_->At();
  from_ = Match{s, a};
  search();
  Finish();
  if (!err_.empty()) {
    h_->Note(err_);
    return;
  }
  if (matches_.empty()) {
    h_->Note("No matches for " + fields_[0]);
    return;
  }
  if (dir > 0) {
    const Match& m = matches_[std::size_t(cur_)];
    if (m.Sheet == s && m.At == a) step(+1);
  } else {
    step(-1);
  }
  h_->Note("Match " + std::to_string(cur_ + 1) + " of " + std::to_string(matches_.size()) + " for " + fields_[0]);
}

// Answer() can read the result to repeat the replacement. It takes a missing flag as false, a
// missing range as the active sheet and a missing cell as replace all.
std::string Bar::answer(std::string_view cell) const {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject();
  e.Key("find").String(fields_[0]);
  e.Key("replace").String(fields_[1]);
  e.OmitFalse("matchCase", opts_.MatchCase);
  e.OmitFalse("wholeCell", opts_.WholeCell);
  e.OmitFalse("regex", opts_.Regex);
  e.OmitFalse("inFormulas", opts_.InFormulas);
  std::string within = where_ == WhereAll ? "all" : where_ == WhereRange && scope_ ? scope_->String() : "";
  e.OmitEmpty("within", within);
  e.OmitEmpty("cell", cell);
  e.EndObject();
  return out;
}

std::string Bar::doReplaceOne() {
  // A copy, because search() below empties matches_. cur_ must already stand on a match.
  Match m = matches_[std::size_t(cur_)];
  std::string addr = m.At.String();
  sheet::Replaced r = m.Sheet->Replace(m.At, fields_[0], fields_[1], options());
  if (!r.Err) {
    h_->Note("Can't replace in " + addr + ": " + r.Err.error().Message());
    return {};
  }
  if (r.Count == 0) h_->Note("Formulas in " + addr + " change only when searching within formulas");
  from_ = m;
  search();
  Finish();
  if (r.Count == 0) return {};
  // The cell can match again, as when "a" becomes "aa". Stepping on lets the next Enter go to
  // another match, if there is one.
  if (cur_ >= 0 && matches_[std::size_t(cur_)] == m) step(+1);
  return answer(addr);
}

std::string Bar::doReplaceAll() {
  telemetry::Span span;
  if (telemetry::Trace* tr = h_->Trace()) span = tr->Start("replace");
  std::int64_t count = 0;
  auto [active, at] = h_->At();
  sheet::Change c;
  c.Label = "replace all";
  c.Sheet = active;
  std::vector<sheet::Sheet*> list = sheets();
  sheet::FindOptions o = options();
  qel::Status st = h_->Book().Batch(c, [&]() -> qel::Status {
    for (sheet::Sheet* s : list) {
      sheet::Replaced r = s->ReplaceAll(fields_[0], fields_[1], o);
      // Added before the error is looked at, so the message includes what was replaced on the
      // sheet that failed.
      count += r.Count;
      if (!r.Err) return r.Err;
    }
    return {};
  });
  span.End({{"replaced", count}});
  std::string said;
  if (!st) said = "Replaced " + cells(count) + ", then stopped: " + st.error().Message();
  else if (count > 0) said = "Replaced " + cells(count);
  else said = "Nothing to replace";
  h_->Note(said);
  // search() clears replaced_, so the message is put there only afterwards.
  search();
  Finish();
  // The search after a full replacement finds nothing left, which says nothing of what was done: the bar tells
  // the count until the next search.
  replaced_ = said;
  replacedOK_ = st && count > 0;
  return count > 0 ? answer("") : std::string();
}

qel::Status Bar::Answer(std::string_view text) {
  std::string owned(text);
  Result<qjson::Value> doc = qjson::Decode(owned);
  if (!doc) return Fail("the answer: {}", doc.error().Message());
  if (doc->Kind != qjson::KindObject) return Fail("the answer: {} where an object was expected", KindName(doc->Kind));
  std::optional<Error> bad;
  auto str = [&](std::string_view key) {
    const qjson::Value* v = doc->Find(key);
    if (!v) return std::string();
    Result<std::string> r = v->AsString();
    if (!r && !bad) bad = r.error();
    return r.value_or(std::string());
  };
  auto flag = [&](std::string_view key) {
    const qjson::Value* v = doc->Find(key);
    if (!v) return false;
    Result<bool> r = v->AsBool();
    if (!r && !bad) bad = r.error();
    return r.value_or(false);
  };
  std::optional<std::string> find = str("find"), repl = str("replace"), within = str("within"), cell = str("cell");
  std::optional<bool> mc = flag("matchCase"), wc = flag("wholeCell"), rx = flag("regex"), inf = flag("inFormulas");
  // The two readers keep the first type error and go on with a default, so this one check covers
  // all the keys before anything in the bar has changed.
  if (bad) return Fail("the answer: {}", bad->Message());
  if (find->empty()) return Fail("the answer has nothing to find: give \"find\"");
  fields_[0] = *find;
  fields_[1] = *repl;
  replace_ = true;
  field_ = 1;
  // Set directly and not through focus(), which would first store the line's old text over a field
  // just filled in.
  h_->Line().Set(fields_[1]);
  opts_.MatchCase = *mc;
  opts_.WholeCell = *wc;
  opts_.Regex = *rx;
  opts_.InFormulas = *inf;
  if (*within == "all") {
    where_ = WhereAll;
  } else if (!within->empty()) {
    std::optional<Rect> r = formula::ParseRange(unicode::AsciiUpper(*within));
    if (!r) return Fail("\"within\" is {}: \"all\", or a range such as B2:D9", Quote(*within));
    scope_ = r;
    home_ = h_->At().first;
    where_ = WhereRange;
  } else {
    where_ = WhereSheet;
  }
  auto [s, a] = h_->At();
  from_ = Match{s, a};
  search();
  Finish();
  if (!err_.empty()) return Fail("{}", err_);
  if (cell->empty()) {
    h_->Replace([this] { return doReplaceAll(); });
    return {};
  }
  std::optional<Addr> target = formula::ParseAddr(unicode::AsciiUpper(*cell));
  if (!target) return Fail("{} isn't a cell", Quote(*cell));
  // The index is complete after Finish(). The cell is looked up on the active sheet, even when all
  // sheets are searched.
  auto it = index_.find(Match{s, *target});
  if (it == index_.end()) return Fail("{} doesn't match {}", target->String(), Quote(fields_[0]));
  cur_ = place(it->second);
  h_->Replace([this] { return doReplaceOne(); });
  return {};
}

void Bar::optionKey(const tui::KeyPressMsg& k) {
  std::string key = k.String();
  bool* flip = key == "alt+c"   ? &opts_.MatchCase
               : key == "alt+w" ? &opts_.WholeCell
               : key == "alt+r" ? &opts_.Regex
               : key == "alt+=" ? &opts_.InFormulas
                                : nullptr;
  if (flip) {
    *flip = !*flip;
    search();
    return;
  }
  if (key == "alt+s") {
    nextScope();
    return;
  }
  lineedit::Line& line = h_->Line();
  std::string was = line.Text();
  line.Key(k);
  // A key that only moves the caret must not start the search over, which would reset the current
  // match.
  if (line.Text() != was) edited();
}

tui::Cmd Bar::Key(const tui::KeyPressMsg& k) {
  std::string key = k.String();
  if (key == "up" || key == "shift+enter") {
    step(-1);
  } else if (key == "down") {
    step(+1);
  } else if (key == "enter") {
    // Enter replaces only from the replacement field; from the search field it steps on. Finish()
    // runs before cur_ is tested, since an unfinished walk still has it at -1.
    if (Vim && !replace_) leave();
    else if (!replace_ || field_ == 0) step(+1);
    else if (Finish(), cur_ >= 0) h_->Replace([this] { return doReplaceOne(); });
  } else if (key == "ctrl+enter" || key == "alt+a") {
    Finish();
    if (replace_) h_->Replace([this] { return doReplaceAll(); });
  } else if (key == "tab" || key == "shift+tab") {
    if (replace_) focus(1 - field_);
  } else if (key == "ctrl+f") {
    focus(0);
  } else if (key == "ctrl+h") {
    replace_ = true;
    focus(1);
  } else if (key == "esc") {
    leave();
  } else {
    optionKey(k);
  }
  return Pending();
}

std::vector<Bar::part> Bar::parts() const {
  const theme::Theme& th = h_->Theme();
  std::vector<part> out;
  // What a replace all did stands whole on the line's right: the fields, then the chips, give way to it.
  int room = h_->Size().first - (replaced_.empty() ? 0 : tui::Width(replaced_) + 3);
  std::string shown[2] = {FieldText(0), replace_ ? FieldText(1) : std::string()};
  std::size_t chips = 5, made = 0;
  auto chip = [&](std::string_view label, bool on, std::string toggle) {
    if (made++ >= chips) return;
    out.push_back(part{(on ? th.MenuSelected : th.Muted).Render(" " + std::string(label) + " "), -1,
                       std::move(toggle)});
  };
  auto build = [&] {
    out.clear();
    made = 0;
    auto fieldPart = [&](int i, std::string_view label) {
      const tui::Style& st = field_ == i ? th.Key : th.Muted;
      out.push_back(part{st.Render(label) + th.Muted.Render(" › ") + shown[i], i, ""});
    };
    fieldPart(0, "Find");
    if (replace_) fieldPart(1, "Replace");
    chip("Aa", opts_.MatchCase, "alt+c");
    chip("Whole", opts_.WholeCell, "alt+w");
    chip(".*", opts_.Regex, "alt+r");
    chip("=", opts_.InFormulas, "alt+=");
    if (where_ == WhereRange && scope_) chip("in " + scope_->String(), true, "alt+s");
    else if (where_ == WhereAll) chip("in all sheets", true, "alt+s");
    else if (scope_ || visible().size() > 1) chip("in " + h_->At().first->Name(), false, "alt+s");
  };
  build();
  if (replaced_.empty()) return out;
  auto excess = [&] {
    std::vector<std::pair<int, int>> sp = spans(out);
    return sp.empty() ? 0 : sp.back().first + sp.back().second - room;
  };
  // A field keeps its end, where the caret stands, behind an ellipsis.
  auto shrinkFields = [&](int least) {
    for (int over = excess(); over > 0;) {
      int longest = tui::Width(shown[0]) >= tui::Width(shown[1]) ? 0 : 1;
      int w = tui::Width(shown[longest]);
      if (w <= least) break;
      // One column goes to the ellipsis: a field 20 wide with 5 over keeps 14 and drops 6, which
      // makes 15. With a least of 8, a field 10 wide ends at 8, and the next pass takes the other
      // field if that is longer.
      int keep = std::max(least, w - over) - 1;
      shown[longest] = "…" + tui::CutLeft(shown[longest], w - keep);
      build();
      over = excess();
    }
  };
  shrinkFields(8);
  while (excess() > 0 && chips > 0) {
    // made can be 4, as the scope chip is missing with one sheet and no range. Taking the smaller
    // number makes each pass drop a chip that is really drawn, from the right.
    chips = std::min(chips, made) - 1;
    build();
  }
  shrinkFields(1);
  return out;
}

// The gaps, 3 after a field and 1 after a chip, must equal those ContextLine() draws, or clicks
// and the caret miss their part. "Find › abc" is 10 wide, so the next chip starts at 13; being 4
// wide, it puts the one after at 18.
std::vector<std::pair<int, int>> Bar::spans(const std::vector<part>& ps) const {
  std::vector<std::pair<int, int>> out;
  int x = 0;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i > 0) x += out.back().second + (ps[i - 1].field >= 0 ? 3 : 1);
    out.emplace_back(x, tui::Width(ps[i].text));
  }
  return out;
}

std::pair<std::string, std::string> Bar::ContextLine() const {
  const theme::Theme& th = h_->Theme();
  std::vector<part> ps = parts();
  std::string left;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i > 0) left += ps[i - 1].field >= 0 ? "   " : " ";
    left += ps[i].text;
  }
  std::string right;
  // The outcome of a replace all comes before the match count, or the "No matches" of the search
  // that follows it could hide it.
  if (!err_.empty()) {
    right = th.Warning.Render(err_);
  } else if (!replaced_.empty()) {
    right = (replacedOK_ ? th.Muted : th.Warning).Render(replaced_);
  } else if (!fields_[0].empty() && scan_.active) {
    // Wrapped matches stay in before_ until the walk ends, so both lists are counted.
    std::size_t n = matches_.size() + before_.size();
    right = th.Muted.Render("Counting… " + std::to_string(n) + (n == 1 ? " match" : " matches"));
  } else if (!fields_[0].empty()) {
    if (matches_.empty()) {
      right = th.Warning.Render("No matches");
    } else if (cur_ >= 0) {
      std::string t = std::to_string(cur_ + 1) + " of " + std::to_string(matches_.size());
      if (where_ == WhereAll) t += " on " + matches_[std::size_t(cur_)].Sheet->Name();
      right = th.Muted.Render(t);
    }
  }
  return {left, right};
}

// The caret stands left of the field's end by the width of the line's Tail(): a part at column 0,
// 10 wide, with a tail of 2 gives column 8.
std::pair<int, int> Bar::Cursor() const {
  std::vector<part> ps = parts();
  std::vector<std::pair<int, int>> sp = spans(ps);
  for (std::size_t i = 0; i < ps.size(); ++i)
    // A field cut short for a replace all's count shows its end: a caret before what is shown stands at its start.
    if (ps[i].field == field_)
      return {std::max(sp[i].first, sp[i].first + sp[i].second - tui::Width(h_->Line().Tail())), 2};
  return {-1, 2};
}

tui::Cmd Bar::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind != overlay::MousePress) return {};
  // The bar is on row 2. A press elsewhere leaves it first and then goes on to the host, so one
  // click does both.
  if (e.Y != 2) {
    leave();
    return h_->Press(e.X, e.Y, e.Button);
  }
  std::vector<part> ps = parts();
  std::vector<std::pair<int, int>> sp = spans(ps);
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (e.X < sp[i].first || e.X >= sp[i].first + sp[i].second) continue;
    // A chip acts as its key, so the search it starts also gets its next slice asked for.
    if (ps[i].field < 0) return Key(overlay::KeyFor(ps[i].toggle));
    focus(ps[i].field);
    return {};
  }
  return {};
}

std::pair<std::string, std::string> Bar::Status() const {
  const theme::Theme& th = h_->Theme();
  std::vector<std::string> pairs =
      replace_ ? std::vector<std::string>{"Enter", "replace", "Alt+A", "all", "Tab", "field", "Esc", "close"}
               : std::vector<std::string>{"Enter", "next", "Shift+Enter", "previous", "Esc", "close"};
  std::string opts = !scope_ && visible().size() < 2 ? "Alt+C/W/R/= options" : "Alt+C/W/R/=/S options";
  int width = h_->Size().first;
  bool withOpts = true;
  // The options go first, then the second last pair each time: Tab, Alt+A, then Enter when
  // replacing. Esc is returned even if it doesn't fit, which ends the loop.
  for (;;) {
    std::string hints = theme::KeyHints(th, pairs).Str();
    int need = (withOpts ? tui::Width(opts) : 0) + tui::Width(hints) + 3;
    if (width >= need) return {withOpts ? th.Muted.Render(opts) : std::string(), hints};
    if (withOpts) {
      withOpts = false;
    } else if (pairs.size() <= 2) {
      return {std::string(), hints};
    } else {
      pairs.erase(pairs.end() - 4, pairs.end() - 2);
    }
  }
}

}  // namespace qel::ui::findbar
