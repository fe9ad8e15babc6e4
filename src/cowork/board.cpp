// The board of a room where agents' suggestions and questions wait for the person: accept, reject and answer.

#include "cowork/board.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"
#include "sheet/workbook.h"

namespace qel::cowork {
namespace {

// A key that is missing or holds something other than text reads as empty, so callers can't tell
// the two apart. A property without a "type" therefore reaches the refusal at the end of field as
// an empty type.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One property of a requested schema.
Result<Field> field(const std::string& name, const Json& raw) {
  if (!raw.is_object()) return Fail("requestedSchema property {}: not an object", name);
  Field f;
  f.Name = name;
  f.Title = text(raw, "title");
  f.Description = text(raw, "description");
  std::string type = text(raw, "type");
  // Reads an optional list of text into out. A missing or null list is fine and leaves out as it
  // was; a list with one element that isn't text fails the whole property.
  auto strings = [&](const char* key, std::vector<std::string>& out) -> Status {
    auto it = raw.find(key);
    if (it == raw.end() || it->is_null()) return Ok();
    if (!it->is_array()) return Fail("requestedSchema property {}: {} is not a list", name, key);
    for (const auto& e : *it) {
      if (!e.is_string()) return Fail("requestedSchema property {}: {} holds something other than text", name, key);
      out.push_back(e.get<std::string>());
    }
    return Ok();
  };
  if (type == "string") {
    std::vector<std::string> en, names;
    QEL_TRY(strings("enum", en));
    QEL_TRY(strings("enumNames", names));
    // A non-empty enum wins over oneOf, and an empty one counts as absent. A string with neither
    // becomes free text. enumNames may be shorter than enum, since ChoiceLabel falls back to the
    // choice itself.
    if (!en.empty()) {
      f.Kind = FieldChoice;
      f.Choices = std::move(en);
      f.Labels = std::move(names);
    } else if (auto one = raw.find("oneOf"); one != raw.end() && one->is_array() && !one->empty()) {
      f.Kind = FieldChoice;
      for (const auto& o : *one) {
        if (!o.is_object()) return Fail("requestedSchema property {}: oneOf holds something other than objects", name);
        auto c = o.find("const");
        // A const that isn't text is kept as its JSON text, so 3 becomes "3"; an entry without one
        // gives an empty choice. One label is pushed for each choice, even an empty one, so both
        // lists keep the same indexes.
        f.Choices.push_back(c != o.end() && c->is_string() ? c->get<std::string>()
                                                             : (c != o.end() ? c->dump() : std::string()));
        f.Labels.push_back(text(o, "title"));
      }
    } else {
      f.Kind = FieldText;
    }
  } else if (type == "number") {
    f.Kind = FieldNumber;
  } else if (type == "integer") {
    f.Kind = FieldInteger;
  } else if (type == "boolean") {
    f.Kind = FieldBool;
  } else {
    return Fail("requestedSchema property {} is a {}: questions take strings, numbers, integers, booleans and choices",
                name, Quote(type));
  }
  // Nine choices pass and ten are refused, because each choice is picked with a single key.
  if (f.Choices.size() >= 10) {
    return Fail("requestedSchema property {} has {} choices: at most 9, each a key", name, f.Choices.size());
  }
  return f;
}

}  // namespace

// --- Suggestions ---------------------------------------------------------------------------------------------------

CellState Suggestion::StateOf(std::size_t i) const {
  if (States.empty()) return CellPending;
  // A suggestion settled as one unit has a single state that answers for whichever cell is asked
  // about. Otherwise States runs parallel to Proposal.Cells, and an index past the end is clamped
  // to the last.
  return single() ? States[0] : States[std::min(i, States.size() - 1)];
}

bool Suggestion::Pending() const { return std::find(States.begin(), States.end(), CellPending) != States.end(); }

// Counts states, not cells: for a suggestion settled as one unit the answer is 0 or 1, however
// many cells it touches.
std::int64_t Suggestion::Count(CellState s) const { return std::count(States.begin(), States.end(), s); }

// The order of the tests matters. An undo hides what was decided before it, and one waiting cell
// keeps the whole suggestion pending. With three cells, two accepted and one rejected give
// "accepted in part"; three rejected give "rejected".
std::string Suggestion::Outcome() const {
  if (Undone) return "undone";
  if (Pending()) return "pending";
  if (Count(CellRejected) == 0) return "accepted";
  if (Count(CellAccepted) > 0) return "accepted in part";
  return "rejected";
}

std::string Suggestion::Notice() const {
  std::string out = fmt::format("Suggestion {} ({}) was {}", ID, Proposal.Label, Outcome());
  if (Proposal.Cells.size() > 1 && Outcome() == "accepted in part") {
    out += fmt::format(": {} of its {} cells", Count(CellAccepted), Proposal.Cells.size());
  }
  if (!Failed.empty()) out += "; accepting it failed: " + Failed;
  return out;
}

std::int64_t Board::Add(Suggestion s) {
  s.ID = ++next_;
  if (s.At == std::chrono::system_clock::time_point{}) s.At = std::chrono::system_clock::now();
  // States gets its size here and the other methods rely on it: one entry for a suggestion settled
  // as one unit, otherwise one per cell.
  s.States.assign(s.single() ? 1 : s.Proposal.Cells.size(), CellPending);
  list_.push_back(std::move(s));
  return list_.back().ID;
}

Suggestion* Board::Get(std::int64_t id) {
  for (auto& s : list_) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

std::vector<Suggestion*> Board::Of(std::int64_t author) {
  std::vector<Suggestion*> out;
  for (auto& s : list_) {
    if (s.Author == author) out.push_back(&s);
  }
  return out;
}

std::vector<Suggestion*> Board::Pending() {
  std::vector<Suggestion*> out;
  for (auto& s : list_) {
    if (s.Pending()) out.push_back(&s);
  }
  return out;
}

// Hands out each settled suggestion of the author once: reported is set as it is collected, so a
// second call returns only what was settled in between. A caller that drops the result loses those
// notices.
std::vector<Suggestion*> Board::Resolved(std::int64_t author) {
  std::vector<Suggestion*> out;
  for (auto& s : list_) {
    if (s.Author != author || s.Pending() || s.reported) continue;
    s.reported = true;
    out.push_back(&s);
  }
  return out;
}

std::optional<Board::Hit> Board::At(std::string_view sheet, formula::Addr a) {
  // Searches from the newest suggestion back, so where several wait on the same cell the latest is
  // found. Cells already accepted or rejected are passed over, which lets an older suggestion
  // still waiting there show.
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    const auto& cells = it->Proposal.Cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].Sheet == sheet && cells[i].At == a && it->StateOf(i) == CellPending) return Hit{&*it, i};
    }
  }
  return std::nullopt;
}

Suggestion* Board::waiting(std::int64_t id) {
  Suggestion* s = Get(id);
  return s && s->Pending() ? s : nullptr;
}

// Gives the indexes of the cells still waiting, narrowed to those asked for when cells is set.
// Indexes that are out of range, repeated or already settled drop out silently.
std::vector<std::size_t> Board::picked(const Suggestion& s,
                                       const std::optional<std::vector<std::int64_t>>& cells) const {
  std::vector<std::size_t> out;
  std::set<std::int64_t> wanted;
  if (cells) wanted.insert(cells->begin(), cells->end());
  for (std::size_t i = 0; i < s.Proposal.Cells.size(); ++i) {
    if (s.StateOf(i) != CellPending) continue;
    if (cells && !wanted.contains(std::int64_t(i))) continue;
    out.push_back(i);
  }
  return out;
}

// The sequence number of the author's latest step that can be undone, or 0 when there is none.
std::uint64_t newestStep(const sheet::Workbook& wb, std::int64_t author) {
  std::ptrdiff_t i = wb.hist().ownUndo(author);
  return i < 0 ? 0 : wb.hist().undo[std::size_t(i)]->seq;
}

void Board::Undone(std::uint64_t step) {
  // 0 means no step, so it must not match suggestions whose step is 0.
  if (step == 0) return;
  for (Suggestion& s : list_) {
    if (s.step == step) s.Undone = true;
  }
}

Status Board::Accept(sheet::Workbook& wb, std::int64_t id, const std::optional<std::vector<std::int64_t>>& cells) {
  Suggestion* s = waiting(id);
  if (!s) return Fail("that suggestion isn't waiting any more");
  if (s->Proposal.Whole() && cells) return Fail("this change does more than set cells: it can only be accepted whole");
  auto pick = picked(*s, cells);
  std::set<std::size_t> in(pick.begin(), pick.end());
  std::int64_t author = wb.Author();
  // The change is applied under the agent's name so that its undo step is found as the agent's
  // own. The previous author is put back before the result is checked, so a failure doesn't leave
  // later edits under the agent's name.
  wb.SetAuthor(s->Author);
  std::uint64_t before = newestStep(wb, s->Author);
  Status st = s->Proposal.Apply(wb, [&](std::size_t i) { return s->single() || in.contains(i); });
  // Compares the newest step before and after, so only a step this change added is tied to the
  // suggestion. If it goes from 7 to 8, step becomes 8 and Undone(8) marks it; if it stays 7, an
  // older step isn't mistaken for this one.
  if (std::uint64_t after = newestStep(wb, s->Author); st && after != before) s->step = after;
  wb.SetAuthor(author);
  if (!st) {
    // The states are left pending on failure, so the suggestion stays on the board and can be
    // accepted again or rejected. Notice repeats the reason once it is settled.
    s->Failed = st.error().Message();
    return Fail("accepting {}'s suggestion: {}", s->Agent, st.error().Message());
  }
  if (s->single()) {
    s->States[0] = CellAccepted;
  } else {
    for (auto i : pick) s->States[i] = CellAccepted;
  }
  return Ok();
}

Status Board::Reject(std::int64_t id, const std::optional<std::vector<std::int64_t>>& cells) {
  Suggestion* s = waiting(id);
  if (!s) return Fail("that suggestion isn't waiting any more");
  if (s->single()) {
    s->States[0] = CellRejected;
    return Ok();
  }
  for (auto i : picked(*s, cells)) s->States[i] = CellRejected;
  return Ok();
}

// --- Asks ----------------------------------------------------------------------------------------------------------

std::string Field::ChoiceLabel(std::size_t i) const {
  if (i < Labels.size() && !Labels[i].empty()) return Labels[i];
  return i < Choices.size() ? Choices[i] : std::string();
}

Result<Json> Field::Parse(std::string_view in) const {
  std::string_view t = TrimSpace(in);
  if (Kind == FieldNumber) {
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The number must fill the whole trimmed text: "12abc" stops early and is refused. from_chars
    // also reads "inf" and "nan", which JSON can't hold, hence the isfinite test.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || !std::isfinite(d)) {
      return Fail("{} takes a number", Label());
    }
    return Json(d);
  }
  if (Kind == FieldInteger) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return Fail("{} takes a whole number", Label());
    return Json(n);
  }
  // Other kinds give back the text as typed, with the spaces around it.
  return Json(std::string(in));
}

Result<std::vector<Field>> Fields(const Json& schema) {
  std::vector<Field> out;
  if (schema.is_null()) return out;
  if (!schema.is_object()) return Fail("requestedSchema: not a JSON object");
  std::string type;
  if (auto t = schema.find("type"); t != schema.end() && !t->is_null()) {
    if (!t->is_string()) return Fail("requestedSchema: type is not text");
    type = t->get<std::string>();
  }
  if (!type.empty() && type != "object") return Fail("requestedSchema must be an object schema");
  std::set<std::string> required;
  if (auto r = schema.find("required"); r != schema.end() && !r->is_null()) {
    if (!r->is_array()) return Fail("requestedSchema: required is not a list");
    for (const auto& e : *r) {
      if (!e.is_string()) return Fail("requestedSchema: required holds something other than names");
      required.insert(e.get<std::string>());
    }
  }
  auto props = schema.find("properties");
  if (props == schema.end() || props->is_null()) return out;
  if (!props->is_object()) return Fail("requestedSchema: properties is not an object");
  // nlohmann's objects iterate by key, which is the order by name.
  std::vector<std::string> names;
  for (auto it = props->begin(); it != props->end(); ++it) names.push_back(it.key());
  // Required fields come first, each group still sorted by name: with a, b and c where only c is
  // required, the order is c, a, b. A required name that has no property is ignored.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return required.contains(n); });
  for (const auto& n : names) {
    auto f = field(n, (*props)[n]);
    QEL_TRY(f);
    f->Required = required.contains(n);
    out.push_back(std::move(*f));
  }
  return out;
}

Result<std::shared_ptr<Ask>> NewAsk(std::string_view message, const Json& schema) {
  if (TrimSpace(message).empty()) return Fail("ask needs a message: the question shown to the person");
  auto fields = Fields(schema);
  QEL_TRY(fields);
  auto a = std::make_shared<Ask>();
  a->Message = std::string(message);
  a->Fields = std::move(*fields);
  return a;
}

void Board::AddAsk(std::shared_ptr<Ask> a) {
  a->ID = ++nextAsk_;
  asks_.push_back(std::move(a));
}

std::shared_ptr<Ask> Board::NextAsk(std::int64_t seat, const std::function<bool(std::int64_t)>& present) {
  // While the host is present, other seats are offered nothing. A Host of 0 switches this off.
  if (Host != 0 && seat != Host && present(Host)) return nullptr;
  for (auto& a : asks_) {
    // An ask stays with the seat that took it, which gets the same one again until it is settled.
    // Once that seat is gone, the next to call takes it over.
    if (a->taken != 0 && a->taken != seat && present(a->taken)) continue;
    a->taken = seat;
    return a;
  }
  return nullptr;
}

void Board::Answer(Ask& a, cowork::Answer ans) {
  if (a.done) return;
  a.done = true;
  // This drops the board's share of the ask while a is still read below, so the caller must hold
  // its own shared_ptr.
  std::erase_if(asks_, [&](const std::shared_ptr<Ask>& p) { return p.get() == &a; });
  // Only an accepted permission with Always set is remembered on the board; accepting once leaves
  // Grants unchanged.
  if (a.Kind == AskGrant && ans.Action == "accept" && ans.Always) {
    if (a.Grant == "wek") Grants.WEK = true;
    if (a.Grant == "notebooks") Grants.Notebooks = true;
  }
  (void)a.reply->TrySend(std::move(ans));
}

// Takes the ask off the board without sending a reply. Setting done makes a later Answer do
// nothing, so whichever of the two comes first decides.
void Board::Withdraw(Ask& a) {
  if (a.done) return;
  a.done = true;
  std::erase_if(asks_, [&](const std::shared_ptr<Ask>& p) { return p.get() == &a; });
}

}  // namespace qel::cowork
