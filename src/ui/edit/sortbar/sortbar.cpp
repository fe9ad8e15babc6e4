// The sort bar: its keys, header toggle, pieces of the context line, mouse, status narrowing and scripted answer.

#include "ui/edit/sortbar/sortbar.h"

#include <algorithm>
#include <optional>

#include "base/quote.h"
#include "base/unicode.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::sortbar {

// Keeps a list of sort keys over a fixed range and turns key presses, mouse presses or a JSON
// answer into changes to that list. The list is never empty and the current index stays inside it,
// which lets the handlers index it without a check. One list of styled parts serves both to draw
// the context line and to find what a press hit. Enter and a scripted answer end in the same step,
// which closes the bar and hands the host the data rows, the keys and an answer that can be
// replayed.
Bar::Bar(Host& h, Rect rng, std::int64_t headers, std::int64_t firstCol) : h_(&h), rng_(rng) {
  std::int64_t rows = rng.To.Row - rng.From.Row + 1;
  // At least one data row has to remain, so B2:D9 with its 8 rows allows at most 7 header rows.
  // The clamp needs a range of one row or more.
  headers_ = std::clamp<std::int64_t>(headers, 0, rows - 1);
  // Starting at 1 lets the toggle turn a header on even when the bar opened without one.
  guess_ = std::max<std::int64_t>(headers_, 1);
  keys_.push_back(sheet::SortKey{std::clamp(firstCol, rng.From.Col, rng.To.Col), false});
}

Rect Bar::Data() const {
  Rect d = rng_;
  d.From.Row = std::min(rng_.From.Row + headers_, rng_.To.Row);
  return d;
}

// Switching off forgets the count in use but not the remembered one, so a bar opened with 3 header
// rows goes to 0 and back to 3. On a one-row range the cap is 0 and the header stays off.
void Bar::toggleHeader() {
  if (headers_ > 0) headers_ = 0;
  else headers_ = std::min(guess_, rng_.To.Row - rng_.From.Row);
}

// Takes the leftmost column that has no key yet, puts it right after the current key and makes it
// current, since position in the list is sort priority. With keys on all columns it does nothing.
void Bar::add() {
  for (std::int64_t c = rng_.From.Col; c <= rng_.To.Col; ++c) {
    bool used = std::any_of(keys_.begin(), keys_.end(), [c](const sheet::SortKey& k) { return k.Col == c; });
    if (used) continue;
    keys_.insert(keys_.begin() + cur_ + 1, sheet::SortKey{c, false});
    ++cur_;
    return;
  }
}

// A column outside the range is ignored, which lets callers pass one step past an edge or any
// typed letter.
void Bar::setCol(std::int64_t col) {
  if (col >= rng_.From.Col && col <= rng_.To.Col) keys_[std::size_t(cur_)].Col = col;
}

// Writes an order for descending keys alone, as Answer reads a missing order as ascending. The
// header is stored as a yes or no, so a replay uses the row count its own bar remembers.
std::string Bar::answer() const {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("by").BeginArray();
  for (const sheet::SortKey& k : keys_) {
    e.BeginObject().Key("column").String(formula::ColName(k.Col));
    if (k.Desc) e.Key("order").String("desc");
    e.EndObject();
  }
  e.EndArray().Key("header").Bool(headers_ > 0).EndObject();
  return out;
}

tui::Cmd Bar::sort() {
  // The host's answer may outlive the bar, which closing retires: take what the sort needs first.
  Rect data = Data();
  std::vector<sheet::SortKey> keys = keys_;
  std::string ans = answer();
  Host* h = h_;
  // From here on the bar may be destroyed, so the call below uses the locals and no member.
  h->Close();
  return h->Sort(data, keys, std::move(ans));
}

tui::Cmd Bar::Key(const tui::KeyPressMsg& k) {
  std::string key = k.String();
  // This reference is good until the list grows or shrinks, so the branches that add or erase keys
  // must not use it afterwards.
  sheet::SortKey& ck = keys_[std::size_t(cur_)];
  int n = int(keys_.size());
  if (key == "up" || key == "down" || key == "space") {
    ck.Desc = !ck.Desc;
  } else if (key == "left") {
    setCol(ck.Col - 1);
  } else if (key == "right") {
    setCol(ck.Col + 1);
  } else if (key == "tab") {
    cur_ = (cur_ + 1) % n;
  } else if (key == "shift+tab") {
    // Adding n before subtracting keeps the remainder from going negative: with 3 keys, index 0
    // goes to 2.
    cur_ = (cur_ + n - 1) % n;
  } else if (key == "alt+a") {
    add();
  } else if (key == "delete" || key == "backspace") {
    // The last key can't be removed, which keeps the list from ever being empty.
    if (n >= 2) {
      keys_.erase(keys_.begin() + cur_);
      cur_ = std::min(cur_, int(keys_.size()) - 1);
    }
  } else if (key == "alt+h") {
    toggleHeader();
  } else if (key == "enter") {
    return sort();
  } else if (key == "esc") {
    h_->Close();
  } else if (!(k.Mod & (tui::ModCtrl | tui::ModAlt)) && tui::Width(k.Text) == 1 && k.Text.size() == 1) {
    // A plain letter names a column in either case, so "b" moves the current key to B. Columns
    // with longer names are reached with the arrows.
    if (std::optional<std::int64_t> c = formula::ParseCol(unicode::AsciiUpper(k.Text))) setCol(*c);
  }
  return {};
}

std::string Bar::label(std::int64_t col) const {
  std::string letters = formula::ColName(col);
  if (headers_ <= 0) return letters;
  // With several header rows the lowest one labels the key: for B2:D9 with 2 header rows that is
  // row 3.
  std::string text = h_->Sheet().ShownText(Addr{col, rng_.From.Row + headers_ - 1});
  if (text.empty()) return letters;
  return letters + " " + tui::Truncate(text, 16);
}

// Mouse measures these same parts to find what was pressed, so text drawn outside this list would
// shift the chips away from their hit areas. A key of -1 marks text that belongs to no key.
std::vector<Bar::part> Bar::parts() const {
  const theme::Theme& th = h_->Theme();
  std::vector<part> out;
  out.push_back(part{th.Key.Render("Sort " + Data().String()) + th.Muted.Render(" by "), -1, false});
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out.push_back(part{th.Muted.Render(" then "), -1, false});
    const tui::Style& st = int(i) == cur_ ? th.MenuSelected : th.KeyChip;
    std::string chip = " " + label(keys_[i].Col) + "  " + (keys_[i].Desc ? "Z→A" : "A→Z") + " ";
    out.push_back(part{st.Render(chip), int(i), false});
  }
  out.push_back(part{"   ", -1, false});
  out.push_back(part{(headers_ > 0 ? th.MenuSelected : th.Muted).Render(" Header row "), -1, true});
  return out;
}

std::pair<std::string, std::string> Bar::ContextLine() const {
  std::string line;
  for (const part& p : parts()) line += p.text;
  return {line, ""};
}

tui::Cmd Bar::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind != overlay::MousePress) return {};
  // Row 2 is the one where the parts are hit. A press elsewhere closes the bar, and nothing of it
  // is touched after that.
  if (e.Y != 2) {
    h_->Close();
    return {};
  }
  int x = 0;
  for (const part& p : parts()) {
    int w = tui::Width(p.text);
    if (e.X >= x && e.X < x + w) {
      // A press on another key's chip makes it current, and a press on the current one flips its
      // order. Separators carry -1, which matches neither case.
      if (p.toggle) toggleHeader();
      else if (p.key == cur_) keys_[std::size_t(cur_)].Desc = !keys_[std::size_t(cur_)].Desc;
      else if (p.key >= 0) cur_ = p.key;
      return {};
    }
    x += w;
  }
  return {};
}

// Narrows in steps until the text and 3 spare columns fit: first the options on the left go, then
// hint pairs from the front, down to Enter and Esc. Those two are returned even if they don't fit.
std::pair<std::string, std::string> Bar::Status() const {
  const theme::Theme& th = h_->Theme();
  std::vector<std::string> pairs{"Left/Right", "column", "Space", "order", "Enter", "sort", "Esc", "cancel"};
  std::string opts = "Alt+A add  Alt+H header  Tab next";
  int width = h_->Size().first;
  bool withOpts = true;
  for (;;) {
    std::string hints = theme::KeyHints(th, pairs).Str();
    if (width >= (withOpts ? tui::Width(opts) : 0) + tui::Width(hints) + 3)
      return {withOpts ? th.Muted.Render(opts) : std::string(), hints};
    if (withOpts) withOpts = false;
    else if (pairs.size() <= 4) return {std::string(), hints};
    else pairs.erase(pairs.begin(), pairs.begin() + 2);
  }
}

std::pair<tui::Cmd, qel::Status> Bar::Answer(std::string_view text) {
  std::string owned(text);
  Result<qjson::Value> doc = qjson::Decode(owned);
  if (!doc) return {tui::Cmd{}, Fail("the sort's answer: {}", doc.error().Message())};
  if (doc->Kind != qjson::KindObject)
    return {tui::Cmd{}, Fail("the sort's answer: {} where an object was expected", KindName(doc->Kind))};
  const qjson::Value* by = doc->Find("by");
  // Null passes this type check, so it is judged with the empty list below rather than as a wrong
  // type.
  if (by && by->Kind != qjson::KindArray && by->Kind != qjson::KindNull)
    return {tui::Cmd{}, Fail("the sort's answer: \"by\" is {} where an array was expected", KindName(by->Kind))};
  if (!by || by->Elems.empty()) return {tui::Cmd{}, Fail("the sort's answer names no columns: give \"by\"")};
  std::vector<sheet::SortKey> keys;
  for (const qjson::Value& entry : by->Elems) {
    // A missing field reads as an empty string, which for the order means ascending.
    auto field = [&](std::string_view key) -> Result<std::string> {
      const qjson::Value* v = entry.Find(key);
      return v ? v->AsString() : Result<std::string>(std::string());
    };
    Result<std::string> col = field("column"), order = field("order");
    if (!col) return {tui::Cmd{}, Fail("the sort's answer: {}", col.error().Message())};
    if (!order) return {tui::Cmd{}, Fail("the sort's answer: {}", order.error().Message())};
    std::optional<std::int64_t> c = formula::ParseCol(unicode::AsciiUpper(*col));
    if (!c || *c < rng_.From.Col || *c > rng_.To.Col)
      return {tui::Cmd{}, Fail("column {} isn't in {}", Quote(*col), rng_.String())};
    // Unlike the column letter, the order must match in case: "DESC" is refused.
    if (!order->empty() && *order != "asc" && *order != "desc")
      return {tui::Cmd{}, Fail("the order of {} is {}: asc or desc", *col, Quote(*order))};
    keys.push_back(sheet::SortKey{*c, *order == "desc"});
  }
  // Stays unset when the answer has no header or a null one, and the bar then keeps its current
  // setting.
  std::optional<bool> header;
  if (const qjson::Value* hv = doc->Find("header"); hv && hv->Kind != qjson::KindNull) {
    Result<bool> b = hv->AsBool();
    if (!b) return {tui::Cmd{}, Fail("the sort's answer: {}", b.error().Message())};
    header = *b;
  }
  // The checks are all behind, so an answer refused above has left the bar as it was.
  keys_ = std::move(keys);
  // The new list may be shorter than the old one, so the old index can't be kept.
  cur_ = 0;
  if (header && *header != (headers_ > 0)) toggleHeader();
  return {sort(), {}};
}

}  // namespace qel::ui::sortbar
