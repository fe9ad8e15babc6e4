#include "sheet/store/historyimage.h"

#include <gtest/gtest.h>

#include "sheet/entry.h"
#include "sheet/formulaops.h"

namespace qel::sheet {
namespace {

struct Kept {
  Addr a;
  std::string input;
  bool blank;
  bool operator==(const Kept&) const = default;
};

std::vector<Kept> walk(const Image& img) {
  std::vector<Kept> out;
  img.each([&](Addr a, const Cell* c) { out.push_back({a, c ? c->Input : "", c == nullptr}); });
  return out;
}

void put(CellStore& st, Addr a, std::string_view text, const Style& style = {}) {
  auto c = readEntry(text, {}, true, false, style);
  ASSERT_TRUE(c && *c);
  st.set(a, std::move(**c));
}

TEST(Image, KeepsOnceAndSwitchesToStoreForm) {
  CellStore st;
  for (int i = 0; i < 40; ++i) put(st, Addr{i % 3, 2000 - i}, std::to_string(i));
  Image img;
  std::vector<Kept> want;
  std::int64_t cost = 0;
  for (int i = 0; i < 32; ++i) {
    Addr a{i % 3, 2000 - i};
    cost += img.keep(st, a);
    want.push_back({a, std::to_string(i), false});
  }
  EXPECT_EQ(cost, 32 * 20);
  EXPECT_FALSE(img.big());
  EXPECT_EQ(walk(img), want);

  // The cell changes in the store; seen stops a second keep, so the first value stays.
  put(st, Addr{0, 2000}, "changed");
  EXPECT_TRUE(img.seen(Addr{0, 2000}));

  // The 33rd cell, an empty one: every entry is put again in the store form, one block in each of three
  // columns, and the blank marker opens a block of its own.
  Addr extra{5, 7};
  cost = img.keep(st, extra);
  EXPECT_TRUE(img.big());
  EXPECT_EQ(cost, 3 * 256 + 256);
  want.push_back({extra, "", true});
  std::sort(want.begin(), want.end(), [](const Kept& x, const Kept& y) {
    if (x.blank != y.blank) return !x.blank;
    return x.a < y.a;  // column, then row
  });
  EXPECT_EQ(walk(img), want);
  EXPECT_EQ(img.count(), 33);
  EXPECT_TRUE(img.seen(extra));
}

TEST(Image, StringsAndLooksAreInternedOnce) {
  CellStore st;
  Style bold;
  bold.Bold = true;
  for (int i = 0; i < 1000; ++i) put(st, Addr{0, i}, "repeated", bold);
  Image img;
  std::int64_t cost = 0;
  for (int i = 0; i < 1000; ++i) cost += img.keep(st, Addr{0, i});
  EXPECT_EQ(cost, (8 + 84) + 999 * 20 + 256);  // one block once the image turns to its store form
  std::int64_t seenBold = 0;
  img.each([&](Addr, const Cell* c) { seenBold += c && c->Style.Bold && c->Input == "repeated"; });
  EXPECT_EQ(seenBold, 1000);
  EXPECT_EQ(img.store()->strs().entries(), 2u);
}

TEST(Image, RichCellsAreCopies) {
  CellStore st;
  Cell f;
  f.Input = "=A2+1";
  f.Note = "note";
  f.Style.Italic = true;
  setExpr(f, *Parse(f.Input));
  st.set(Addr{0, 0}, std::make_unique<Cell>(f));
  Image img;
  EXPECT_EQ(img.keep(st, Addr{0, 0}), cellSize(f) + 44);
  st.richAt(Addr{0, 0})->Note = "changed";
  put(st, Addr{0, 0}, "x");
  const Cell* kept = nullptr;
  img.each([&](Addr, const Cell* c) { kept = c; });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Input, "=A2+1");
  EXPECT_EQ(kept->Note, "note");
  EXPECT_TRUE(kept->Style.Italic);
}

TEST(Image, DropBlanksForgetsCellsStillEmpty) {
  CellStore sheet;
  Image small;
  small.keep(sheet, Addr{0, 0});
  small.keep(sheet, Addr{0, 1});
  put(sheet, Addr{0, 1}, "filled by the step");
  EXPECT_EQ(small.dropBlanks(sheet), 0);
  EXPECT_EQ(walk(small), (std::vector<Kept>{{Addr{0, 1}, "", true}}));

  Image big;
  for (int i = 0; i < 40; ++i) big.keep(sheet, Addr{3, i * 1024});  // 40 blocks of blank markers
  ASSERT_TRUE(big.big());
  EXPECT_EQ(big.dropBlanks(sheet), 40 * 256);
  EXPECT_TRUE(big.empty());
}

TEST(Image, AnyIn) {
  CellStore st;
  Image a, b;
  a.keep(st, Addr{0, 0});
  b.keep(st, Addr{1, 1});
  EXPECT_FALSE(a.anyIn(b));
  b.keep(st, Addr{0, 0});
  EXPECT_TRUE(a.anyIn(b));
}

// Keeping a column range in one go must give what keeping its cells one at a time gives: the same cells, looks,
// notes and blank markers, and the same estimate.
TEST(Image, KeepColMatchesKeepingCellByCell) {
  CellStore st;
  Style bold;
  bold.Bold = true;
  for (std::int64_t r = 990; r < 1100; r += 3) {
    put(st, Addr{2, r}, std::to_string(r));
    put(st, Addr{2, r + 1}, r % 2 ? "odd" : "even", r % 5 ? Style{} : bold);
  }
  Cell f;
  f.Input = "=A2+1";
  f.Note = "note";
  setExpr(f, *Parse(f.Input));
  st.set(Addr{2, 1030}, std::make_unique<Cell>(f));
  put(st, Addr{3, 1000}, "other column");

  struct Case {
    const char* name;
    std::int64_t r0, r1;
    std::vector<Addr> before;  // kept first, one by one (an empty address becomes a blank marker)
  };
  const std::vector<Case> cases = {
      {"across a block boundary", 995, 1060, {}},
      {"the whole column", 0, formula::MaxRows - 1, {}},
      {"inside one word", 1000, 1010, {}},
      {"some already kept", 990, 1099, {{2, 993}, {2, 1030}, {2, 1031}, {3, 1000}}},
      {"nothing stored there", 5000, 6000, {{2, 991}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image bulk, one;
    std::int64_t bulkCost = 0, oneCost = 0;
    for (Addr a : c.before) {
      bulkCost += bulk.keep(st, a);
      oneCost += one.keep(st, a);
    }
    bulkCost += bulk.keepCol(st, 2, c.r0, c.r1);
    st.colScan(2, c.r0, c.r1, [&](std::int64_t r) {
      if (!one.seen(Addr{2, r})) oneCost += one.keep(st, Addr{2, r});
      return true;
    });
    if (!one.big()) oneCost += one.grow();
    EXPECT_EQ(bulkCost, oneCost);
    EXPECT_EQ(walk(bulk), walk(one));
    std::vector<std::string> looks[2];
    int side = 0;
    for (const Image* img : {&bulk, &one}) {
      img->each([&](Addr a, const Cell* cell) {
        looks[side].push_back(a.String() + (cell ? cell->Note + (cell->Style.Bold ? "b" : "") : "-"));
      });
      ++side;
    }
    EXPECT_EQ(looks[0], looks[1]);
  }
}

}  // namespace
}  // namespace qel::sheet
