/*
 * Writes theme files and texts, reads them back and compares the palettes, notes and error
 * messages that come out. The first tests call the colour, text and JSON readers on literal
 * strings. The ones built on Folder go through ReadFile, List and Lookup, with real files in a
 * directory that is emptied before the test and deleted after it. The remaining tests pin the
 * order and flags of the built-in set, on which the listing and look-up tests rely when they count
 * entries or expect a shadowed name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "ui/widgets/theme/palette_internal.h"

namespace qel::ui::theme {
namespace {

namespace fs = std::filesystem;

// Each cast keeps the low eight bits, so the shifts need no masks: 0xff8800 >> 8 is 0xff88, which
// narrows to 0x88.
tui::RGB hex(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A themes folder of its own for each test, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  // The directory carries the running test's name, so two tests of this fixture don't see each
  // other's files. It is removed before it is made because a run that was cut short leaves its
  // files behind, and List would count them.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qel_theme_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The name may hold a subfolder, as in "sub/inner.conf", hence the parent directories are made
  // first. The returned path is what ReadFile is given and what Palette::File is compared with. A
  // failed write is an EXPECT because an ASSERT can't be used in a function that returns a value.
  std::string put(const std::string& name, std::string_view text) {
    std::string path = (dir_ / name).string();
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(WriteFileAtomic(path, text));
    return path;
  }
  std::string dir() const { return dir_.string(); }

  fs::path dir_;
};

// Just the two required keys, so whatever else a test sees in the palette is a default. It has no
// name and a dark background, which is why the listing expects an entry named after the file with
// Dark set.
constexpr std::string_view kMinimal = "background = #101010\nforeground = #e0e0e0\n";

// Gives all 16 ANSI colours, since the JSON reader fails on one that is left out. `extra` is
// pasted straight after the foreground value and has to begin with a comma. Nothing is escaped, so
// a name must not contain quotes. The doubled braces are fmt's way to print single ones.
std::string jsonScheme(std::string_view name, std::string_view bg = "#000000", std::string_view extra = "") {
  return fmt::format(
      R"({{"name": "{}", "black": "#000000", "red": "#110000", "green": "#001100", "yellow": "#111100",
  "blue": "#000011", "magenta": "#110011", "cyan": "#001111", "white": "#eeeeee", "brightBlack": "#555555",
  "brightRed": "#ff0000", "brightGreen": "#00ff00", "brightYellow": "#ffff00", "brightBlue": "#0000ff",
  "brightMagenta": "#ff00ff", "brightCyan": "#00ffff", "brightWhite": "#ffffff",
  "background": "{}", "foreground": "#cccccc"{}}})",
      name, bg, extra);
}

// An empty `want` means the text must be refused. The short form doubles each digit, so "F80" is
// ff8800. Outer blanks and one "#" are dropped, but a second "#", eight digits or a "0x" prefix
// fail.
TEST(Hex, Forms) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"#f80", 0xff8800},   {"F80", 0xff8800}, {" #AbCdEf ", 0xabcdef},
      {"123456", 0x123456}, {"##123456", {}},  {"12345678", {}},
      {"12345", {}},        {"0x123456", {}},  {"", {}},
      {"#12345g", {}},      {"#", {}},
  };
  for (const auto& c : cases) {
    auto got = parseHex(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, hex(*c.want)) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
    }
  }
  // The message quotes the text as it was passed in, with the blanks that the reader otherwise
  // ignores.
  EXPECT_EQ(parseHex(" 0x1 ").error().Message(), "\" 0x1 \" isn't a #rrggbb color");
}

// One text mixes good, ignored and faulty lines. Comment and blank lines count towards the numbers
// in the notes, so adding a line here shifts the numbers expected below.
TEST(TextTheme, Lines) {
  auto t = parseText(
      "# comment\n"
      "\n"
      "background = #000000\n"
      "foreground #ffffff\n"
      "color3 = #111111\n"
      "palette = 3=#222222\n"
      "palette = x=#333333\n"
      "palette = 16=#333333\n"
      "palette = -1=#333333\n"
      "palette = +04 = #444444\n"
      "color16 = #555555\n"
      "colorx = #555555\n"
      "color05=#060606\n"
      "selection_background = #0000ff\n"
      "unknown = whatever\n"
      "garbage\n"
      "palette = 7\n"
      "background = zz\n"
      "foreground = #fff\n");
  // A true Status means success: lines that can't be used give notes but don't fail a text that
  // has both required colours.
  ASSERT_TRUE(t.err);
  const Palette& p = t.palette;
  EXPECT_EQ(p.Background, hex(0x000000)) << "a failed line keeps the earlier value";
  EXPECT_EQ(p.Foreground, hex(0xffffff));
  EXPECT_EQ(p.ANSI[3], hex(0x222222)) << "the later line for colour 3 wins";
  // From "palette = +04 = #444444": a plus sign, a leading zero and blanks around the second "="
  // are all accepted in the index.
  EXPECT_EQ(p.ANSI[4], hex(0x444444));
  EXPECT_EQ(p.ANSI[5], hex(0x060606));
  EXPECT_EQ(p.ANSI[15], hex(0xffffff)) << "left out: xterm's colour";
  EXPECT_EQ(p.ANSI[1], hex(0xcd0000));
  EXPECT_EQ(p.Selection, std::optional(hex(0x0000ff)));
  EXPECT_TRUE(p.Dark);
  EXPECT_TRUE(p.Name.empty());
  // The whole list is compared, so this also proves which lines pass silently: indexes that are
  // out of range or not a number ("x", 16, -1, "colorx") and the unknown key add no note.
  EXPECT_EQ(t.notes, (std::vector<std::string>{
                         "line 16: expected key = value",
                         "line 17: palette \"7\": expected N=#rrggbb",
                         "line 18: background: \"zz\" isn't a #rrggbb color",
                     }));
}

TEST(TextTheme, KeyWithBlankBeforeEqualsUsesTheBlankForm) {
  // "selection background = #123456" reads as key "selection", which is ignored.
  auto t = parseText(std::string(kMinimal) + "selection background = #123456\n");
  ASSERT_TRUE(t.err);
  EXPECT_FALSE(t.palette.Selection);
  EXPECT_TRUE(t.notes.empty());
}

// The third text does name a background, but its value doesn't read, which leaves the colour unset
// and gives the same error as leaving the line out.
TEST(TextTheme, NeedsBackgroundAndForeground) {
  for (std::string_view text : {"background = #000000\n", "", "foreground = #fff\nbackground = nope\n"}) {
    auto t = parseText(text);
    ASSERT_FALSE(t.err) << text;
    EXPECT_EQ(t.err.error().Message(), "a theme needs background and foreground");
  }
  // The last line has no newline and must still be read.
  auto light = parseText("background = #f0f0f0\nforeground = #000");
  ASSERT_TRUE(light.err);
  EXPECT_FALSE(light.palette.Dark);
}

// Bright colours sit eight places after their plain forms, so magenta is 5 and brightMagenta 13.
TEST(JsonTheme, Keys) {
  auto ps = parseJSON("[" + jsonScheme("A", "#000000", R"(, "selection": "#123456")") + "]");
  ASSERT_TRUE(ps) << ps.error().Message();
  ASSERT_EQ(ps->size(), 1u);
  const Palette& p = (*ps)[0];
  EXPECT_EQ(p.Name, "A");
  EXPECT_EQ(p.ANSI[5], hex(0x110011));
  EXPECT_EQ(p.ANSI[13], hex(0xff00ff));
  EXPECT_EQ(p.Foreground, hex(0xcccccc));
  EXPECT_EQ(p.Selection, std::optional(hex(0x123456)));
  EXPECT_TRUE(p.Dark);
  // parseJSON sees no path; ReadFile is what sets File.
  EXPECT_TRUE(p.File.empty());
}

// An empty value counts as absent: "magenta" is "" and "purple" supplies colour 5, although the
// empty key comes later in the object. The same holds for "selection" and its longer form. The
// unused keys include a number, so a value that isn't a string does no harm there.
TEST(JsonTheme, FallbacksCaseAndDarkness) {
  std::string purple = R"({"NAME": "P", "Black": "#000", "red": "#100", "green": "#010", "yellow": "#110",
    "blue": "#001", "purple": "#abcdef", "magenta": "", "cyan": "#011", "white": "#eee", "brightblack": "#555",
    "brightRed": "#f00", "brightGreen": "#0f0", "brightYellow": "#ff0", "brightBlue": "#00f",
    "BrightPurple": "#fedcba", "brightCyan": "#0ff", "brightWhite": "#fff", "background": "#ffffff",
    "foreground": "#000000", "selection": "", "SELECTIONBACKGROUND": "#0000ff", "meta": {"isDark": true},
    "cursor": "#ff0000", "extra": 1})";
  auto ps = parseJSON(purple);
  ASSERT_TRUE(ps) << ps.error().Message();
  const Palette& p = (*ps)[0];
  EXPECT_EQ(p.Name, "P");
  EXPECT_EQ(p.ANSI[5], hex(0xabcdef));
  EXPECT_EQ(p.ANSI[13], hex(0xfedcba));
  EXPECT_EQ(p.Selection, std::optional(hex(0x0000ff)));
  EXPECT_TRUE(p.Dark) << "meta.isDark overrides the white background";

  // Without "meta" the background decides, and #fafafa contrasts more with black than with white,
  // so the palette is light.
  auto noMeta = parseJSON(jsonScheme("L", "#fafafa", R"(, "selection": "not a colour")"));
  ASSERT_TRUE(noMeta);
  EXPECT_FALSE((*noMeta)[0].Dark);
  EXPECT_FALSE((*noMeta)[0].Selection) << "a selection that does not read is left out";
}

// Errors inside a palette are prefixed with its name. In the fourth case the first palette is
// good, yet the result is the second one's error. It has black, so the first colour found missing
// is number 1.
TEST(JsonTheme, Errors) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[]", "no themes"},
      {"[" + jsonScheme("Bad", "oops") + "]", "Bad: background: \"oops\" isn't a #rrggbb color"},
      {R"({"name": "N", "background": "#000", "foreground": "#fff"})", "N: color 0: \"\" isn't a #rrggbb color"},
      {"[" + jsonScheme("Good") + "," + R"({"name": "Second", "black": "#000"})" + "]",
       "Second: color 1: \"\" isn't a #rrggbb color"},
      {"[1]", "expected a JSON object or an array of objects"},
  };
  for (const auto& c : cases) {
    auto got = parseJSON(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // Malformed JSON is checked for failure alone, without pinning the parser's wording.
  EXPECT_FALSE(parseJSON("[{"));
}

// The same key and value text is stored under each name, "y.json" included, so the content and not
// the extension picks the reader. "z.json.conf" becomes "z.json" because ".json" is tried first,
// doesn't end the name, and isn't tried again once ".conf" is gone.
TEST_F(Folder, ReadFileNamesAndErrors) {
  struct Case {
    std::string file, want;
  } cases[] = {{"x.conf", "x"}, {"y.json", "y"}, {"z.json.conf", "z.json"}, {"plain", "plain"}};
  for (const auto& c : cases) {
    std::string path = put(c.file, kMinimal);
    auto ps = ReadFile(path);
    ASSERT_TRUE(ps) << ps.error().Message();
    EXPECT_EQ((*ps)[0].Name, c.want);
    EXPECT_EQ((*ps)[0].File, path);
  }
  // Blanks before the bracket must not stop the text from being taken as JSON.
  std::string named = put("named.json", "  [" + jsonScheme("One") + "," + jsonScheme("") + "]");
  auto ps = ReadFile(named);
  ASSERT_TRUE(ps);
  ASSERT_EQ(ps->size(), 2u);
  EXPECT_EQ((*ps)[0].Name, "One");
  EXPECT_EQ((*ps)[1].Name, "named");

  std::string bad = put("bad.conf", "background = #000\n");
  EXPECT_EQ(ReadFile(bad).error().Message(), bad + ": a theme needs background and foreground");
  auto missing = ReadFile(dir() + "/none");
  ASSERT_FALSE(missing);
  // The error kind has to survive, so that callers can tell a missing file from one that doesn't
  // parse.
  EXPECT_TRUE(Is(missing.error(), "not-exist"));
}

TEST(Builtins, SetAndOrder) {
  const auto& all = builtinPalettes();
  // More than three means the embedded table isn't empty, without fixing its size.
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(all[0].Name, "Classic Blue");
  EXPECT_EQ(all[0].Background, hex(0x0000aa));
  EXPECT_EQ(all[0].Selection, std::optional(hex(0x00aaaa)));
  EXPECT_EQ(all[0].ANSI[3], hex(0xaa5500));
  EXPECT_TRUE(all[0].Dark);
  EXPECT_FALSE(all[0].HighContrast);
  EXPECT_EQ(all[1].Name, "High Contrast Dark");
  EXPECT_EQ(all[2].Name, "High Contrast Light");
  EXPECT_TRUE(all[1].HighContrast && all[2].HighContrast);
  EXPECT_TRUE(all[1].Dark);
  EXPECT_FALSE(all[2].Dark);
  EXPECT_EQ(all[2].ANSI[11], hex(0x6a4a00));
  // Compares addresses: the function must hand out the element of the shared list, not a copy.
  EXPECT_EQ(&highContrastPalette(true), &all[1]);
  for (std::size_t i = 3; i < all.size(); ++i) {
    EXPECT_FALSE(all[i].Name.empty());
    EXPECT_FALSE(all[i].HighContrast) << all[i].Name;
    EXPECT_TRUE(all[i].File.empty());
  }
}

// " HIGH-CONTRAST " squashes to "highcontrast" and matches. "High Contrast Dark" squashes to
// "highcontrastdark" and doesn't, so that it can still be looked up as a palette of its own.
TEST(HighContrastName, Spellings) {
  for (std::string_view yes : {"high-contrast", "High Contrast", "high_contrast", "HighContrast", " HIGH-CONTRAST "}) {
    EXPECT_TRUE(isHighContrast(yes)) << yes;
  }
  for (std::string_view no : {"High Contrast Dark", "contrast", "", "high contrast light"}) {
    EXPECT_FALSE(isHighContrast(no)) << no;
  }
}

// Two more entries than palettes, for "terminal" and "high-contrast". These stay in front
// unsorted, so the first pair compared is entries 2 and 3.
TEST(List, WithoutFolderListsEveryBuiltinSorted) {
  auto entries = List("");
  const auto& all = builtinPalettes();
  ASSERT_EQ(entries.size(), all.size() + 2);
  EXPECT_EQ(entries[0], (Entry{"terminal", true, false}));
  EXPECT_EQ(entries[1], (Entry{"high-contrast", true, false}));
  for (std::size_t i = 3; i < entries.size(); ++i) {
    EXPECT_LE(unicode::ToLower(entries[i - 1].Name), unicode::ToLower(entries[i].Name));
    EXPECT_FALSE(entries[i].User);
  }
  // A folder that doesn't exist lists the same number of themes as no folder.
  EXPECT_EQ(List(fs::temp_directory_path().string() + "/qel-no-such-folder").size(), entries.size());
}

// Of the six files only b.conf and a.json add entries. The hidden file, the one in a subfolder and
// the broken one are passed over without an error. Keeping the spelling "dracula" means a.json is
// taken before c.json.
TEST_F(Folder, ListUserThemesFirstAndShadowing) {
  put("b.conf", kMinimal);
  put("a.json", "[" + jsonScheme("dracula") + "," + jsonScheme("Zed", "#ffffff") + "]");
  put("c.json", "[" + jsonScheme("DRACULA") + "]");  // a second of that name: dropped
  put(".hidden.conf", kMinimal);
  put("sub/inner.conf", kMinimal);
  put("broken.json", "[{");
  auto entries = List(dir());
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[2], (Entry{"b", true, true}));
  EXPECT_EQ(entries[3], (Entry{"dracula", true, true}));
  // Sorting ignores case; by plain byte order "Zed" would come before "b".
  EXPECT_EQ(entries[4], (Entry{"Zed", false, true}));
  for (std::size_t i = 5; i < entries.size(); ++i) {
    EXPECT_FALSE(entries[i].User);
    EXPECT_NE(unicode::ToLower(entries[i].Name), "dracula") << "the user's file shadows the built-in";
  }
  // Two fixed entries and three user palettes are added, and one built-in is taken away because
  // "dracula" shadows it.
  EXPECT_EQ(entries.size(), builtinPalettes().size() + 2 + 3 - 1);
}

// The file's own name, without any extension, is tried first. Inside it the palette whose name
// matches without regard to case is preferred to the first one, "Other".
TEST_F(Folder, LookupPrefersTheFileOfThatName) {
  put("Dracula", "[" + jsonScheme("Other") + "," + jsonScheme("dracula", "#123456") + "]");
  auto p = Lookup("Dracula", dir());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Name, "dracula");
  EXPECT_EQ(p->Background, hex(0x123456));

  put("mine.conf", kMinimal);
  auto mine = Lookup("mine", dir());
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Name, "mine");
  EXPECT_EQ(mine->File, dir() + "/mine.conf");

  put("first.json", "[" + jsonScheme("Alpha") + "," + jsonScheme("Beta") + "]");
  EXPECT_EQ(Lookup("first", dir())->Name, "Alpha") << "no palette of that name: the file's first";

  put("Nord.json", "[{");
  auto broken = Lookup("Nord", dir());
  ASSERT_FALSE(broken) << "a file that exists but does not read ends the look-up";
  EXPECT_TRUE(broken.error().Message().starts_with(dir() + "/Nord.json: "));
}

// "sub/evil.conf" does exist under the folder, so joining the name to the path would find it. The
// names must instead fall through to the search by palette name and end in the usual error.
TEST_F(Folder, LookupNeverOpensAPathMadeFromTheName) {
  put("sub/evil.conf", kMinimal);
  for (std::string_view name : {"sub/evil.conf", "sub\\evil", ".", ".."}) {
    auto p = Lookup(name, dir());
    ASSERT_FALSE(p) << name;
    EXPECT_EQ(p.error().Message(), fmt::format("no theme {} (qel config themes lists them)", Quote(name)));
  }
}

// The file is called user.json, so no look-up here is answered by file name and the three name
// passes decide.
TEST_F(Folder, LookupPasses) {
  put("user.json", "[" + jsonScheme("solarized dark", "#010101") + "]");
  // An exact match anywhere beats an earlier case-insensitive one.
  auto exact = Lookup("Solarized Dark", dir());
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->File.empty()) << "the built-in";
  auto lower = Lookup("SOLARIZED DARK", dir());
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->Background, hex(0x010101)) << "the user's, first in order";
  // Lower-casing gives "solarized_dark", which still differs from "solarized dark". The last pass,
  // which drops "_" and blanks, makes both "solarizeddark".
  auto squashed = Lookup("Solarized_Dark", "");
  ASSERT_TRUE(squashed);
  EXPECT_EQ(squashed->Name, "Solarized Dark");
  EXPECT_EQ(Lookup("classicblue", "")->Name, "Classic Blue");
  auto none = Lookup("no such theme", dir());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no theme \"no such theme\" (qel config themes lists them)");
}

}  // namespace
}  // namespace qel::ui::theme
