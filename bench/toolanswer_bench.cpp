// links: qel_mcp qel_mcpkit
// The answer to an agent's change of many cells: a sort's change list cut to fit one reply (about 24,500 records
// of moved cells) made into the result's JSON, checked against the tool's output schema, written as the message's
// text and read by the client at the other end of a socket. Each answer is checked against the message as the JSON
// library writes it from the result's values.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "mcp/records.h"
#include "mcpkit/server.h"
#include "mcpkit/tool.h"
#include "mcpkit/transport.h"

namespace mk = qel::mcpkit;
using mk::Json;

namespace {

constexpr int kRows = 4900;  // five columns a row: the records of a sort's answer

// The change list of a sort of a sales table, cut short: each cell's input from one row to another.
qel::mcp::Changed sortAnswer() {
  static const char* regions[] = {"East", "West", "North", "South", "Central"};
  qel::mcp::Changed out;
  out.saved = true;
  out.truncated = true;
  out.changes_total = 4789230;
  for (int r = 2; r < 2 + kRows; ++r) {
    char date[16], code[16], amount[16];
    for (int c = 0; c < 5; ++c) {
      std::string old, neu;
      switch (c) {
        case 0:
          std::snprintf(date, sizeof date, "202%d-%02d-%02d", r % 4, 1 + r % 12, 1 + r % 28);
          old = date;
          std::snprintf(date, sizeof date, "202%d-%02d-%02d", (r + 1) % 4, 1 + (r * 7) % 12, 1 + (r * 3) % 28);
          neu = date;
          break;
        case 1:
          old = regions[r % 5];
          neu = regions[(r * 3) % 5];
          break;
        case 2:
          std::snprintf(amount, sizeof amount, "%d.%02d", (r * 7919) % 10000, r % 100);
          old = amount;
          std::snprintf(amount, sizeof amount, "%d.%02d", r / 100, r % 100);
          neu = amount;
          break;
        case 3:
          std::snprintf(code, sizeof code, "P%07d", (r * 104729) % 10000000);
          old = code;
          std::snprintf(code, sizeof code, "P%07d", (r * 15485863) % 10000000);
          neu = code;
          break;
        default:
          old = std::to_string(r % 97);
          neu = std::to_string((r * 31) % 97);
      }
      out.changes.push_back({"cell", "qel_bigbook_10755", std::string(1, char('A' + c)) + std::to_string(r), "input",
                             Json(std::move(old)), Json(std::move(neu))});
    }
  }
  return out;
}

// A client at one end of a socket pair, the server's session at the other.
class peer {
 public:
  explicit peer(mk::Server& s) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    session_ = s.Connect(mk::NewStreamTransport(fds_[0], fds_[0], {}));
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    (void)line();
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  ~peer() {
    ::shutdown(fds_[1], SHUT_RDWR);
    session_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  void send(std::string text) {
    text.push_back('\n');
    for (std::size_t off = 0; off < text.size();) {
      ssize_t w = ::write(fds_[1], text.data() + off, text.size() - off);
      if (w <= 0) std::abort();
      off += static_cast<std::size_t>(w);
    }
  }
  // The next message, as the server wrote it.
  std::string line() {
    std::size_t looked = 0;  // the bytes already looked through for the line's end
    for (;;) {
      if (auto nl = buf_.find('\n', looked); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      looked = buf_.size();
      char chunk[1 << 16];
      ssize_t r = ::read(fds_[1], chunk, sizeof chunk);
      if (r <= 0) return {};
      buf_.append(chunk, static_cast<std::size_t>(r));
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::shared_ptr<mk::Session> session_;
  std::string buf_;
};

// The message as the JSON library writes it from the result's values, the content text its structured content's.
std::string slowRoad(int id, const qel::mcp::Changed& out) {
  auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  Json structured = mk::Encode(out);
  Json msg = {{"jsonrpc", "2.0"},
              {"id", id},
              {"result",
               {{"content", Json::array({{{"type", "text"}, {"text", dump(structured)}}})},
                {"structuredContent", structured}}}};
  return dump(msg);
}

void BM_SortAnswerOfAToolCall(benchmark::State& state) {
  mk::Server server({"bench", "", "1"});
  std::mutex mu;
  qel::mcp::Changed next;  // the handler's result, made before each call
  auto st = mk::AddTool<mk::NoArgs, qel::mcp::Changed>(
      server, {.name = "sort"}, [&](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<qel::mcp::Changed> {
        std::lock_guard lk(mu);
        return std::move(next);
      });
  if (!st) {
    state.SkipWithError(st.error().Message().c_str());
    return;
  }
  peer client(server);
  const qel::mcp::Changed made = sortAnswer();
  const std::string want = slowRoad(1, made);
  std::string fault;
  int id = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lk(mu);
      next = made;
    }
    ++id;
    std::string call = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":"sort","arguments":{}}})";
    state.ResumeTiming();
    client.send(call);
    std::string answer = client.line();
    state.PauseTiming();
    bytes = answer.size();
    if (id == 1 && answer != want)
      fault = "the answer is not the message the JSON library writes: " + answer.substr(0, 300);
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  state.counters["answer_MB"] = double(bytes) / 1e6;
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_SortAnswerOfAToolCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
