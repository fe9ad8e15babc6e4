// The judgement-call runner: queued questions of the answer cache are asked in the background, at most 8 at a
// time, and the answers that arrive within one frame's time of each other are folded into one recalculation.

#include <fmt/format.h>

#include "base/ctx.h"
#include "sheet/workbook.h"
#include "ui/settings/settings.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/settings/wekrun.h"
#include "wek/wek.h"

namespace qel::ui {
namespace {

constexpr std::int64_t kInFlight = 8;
constexpr auto kPerQuestion = std::chrono::seconds(60);

}  // namespace

// The command owns all it uses: the question by value and a share of the client, so setWEKClient()
// can swap the runner's client while this one is still asking. The queue length is carried only
// for telemetry.
tui::Cmd askOne(RemoteCall call, std::int64_t queued, std::shared_ptr<wek::Client> client,
                telemetry::Parent parent) {
  return [call = std::move(call), queued, client = std::move(client), parent]() -> tui::Msg {
    // The time limit starts when the command runs, not when it is built.
    Ctx ctx = Ctx::Background().WithTimeout(kPerQuestion);
    telemetry::Span span;
    if (telemetry::Enabled())
      span = parent.Start("wek", {telemetry::Attr("kind", call.Kind), telemetry::Attr("queued", queued)});
    RemoteAnswer answer = wek::Ask(ctx, *client, call);
    if (!span.IsZero()) span.End({telemetry::Attr("outcome", answer.Failed.empty() ? "ok" : "failed")});
    return wekAnswerMsg{call, std::move(answer)};
  };
}

void enableWEK(Model& m, std::shared_ptr<wek::Client> client, std::shared_ptr<wek::Cache> cache) {
  m.wek = std::make_shared<wekRunner>();
  m.wek->client = std::move(client);
  m.wek->cache = std::move(cache);
  // The book and the runner have to share one cache: questions the formulas queue there are the
  // ones sendWEK() takes out. Without a book yet, remoteToBook() makes the link for a grid.
  if (m.book()) m.book()->SetRemote(m.wek->cache);
}

// Only questions sent from now on use the new client.
void setWEKClient(const std::shared_ptr<wekRunner>& wek, std::shared_ptr<wek::Client> client) {
  if (wek) wek->client = std::move(client);
}

tui::Cmd sendWEK(const std::shared_ptr<wekRunner>& wek, telemetry::Parent parent) {
  if (!wek) return {};
  wek::Cache::Counts busy = wek->cache->Busy();
  telemetry::Set("wek_in_flight", busy.InFlight);
  telemetry::Set("wek_queued", busy.Queued);
  // With 8 in flight there is no room; one stored answer brings it to 7 and lets one more question
  // go.
  std::int64_t room = kInFlight - busy.InFlight;
  if (room <= 0 || busy.Queued == 0) return {};
  std::vector<RemoteCall> taken = wek->cache->Take(room);
  std::vector<tui::Cmd> cmds;
  cmds.reserve(taken.size());
  // The queue length was read before Take(), so questions sent together report the same number.
  for (RemoteCall& c : taken) cmds.push_back(askOne(std::move(c), busy.Queued, wek->client, parent));
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  return tui::Batch(std::move(cmds));
}

// Returns true for the runner's own messages, even when no runner is left, so that the caller
// looks no further. cmd is set only when there is something to run.
bool wekMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (auto* a = msg.As<wekAnswerMsg>()) {
    if (!m.wek) return true;
    m.wek->cache->Store(a->call, a->answer);
    m.wek->answered.push_back(a->call);
    // Only the first answer since the last recalculation starts the timer. Answers at 0, 3 and 6
    // ms share the one that ends after about 8.3 ms. This relies on answered being emptied at each
    // recalculation.
    if (m.wek->answered.size() == 1) {
      if (m.wek->gather > std::chrono::nanoseconds(0)) {
        cmd = tui::Tick(m.wek->gather, [](auto) -> tui::Msg { return wekRecalcMsg{}; });
      } else {
        cmd = []() -> tui::Msg { return wekRecalcMsg{}; };
      }
    }
    return true;
  }
  if (msg.Is<wekRecalcMsg>()) {
    if (!m.wek || m.wek->answered.empty()) return true;
    std::vector<RemoteCall> qs = std::move(m.wek->answered);
    // A moved-from vector has no promised contents; clearing it makes the next answer count as the
    // first again.
    m.wek->answered.clear();
    if (m.book()) m.book()->RecalcAnswered(qs);
    // Checked after the recalculation, so any questions it queues still count as busy and hold the
    // notification back.
    if (wekBusy(m.wek).empty()) cmd = m.term.notify("WEK finished answering in " + m.displayName());
    return true;
  }
  return false;
}

std::string wekBusy(const std::shared_ptr<wekRunner>& wek) {
  if (!wek) return "";
  wek::Cache::Counts c = wek->cache->Busy();
  // The queue is tested first, so "answering 0, 1 waiting" can appear before the next send.
  if (c.Queued > 0) return fmt::format("WEK answering {}, {} waiting", c.InFlight, c.Queued);
  if (c.InFlight > 0) return fmt::format("WEK answering {}", c.InFlight);
  return "";
}

std::string wekLine(const std::shared_ptr<wekRunner>& wek, const theme::Theme& th,
                    const std::vector<RemoteCall>& calls) {
  if (calls.empty()) return "";
  if (!wek) return th.Warning.Render("WEK functions need an API key: File > Settings > WEK API key");
  std::string out;
  for (const RemoteCall& c : calls) {
    if (!out.empty()) out += "   ";
    if (auto a = wek->cache->Answer(c))
      out += wek::Describe(c, *a);
    else out += "WEK: asking…";
  }
  return th.Muted.Render(out);
}

void registerWEK(registry& t) {
  t.add("wek.refresh", "Ask WEK again", "Ask the WEK model again for the selected cells, replacing its answers", 2,
        [](Model& m) -> tui::Cmd {
          Rect r = m.selection();
          std::vector<RemoteCall> calls;
          for (Addr a : m.sheet->Addrs()) {
            // Both corners belong to the selection. Walking the sheet's own addresses keeps the
            // work independent of how large the selected rectangle is.
            if (a.Col < r.From.Col || a.Col > r.To.Col || a.Row < r.From.Row || a.Row > r.To.Row) continue;
            for (RemoteCall& c : m.sheet->RemoteCalls(a)) calls.push_back(std::move(c));
          }
          if (calls.empty()) {
            m.note = "No WEK functions in " + r.String();
            return {};
          }
          // The answers must be gone before the recalculation, or the formulas would find them
          // again and queue nothing. Nothing is sent here; the questions wait for the next
          // sendWEK().
          m.wek->cache->Forget(calls);
          m.sheet->RecalcVolatile();
          m.note = fmt::format("Asking WEK again for {} {}", calls.size(), calls.size() == 1 ? "question" : "questions");
          return {};
        })
      .enabled = [](Model& m) { return m.wek != nullptr; };
}

void remoteToBook(const std::shared_ptr<wekRunner>& wek, const grid& g) {
  if (wek && g.book()) g.book()->SetRemote(wek->cache);
}

}  // namespace qel::ui
