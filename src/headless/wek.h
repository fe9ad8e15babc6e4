#pragma once
// Judgement cells answered without a screen: nobody waits for them in the background, so the caller's thread
// asks the service for every question the workbook's judgement cells pose, pass after pass, and recalculates.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/ctx.h"
#include "wek/wek.h"

namespace qel::sheet {
class Workbook;
}

namespace qel::headless {

// Makes cache the workbook's answer source and answers the queued judgement calls in at most 16 passes, at most
// 8 calls in flight, each within limit; a judgement that reads another's answer is asked in a later pass. Gives
// the number of calls asked. Never fails: a failed call is stored as an answer carrying its failure.
std::int64_t AnswerWEKFrom(const Ctx& ctx, sheet::Workbook& wb, wek::Client& client,
                           const std::shared_ptr<wek::Cache>& cache, std::chrono::nanoseconds limit);

}  // namespace qel::headless
