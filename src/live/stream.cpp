// The two sides of a command stream: the producer's thread, which only appends and signals, and the poller, which
// parses complete lines and keeps the last rows and values.

#include "live/stream.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace qel::live {

class Stream::writer final : public fileio::ByteWriter {
 public:
  explicit writer(Stream& s) : s_(s) {}
  Status Write(std::string_view data) override {
    s_.write(data);
    return {};
  }

 private:
  Stream& s_;
};

Stream::Stream() {
  auto t = fileio::NewTail(fileio::KindNUON, {}, nullptr);
  if (t) tail_.emplace(std::move(*t));
}

std::unique_ptr<Stream> Stream::NewStream(Producer producer) {
  std::unique_ptr<Stream> s(new Stream());
  Stream* raw = s.get();
  s->thread_ = std::jthread([raw, producer = std::move(producer)](std::stop_token stop) {
    Ctx ctx;
    ctx.stop = stop;
    writer w(*raw);
    Status st = producer(ctx, w);
    {
      std::lock_guard lk(raw->mu_);
      raw->ended_ = true;
      raw->err_ = std::move(st);
    }
    raw->signal();
  });
  return s;
}

Stream::~Stream() {
  Close();
  thread_ = {};  // joins the producer before the stream's fields go
}

void Stream::write(std::string_view bytes) {
  {
    std::lock_guard lk(mu_);
    pending_.append(bytes);
  }
  signal();
}

void Stream::signal() {
  std::lock_guard lk(mu_);
  arrived_ = true;
  cv_.notify_all();
}

std::pair<Update, bool> Stream::Poll(const Ctx& ctx) {
  if (Ended().first) return {};
  std::string bytes;
  bool ended = false;
  Status err;
  {
    std::unique_lock lk(mu_);
    auto wait = std::chrono::steady_clock::now() + Wait;
    if (ctx.deadline && *ctx.deadline < wait) wait = *ctx.deadline;
    cv_.wait_until(lk, ctx.stop, wait, [&] { return arrived_; });
    arrived_ = false;
    bytes.swap(pending_);
    ended = ended_;
    err = err_;
  }
  Update u;
  u.At = Now();
  read(bytes, ended, u);
  if (reload_) {
    reload_ = false;
    u.Reset = true;
    u.Header = header_;
    u.Rows.assign(rows_.begin(), rows_.end());
  }
  if (!ended) {
    bool has = u.Reset || !u.Rows.empty() || !u.Header.empty();
    return {std::move(u), has};
  }
  {
    std::lock_guard lk(mu_);
    done_ = true;
  }
  bool cancelled = thread_.get_stop_token().stop_requested() || (!err && Is(err.error(), kCanceled));
  if (!err && !cancelled) u.Err = err.error().Message();
  return {std::move(u), true};
}

void Stream::read(std::string_view bytes, bool ended, Update& u) {
  partial_.append(bytes);
  // Only complete lines reach the parser, except at the end, when everything is complete.
  std::size_t cut = partial_.size();
  if (!ended) {
    std::size_t nl = partial_.rfind('\n');
    if (nl == std::string::npos) return;
    cut = nl + 1;
  }
  if (cut == 0) return;
  std::string complete = partial_.substr(0, cut);
  partial_.erase(0, cut);

  std::vector<std::string> lines;
  std::string joined;
  std::size_t from = 0;
  while (from <= complete.size()) {
    std::size_t nl = complete.find('\n', from);
    if (nl == std::string::npos) nl = complete.size();
    std::string_view line = TrimSpace(std::string_view(complete).substr(from, nl - from));
    if (!line.empty()) {
      lines.emplace_back(line);
      joined.append(line);
      joined += '\n';
    }
    from = nl + 1;
  }
  if (lines.empty()) return;

  fileio::TailRows got;
  {
    std::lock_guard lk(tailMu_);
    if (tail_) {
      auto [rows, st] = tail_->Feed(joined);
      got = std::move(rows);
      if (!st) u.Err = st.error().Message();
    } else {
      u.Err = "the tail is closed";
    }
  }
  if (!got.Header.empty()) {
    header_ = got.Header;
    u.Header = std::move(got.Header);
  }
  std::size_t keep = Keep > 0 ? static_cast<std::size_t>(Keep) : 0;
  {
    std::lock_guard lk(mu_);
    for (std::string& l : lines) values_.push_back(std::move(l));
    while (keep && values_.size() > keep) values_.pop_front();
    printed_ += std::int64_t(lines.size());
    total_ += std::int64_t(got.Rows.size());
  }
  for (const LiveRow& r : got.Rows) rows_.push_back(r);
  while (keep && rows_.size() > keep) rows_.pop_front();
  u.Rows = std::move(got.Rows);
}

void Stream::Reload() { reload_ = true; }

void Stream::Close() {
  thread_.request_stop();
  std::lock_guard lk(tailMu_);
  if (tail_) tail_->Close();
}

std::pair<bool, Status> Stream::Ended() {
  std::lock_guard lk(mu_);
  if (!done_) return {false, {}};
  if (!err_ && !Is(err_.error(), kCanceled) && !thread_.get_stop_token().stop_requested()) return {true, err_};
  return {true, {}};
}

std::int64_t Stream::Rows() {
  std::lock_guard lk(mu_);
  return total_;
}

std::string Stream::listOf(std::size_t from) {
  std::string out = "[";
  for (std::size_t i = from; i < values_.size(); ++i) {
    if (i > from) out += ", ";
    out += values_[i];
  }
  out += "]";
  return out;
}

std::string Stream::NUON() {
  std::lock_guard lk(mu_);
  return listOf(0);
}

live::Snapshot Stream::Snapshot(std::int64_t shown) {
  std::lock_guard lk(mu_);
  live::Snapshot s;
  s.NUON = listOf(0);
  s.Values = printed_;
  s.Rows = total_;
  std::int64_t fresh = printed_ - shown;
  if (fresh >= 0 && fresh <= std::int64_t(values_.size())) {
    s.More = listOf(values_.size() - static_cast<std::size_t>(fresh));
  }
  return s;
}

Producer Command(std::string program, std::vector<std::string> args, ProcessOptions opts) {
  return [program = std::move(program), args = std::move(args), opts = std::move(opts)](
             const Ctx& ctx, fileio::ByteWriter& out) -> Status {
    ProcessOptions o = opts;
    o.stop = ctx.stop;
    o.onOut = [&out](std::string_view b) { (void)out.Write(b); };
    // Only standard error is kept, for the message of a failure, and only its first 64 KiB: a command that runs
    // for hours must not gather all it ever complained about.
    o.maxOutput = std::min<std::size_t>(o.maxOutput, 64 << 10);
    auto r = RunProcess(program, args, o);
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->stopped) return FailCode(kCanceled, "canceled");
    if (r->timedOut) return Fail("{} ran out of time", program);
    if (r->exitCode == 0) return {};
    std::string_view why = TrimSpace(r->err);
    if (auto nl = why.rfind('\n'); nl != std::string_view::npos) why = TrimSpace(why.substr(nl + 1));
    std::string how = r->signal ? fmt::format("{} was ended by signal {}", program, r->signal)
                                : fmt::format("{} exited with status {}", program, r->exitCode);
    if (why.empty()) return Fail("{}", how);
    return Fail("{}: {}", how, why);
  };
}

}  // namespace qel::live
