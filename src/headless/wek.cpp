// Judgement cells answered in the caller's thread, pass after pass, for the hosts without a screen.

#include "headless/wek.h"

#include <semaphore>
#include <thread>
#include <vector>

#include "sheet/workbook.h"

namespace qel::headless {

namespace {

constexpr int MaxPasses = 16;
constexpr std::ptrdiff_t MaxInFlight = 8;
constexpr std::int64_t TakeAll = std::int64_t(1) << 30;

}  // namespace

std::int64_t AnswerWEKFrom(const Ctx& ctx, sheet::Workbook& wb, wek::Client& client,
                           const std::shared_ptr<wek::Cache>& cache, std::chrono::nanoseconds limit) {
  // Installing the source recalculates the volatile cells, judgement cells among them: each queues its call.
  wb.SetRemote(cache);
  std::int64_t total = 0;
  for (int pass = 0; pass < MaxPasses; ++pass) {
    std::vector<wek::RemoteCall> calls = cache->Take(TakeAll);
    if (calls.empty()) break;
    std::vector<wek::RemoteAnswer> answers(calls.size());
    std::counting_semaphore<MaxInFlight> places(MaxInFlight);
    {
      std::vector<std::jthread> tasks;
      tasks.reserve(calls.size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        places.acquire();
        tasks.emplace_back([&, i] {
          Ctx call = ctx.WithTimeout(limit);
          answers[i] = wek::Ask(call, client, calls[i]);
          places.release();
        });
      }
    }  // every task of the pass has ended
    for (std::size_t i = 0; i < calls.size(); ++i) cache->Store(calls[i], std::move(answers[i]));
    wb.RecalcAnswered(calls);
    total += std::int64_t(calls.size());
  }
  return total;
}

}  // namespace qel::headless
