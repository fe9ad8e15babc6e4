#include <gtest/gtest.h>

#include <optional>

#include "formula/shape.h"
#include "formula/shapewriter.h"

namespace qel::formula {
namespace {

Addr At(std::string_view s) { return ParseRef(s)->Addr; }

void same(std::string& out, std::string_view piece) { out.append(piece); }

// Each byte on its own, as a file writer's escaping goes: what a piece gives then does not hang on its neighbours.
void escaped(std::string& out, std::string_view piece) {
  for (char c : piece) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}
std::string escapedText(std::string_view text) {
  std::string out;
  escaped(out, text);
  return out;
}

// A shape's writer gives at every cell what the key itself gives there, its literal pieces passed through the
// writer's own escaping: references relative and fixed on either axis, several of them, text around them with
// quotes and backslashes, a name that looks like a reference inside a string, references into other sheets, and
// cells where a reference lands on the grid's last column or row or falls off it.
TEST(ShapeWriter, GivesTheKeysTextAtEachCell) {
  struct Case {
    std::string text, at;
    std::vector<std::string> there;
  } cases[] = {
      {"=A1*2+1", "B1", {"B1", "B5", "B1048576", "XFD1", "A1"}},
      {"=$A$1+B1", "C1", {"C7", "XFD1048576"}},
      {"=A$1+$B2+C3", "D1", {"E3", "D1048574", "D1048575", "XFB9", "XFC9"}},
      {"=\"A1\"\"\"&A1&\"\\\"", "B1", {"B2", "C9"}},
      {"=VLOOKUP(A2,Lookup!$A$1:$B$1000,2,FALSE)", "B2", {"B9", "B1048576", "A1"}},
      {"='My Sheet'!A1+'It''s'!$B$2", "C3", {"C4", "A1", "XFD1048576"}},
      {"=XFD1048576", "XFD1048576", {"XFD1048576", "XFC1048575", "A1"}},
      {"=A1048576+$XFD$1048576", "B1048576", {"B1048575", "B1", "XFD1048576"}},
      {"=1+2", "A1", {"A1", "XFD1048576"}},
  };
  for (const Case& c : cases) {
    std::string key;
    std::int64_t n = 0;
    ASSERT_TRUE(ShapeKey(c.text, At(c.at), key, n)) << c.text;
    const ShapeWriter plain(key, same), esc(key, escaped);
    ASSERT_TRUE(plain.ok() && esc.ok()) << c.text;
    for (const std::string& there : c.there) {
      std::string want;
      const bool wanted = ShapeText(key, At(there), want);
      std::string got = "[", gotEsc;
      const bool gave = plain.text(At(there), got);
      EXPECT_EQ(gave, wanted) << c.text << " at " << there;
      EXPECT_EQ(esc.text(At(there), gotEsc), wanted) << c.text << " at " << there;
      if (!wanted || !gave) continue;
      EXPECT_EQ(got, "[" + want) << c.text << " at " << there;
      EXPECT_EQ(gotEsc, escapedText(want)) << c.text << " at " << there;
    }
  }
}

// A key that is no key gives no text from its writer, as it gives none from ShapeText; nor does a key whose
// reference fixed on both axes lies off the grid.
TEST(ShapeWriter, MalformedKeysGiveNoText) {
  const std::string_view keys[] = {"=\x01" "c0", "=\x01" "c0r0", "=\x01" "x0r0\x02", "=\x01" "c0rz\x02",
                                   "=\x01" "C-1R0\x02", "=\x01" "C0R1048576\x02+1"};
  for (std::string_view key : keys) {
    const ShapeWriter w(key, same);
    std::string out;
    EXPECT_FALSE(w.ok()) << key;
    EXPECT_FALSE(w.text(At("B2"), out)) << key;
    EXPECT_FALSE(ShapeText(key, At("B2"), out)) << key;
  }
  std::string out;
  EXPECT_FALSE(ShapeWriter().text(At("B2"), out));
}

}  // namespace
}  // namespace qel::formula
