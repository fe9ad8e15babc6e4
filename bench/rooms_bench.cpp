// links: qel_cowork qel_room qel_sheet
// An agent in a room whose workbook holds a slow formula (about a third of a second to compute): how long one call
// of the agent holds the room, as the person's keys meet it. The agent speaks MCP on the room's agent socket as qel
// mcp --attach relays it; meanwhile the person's seat takes a turn every millisecond, and hold_ms is the longest
// any of them waited. The call's own time is the iteration's; evaluated is the cells its recalculations computed
// (every stored cell for a full one, as the telemetry counts them) and full the full recalculations, per call.
// Each call checks its answer: the value evaluate gives, the changes a write reports. The last one writes in a book
// of 200,000 formulas, where writing the workbook out and comparing the copies are what the call's turns could cost;
// another beside a linked file's 100,000 rows, which the turns hand to the agent's copy as the screen shows them.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cowork/listener.h"
#include "room/room.h"
#include "sheet/calc/recalc.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace {

using namespace std::chrono_literals;
using qel::sheet::Workbook;

struct person : qel::room::Participant {
  std::string Name() override { return "pat"; }
  void Notify() override {}
};

constexpr const char* kSlow = "=REDUCE(0,SEQUENCE(999999),LAMBDA(a,b,a+b))";

struct world {
  // The slow formula, the numbers 1..rows in column B, and with formulas a formula beside each of them in column E.
  // With linked rows, a linked file's region at H1 showing them (k, n = 1..linked) as its follower would, and in J1
  // the sum of its n.
  explicit world(int rows = 200, bool formulas = false, int linked = 0) {
    char tmpl[] = "/tmp/qel-rooms-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    seat = reg->Join("@local", pat, [] { return qel::sheet::NewBook(); }).Seat;
    seat->Do([&](Workbook& wb) {
      qel::room::Saved sv;
      sv.Name = "/books/budget.qel";
      seat->SetSaved(sv);
      if (!wb.Sheet(0)->Set(qel::formula::Addr{0, 0}, kSlow)) std::abort();
      auto st = wb.Batch(qel::sheet::Change{.Label = "fill", .Sheet = wb.Sheet(0)}, [&]() -> qel::Status {
        for (int r = 1; r <= rows; ++r) {
          QEL_TRY(wb.Sheet(0)->Set(qel::formula::Addr{1, r}, std::to_string(r)));
          if (formulas) QEL_TRY(wb.Sheet(0)->Set(qel::formula::Addr{4, r}, fmt::format("=B{}*2", r + 1)));
        }
        return qel::Ok();
      });
      if (!st) std::abort();
      if (linked > 0) {
        auto name = qel::sheet::AddLinked(*wb.Sheet(0), qel::formula::Addr{7, 0},
                                          qel::sheet::LinkSource{.Path = "rows.csv"});
        if (!name) std::abort();
        qel::sheet::LiveOp op{.Region = *name, .Reset = true};
        op.Header = qel::sheet::LiveRow{{qel::value::Value{qel::value::KindText, 0, "k"}, {}},
                                        {qel::value::Value{qel::value::KindText, 0, "n"}, {}}};
        for (int r = 1; r <= linked; ++r)
          op.Rows.push_back({{qel::value::Value{qel::value::KindText, 0, fmt::format("r{}", r)}, {}},
                             {qel::value::Value{qel::value::KindNumber, double(r), ""}, {}}});
        if (!qel::sheet::ApplyLive(wb, op) || !wb.Sheet(0)->Set(qel::formula::Addr{9, 0}, "=SUM(I:I)")) std::abort();
      }
    });
    qel::cowork::Options o;
    o.Registry = reg;
    o.Room = [](std::string_view) -> qel::Result<std::string> { return std::string("@local"); };
    o.Workbook = "budget";
    o.Version = "1.0";
    o.Dir = dir + "/sockets";
    auto l = qel::cowork::Listener::Listen(o);
    if (!l) std::abort();
    listener = std::move(*l);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = listener->Socket();
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
    send("{\"version\":1,\"client\":\"bench\"}\n");
    line();  // the welcome
    call("initialize",
         R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
    send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  }
  ~world() {
    ::close(fd);
    listener->Close();
    listener->Wait();
    seat->Leave();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void send(std::string_view s) {
    if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) != ssize_t(s.size())) std::abort();
  }
  std::string line() {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) std::abort();
      pending.append(buf, std::size_t(n));
    }
  }
  // One request and its answer; aborts on an error, so that a figure is never one of a failed call, and unless
  // the answer holds what it must.
  void call(std::string_view method, std::string_view params, std::string_view must = {}) {
    const int id = ++ids;
    send(fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"{}\",\"params\":{}}}\n", id, method, params));
    const std::string mine = fmt::format("\"id\":{},", id);
    for (;;) {
      std::string l = line();
      if (l.find(mine) == std::string::npos) continue;
      if (l.find("\"error\":{") != std::string::npos || l.find("\"isError\":true") != std::string::npos) {
        fmt::print(stderr, "{}\n", l);
        std::abort();
      }
      if (!must.empty() && l.find(must) == std::string::npos) {
        fmt::print(stderr, "the answer lacks {}: {}\n", must, l);
        std::abort();
      }
      return;
    }
  }

  std::string dir;
  std::shared_ptr<qel::room::Registry> reg = qel::room::NewRegistry(qel::room::Mode::Edit);
  person pat;
  std::shared_ptr<qel::room::Seat> seat;
  std::unique_ptr<qel::cowork::Listener> listener;
  int fd = -1;
  std::string pending;
  int ids = 0;
};

// Runs the call while the person's seat takes turns; the longest wait for one of them, in milliseconds. A person
// who types enters a value in Z1 in each turn, so that every copy the agent made before is stale.
double heldDuring(world& w, std::string_view tool, std::string_view args, std::string_view must, bool typing) {
  std::atomic<bool> over{false};
  double longest = 0;
  std::jthread keys([&] {
    for (int typed = 0; !over;) {
      auto t0 = std::chrono::steady_clock::now();
      w.seat->Do([&](Workbook& wb) {
        if (typing && !wb.Sheet(0)->Set(qel::formula::Addr{25, 0}, std::to_string(++typed))) std::abort();
      });
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      longest = std::max(longest, ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  w.call("tools/call", fmt::format(R"({{"name":"{}","arguments":{}}})", tool, args), must);
  over = true;
  keys.join();
  return longest;
}

std::atomic<std::int64_t> evaluated{0}, full{0};

void run(benchmark::State& state, std::string_view tool, std::string_view args, std::string_view must, int rows = 200,
         bool formulas = false, bool typing = false, int linked = 0) {
  world w(rows, formulas, linked);
  // The recalculations run on the agent's threads, counted from here on: the book's own first one is done.
  qel::sheet::onRecalc = [](const std::any&, bool whole, std::int64_t n, std::int64_t, std::int64_t, bool,
                            qel::sheet::Elapsed) {
    evaluated += n;
    full += whole;
  };
  evaluated = 0;
  full = 0;
  double worst = 0;
  for (auto _ : state) worst = std::max(worst, heldDuring(w, tool, args, must, typing));
  qel::sheet::onRecalc = nullptr;
  state.counters["hold_ms"] = worst;
  state.counters["evaluated"] = double(evaluated) / double(state.iterations());
  state.counters["full"] = double(full) / double(state.iterations());
}

void BM_AgentEvaluateHoldsTheRoom(benchmark::State& state) {
  run(state, "evaluate", R"({"formula":"=1+1","at":"D1"})", R"(\"value\":2)");
}
BENCHMARK(BM_AgentEvaluateHoldsTheRoom)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A formula over the slow one: its value is what computing the book from scratch gives (the sum of 1..999,999,
// plus one), taken from the live book's result rather than computed again.
void BM_AgentEvaluateOverTheSlowFormula(benchmark::State& state) {
  run(state, "evaluate", R"({"formula":"=A1+1","at":"D1"})", R"(\"value\":499999500001)");
}
BENCHMARK(BM_AgentEvaluateOverTheSlowFormula)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AgentWriteOneCellHoldsTheRoom(benchmark::State& state) {
  run(state, "write_cells", R"({"entries":[{"ref":"Sheet1!C2","input":"5"}]})",
      R"("item":"C2","kind":"cell","new":"5")");
}
BENCHMARK(BM_AgentWriteOneCellHoldsTheRoom)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AgentDryRunHoldsTheRoom(benchmark::State& state) {
  run(state, "write_cells", R"({"entries":[{"ref":"Sheet1!C2","input":"6"}],"dry_run":true})",
      R"("item":"C2","kind":"cell","new":"6")");
}
BENCHMARK(BM_AgentDryRunHoldsTheRoom)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same write in a book of 200,000 formulas, each over a number: what the turns cost when what the workbook
// shows is taken with its text.
void BM_AgentWriteOneCellBigBook(benchmark::State& state) {
  run(state, "write_cells", R"({"entries":[{"ref":"Sheet1!C2","input":"5"}]})",
      R"("item":"C2","kind":"cell","new":"5")", 200000, true);
}
BENCHMARK(BM_AgentWriteOneCellBigBook)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same write in a book of a million rows of formulas, each over a number, as the formula book has them: alone,
// and while the person keeps typing (each of the agent's copies is then stale, and the last try's change is taken
// as it stands).
void BM_AgentWriteOneCellMillionRows(benchmark::State& state) {
  run(state, "write_cells", R"({"entries":[{"ref":"Sheet1!C2","input":"5"}]})",
      R"("item":"C2","kind":"cell","new":"5")", 1000000, true);
}
BENCHMARK(BM_AgentWriteOneCellMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AgentWriteOneCellMillionRowsWhileTyping(benchmark::State& state) {
  run(state, "write_cells", R"({"entries":[{"ref":"Sheet1!C2","input":"5"}]})",
      R"("item":"C2","kind":"cell","new":"5")", 1000000, true, true);
}
BENCHMARK(BM_AgentWriteOneCellMillionRowsWhileTyping)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A formula over a linked file's 100,000 rows: the write is told the value the screen shows (twice the sum of
// 1..100,000), not one over an empty table.
void BM_AgentWriteBesideALinkedFile(benchmark::State& state) {
  static const bool attached = [] {
    qel::sheet::AttachRegions();
    qel::sheet::AttachLinks();
    return true;
  }();
  (void)attached;
  run(state, "write_cells", R"({"entries":[{"ref":"Sheet1!C2","input":"=J1*2"}]})",
      R"("item":"C2","kind":"cell","new":10000100000)", 200, false, false, 100000);
}
BENCHMARK(BM_AgentWriteBesideALinkedFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
