#include "base/later.h"

namespace qel {

LaterQueue::LaterQueue() : thread_([this](std::stop_token st) { run(st); }) {}

void LaterQueue::Add(std::function<void()> job) {
  {
    std::lock_guard lk(m_);
    if (jobs_.empty()) since_ = std::chrono::steady_clock::now();
    jobs_.push_back(std::move(job));
    ++added_;
  }
  cv_.notify_all();
}

void LaterQueue::Drain() {
  std::unique_lock lk(m_);
  const std::uint64_t upTo = added_;
  cv_.wait(lk, [&] { return ran_ >= upTo; });
}

void LaterQueue::Hold() {
  std::lock_guard lk(m_);
  ++held_;
}

void LaterQueue::Release() {
  {
    std::lock_guard lk(m_);
    --held_;
  }
  cv_.notify_all();
}

void LaterQueue::run(std::stop_token st) {
  std::unique_lock lk(m_);
  for (;;) {
    cv_.wait(lk, st, [&] { return !jobs_.empty(); });
    // Held, the jobs wait for the holds to go, but not for long: a hold that lasts (a call that computes for minutes)
    // must not keep what others let go piling up.
    if (held_ > 0) cv_.wait_until(lk, st, since_ + kLongestHold, [&] { return held_ == 0; });
    std::vector<std::function<void()>> now = std::exchange(jobs_, {});
    lk.unlock();
    for (auto& job : now) {
      job();
      job = nullptr;  // what the job held goes now, before the next runs
    }
    lk.lock();
    ran_ += now.size();
    cv_.notify_all();
    if (st.stop_requested() && jobs_.empty()) return;
  }
}

namespace {
LaterQueue& frees() {
  static LaterQueue* q = new LaterQueue();
  return *q;
}
}  // namespace

void LetGoLater(std::shared_ptr<const void> what) {
  if (!what) return;
  frees().Add([w = std::move(what)]() mutable { w.reset(); });
}

void LetGoneBefore() { frees().Drain(); }

HoldFrees::HoldFrees() { frees().Hold(); }
HoldFrees::~HoldFrees() { frees().Release(); }

}  // namespace qel
