#include "live/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"

namespace qel::live {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> firstCells(const std::vector<LiveRow>& rows) {
  std::vector<std::string> out;
  for (const LiveRow& r : rows) out.push_back(r.empty() ? "" : r[0].V.String());
  return out;
}

// A producer that writes what the test sends it, one Write per message, and returns what the test says once the
// channel closes (or when it is cancelled).
struct Scripted {
  Chan<std::string> writes{64};
  Status result;

  Producer producer() {
    return [this](const Ctx& ctx, fileio::ByteWriter& out) -> Status {
      while (!ctx.Done()) {
        auto w = writes.RecvFor(10ms);
        if (w) {
          (void)out.Write(*w);
        } else if (writes.Closed()) {
          return result;
        }
      }
      return FailCode(kCanceled, "canceled");
    };
  }
};

// Polls until an update comes (at most a few seconds).
Update next(Stream& s) {
  for (int i = 0; i < 200; ++i) {
    auto [u, has] = s.Poll(Ctx::Background());
    if (has) return u;
  }
  ADD_FAILURE() << "no update came";
  return {};
}

// Polls a stream to its end and gathers its rows and errors.
struct Ran {
  std::vector<std::string> rows, errs;
};
Ran runToEnd(Stream& s) {
  Ran r;
  for (int i = 0; i < 400 && !s.Ended().first; ++i) {
    auto [u, has] = s.Poll(Ctx::Background());
    if (!has) continue;
    for (auto& c : firstCells(u.Rows)) r.rows.push_back(c);
    if (!u.Err.empty()) r.errs.push_back(u.Err);
  }
  return r;
}

TEST(Stream, OneWakeForSeveralValuesAndHalfALineWaits) {
  Scripted p;
  auto s = Stream::NewStream(p.producer());
  s->Wait = 2s;
  p.writes.Send("{a: 1}\n{a: 2}\n{a:");
  Update u = next(*s);
  EXPECT_EQ(firstCells({u.Header}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(firstCells(u.Rows), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(u.Reset);
  p.writes.Send(" 3}\n");
  u = next(*s);
  EXPECT_TRUE(u.Header.empty());
  EXPECT_EQ(firstCells(u.Rows), (std::vector<std::string>{"3"}));
  EXPECT_EQ(s->Rows(), 3);
  EXPECT_EQ(s->NUON(), "[{a: 1}, {a: 2}, {a: 3}]");
}

TEST(Stream, LastLineWithoutBreakIsDeliveredAtTheEnd) {
  Scripted p;
  auto s = Stream::NewStream(p.producer());
  p.writes.Send("{a: 1}\n{a: 2}");
  p.writes.Close();
  Ran r = runToEnd(*s);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(r.errs.empty());
  auto [ended, err] = s->Ended();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(err);
  EXPECT_FALSE(s->Poll(Ctx::Background()).second) << "the end is delivered once";
}

TEST(Stream, KeepsTheLastRowsAndValuesAndSaysWhatIsNew) {
  Scripted p;
  auto s = Stream::NewStream(p.producer());
  std::string text;
  for (int i = 1; i <= 10050; ++i) text += "{n: " + std::to_string(i) + "}\n";
  p.writes.Send(text);
  p.writes.Close();
  while (!s->Ended().first) s->Poll(Ctx::Background());
  EXPECT_EQ(s->Rows(), 10050);

  Snapshot all = s->Snapshot(0);
  EXPECT_EQ(all.Values, 10050);
  EXPECT_EQ(all.Rows, 10050);
  EXPECT_FALSE(all.More) << "the first 50 values are no longer kept";
  EXPECT_TRUE(all.NUON.starts_with("[{n: 51}, "));
  EXPECT_TRUE(all.NUON.ends_with(", {n: 10050}]"));

  Snapshot tail = s->Snapshot(10040);
  ASSERT_TRUE(tail.More);
  EXPECT_TRUE(tail.More->starts_with("[{n: 10041}, "));
  EXPECT_TRUE(tail.More->ends_with(", {n: 10050}]"));
}

TEST(Stream, ReloadDeliversEveryKeptRowWithReset) {
  Scripted q;
  auto r = Stream::NewStream(q.producer());
  r->Wait = 2s;
  q.writes.Send("{n: 1}\n{n: 2}\n");
  next(*r);
  // Nothing new arrives, and still the kept rows come back whole.
  r->Reload();
  r->Wait = 10ms;
  auto [u, has] = r->Poll(Ctx::Background());
  ASSERT_TRUE(has);
  EXPECT_TRUE(u.Reset);
  EXPECT_EQ(firstCells({u.Header}), (std::vector<std::string>{"n"}));
  EXPECT_EQ(firstCells(u.Rows), (std::vector<std::string>{"1", "2"}));
}

TEST(Stream, CloseEndsWithoutErrorAndAFailureIsToldOnce) {
  {
    Scripted p;
    auto s = Stream::NewStream(p.producer());
    s->Close();
    Update u = next(*s);
    EXPECT_TRUE(u.Err.empty()) << u.Err;
    auto [ended, err] = s->Ended();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(err);
  }
  {
    Scripted p;
    p.result = Fail("boom");
    auto s = Stream::NewStream(p.producer());
    p.writes.Send("{a: 1}\n");
    p.writes.Close();
    EXPECT_EQ(runToEnd(*s).errs, (std::vector<std::string>{"boom"}));
    EXPECT_FALSE(s->Poll(Ctx::Background()).second);
    auto [ended, err] = s->Ended();
    EXPECT_TRUE(ended);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Message(), "boom");
  }
}

TEST(Stream, CloseFromTheOwnerWhilePollRunsInTheBackground) {
  Scripted p;
  auto s = Stream::NewStream(p.producer());
  s->Wait = 5s;
  p.writes.Send("{a: 1}\n");
  std::vector<std::string> rows;
  std::jthread poller([&] {
    for (int i = 0; i < 400 && !s->Ended().first; ++i) {
      auto [u, has] = s->Poll(Ctx::Background());
      for (auto& c : firstCells(u.Rows)) rows.push_back(c);
    }
  });
  p.writes.Send("{a: 2}\n");
  s->Close();
  poller.join();
  EXPECT_TRUE(s->Ended().first);
  EXPECT_TRUE(s->Ended().second);
}

TEST(Stream, APollEndsWithItsContext) {
  Scripted p;
  auto s = Stream::NewStream(p.producer());
  s->Wait = 60s;
  std::stop_source stop;
  Ctx ctx;
  ctx.stop = stop.get_token();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto [u, has] = s->Poll(ctx);
  EXPECT_FALSE(has) << "nothing arrived before the context ended";
  Ctx soon = Ctx::Background().WithTimeout(20ms);
  EXPECT_FALSE(s->Poll(soon).second);
}

TEST(Stream, ParserRejectionStillDeliversWhatParsed) {
  Scripted p;
  auto s = Stream::NewStream(p.producer());
  s->Wait = 2s;
  p.writes.Send("{a: 1}\n{a: ]\n");
  Update u = next(*s);
  EXPECT_FALSE(u.Err.empty());
  EXPECT_EQ(firstCells(u.Rows), (std::vector<std::string>{"1"}));
}

TEST(Command, StreamsAProgramsOutputWithoutAShell) {
  // The arguments reach the program as they are: no shell splits or expands them.
  auto s = Stream::NewStream(Command("printf", {"{v: 1}\\n{v: \"$HOME *\"}\\n"}));
  Ran r = runToEnd(*s);
  EXPECT_EQ(r.rows, (std::vector<std::string>{"1", "$HOME *"}));
  EXPECT_TRUE(r.errs.empty());
}

TEST(Command, FailureAndStop) {
  auto bad = Stream::NewStream(Command("false", {}));
  EXPECT_EQ(runToEnd(*bad).errs, (std::vector<std::string>{"false exited with status 1"}));

  auto missing = Stream::NewStream(Command("qel-no-such-program", {}));
  Ran m = runToEnd(*missing);
  ASSERT_EQ(m.errs.size(), 1u);
  EXPECT_NE(m.errs[0].find("program not found"), std::string::npos);

  auto slow = Stream::NewStream(Command("sleep", {"30"}));
  slow->Wait = 20ms;
  EXPECT_FALSE(slow->Poll(Ctx::Background()).second);
  slow->Close();
  Ran s = runToEnd(*slow);
  EXPECT_TRUE(s.errs.empty());
  EXPECT_TRUE(slow->Ended().first);
}

}  // namespace
}  // namespace qel::live
