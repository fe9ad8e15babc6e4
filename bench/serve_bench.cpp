// links: qel_serve
// What a person typing into a shared room waits for at the far end: eight SSH sessions (the default session limit)
// over loopback in one room, six of them typing all the time in their own columns at a fast typist's pace; one session commits an entry
// and another waits until the value shows on its screen. Each iteration is one committed entry of six keys and
// Enter, so the time per key is the iteration time over 7.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libssh/libssh.h>

#include "serve/serve.h"

namespace {

using qel::serve::Server;

struct client {
  ssh_session s = nullptr;
  ssh_channel c = nullptr;
  std::string buf;

  ~client() {
    if (c) {
      ssh_channel_close(c);
      ssh_channel_free(c);
    }
    if (s) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
  bool open(int port, ssh_key key) {
    s = ssh_new();
    const char* host = "127.0.0.1";
    ssh_options_set(s, SSH_OPTIONS_HOST, host);
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "bench");
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(s) != SSH_OK) return false;
    if (ssh_userauth_publickey(s, nullptr, key) != SSH_AUTH_SUCCESS) return false;
    c = ssh_channel_new(s);
    if (ssh_channel_open_session(c) != SSH_OK) return false;
    if (ssh_channel_request_pty_size(c, "xterm-256color", 140, 30) != SSH_OK) return false;
    return ssh_channel_request_exec(c, "@bench") == SSH_OK;
  }
  void write(std::string_view bytes) { ssh_channel_write(c, bytes.data(), uint32_t(bytes.size())); }
  // Reads what came within ms.
  void pump(int ms) {
    char b[1 << 16];
    int n = ssh_channel_read_timeout(c, b, sizeof b, 0, ms);
    if (n > 0) buf.append(b, std::size_t(n));
  }
  void drain() {
    for (int i = 0; i < 50; ++i) {
      std::size_t before = buf.size();
      pump(5);
      if (buf.size() == before) break;
    }
    buf.clear();
  }
  bool await(const std::string& text, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (buf.find(text) != std::string::npos) return true;
      pump(1);
    }
    return false;
  }
};

struct room {
  std::string dir;
  std::unique_ptr<Server> srv;
  int fd = -1;
  int port = 0;
  std::jthread serving;
  ssh_key key = nullptr;

  room() {
    char tmpl[] = "/tmp/qel-serve-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
    char* pub = nullptr;
    ssh_pki_export_pubkey_base64(key, &pub);
    std::ofstream(dir + "/ak") << "ssh-ed25519 " << pub << "\n";
    ssh_string_free_char(pub);
    std::filesystem::create_directories(dir + "/served");
    qel::serve::Options o = qel::serve::Defaults();
    o.Dir = dir + "/served";
    o.AuthorizedKeys = dir + "/ak";
    o.HostKey = dir + "/hk";
    o.IdleTimeout = {};
    auto made = Server::New(qel::telemetry::Log(), nullptr, o);
    if (!made) return;
    srv = std::move(*made);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    serving = std::jthread([this] { (void)srv->Serve(fd); });
  }
  ~room() {
    if (srv) (void)srv->Close();
    if (serving.joinable()) serving.join();
    if (fd >= 0) ::close(fd);
    ssh_key_free(key);
    std::filesystem::remove_all(dir);
  }
};

void BM_FarEndOfAnEntryWithEightSessions(benchmark::State& state) {
  room r;
  if (!r.srv) {
    state.SkipWithError("the server did not start");
    return;
  }
  constexpr int kSessions = 8;
  std::vector<std::unique_ptr<client>> cs;
  for (int i = 0; i < kSessions; ++i) {
    cs.push_back(std::make_unique<client>());
    if (!cs.back()->open(r.port, r.key)) {
      state.SkipWithError("a session did not open");
      return;
    }
  }
  for (auto& c : cs) c->await("READY", 5000);
  // Six typists, each in a column of its own, type a key every 20 ms (a fast typist's pace) and commit entries.
  std::atomic<bool> stop{false};
  std::vector<std::jthread> typists;
  for (int i = 2; i < kSessions; ++i)
    typists.emplace_back([&, i] {
      client& c = *cs[std::size_t(i)];
      for (int k = 0; k < i; ++k) c.write("\x1b[C");
      for (int n = 0; !stop; ++n) {
        for (char k : std::to_string(n % 1000) + "\r") {
          c.write(std::string(1, k));
          c.pump(20);
          c.buf.clear();
        }
        c.write("\x1b[A");
      }
    });
  client& writer = *cs[0];
  client& far = *cs[1];
  int i = 0, missed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    writer.drain();
    far.drain();
    const std::string value(6, char('1' + i++ % 9));
    state.ResumeTiming();
    writer.write(value + "\r\x1b[A");
    if (!far.await(value, 2000)) ++missed;
  }
  stop = true;
  typists.clear();
  state.counters["missed"] = missed;
  state.counters["keys"] = benchmark::Counter(double(state.iterations()) * 7, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FarEndOfAnEntryWithEightSessions)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
