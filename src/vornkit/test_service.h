/*
 * Runs a tiny web server inside the test process: the constructor opens the listening socket and
 * starts an accept thread, which gives each connection a thread of its own. A connection thread
 * reads a request, appends it to the shared record under the mutex, calls the handler with the
 * mutex released and writes the answer, then turns to the next request on that connection.
 * Handlers can therefore run on several threads at once. The destructor ends the accept thread
 * first, then the connection threads, and closes the listening socket last.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port, standing in for the judgement service in tests of
// this library and of its callers. Each request is answered by a handler; every request is recorded.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::vorn::testing {

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point at;

  // An absent header and a blank one both read as empty; has() tells them apart.
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.contains(lowerName); }
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer is written
};

class TestService {
 public:
  using Handler = std::function<Response(const Request&, int index)>;

  explicit TestService(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // Port 0 left the choice to the kernel, so the number it picked is read back for URL().
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    loop_ = std::jthread([this](std::stop_token st) { acceptLoop(st); });
  }
  ~TestService() {
    // The accept thread must be gone before conns_ is walked, as it is the one that appends to it.
    // Threads waiting in poll notice a stop within about 20 ms, their timeout.
    loop_.request_stop();
    loop_.join();
    for (auto& t : conns_) {
      t.request_stop();
      t.join();
    }
    ::close(fd_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> Requests() const {
    std::lock_guard lk(mu_);
    return got_;
  }
  // A request counts once it is fully read, before its handler has run or its answer is sent.
  int Count() const {
    std::lock_guard lk(mu_);
    return static_cast<int>(got_.size());
  }

 private:
  void acceptLoop(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      conns_.emplace_back([this, c](std::stop_token cst) {
        serve(c, cst);
        ::close(c);
      });
    }
  }

  // Reads more bytes into buf; false when the peer closed or the server stops.
  static bool fill(int c, std::string& buf, std::stop_token& st) {
    while (!st.stop_requested()) {
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r == 0) continue;
      if (r < 0) return false;
      char tmp[65536];
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  void serve(int c, std::stop_token st) {
    // buf outlives a single request: bytes past the current body stay in it for the next round.
    std::string buf;
    while (!st.stop_requested()) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(c, buf, st)) return;
      }
      Request req;
      req.at = std::chrono::steady_clock::now();
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      std::size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      // For "POST /v1/plinth HTTP/1.1" the spaces are at 4 and 15, so the path is the 10
      // characters from 5.
      req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
      // at stands on the line break before a header, hence the + 2; the last header has no break
      // after it, so next is npos and ends the loop.
      for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        std::size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        at = next;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers[name] = value;
      }
      std::size_t want = req.has("content-length") ? std::stoul(req.header("content-length")) : 0;
      while (buf.size() < want) {
        if (!fill(c, buf, st)) return;
      }
      req.body = buf.substr(0, want);
      buf.erase(0, want);
      int index;
      {
        // Taking the index and appending under one lock keeps index equal to the request's place
        // in Requests().
        std::lock_guard lk(mu_);
        index = static_cast<int>(got_.size());
        got_.push_back(req);
      }
      Response resp = handler_(req, index);
      if (resp.delay.count() > 0) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lk(m);
        // The predicate never holds, so the wait lasts the full delay unless a stop cuts it short.
        cv.wait_for(lk, st, resp.delay, [] { return false; });
        if (st.stop_requested()) return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " X\r\n";
      for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n" + resp.body;
      for (std::size_t sent = 0; sent < out.size();) {
        // send may take only part of the data. Without MSG_NOSIGNAL, a client that has hung up
        // would raise SIGPIPE, which by default ends the test process.
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Request> got_;
  std::vector<std::jthread> conns_;  // touched only by the accept thread, then by the destructor
  std::jthread loop_;
};

// A body that a Plinth call accepts: one noul answer named "answer".
inline std::string NoulBody(double noul) {
  // Doubled braces are fmt's escape for a single one; only the lone {} takes the value.
  return fmt::format(R"({{"model":"wek-latest","answers":{{"answer":{{"type":"noul","noul":{}}}}},)"
                     R"("usage":{{"input_tokens":1,"output_tokens":1}}}})",
                     noul);
}

}  // namespace qel::vorn::testing
