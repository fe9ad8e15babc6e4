/*
 * Checks the probe burst, the reading of its replies, the wait for the background colour and
 * desktop notifications without a real terminal. Replies are built by hand as messages and fed to
 * handle, or to a Model's Update where the view matters; what comes back is judged by the state
 * fields and by the bytes of the returned command. State carries over between steps on one
 * terminal, so the order of the messages within a test matters.
 */
#include <gtest/gtest.h>

#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Runs the command on the calling thread. No command and a command that gives some other message
// both come out as an empty string.
std::string rawOf(const tui::Cmd& c) {
  if (!c) return {};
  tui::Msg msg = c();
  if (auto* r = msg.As<tui::RawMsg>()) return r->Bytes;
  return {};
}

TEST(Probes, BurstInOrderAndWrappedForTmux) {
  terminal t;
  std::string plainBurst = rawOf(t.probes());
  std::string kitty = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  EXPECT_EQ(plainBurst.find(kitty), 0u);
  std::size_t bg = plainBurst.find("\x1b]11;?\a"), pal = plainBurst.find("\x1b]4;0;?\a"),
              pal15 = plainBurst.find("\x1b]4;15;?\a"), regs = plainBurst.find("\x1b[?1;1;0S"),
              da = plainBurst.find("\x1b[c");
  EXPECT_LT(plainBurst.find("\x1b[?2031h"), bg);
  EXPECT_LT(bg, pal);
  EXPECT_LT(pal15, regs);
  // The query is three bytes long, so a start at size - 3 leaves nothing after it.
  EXPECT_EQ(da, plainBurst.size() - 3) << "the device attributes come last";

  t.tmux = true;
  std::string wrapped = rawOf(t.probes());
  EXPECT_EQ(wrapped.find("\x1bPtmux;\x1b\x1b_Gi=31"), 0u) << "the kitty query passes through tmux";
  EXPECT_NE(wrapped.find("\x1b\x1b\\\x1b\\\x1b[?2031h"), std::string::npos);
  EXPECT_NE(wrapped.find("\x1b]11;?\a"), std::string::npos) << "the others go as they are";
}

TEST(Probes, PaletteReplies) {
  // index and c count only when taken is true. Index 256 is refused because 255 is the highest
  // slot.
  struct row {
    std::string text;
    bool taken;
    int index;
    tui::RGB c;
  } rows[] = {
      {"\x1b]4;1;rgb:cdcd/0000/0000\a", true, 1, {0xcd, 0, 0}},
      {"\x1b]4;1;rgb:cdcd/0000/0000\x1b\\", true, 1, {0xcd, 0, 0}},
      {"4;15;#ffffff", true, 15, {255, 255, 255}},
      {"\x1b]4;256;rgb:0/0/0\a", false, 0, {}},
      {"\x1b]4;1;rgb:0/0/0;x\a", false, 0, {}},
      {"\x1b]10;1;rgb:0/0/0\a", false, 0, {}},
      {"\x1b]4;a;rgb:0/0/0\a", false, 0, {}},
      {"\x1b]4;2;nonsense\a", false, 0, {}},
  };
  for (const row& r : rows) {
    auto got = parsePaletteReply(r.text);
    ASSERT_EQ(got.has_value(), r.taken) << r.text;
    if (!got) continue;
    EXPECT_EQ(got->first, r.index);
    EXPECT_EQ(got->second, r.c);
  }
}

TEST(Probes, RepliesFillTheTerminalState) {
  terminal t;
  tui::KittyGraphicsMsg other{30, "", "OK"}, bad{31, "", "ENOENT"}, ok{31, "", "OK"};
  EXPECT_FALSE(t.handle(tui::Msg(other)));
  EXPECT_FALSE(t.handle(tui::Msg(bad)));
  EXPECT_FALSE(t.kitty);
  EXPECT_EQ(rawOf(t.handle(tui::Msg(ok))), "\x1b[16t");
  EXPECT_TRUE(t.kitty);
  EXPECT_FALSE(t.handle(tui::Msg(ok))) << "once";
  // Attribute 4 means sixels, but kitty was set by the reply above, so no cell size is asked for.
  EXPECT_FALSE(t.handle(tui::Msg(tui::PrimaryDeviceAttributesMsg{{62, 4}})));
  EXPECT_FALSE(t.sixel) << "kitty wins";

  terminal six;
  EXPECT_EQ(rawOf(six.handle(tui::Msg(tui::PrimaryDeviceAttributesMsg{{62, 4, 22}}))), "\x1b[16t");
  EXPECT_TRUE(six.sixel);
  terminal inTmux;
  inTmux.tmux = true;
  inTmux.handle(tui::Msg(tui::PrimaryDeviceAttributesMsg{{62, 4}}));
  EXPECT_FALSE(inTmux.sixel) << "never inside tmux";

  // 1000 is capped at 256, 1 is refused and leaves the default 256, and 64 is taken as it is. Each
  // reply gets a new terminal, since a refused one keeps the earlier count.
  for (auto [reply, want] : {std::pair{"\x1b[?1;0;1000S", 256}, {"\x1b[?1;0;1S", 256}, {"\x1b[?1;0;64S", 64}}) {
    terminal r;
    r.handle(tui::Msg(tui::UnknownCsiMsg{reply}));
    EXPECT_EQ(r.registers, want) << reply;
  }
  t.handle(tui::Msg(tui::CellSizeMsg{0, 8}));
  EXPECT_EQ(t.cellW, 0);
  t.handle(tui::Msg(tui::CellSizeMsg{10, 20}));
  EXPECT_EQ(t.cellH, 20);
  // Over the 512 pixel limit, so the whole reply is dropped and the 10 by 20 cell stays.
  t.handle(tui::Msg(tui::CellSizeMsg{100000, 20}));
  EXPECT_EQ(t.cellW, 10) << "a cell of absurd size is not believed";
  t.handle(tui::Msg(tui::UnknownOscMsg{"\x1b]4;3;rgb:00/ff/00\a"}));
  EXPECT_EQ(t.palette.at(3), (tui::RGB{0, 255, 0}));
  EXPECT_EQ(t.slotColor(3), (tui::RGB{0, 255, 0})) << "as reported";
  // Slot 17 was not reported, and 17 mod 16 is 1.
  EXPECT_EQ(t.slotColor(17), (tui::RGB{0xcd, 0x31, 0x31})) << "else the usual colour of slot 1";
  EXPECT_TRUE(t.handle(tui::Msg(tui::ColorSchemeMsg{true}))) << "asks the background again";
  t.handle(tui::Msg(tui::BlurMsg{}));
  EXPECT_TRUE(t.blurred);
  t.handle(tui::Msg(tui::FocusMsg{}));
  EXPECT_FALSE(t.blurred);
}

TEST(Probes, TheWaitEndsOnTheFirstAnswer) {
  // Device attributes alone end the wait at once, and the waiting command returns nothing.
  auto wb = SampleBook(3, 3);
  auto m = Model::New(wb->Sheet(0), "");
  (void)m->Init();
  tui::Cmd wait = m->term.awaitBackground();
  EXPECT_EQ(m->View().Content, " ");
  m->Update(tui::Msg(tui::PrimaryDeviceAttributesMsg{{62}}));
  EXPECT_FALSE(m->term.waitBG);
  EXPECT_NE(m->View().Content, " ");
  // The signal was closed before the command runs, so it returns without blocking.
  EXPECT_TRUE(wait().Empty()) << "the wait ended by the answer, not by running out";

  // A terminal that answers nothing: the wait runs out and says so.
  terminal silent;
  tui::Cmd out = silent.awaitBackground();
  // Blocks for the full 500 ms, as nothing closes the signal. The command leaves the terminal's
  // state alone; waitBG falls only when handle gets the message.
  EXPECT_TRUE(out().Is<bgWaitedMsg>());
  silent.handle(tui::Msg(bgWaitedMsg{}));
  EXPECT_FALSE(silent.waitBG);

  // The background colour picks the theme and ends the wait too.
  auto light = Model::New(wb->Sheet(0), "");
  (void)light->Init();
  light->Update(tui::Msg(tui::BackgroundColorMsg{{250, 250, 250}}));
  EXPECT_FALSE(light->term.waitBG);
  EXPECT_FALSE(light->term.dark);
}

TEST(Probes, NotificationsOnlyWhileBlurredAndCleaned) {
  terminal t;
  EXPECT_FALSE(t.notify("done"));
  t.blurred = true;
  // The newline and the ESC go, while the printable rest of the colour sequence stays as text.
  EXPECT_EQ(rawOf(t.notify("imported\nrows\x1b[31m")), "\x1b]9;qel: importedrows[31m\a");
  t.tmux = true;
  EXPECT_EQ(rawOf(t.notify("ok")), "\x1bPtmux;\x1b\x1b]9;qel: ok\a\x1b\\");
  t.noNotify = true;
  EXPECT_FALSE(t.notify("ok"));
}

}  // namespace
}  // namespace qel::ui
