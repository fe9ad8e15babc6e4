/*
 * Checks the parser by turning each message into a short string and comparing lists of those
 * strings. Most cases are table rows that RunTable passes to ParseAll, which gives each input a
 * fresh Parser, one Feed and a Flush. The tests about split reads drive Parser directly, because
 * there the boundaries between Feed calls decide the result. The last two tests use no parser and
 * cover key names and the Msg holder.
 */
#include "tui/input.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qel::tui {
namespace {

// One message as a short text, so that whole tables of cases read and compare easily.
std::string Describe(const Msg& m) {
  // Takes the Mouse base, so the four mouse records share one format. X and Y print as stored,
  // 0-based.
  auto mouse = [](const char* kind, const Mouse& e) {
    return fmt::format("{} {},{} b{} m{}", kind, e.X, e.Y, e.Button, e.Mod);
  };
  // Keystroke, not String, keeps the modifiers visible beside the text: shift+a prints as "key
  // shift+a [A]", where String would return just "A".
  if (auto* k = m.As<KeyPressMsg>()) {
    return fmt::format("key {} [{}]{}", k->Keystroke(), k->Text, k->IsRepeat ? " repeat" : "");
  }
  // Only the name is printed, so a release row does not check Text.
  if (auto* k = m.As<KeyReleaseMsg>()) return fmt::format("release {}", k->Keystroke());
  if (auto* e = m.As<KeyboardEnhancementsMsg>()) return fmt::format("enhancements {}", e->Flags);
  if (auto* e = m.As<MouseClickMsg>()) return mouse("click", *e);
  if (auto* e = m.As<MouseReleaseMsg>()) return mouse("release", *e);
  if (auto* e = m.As<MouseMotionMsg>()) return mouse("motion", *e);
  if (auto* e = m.As<MouseWheelMsg>()) return mouse("wheel", *e);
  if (auto* p = m.As<PasteMsg>()) return fmt::format("paste [{}]", p->Text);
  if (m.Is<FocusMsg>()) return "focus";
  if (m.Is<BlurMsg>()) return "blur";
  if (auto* c = m.As<ClipboardMsg>()) return fmt::format("clipboard {} [{}]", c->Selection, c->Text);
  if (auto* b = m.As<BackgroundColorMsg>()) {
    return fmt::format("bg {} {}", Color::Rgb(b->Color).Hex(), b->IsDark() ? "dark" : "light");
  }
  if (auto* c = m.As<ColorSchemeMsg>()) return c->Dark ? "scheme dark" : "scheme light";
  if (auto* g = m.As<KittyGraphicsMsg>()) return fmt::format("kitty {} [{}] [{}]", g->ID, g->Options, g->Payload);
  if (auto* d = m.As<PrimaryDeviceAttributesMsg>()) return fmt::format("da {}", fmt::join(d->Attrs, ","));
  if (auto* c = m.As<CellSizeMsg>()) return fmt::format("cell {}x{}", c->Width, c->Height);
  auto raw = [](const char* kind, const std::string& r) {
    std::string s;
    // ESC and BEL become visible, so an expected string shows which terminator was kept; other
    // bytes pass through unchanged.
    for (char c : r) s += c == '\x1b' ? std::string("^[") : c == '\a' ? std::string("^G") : std::string(1, c);
    return fmt::format("{} {}", kind, s);
  };
  if (auto* u = m.As<UnknownCsiMsg>()) return raw("csi", u->Raw);
  if (auto* u = m.As<UnknownOscMsg>()) return raw("osc", u->Raw);
  if (auto* u = m.As<UnknownApcMsg>()) return raw("apc", u->Raw);
  if (auto* u = m.As<UnknownDcsMsg>()) return raw("dcs", u->Raw);
  // A record without a branch above, the empty Msg included, still gives an entry and so counts in
  // the comparison.
  return "?";
}

// With flush false the result holds only what Feed could complete by itself.
std::vector<std::string> ParseAll(std::string_view bytes, bool flush = true) {
  Parser p;
  std::vector<Msg> out;
  p.Feed(bytes, out);
  if (flush) p.Flush(out);
  std::vector<std::string> s;
  for (const auto& m : out) s.push_back(Describe(m));
  return s;
}

using V = std::vector<std::string>;

struct Case {
  // A std::string rather than a C string, so a row can hold a NUL byte when it passes the length,
  // as the ctrl+space row does.
  std::string in;
  // An empty list expects the input to be swallowed without a message.
  V want;
};

void RunTable(const std::vector<Case>& cases) {
  // UnknownCsiMsg is borrowed here for its escaping: a failure prints the input after "csi"
  // whatever kind of sequence it is.
  for (const auto& c : cases) EXPECT_EQ(ParseAll(c.in), c.want) << Describe(UnknownCsiMsg{c.in});
}

TEST(Parser, TextAndControls) {
  RunTable({
      {"a", {"key a [a]"}},
      {"A", {"key A [A]"}},
      {" ", {"key space [ ]"}},
      {"%", {"key % [%]"}},
      {"é日", {"key é [é]", "key 日 [日]"}},
      {"e\xCC\x81", {"key e [e\xCC\x81]"}},
      {"\xF0\x9F\x91\x8D", {"key \xF0\x9F\x91\x8D [\xF0\x9F\x91\x8D]"}},
      {"\r", {"key enter []"}},
      {"\t", {"key tab []"}},
      {"\x7f", {"key backspace []"}},
      {"\x08", {"key ctrl+h []"}},
      {"\x01", {"key ctrl+a []"}},
      {"\x1a", {"key ctrl+z []"}},
      {std::string("\x00", 1), {"key ctrl+space []"}},
      {"\x1f", {"key ctrl+/ []"}},
      {"\x1c", {"key ctrl+\\ []"}},
      {"\x1b", {"key esc []"}},
  });
}

// The xterm modifier parameter is 1 plus the Mod bits: 5 is ctrl (4), 3 is alt (2), 2 is shift
// (1). ESC and a following letter such as "a" or "F" are separate literals because a hex escape
// takes in every hex digit after it. An ESC-prefixed capital keeps its case and names no shift:
// alt+F.
TEST(Parser, AltAndLegacyKeys) {
  RunTable({
      {"\x1b" "a", {"key alt+a []"}},
      {"\x1b" "F", {"key alt+F []"}},
      {"\x1b%", {"key alt+% []"}},
      {"\x1b=", {"key alt+= []"}},
      {"\x1b,", {"key alt+, []"}},
      {"\x1b'", {"key alt+' []"}},
      {"\x1b\r", {"key alt+enter []"}},
      {"\x1b\x7f", {"key alt+backspace []"}},
      {"\x1b\x1b", {"key alt+esc []"}},
      {"\x1b\x01", {"key ctrl+alt+a []"}},
      {"\x1b[A", {"key up []"}},
      {"\x1bOB", {"key down []"}},
      {"\x1b[1;5C", {"key ctrl+right []"}},
      {"\x1b[1;3D", {"key alt+left []"}},
      {"\x1b\x1b[A", {"key alt+up []"}},
      {"\x1b[H", {"key home []"}},
      {"\x1b[F", {"key end []"}},
      {"\x1b[1~", {"key home []"}},
      {"\x1b[4~", {"key end []"}},
      {"\x1b[2~", {"key insert []"}},
      {"\x1b[3~", {"key delete []"}},
      {"\x1b[5~", {"key pgup []"}},
      {"\x1b[6;5~", {"key ctrl+pgdown []"}},
      {"\x1bOP", {"key f1 []"}},
      {"\x1b[1;2Q", {"key shift+f2 []"}},
      {"\x1b[15~", {"key f5 []"}},
      {"\x1b[21;2~", {"key shift+f10 []"}},
      {"\x1b[23;2~", {"key shift+f11 []"}},
      {"\x1b[24~", {"key f12 []"}},
      {"\x1b[Z", {"key shift+tab []"}},
      {"\x1b[27;5;47~", {"key ctrl+/ []"}},
      {"\x1bOM", {"key enter []"}},
  });
}

// Modifiers are again 1 plus the bits, so 6 is shift and ctrl (1 + 4) and 8 adds alt. After the
// colon, 2 marks a repeat and 3 a release. The name comes from the unshifted code while Text takes
// the shifted one: 49:33 with shift is "shift+1" typing "!". With ctrl or alt held Text stays
// empty.
TEST(Parser, KittyKeys) {
  RunTable({
      {"\x1b[97u", {"key a [a]"}},
      {"\x1b[122;6u", {"key ctrl+shift+z []"}},
      {"\x1b[102;4u", {"key alt+shift+f []"}},
      {"\x1b[53;4u", {"key alt+shift+5 []"}},
      {"\x1b[53:37;4u", {"key alt+shift+5 []"}},
      {"\x1b[51;8u", {"key ctrl+alt+shift+3 []"}},
      {"\x1b[47;5u", {"key ctrl+/ []"}},
      {"\x1b[92;5u", {"key ctrl+\\ []"}},
      {"\x1b[32;5u", {"key ctrl+space []"}},
      {"\x1b[32;2u", {"key shift+space [ ]"}},
      {"\x1b[13;2u", {"key shift+enter []"}},
      {"\x1b[13;5u", {"key ctrl+enter []"}},
      {"\x1b[13;3u", {"key alt+enter []"}},
      {"\x1b[9;2u", {"key shift+tab []"}},
      {"\x1b[27u", {"key esc []"}},
      {"\x1b[97;1:2u", {"key a [a] repeat"}},
      {"\x1b[97;1:3u", {"release a"}},
      {"\x1b[97;2u", {"key shift+a [A]"}},
      {"\x1b[49:33;2u", {"key shift+1 [!]"}},
      {"\x1b[97;2;65u", {"key shift+a [A]"}},
      {"\x1b[1;5:3A", {"release ctrl+up"}},
      {"\x1b[3;1:3~", {"release delete"}},
      {"\x1b[57414u", {"key enter []"}},
      {"\x1b[57441;2u", {}},  // a bare modifier key
      {"\x1b[?15u", {"enhancements 15"}},
  });
}

// The first number packs button and modifiers: 32 marks motion, 64 the wheel, and 4, 8 and 16 are
// shift, alt and ctrl. So 68 is 64 + 4, wheel up with shift, which reads b4 m1, and 35 is 32 + 3,
// motion with no button. Note that the Mod bits differ from these: 16 becomes m4. Coordinates
// arrive 1-based and lose one.
TEST(Parser, Mouse) {
  RunTable({
      {"\x1b[<0;10;5M", {"click 9,4 b1 m0"}},
      {"\x1b[<0;10;5m", {"release 9,4 b1 m0"}},
      {"\x1b[<2;1;1M", {"click 0,0 b3 m0"}},
      {"\x1b[<1;1;1M", {"click 0,0 b2 m0"}},
      {"\x1b[<32;3;4M", {"motion 2,3 b1 m0"}},
      {"\x1b[<35;3;4M", {"motion 2,3 b0 m0"}},
      {"\x1b[<64;1;1M", {"wheel 0,0 b4 m0"}},
      {"\x1b[<65;1;1M", {"wheel 0,0 b5 m0"}},
      {"\x1b[<66;1;1M", {"wheel 0,0 b6 m0"}},
      {"\x1b[<67;1;1M", {"wheel 0,0 b7 m0"}},
      {"\x1b[<68;1;1M", {"wheel 0,0 b4 m1"}},
      {"\x1b[<16;2;2M", {"click 1,1 b1 m4"}},
      {"\x1b[<8;2;2M", {"click 1,1 b1 m2"}},
  });
}

// Inside a paste an escape sequence is plain text; only the closing marker ends it, and bytes
// after that are keys again.
TEST(Parser, PasteAndFocus) {
  RunTable({
      {"\x1b[200~hello\nworld\x1b[201~", {"paste [hello\nworld]"}},
      {"\x1b[200~a\x1b[Ab\x1b[201~x", {"paste [a\x1b[Ab]", "key x [x]"}},
      {"\x1b[I", {"focus"}},
      {"\x1b[O", {"blur"}},
  });
}

// Covers both OSC terminators, BEL and ESC backslash. An empty clipboard selection reads as c. The
// cell report gives height first, so 6;16;8 becomes 8x16, while the same final letter with a
// leading 4 stays unknown.
TEST(Parser, Replies) {
  RunTable({
      {"\x1b[?62;4;22c", {"da 62,4,22"}},
      {"\x1b[?1;2c", {"da 1,2"}},
      {"\x1b]11;rgb:0000/0000/0000\x07", {"bg #000000 dark"}},
      {"\x1b]11;rgb:ffff/ffff/eeee\x1b\\", {"bg #ffffee light"}},
      {"\x1b]4;1;rgb:cdcd/0000/0000\x07", {"osc ^[]4;1;rgb:cdcd/0000/0000^G"}},
      {"\x1b]4;2;rgb:0000/cdcd/0000\x1b\\", {"osc ^[]4;2;rgb:0000/cdcd/0000^[\\"}},
      {"\x1b]10;rgb:ffff/ffff/ffff\x07", {"osc ^[]10;rgb:ffff/ffff/ffff^G"}},
      {"\x1b]52;c;aGVsbG8gd29ybGQ=\x07", {"clipboard c [hello world]"}},
      {"\x1b]52;;aGk=\x1b\\", {"clipboard c [hi]"}},
      {"\x1b[?997;1n", {"scheme dark"}},
      {"\x1b[?997;2n", {"scheme light"}},
      {"\x1b_Gi=31;OK\x1b\\", {"kitty 31 [i=31] [OK]"}},
      {"\x1b_Gi=31;ENOENT:no such\x1b\\", {"kitty 31 [i=31] [ENOENT:no such]"}},
      {"\x1b_Xsomething\x1b\\", {"apc ^[_Xsomething^[\\"}},
      {"\x1b[6;16;8t", {"cell 8x16"}},
      {"\x1b[4;600;800t", {"csi ^[[4;600;800t"}},
      {"\x1b[?1;0;256S", {"csi ^[[?1;0;256S"}},
      {"\x1b[12;40R", {"csi ^[[12;40R"}},
      {"\x1bP1$r0m\x1b\\", {"dcs ^[P1$r0m^[\\"}},
  });
}

TEST(Parser, SplitReadsAndTimeout) {
  // Every byte fed alone gives the same messages as the whole input at once.
  std::string all = "a\x1b[1;5C\x1b]11;rgb:ffff/ffff/ffff\x07é\x1b[<0;2;3M\x1b[200~p\x1b[201~\x1b[97;1:3u";
  // One parser takes all the bytes, since the unfinished sequence or paste is kept in it between
  // calls.
  Parser p;
  std::vector<Msg> out;
  for (char c : all) p.Feed(std::string_view(&c, 1), out);
  V got;
  for (const auto& m : out) got.push_back(Describe(m));
  // This parser gets no Flush, so a message still waiting in it would make the lists differ.
  EXPECT_EQ(got, ParseAll(all));
  // The fixed count keeps two equally short lists from passing: a, ctrl+right, background, é,
  // click, paste, release.
  EXPECT_EQ(got.size(), 7u);

  // A lone ESC waits for more until the caller's timeout flushes it.
  Parser q;
  std::vector<Msg> o2;
  q.Feed("\x1b", o2);
  EXPECT_TRUE(o2.empty());
  // The program's read loop relies on this to wait EscTimeout and to flush when a read brings
  // nothing.
  EXPECT_TRUE(q.Pending());
  q.Flush(o2);
  // ASSERT, because the next line indexes the first element.
  ASSERT_EQ(o2.size(), 1u);
  EXPECT_EQ(Describe(o2[0]), "key esc []");
  // A cut-short CSI is Alt+[ followed by its bytes once flushed.
  EXPECT_EQ(ParseAll("\x1b[1;"), (V{"key alt+[ []", "key 1 [1]", "key ; [;]"}));
  // Without the flush, nothing comes out yet.
  EXPECT_EQ(ParseAll("\x1b[1;", false), V{});
}

// Nothing is flushed here, which is why two reads of one ESC each give a single esc: the second
// settles the first and then waits itself.
TEST(Parser, EscThenAKeyInTheNextReadAreTwoKeys) {
  // Reads as they come: an ESC that ends a read is Alt only for the rest of a sequence in the next one.
  std::vector<std::pair<std::vector<std::string>, V>> cases = {
      {{"\x1b\x0b"}, {"key ctrl+alt+k []"}},
      {{"\x1b", "\x0b"}, {"key esc []", "key ctrl+k []"}},
      {{"\x1b", "x"}, {"key esc []", "key x [x]"}},
      {{"\x1b", "\x1b"}, {"key esc []"}},
      {{"\x1b", "[A"}, {"key up []"}},
      {{"\x1b", "OP"}, {"key f1 []"}},
      {{"\x1b", "]11;rgb:0000/0000/0000\x07"}, {"bg #000000 dark"}},
  };
  for (const auto& [reads, want] : cases) {
    Parser p;
    std::vector<Msg> out;
    // Each string is one Feed, and so stands for one read.
    for (const std::string& r : reads) p.Feed(r, out);
    V got;
    for (const auto& m : out) got.push_back(Describe(m));
    EXPECT_EQ(got, want) << reads.size() << " reads, the last " << reads.back();
  }
}

TEST(Key, Names) {
  KeyPressMsg k;
  // A single blank as Text does not count as a name, so String falls back to the keystroke name.
  k.Code = ' ';
  k.Text = " ";
  EXPECT_EQ(k.String(), "space");
  k.Code = 'x';
  k.Text = "x";
  EXPECT_EQ(k.String(), "x");
  k.Mod = ModCtrl | ModAlt | ModShift;
  // String prefers Text, so a leftover "x" would hide the modifiers.
  k.Text.clear();
  EXPECT_EQ(k.String(), "ctrl+alt+shift+x");
  // Fn is KeyF1 + n - 1, so adding 9 gives F10. Text is still empty from the step before.
  k.Code = KeyF1 + 9;
  k.Mod = ModShift;
  EXPECT_EQ(k.String(), "shift+f10");
}

TEST(Msg, ApplicationMessages) {
  struct Mine {
    // A move-only member: the test compiles only while Msg moves its value in and does not need to
    // copy it.
    std::unique_ptr<int> v;
  };
  Msg m = Mine{std::make_unique<int>(7)};
  // ASSERT, because the next line dereferences the result of As.
  ASSERT_TRUE(m.Is<Mine>());
  EXPECT_EQ(*m.As<Mine>()->v, 7);
  // An application value leaves the variant at monostate, so asking for a built-in record gives
  // null.
  EXPECT_EQ(m.As<KeyPressMsg>(), nullptr);
  Msg k = KeyPressMsg{};
  // The reverse case: app_ is null, and As tests it before it reads type_, which is null too.
  EXPECT_EQ(k.As<Mine>(), nullptr);
  EXPECT_TRUE(Msg{}.Empty());
}

}  // namespace
}  // namespace qel::tui
