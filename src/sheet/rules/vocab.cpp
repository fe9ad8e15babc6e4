// The words rules are made of: conditions, colours, points, icon sets, validation kinds, and the text of ranges.

#include <algorithm>

#include "base/text.h"
#include "base/unicode.h"
#include "sheet/rules/rules_internal.h"

namespace qel::sheet::rules {

namespace {

// The name is the word that String gives and OpNamed looks up; the title is the wording for
// people.
struct opRow {
  std::string_view name, title;
};

// Indexed directly by the value of RuleOp, so a row's position is its meaning: row 17, "between",
// belongs to the operator with value 17. A new operator needs its row at the same place here as in
// the enum.
constexpr opRow kOps[] = {
    {"", "None"},
    {"empty", "Is empty"},
    {"not_empty", "Is not empty"},
    {"contains", "Text contains"},
    {"not_contains", "Text does not contain"},
    {"starts_with", "Text starts with"},
    {"ends_with", "Text ends with"},
    {"exactly", "Text is exactly"},
    {"date_is", "Date is"},
    {"date_before", "Date is before"},
    {"date_after", "Date is after"},
    {"gt", "Greater than"},
    {"ge", "Greater than or equal to"},
    {"lt", "Less than"},
    {"le", "Less than or equal to"},
    {"eq", "Is equal to"},
    {"ne", "Is not equal to"},
    {"between", "Is between"},
    {"not_between", "Is not between"},
    {"formula", "Custom formula is"},
    {"top", "Top values"},
    {"bottom", "Bottom values"},
    {"top_percent", "Top percent"},
    {"bottom_percent", "Bottom percent"},
    {"above_average", "Above average"},
    {"below_average", "Below average"},
    {"duplicate", "Duplicate values"},
    {"unique", "Unique values"},
};

// A value past the end gives an empty view instead of a read outside the array. Taking it as
// unsigned lets one comparison also catch a negative value, which wraps to a very large one.
template <std::size_t N>
std::string_view pick(const std::string_view (&names)[N], unsigned v) {
  return v < N ? names[v] : std::string_view{};
}

// The reverse of pick: the index of the matching word becomes the enum value. The match is exact,
// case included, and a list that starts with an empty word finds its first member for an empty
// name.
template <typename E, std::size_t N>
std::optional<E> named(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

constexpr std::string_view kPointNames[] = {"min", "max", "num", "percent", "percentile"};
constexpr std::string_view kPointTitles[] = {"Min value", "Max value", "Number", "Percent", "Percentile"};

// Names and titles are found by value: each list holds every member at its own place, and only the members.
template <typename E, std::size_t N>
constexpr bool inValueOrder(const E (&members)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (std::size_t(members[i]) != i) return false;
  return true;
}
// These compare member order and list lengths, not the words themselves: two swapped rows in kOps
// would still compile and give both operators the wrong name.
static_assert(inValueOrder(kRuleOps) && std::size(kOps) == std::size(kRuleOps));
static_assert(inValueOrder(kPointKinds) && std::size(kPointNames) == std::size(kPointKinds) &&
              std::size(kPointTitles) == std::size(kPointKinds));

// The empty word holds the place of "no icons", so the other words line up with their enum values.
constexpr std::string_view kIconNames[] = {"", "arrows", "circles", "symbols", "rating"};
constexpr std::string_view kIconTitles[] = {"None", "Arrows", "Circles", "Symbols", "Rating"};
constexpr std::string_view kKindNames[] = {"list", "range", "checkbox", "number", "date", "length", "formula"};
constexpr std::string_view kKindTitles[] = {"Dropdown",    "Dropdown (from a range)", "Checkbox", "Number",
                                            "Date",        "Text length",             "Custom formula is"};
static_assert(std::size(kKindNames) == std::size(kValidKinds) && std::size(kKindTitles) == std::size(kValidKinds),
              "every validation kind has a name and a title");
// The default display has an empty name but a title, so String gives nothing for it while Title
// gives "Arrow".
constexpr std::string_view kDisplayNames[] = {"", "chip", "plain"};
constexpr std::string_view kDisplayTitles[] = {"Arrow", "Chip", "Plain text"};

// Circles use these sizes too. Each size listed for a set needs a matching glyph list in Glyphs,
// or that size would show no icons.
constexpr int kArrowSizes[] = {3, 4, 5};
constexpr int kSymbolSizes[] = {3};
constexpr int kRatingSizes[] = {4, 5};

// Lowest icon first.
constexpr std::string_view kArrows3[] = {"\u2193", "\u2192", "\u2191"};
// An even count has no middle step, so the level arrow of the sets of three and five is left out.
constexpr std::string_view kArrows4[] = {"\u2193", "\u2198", "\u2197", "\u2191"};
constexpr std::string_view kArrows5[] = {"\u2193", "\u2198", "\u2192", "\u2197", "\u2191"};
constexpr std::string_view kCircles3[] = {"\u25cb", "\u25d1", "\u25cf"};
// The half-filled circle is missing here for the same reason: four steps run empty, quarter, three
// quarters, full.
constexpr std::string_view kCircles4[] = {"\u25cb", "\u25d4", "\u25d5", "\u25cf"};
constexpr std::string_view kCircles5[] = {"\u25cb", "\u25d4", "\u25d1", "\u25d5", "\u25cf"};
constexpr std::string_view kSymbols3[] = {"\u2717", "!", "\u2713"};
// The same bars as kRating5 without its lowest one.
constexpr std::string_view kRating4[] = {"\u2582", "\u2584", "\u2586", "\u2588"};
constexpr std::string_view kRating5[] = {"\u2581", "\u2582", "\u2584", "\u2586", "\u2588"};

}  // namespace

// --- Conditions --------------------------------------------------------------------------------------------------

std::string_view String(RuleOp op) { return op < RuleOps ? kOps[op].name : std::string_view{}; }
std::string_view Title(RuleOp op) { return op < RuleOps ? kOps[op].title : std::string_view{}; }

// Works by position in the enum: the values up to OpNotEmpty and the run from OpAboveAverage to
// OpUnique take no argument, the two between operators take two, and the rest take one.
// OpTopPercent, value 22, lies before that run and so takes one. An operator inserted inside
// either group would silently get 0.
int Args(RuleOp op) {
  if (op == OpBetween || op == OpNotBetween) return 2;
  if (op <= OpNotEmpty || (op >= OpAboveAverage && op <= OpUnique)) return 0;
  return 1;
}

// The first row has an empty name, so empty text finds the operator "None", while an unknown word
// gives nullopt. Callers can tell "no condition" from "not understood".
std::optional<RuleOp> OpNamed(std::string_view name) {
  for (int i = 0; i < RuleOps; ++i)
    if (kOps[i].name == name) return static_cast<RuleOp>(i);
  return std::nullopt;
}

std::optional<Color> ParseColor(std::string_view text) {
  std::string t = unicode::ToLower(TrimSpace(text));
  // Colours are matched by the name String gives, for values 0 to 6. Color::None has an empty
  // name, so blank text means no colour, while the word "none" is refused.
  for (std::uint8_t i = 0; i < 7; ++i)
    if (String(static_cast<Color>(i)) == t) return static_cast<Color>(i);
  return std::nullopt;
}

// --- Ranges ------------------------------------------------------------------------------------------------------

std::string rangesText(std::span<const Rect> ranges) {
  // The text reads back through ParseRanges, which splits at the same comma.
  std::string out;
  for (const Rect& r : ranges) {
    if (!out.empty()) out += ',';
    out += r.String();
  }
  return out;
}

// All or nothing: one field that is no range refuses the whole text, so "A1,total" does not
// quietly become A1. Runs of commas and spaces count as one separator, and "A1,,B2" gives two
// ranges. A space also ends a field, so a range can't be written with spaces inside.
std::optional<std::vector<Rect>> ParseRanges(std::string_view text) {
  std::vector<Rect> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',' || text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = text.find_first_of(", ", i);
    if (j == std::string_view::npos) j = text.size();
    std::string field(text.substr(i, j - i));
    // Rules keep plain rectangles, so $C$3 and C3 mean the same here.
    std::erase(field, '$');
    std::optional<Rect> r = formula::ParseRange(field);
    if (!r) return std::nullopt;
    out.push_back(*r);
    // Leaves i on the separator or at the end; the next turn skips the separator.
    i = j;
  }
  // Text of nothing but separators is refused, so a successful result holds at least one range.
  if (out.empty()) return std::nullopt;
  return out;
}

// Cuts away the shared part and returns what is left as at most four rectangles that don't
// overlap: above, below, left, right. A1:D4 without B2:C3 gives A1:D1, A4:D4, A2:A3 and D2:D3. The
// result is empty when cut covers all of r.
std::vector<Rect> subtract(Rect r, Rect cut) {
  std::int64_t c1 = std::max(r.From.Col, cut.From.Col), c2 = std::min(r.To.Col, cut.To.Col);
  std::int64_t r1 = std::max(r.From.Row, cut.From.Row), r2 = std::min(r.To.Row, cut.To.Row);
  // Corners are inclusive, so equal bounds still share a column or row; only crossed bounds mean
  // the rectangles don't meet, and r stays whole.
  if (c1 > c2 || r1 > r2) return {r};
  std::vector<Rect> out;
  if (r.From.Row < r1) out.push_back({r.From, {r.To.Col, r1 - 1}});
  if (r2 < r.To.Row) out.push_back({{r.From.Col, r2 + 1}, r.To});
  // The side bands span only the shared rows r1 to r2. The bands above and below already run the
  // full width, so taller sides would list the corner cells twice.
  if (r.From.Col < c1) out.push_back({{r.From.Col, r1}, {c1 - 1, r2}});
  if (c2 < r.To.Col) out.push_back({{c2 + 1, r1}, {r.To.Col, r2}});
  return out;
}

// The top left cell of the first range in the list, not of all of them: for C5:C9,A1 it is C5. An
// empty list gives {0, 0}, so front() is never called on nothing.
Addr anchorOf(std::span<const Rect> ranges) { return ranges.empty() ? Addr{0, 0} : ranges.front().From; }

bool covers(std::span<const Rect> ranges, Addr a) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const Rect& r) { return r.Contains(a); });
}

// --- Points and icon sets ----------------------------------------------------------------------------------------

std::string_view String(PointKind k) { return pick(kPointNames, k); }
std::string_view Title(PointKind k) { return pick(kPointTitles, k); }
std::optional<PointKind> PointNamed(std::string_view name) { return named<PointKind>(kPointNames, name); }

// Joins title and value with a space, as in "Percent 50" for a kind that takes a value; for other
// kinds a leftover Value is not shown.
std::string ScalePoint::String() const {
  std::string out(Title(Kind));
  if (TakesValue(Kind)) {
    out += ' ';
    out += Value;
  }
  return out;
}

std::string_view String(IconSet s) { return pick(kIconNames, s); }
std::string_view Title(IconSet s) { return pick(kIconTitles, s); }
std::optional<IconSet> IconsNamed(std::string_view name) {
  // Without this the empty word at index 0 would match, and blank text would pass as a named icon
  // set.
  if (name.empty()) return std::nullopt;
  return named<IconSet>(kIconNames, name);
}

// The spans point at constants that live as long as the program, so callers may keep them. No
// icons and unknown values give an empty span.
std::span<const int> Sizes(IconSet s) {
  switch (s) {
    case IconsArrows:
    case IconsCircles: return kArrowSizes;
    case IconsSymbols: return kSymbolSizes;
    case IconsRating: return kRatingSizes;
    default: return {};
  }
}

// Gives n glyphs, lowest first, or an empty span when the set has no list of that size, such as
// symbols with n = 5. Check for empty before indexing.
std::span<const std::string_view> Glyphs(IconSet s, int n) {
  using list = std::span<const std::string_view>;
  auto by = [n](list three, list four, list five) { return n == 3 ? three : n == 4 ? four : n == 5 ? five : list{}; };
  switch (s) {
    case IconsArrows: return by(kArrows3, kArrows4, kArrows5);
    case IconsCircles: return by(kCircles3, kCircles4, kCircles5);
    case IconsSymbols: return by(kSymbols3, {}, {});
    case IconsRating: return by({}, kRating4, kRating5);
    default: return {};
  }
}

// Index 0 is the lowest icon. Four arrows come out red, yellow, yellow, green. The test for the
// first place comes before the one for the last, so a set of one would be red.
Color IconColor(IconSet s, int i, int n) {
  if (s == IconsRating) return Color::Blue;
  if (i == 0) return Color::Red;
  if (i == n - 1) return Color::Green;
  return Color::Yellow;
}

// --- Validation words --------------------------------------------------------------------------------------------

std::string_view String(ValidKind k) { return pick(kKindNames, k); }
std::string_view Title(ValidKind k) { return pick(kKindTitles, k); }
// No kind has an empty name, so blank text gives nullopt here, unlike OpNamed.
std::optional<ValidKind> KindNamed(std::string_view name) { return named<ValidKind>(kKindNames, name); }
std::string_view String(DropDisplay d) { return pick(kDisplayNames, d); }
std::string_view Title(DropDisplay d) { return pick(kDisplayTitles, d); }

}  // namespace qel::sheet::rules
