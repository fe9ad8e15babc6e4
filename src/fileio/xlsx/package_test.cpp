/*
 * Tests the package reader through its public calls by building zip archives in memory, opening
 * them and pulling tokens from their parts. Most tests follow one path: entries become bytes,
 * openBytes gives a package, open gives a reader for one part, and next is called until it yields
 * an error or a null token. Refusals that depend on names or the number of entries show up at
 * opening, while those that depend on content show up only as a part is read. Many inputs sit
 * exactly on a limit and just past it, so changing a default limit or the wording of an error
 * breaks these tests.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "fileio/xlsx/package_internal.h"
#include "fileio/xlsx/testpkg_internal.h"

namespace qel::fileio {
namespace {

using testing::Entry;
using testing::zipBytes;

// The returned package views the bytes in keep, and the next call on the same thread replaces
// them. A test must therefore finish reading one package before it calls openOf again.
qel::Result<std::unique_ptr<xlsxPackage>> openOf(const std::vector<Entry>& entries, xlsxLimits lim = {}) {
  static thread_local std::string keep;  // the package reads from the caller's bytes
  keep = zipBytes(entries);
  return xlsxPackage::openBytes(keep, lim);
}

// Reads every token of a part; the first error.
Status drain(xlsxPackage& p, std::string_view name) {
  auto x = p.open(name);
  if (!x) return std::unexpected(x.error());
  // Opening an absent part succeeds with a null reader. Turning that into a failure keeps a
  // misspelt name from passing as a part that was read to its end.
  if (!*x) return Fail("no part {}", name);
  for (;;) {
    auto t = (*x)->next();
    if (!t) return std::unexpected(t.error());
    // A null token marks the end of the part, as opposed to an error in the result itself.
    if (!*t) return Ok();
  }
}

TEST(Package, EntryCountLimit) {
  std::vector<Entry> entries;
  // The limit is inclusive: 10,000 entries open, and the one added below makes 10,001, which is
  // refused.
  for (int i = 0; i < 10000; i++) entries.push_back({"p/" + std::to_string(i), "", true});
  EXPECT_TRUE(openOf(entries).has_value());
  entries.push_back({"p/extra", "", true});
  auto p = openOf(entries);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "the workbook holds 10001 files, more than 10000: past the reader's limits");
  EXPECT_TRUE(Is(p.error(), ErrLimitsCode));
}

TEST(Package, NamesAreCheckedAndMatchedWithoutCase) {
  // The names cover a parent step at the start and in the middle, an absolute path, a backslash,
  // an empty segment and a single-dot segment.
  for (std::string bad : {"../evil.xml", "xl/../../evil.xml", "/etc/passwd", "xl\\workbook.xml", "xl//a.xml",
                          "xl/./a.xml"}) {
    auto p = openOf({{bad, "<a/>"}});
    ASSERT_FALSE(p) << bad;
    // A bad name is a different kind of failure from a passed limit, so it must not carry the
    // limits code.
    EXPECT_FALSE(Is(p.error(), ErrLimitsCode));
    EXPECT_NE(p.error().Message().find("unsafe name"), std::string::npos) << p.error().Message();
  }
  // Names that differ only in case would answer to the same lookup, so the second one is refused
  // as a duplicate.
  auto twice = openOf({{"xl/Workbook.xml", "<a/>"}, {"xl/workbook.xml", "<a/>"}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "the workbook holds xl/workbook.xml twice");

  // The folder entry "xl/" ends in a slash and still has to be accepted, unlike the empty segment
  // in "xl//a.xml".
  auto p = openOf({{"xl/", ""}, {"xl/Part.XML", "<a/>"}});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(drain(**p, "XL/part.xml"));
  // Absence is not an error here: the result holds a value, and that value is a null reader.
  auto none = (*p)->open("xl/other.xml");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  // With no relationships part in the archive, rels succeeds with an empty optional.
  auto noRels = (*p)->rels("");
  ASSERT_TRUE(noRels);
  EXPECT_FALSE(noRels->has_value());
}

TEST(Package, NotAZip) {
  // The literal lives as long as the program, so this call needs no kept copy of the bytes.
  auto p = xlsxPackage::openBytes("this is no zip archive", {});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Message().starts_with("not an Excel workbook, or an encrypted one (")) << p.error().Message();
}

TEST(Package, ZipBombRatio) {
  // This repeats the default slack of 16 MiB, because openOf is called below without limits of its
  // own.
  const std::int64_t slack = 16777216;
  // A part that compresses far past 250 to 1 is read up to the slack and refused once past it.
  std::string exact = "<a>" + std::string(std::size_t(slack - 7), ' ') + "</a>";
  ASSERT_EQ(std::int64_t(exact.size()), slack);
  auto ok = openOf({{"x.xml", exact}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(drain(**ok, "x.xml"));

  // The tags add 7 bytes, so this part unpacks to slack + 7, while the one above subtracts them to
  // land on the slack exactly.
  std::string over = "<a>" + std::string(std::size_t(slack), ' ') + "</a>";
  auto p = openOf({{"x.xml", over}});
  // Opening still succeeds; the ratio is judged only while the part is being read.
  ASSERT_TRUE(p);
  auto st = drain(**p, "x.xml");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrLimitsCode));
  EXPECT_EQ(st.error().Message(),
            "x.xml: x.xml is compressed over 250 to 1, like a zip bomb: past the reader's limits");
}

// A zip of one part: the head, then the chunk repeated, deflated with full flushes so that the chunk's compressed
// bytes are written once and copied: each copy inflates to the chunk again. A fault flips a byte in the middle of
// the deflated data ("damaged") or cuts it short ("short").
std::string repeatedDeflate(std::string_view name, std::string_view head, std::string_view chunk, int copies,
                            std::string_view fault = "") {
  // Zeroed fields make zlib use its own allocator.
  z_stream z{};
  // The negative window size asks for raw deflate data without zlib's header and trailer, which is
  // the form a zip entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  auto squeeze = [&](std::string_view in, int flush) {
    // Each call to deflate has to take its whole input in one go, as there is no loop to continue
    // it. The bound plus 64 bytes gives it the room, and the unused tail is trimmed afterwards.
    std::string out(deflateBound(&z, uLong(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  // The full flush ends on a byte boundary and forgets the history. The block that follows
  // therefore refers to nothing before it, which is what lets its bytes be repeated.
  std::string data = squeeze(head, Z_FULL_FLUSH);
  std::string block = squeeze(chunk, Z_FULL_FLUSH);
  for (int i = 0; i < copies; ++i) data += block;
  data += squeeze("", Z_FINISH);
  deflateEnd(&z);
  // Both faults come before the compressed size is taken but leave the CRC and the unpacked size
  // describing the intact content. A cut entry thus has headers that agree with its stored length,
  // and the fault is met only on inflating.
  if (fault == "damaged") data[data.size() / 2] ^= 0x55;
  if (fault == "short") data.resize(data.size() / 2);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
  const uLong one = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()));
  // Combining checksums gives the CRC of the whole content without running over it: for 1,024
  // copies of a 1 MiB chunk, that saves a pass over 1 GiB.
  for (int i = 0; i < copies; ++i) crc = crc32_combine(crc, one, z_off_t(chunk.size()));
  const auto size = std::uint32_t(head.size() + chunk.size() * std::size_t(copies));
  const auto comp = std::uint32_t(data.size());
  std::string out;
  // Zip fields are little-endian, so the low byte goes first here and the low half first in u32.
  auto u16 = [&](std::uint32_t v) { out += char(v & 0xff), out += char(v >> 8 & 0xff); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  // The local header and the central directory entry share most of their fields in the same order.
  // The central one has an extra version in front and more fields before the name.
  auto header = [&](bool central) {
    u32(central ? 0x02014b50 : 0x04034b50);
    if (central) u16(20);
    u16(20), u16(0), u16(8), u16(0), u16(0x21);  // version, flags, deflated, time, date
    u32(std::uint32_t(crc)), u32(comp), u32(size), u16(std::uint32_t(name.size())), u16(0);
    if (central) u16(0), u16(0), u16(0), u32(0), u32(0);  // comment, disk, attributes, offset 0
    out += name;
  };
  header(false);
  out += data;
  // The directory's offset must be taken before its entry is written, and its size after, since
  // the end record needs both.
  const auto dir = std::uint32_t(out.size());
  header(true);
  const auto dirSize = std::uint32_t(out.size()) - dir;
  // The end record gives disk numbers of zero, one entry on this disk and in total, the
  // directory's size and offset, and an empty comment.
  u32(0x06054b50), u16(0), u16(0), u16(1), u16(1), u32(dirSize), u32(dir), u16(0);
  return out;
}

// A bomb is refused by the ratio of what came out to what went in so far, soon after the slack, not once its
// size over the whole part's compressed size passes the ratio; the decompressor's own checks still hold.
TEST(Package, ZipBombRatioAsInflationGoes) {
  std::string chunk;
  for (int i = 0; i < 262144; ++i) chunk += "<x/>";
  std::string bomb = repeatedDeflate("sheet.xml", "<a>", chunk, 1024);  // 1 GB of tiny elements
  auto p = xlsxPackage::openBytes(bomb, {});
  ASSERT_TRUE(p) << p.error().Message();
  auto st = drain(**p, "sheet.xml");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrLimitsCode));
  EXPECT_EQ(st.error().Message(),
            "sheet.xml: sheet.xml is compressed over 250 to 1, like a zip bomb: past the reader's limits");
  // The count of unpacked bytes shows how early the reading stopped: at most 4 MiB past the slack,
  // out of 1 GiB.
  EXPECT_LE((*p)->read, 16777216 + (4 << 20));

  std::string text;
  // A fixed seed keeps the input the same on every run. At no more than 17 bytes an element the
  // text stays under 340,000 bytes, far below the slack, so the ratio plays no part in these
  // cases.
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) text += "<v>" + std::to_string(rng()) + "</v>";
  struct Case {
    std::string name, zip, want;
  } cases[] = {
      {"whole", repeatedDeflate("p.xml", "<a>", text + "</a>", 1), ""},
      {"damaged", repeatedDeflate("p.xml", "<a>", text + "</a>", 1, "damaged"), "p.xml: "},
      {"short", repeatedDeflate("p.xml", "<a>", text + "</a>", 1, "short"), "p.xml: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = xlsxPackage::openBytes(c.zip, {});
    ASSERT_TRUE(q) << q.error().Message();
    auto r = drain(**q, "p.xml");
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
      // The 7 extra bytes are the tags "<a>" and "</a>", so an intact part is counted once and in
      // full.
      EXPECT_EQ((*q)->read, std::int64_t(text.size()) + 7);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
    }
  }
}

// A part of tiny elements that compresses too little to be a bomb is refused by its count of elements.
TEST(Package, ElementCount) {
  xlsxLimits lim;
  lim.elements = 1000;
  std::string many = "<a>", enough = "<a>";
  for (int i = 0; i < 2000; ++i) many += "<x/>";
  // The root counts too: 999 children and "<a>" make exactly 1,000, which is allowed.
  for (int i = 0; i < 999; ++i) enough += "<x/>";
  auto p = openOf({{"many.xml", many + "</a>", true}, {"enough.xml", enough + "</a>", true}}, lim);
  ASSERT_TRUE(p);
  EXPECT_TRUE(drain(**p, "enough.xml"));
  auto st = drain(**p, "many.xml");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrLimitsCode));
  EXPECT_EQ(st.error().Message(), "many.xml: many.xml holds more than 1,000 elements: past the reader's limits");
}

TEST(Package, PartAndTotalSize) {
  xlsxLimits lim;
  lim.part = 1 << 20;
  lim.total = 3 << 20;
  std::string big = "<a>" + std::string(std::size_t(lim.part), ' ') + "</a>";
  // The 7 bytes of tags bring this to one byte under the part limit, whereas big.xml is 7 bytes
  // over it.
  std::string ok = "<a>" + std::string(std::size_t(lim.part - 8), ' ') + "</a>";
  auto p = openOf({{"big.xml", big, true}, {"ok.xml", ok, true}}, lim);
  ASSERT_TRUE(p);
  auto st = drain(**p, "big.xml");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "big.xml: big.xml unpacks to more than 1 MB: past the reader's limits");
  // Every opening counts towards the total, so reading one part over and over runs into it.
  Status last;
  // Three readings come to 3,145,725 bytes, 3 below the total, so the fourth must pass it even if
  // nothing else had been counted. Testing last in the condition stops at the first refusal and
  // keeps its error.
  for (int i = 0; i < 4 && last; i++) last = drain(**p, "ok.xml");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().Message(), "ok.xml: the workbook unpacks to more than 3 MB: past the reader's limits");
}

TEST(Package, TokenSize) {
  xlsxLimits lim;
  lim.token = 1 << 20;
  std::mt19937 rng(7);
  std::string text(std::size_t(lim.token + 100000), 'a');
  for (char& c : text) c = char('a' + rng() % 26);
  // The second part holds 200,000 elements of 9 bytes, about 1.8 MB in all, but no single tag or
  // text in it is longer than a few bytes.
  auto p = openOf({{"t.xml", "<a>" + text + "</a>", true}, {"many.xml", [] {
                     std::string s = "<a>";
                     for (int i = 0; i < 200000; i++) s += "<b>xx</b>";
                     return s + "</a>";
                   }(), true}},
                  lim);
  ASSERT_TRUE(p);
  auto st = drain(**p, "t.xml");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "t.xml: t.xml has a tag or text over 1 MB: past the reader's limits");
  // Small tokens add up to far more than the bound without tripping it.
  EXPECT_TRUE(drain(**p, "many.xml"));
}

TEST(Package, Depth) {
  auto nest = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "<e>";
    for (int i = 0; i < n; i++) s += "</e>";
    return s;
  };
  // The outermost element counts as depth 1, so 256 nested elements are the deepest allowed.
  auto p = openOf({{"ok.xml", nest(256)}, {"deep.xml", nest(257)}});
  ASSERT_TRUE(p);
  EXPECT_TRUE(drain(**p, "ok.xml"));
  auto st = drain(**p, "deep.xml");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "deep.xml nests elements more than 256 deep: past the reader's limits");
}

TEST(Package, EntityDeclarationsAndBrokenXML) {
  // Fully expanded this would be only 16 copies of "lol", so the refusal must come from the
  // declaration itself and not from any size limit.
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;">]><lolz>&lol3;</lolz>)";
  auto p = openOf({{"l.xml", laughs}, {"bad.xml", "<a><b></a>"}, {"cut.xml", "<a><b>"}});
  ASSERT_TRUE(p);
  auto st = drain(**p, "l.xml");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "l.xml: entity declarations are not allowed");
  st = drain(**p, "bad.xml");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("bad.xml: mismatched tag")) << st.error().Message();
  // Input that ends with elements still open has to give an error, not the null token of a normal
  // end.
  st = drain(**p, "cut.xml");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("cut.xml: ")) << st.error().Message();
}

TEST(Package, TokensTextAndSkip) {
  auto p = openOf({{"x.xml", R"(<r xmlns="urn:m" xmlns:q="urn:q"><a q:k="v" k2="w">one<b>two</b>three</a><c/></r>)"}});
  ASSERT_TRUE(p);
  auto x = (*p)->open("x.xml");
  ASSERT_TRUE(x && *x);
  auto t = (**x).next();  // r
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->ns, "urn:m");
  t = (**x).next();  // a
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->local, "a");
  // attrOr finds the attribute by its local name although it was written with a prefix; the
  // namespace is kept beside it.
  EXPECT_EQ((*t)->attrOr("k"), "v");
  EXPECT_EQ((*t)->attrs[0].ns, "urn:q");
  EXPECT_EQ((**x).depth(), 2);
  std::string buf;
  // text joins the text of nested elements too and reads through the closing tag of a, which is
  // why the next token is c.
  ASSERT_TRUE((**x).text(buf));
  EXPECT_EQ(buf, "onetwothree");
  t = (**x).next();  // c
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->local, "c");
  // Skipping c consumes its end as well, leaving only the root open.
  ASSERT_TRUE((**x).skip());
  EXPECT_EQ((**x).depth(), 1);
}

// Past its bound a text is only counted: what it holds beyond plain characters (a reference, a character of many
// bytes, a line end) is still read by the parser, faults after it are met on their own lines, and its bytes still
// count towards the token bound.
TEST(Package, TextKeptToABound) {
  const std::string plain(200000, '1');
  const std::string mixed = plain + "&amp;" + plain + "\xC3\xA9" + plain + "\n" + plain;
  // This is mixed as the parser hands it out: the reference shrinks from 5 bytes to 1. The cut is
  // measured in these bytes, so 800,004 less the 1,000 kept gives 799,004.
  const std::string whole = plain + "&" + plain + "\xC3\xA9" + plain + "\n" + plain;
  xlsxLimits lim;
  lim.token = 1 << 20;
  auto p = openOf({{"x.xml", "<r><f>" + plain + "</f><g>" + plain + "</g><q:f xmlns:q=\"urn:q\">" + mixed +
                                 "</q:f><f>ab</f></r>", true},
                   {"bad.xml", "<r><f>" + plain + plain + "\n</g></r>", true},
                   {"long.xml", "<r><f>" + std::string(std::size_t(lim.token) + 100000, 'x') + "</f></r>", true}},
                  lim);
  ASSERT_TRUE(p);
  auto x = (*p)->open("x.xml");
  ASSERT_TRUE(x && *x);
  (**x).keepText("f", 1000);
  // The bound goes by local name: g keeps all its text, while f in another namespace is cut like
  // the plain one. The last f is shorter than the bound and must report a cut of 0, not a leftover
  // from before.
  struct Want {
    std::string name, text;
    std::size_t cut;
  } wants[] = {{"f", plain.substr(0, 1000), plain.size() - 1000},
               {"g", plain, 0},
               {"f", whole.substr(0, 1000), whole.size() - 1000},
               {"f", "ab", 0}};
  // This takes the root's start tag, so that nextStart in the loop lands on its children.
  ASSERT_TRUE((**x).next());
  for (const Want& w : wants) {
    auto t = (**x).nextStart();
    ASSERT_TRUE(t && *t) << w.name;
    EXPECT_EQ((*t)->local, w.name);
    std::string buf;
    std::size_t cut = 0;
    Status st = (**x).text(buf, cut);
    ASSERT_TRUE(st) << w.name << ": " << st.error().Message();
    EXPECT_EQ(buf, w.text) << w.name;
    EXPECT_EQ(cut, w.cut) << w.name;
  }
  // Like drain, but with the bound set on the reader before its first token.
  auto drainKept = [&](std::string_view name) -> Status {
    auto s = (*p)->open(name);
    if (!s || !*s) return Fail("no part {}", name);
    (**s).keepText("f", 1000);
    for (;;) {
      auto t = (**s).next();
      if (!t) return std::unexpected(t.error());
      if (!*t) return Ok();
    }
  };
  auto st = drainKept("bad.xml");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "bad.xml: mismatched tag (line 2)");
  st = drainKept("long.xml");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "long.xml: long.xml has a tag or text over 1 MB: past the reader's limits");
}

TEST(Package, Relationships) {
  std::string body = testing::rel("r1", "worksheet", "worksheets/sheet1.xml") +
                     testing::rel("r2", "worksheet", "/xl/worksheets/sheet1.xml") +
                     testing::rel("r3", "worksheet", "../../x.xml") +
                     R"(<Relationship Id="r4" Type="x/hyperlink" Target="http://example.com" TargetMode="EXTERNAL"/>)" +
                     testing::rel("r5", "styles", "./styles.xml") + testing::rel("r6", "theme", "");
  auto p = openOf({{"xl/_rels/workbook.xml.rels", testing::rels(body)}});
  ASSERT_TRUE(p);
  auto r = (*p)->rels("xl/workbook.xml");
  ASSERT_TRUE(r && *r);
  const xlsxRels& m = **r;
  // Three of six remain: r3 climbs above the root, r4 is external whatever the case of its mode,
  // and r6 has an empty target.
  EXPECT_EQ(m.size(), 3u);
  // A relative target starts from the folder of the part that owns it, and a leading slash starts
  // from the package root, so r1 and r2 meet at the same part.
  EXPECT_EQ(m.at("r1").target, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(m.at("r1").typ, "worksheet");
  EXPECT_EQ(m.at("r2").target, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(m.at("r5").target, "xl/styles.xml");
  EXPECT_FALSE(m.count("r3"));
  EXPECT_FALSE(m.count("r4"));
}

TEST(Package, ResolvePart) {
  struct {
    std::string folder, target;
    std::optional<std::string> want;
  } cases[] = {
      {"xl/", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/", "../comments1.xml", "xl/comments1.xml"},
      {"xl/", "/xl/a.xml", "xl/a.xml"},
      {"xl/", "../../x.xml", std::nullopt},
      {"", "..", std::nullopt},
      {"xl/", ".", "xl"},
      {"", ".", std::nullopt},
      {"xl/", "", std::nullopt},
      {"xl/", "a\\b.xml", std::nullopt},
  };
  // A ".." removes one folder, as from "xl/worksheets/" to "xl/". Climbing past the root, ending
  // with no name at all, an empty target or a backslash gives no value.
  for (const auto& c : cases) EXPECT_EQ(resolvePart(c.folder, c.target), c.want) << c.folder << " " << c.target;
}

// Reading ahead on a thread hands out the same tokens, in the same order, and meets the same refusal at the same
// place as reading in step, also when it is stopped part way and the rest is read in step.
TEST(Package, ReadAheadGivesTheSameTokensAndRefusals) {
  std::string rows = "<d xmlns=\"urn:m\" xmlns:r=\"urn:r\">";
  for (int i = 0; i < 30000; i++) rows += "<row r:n=\"" + std::to_string(i) + "\"><v>" + std::to_string(i * 7) + "</v></row>";
  rows += "<t>" + std::string(300000, 'x') + "</t></d>";
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "<e>";
  xlsxLimits lim;
  lim.token = 1 << 20;
  // The lower slack lets a small part trip the ratio: bomb.xml unpacks to 1,200,007 bytes, just
  // past 1,048,576.
  lim.slack = 1 << 20;
  std::string bomb = "<a>";
  for (int i = 0; i < 300000; i++) bomb += "<b/>";
  bomb += "</a>";
  const std::vector<Entry> parts = {
      {"rows.xml", rows, true},
      {"token.xml", "<a><b/>" + std::string(std::size_t(lim.token) + 1000, 'a') + "</a>", true},
      {"bomb.xml", bomb, false},
      {"broken.xml", rows.substr(0, rows.size() / 2) + "</x>", true},
      {"entity.xml", R"(<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>)", false},
      {"deep.xml", deep, false},
  };
  auto p = openOf(parts, lim);
  ASSERT_TRUE(p);
  // Every token's kind, names and text, then the error that ended the reading.
  auto transcript = [&](std::string_view name, int aheadFor) {
    std::string out;
    auto x = (*p)->open(name);
    if (!x || !*x) return std::string("no part");
    if (aheadFor != 0) (*x)->readAhead();
    for (int n = 0;; n++) {
      // With 0 the thread is never started, and stopAhead must do no harm then. With -1 the count
      // never matches, so reading ahead goes on to the end. With 5000 the switch comes before that
      // token, and parts that end sooner never reach it.
      if (n == aheadFor) (*x)->stopAhead();
      auto t = (*x)->next();
      if (!t) return out + "error: " + t.error().Message();
      if (!*t) return out + "end";
      const xmlToken& k = **t;
      out += fmt::format("{}|{}|{}|{}", int(k.kind), k.ns, k.local, k.text.size());
      for (std::size_t i = 0; i < k.nattrs; i++) out += fmt::format("|{}={}", k.attrs[i].local, k.attrs[i].value);
      out += '\n';
    }
  };
  for (const Entry& e : parts) {
    SCOPED_TRACE(e.name);
    const std::string inStep = transcript(e.name, 0);
    EXPECT_EQ(transcript(e.name, -1), inStep);
    EXPECT_EQ(transcript(e.name, 5000), inStep);
  }
  // Equal transcripts alone would also pass if every reading failed alike, so these check that the
  // parts really end as intended.
  EXPECT_TRUE(transcript("rows.xml", 0).ends_with("end"));
  EXPECT_TRUE(transcript("token.xml", 0).ends_with("has a tag or text over 1 MB: past the reader's limits"));
  EXPECT_TRUE(transcript("bomb.xml", 0).ends_with("like a zip bomb: past the reader's limits"));
}

}  // namespace
}  // namespace qel::fileio
