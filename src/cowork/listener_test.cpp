/*
 * Runs real listeners inside the test process and talks to them as an agent would, over Unix
 * sockets and, for the relay, over pipes handed to Attach. The fixture seats one person in the
 * room "@local" of a registry that its listeners share, so a test can follow an agent from its
 * hello to its seat and see the effect through the person's Do. Reads from a socket give up after
 * Patience(), so a silent listener shows as missing text and not as a hang. Where a test checks
 * that an agent has left, it calls Close and then Wait first. The last tests call checkPeer, the
 * name functions and Pick directly, without a listener.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/wait_testing.h"
#include "cowork/agent.h"
#include "cowork/board.h"
#include "cowork/listener.h"
#include "room/room.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace qel::cowork {
namespace {

// The human side of the room. Notify does nothing because no task waits here: the tests ask the
// room themselves when they want to know its state.
struct Person : room::Participant {
  std::string Name() override { return "pat"; }
  void Notify() override {}
};

mode_t modeOf(const std::string& p) {
  // Zeroed, so a path that can't be read gives mode 0 and fails a comparison with 0600 or 0700.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Connects as a client and returns the descriptor, which the caller closes, or -1 when the
// connection fails.
int dialSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, and the zeroed address supplies its terminator. The
  // fixture keeps its folder directly under /tmp, which keeps the paths short.
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed assertion; without it SIGPIPE
// would end the whole test program. The assertion leaves only this helper, so the calling test
// goes on.
void send(int fd, std::string_view s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

// Everything the other side sends until it closes, or a first line when one is enough; what came by the bound.
std::string receive(int fd, bool oneLine = false) {
  std::string out;
  char buf[4096];
  // One deadline for the whole call, so a peer that sends a byte now and then can't stretch the
  // wait.
  auto until = std::chrono::steady_clock::now() + qel::testing::Patience();
  for (;;) {
    // The result can run past the line break, since recv takes whatever has arrived. Callers that
    // read on must keep what follows the first line.
    if (oneLine && out.find('\n') != std::string::npos) return out;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    // Time left shrinks with each round; when it is used up the partial text is returned, and the
    // caller's comparison fails on it.
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return out;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return out;
    out.append(buf, std::size_t(n));
  }
}

// Gives each test its own folder, registry and seated person. Members are destroyed in reverse
// order, so person lets go of the seat before pat, who was joined with it, and before rooms.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/qel-agents-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top = tmpl;
    // Only named here, not made: Listen creates it, or a test does so first when it needs files or
    // a mode of its own.
    dir = top + "/sockets";
    person = rooms->Join("@local", pat, [] { return sheet::NewBook(); }).Seat;
    // The room gets a saved name, as a session with a file would have. The endpoint's name doesn't
    // come from here but from Options.Workbook.
    person->Do([&](sheet::Workbook&) {
      room::Saved sv;
      sv.Name = "/books/budget.qel";
      person->SetSaved(sv);
    });
  }
  void TearDown() override {
    person->Leave();
    fs::remove_all(top);
  }
  // Reads the list within a turn of the room. The person isn't in its own list, so an empty result
  // means that no agent has a seat.
  std::vector<room::Peer> peers() {
    std::vector<room::Peer> out;
    person->Do([&](sheet::Workbook&) { out = person->Peers(); });
    return out;
  }
  Options options() {
    Options o;
    o.Registry = rooms;
    // Whatever name the hello asks for, even none, leads to the person's room. Tests about
    // refusals put their own function here.
    o.Room = [](std::string_view) -> Result<std::string> { return std::string("@local"); };
    o.Workbook = "budget";
    o.Version = "1.0";
    o.Dir = dir;
    return o;
  }
  std::string top, dir;
  std::shared_ptr<room::Registry> rooms = room::NewRegistry(room::Mode::Edit);
  Person pat;
  std::shared_ptr<room::Seat> person;
};

TEST_F(ListenerTest, FilesArePrivateAndNamedByProcessAndCount) {
  // The folder exists beforehand with a wider mode, so the 0700 below shows that Listen also
  // tightens a folder it didn't make.
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  auto a = Listener::Listen(options());
  ASSERT_TRUE(a) << a.error().Message();
  auto b = Listener::Listen(options());
  ASSERT_TRUE(b);
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const auto* l : {a->get(), b->get()}) {
    EXPECT_EQ(modeOf(l->Socket()), 0600u);
    EXPECT_EQ(modeOf(l->File()), 0600u);
  }
  std::string pid = std::to_string(::getpid());
  std::string stemA = fs::path((*a)->Socket()).stem().string(), stemB = fs::path((*b)->Socket()).stem().string();
  ASSERT_TRUE(stemA.starts_with(pid + "-"));
  // Only the step between the two is checked, since earlier tests in the same process may have
  // used up counts: with pid 4242, the stems 4242-7 and 4242-8 pass.
  EXPECT_EQ(std::stoll(stemB.substr(pid.size() + 1)), std::stoll(stemA.substr(pid.size() + 1)) + 1);

  std::ifstream in((*a)->File());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto e = ParseEndpoint(text);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->pid, ::getpid());
  EXPECT_EQ(e->socket, (*a)->Socket());
  EXPECT_EQ(e->kind, "session");
  EXPECT_EQ(e->workbook, "budget");
  // Fixes pid as the first key in the written text, which parsing alone wouldn't show.
  EXPECT_EQ(text.substr(0, 7), "{\"pid\":");

  auto listed = Endpoints(dir);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*a)->Close());
  EXPECT_TRUE((*a)->Close());
  EXPECT_FALSE(fs::exists((*a)->Socket()));
  EXPECT_FALSE(fs::exists((*a)->File()));
  // The second listener is still up, so closing one takes away its own two files and no others.
  EXPECT_EQ(Endpoints(dir)->size(), 1u);
}

// A session whose workbook is saved under another name is found by that name, and only by it, as the session it
// was: its socket, its start. Once closed, a rename puts no endpoint back.
TEST_F(ListenerTest, ARenamedSessionIsFoundByItsNewName) {
  auto l = Listener::Listen(options());
  ASSERT_TRUE(l) << l.error().Message();
  auto before = Endpoints(dir);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);
  ASSERT_TRUE((*l)->Rename("other"));
  auto after = Endpoints(dir);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().workbook, "other");
  EXPECT_EQ(after->front().socket, before->front().socket);
  EXPECT_EQ(after->front().started, before->front().started);
  EXPECT_EQ(modeOf((*l)->File()), 0600u);
  // A path finds the session by its file name without folder and extension: "books/other.qel" is
  // matched as "other".
  auto picked = Pick(*after, "books/other.qel");
  ASSERT_TRUE(picked) << picked.error().Message();
  EXPECT_EQ(picked->endpoint.socket, (*l)->Socket());
  EXPECT_FALSE(Pick(*after, "budget"));
  ASSERT_TRUE((*l)->Close());
  // After Close a rename reports success but writes nothing; a file put back here would announce a
  // socket that is gone.
  ASSERT_TRUE((*l)->Rename("third"));
  EXPECT_FALSE(fs::exists((*l)->File()));
}

TEST_F(ListenerTest, StaleEndpointsGoUnreadableOnesStay) {
  fs::create_directories(dir);
  // Well-formed JSON whose socket is an ordinary file, so connecting to it fails and both files
  // are removed as a dead pair.
  std::ofstream(dir + "/1-1.json") << EndpointJSON(Endpoint{1, dir + "/1-1.sock", "session", "old", "2026"});
  std::ofstream(dir + "/1-1.sock") << "";
  std::ofstream(dir + "/2-1.json") << "not json";
  // Failing to read an entry is not the same as reading something that isn't JSON: only the latter
  // is taken as stale, so this entry stays but isn't listed.
  fs::create_directory(dir + "/3-1.json");  // cannot be read as a file
  auto listed = Endpoints(dir);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(dir + "/1-1.json"));
  EXPECT_FALSE(fs::exists(dir + "/1-1.sock"));
  EXPECT_FALSE(fs::exists(dir + "/2-1.json"));
  EXPECT_TRUE(fs::exists(dir + "/3-1.json"));
  // A folder that doesn't exist yet counts as no endpoints, not as an error.
  EXPECT_TRUE(Endpoints(top + "/missing")->empty());
}

TEST_F(ListenerTest, HellosThatAreNotOnesGetNoSeat) {
  auto l = Listener::Listen(options());
  ASSERT_TRUE(l);
  struct Case {
    std::string name, hello, reply;
  };
  // The first two are whole lines and get a refusal. The last ends without its line break, so it
  // is no hello even though its JSON would do, and the connection closes without a word.
  const Case cases[] = {
      {"another version", "{\"version\":2}\n",
       "{\"error\":\"this isn't qel mcp --attach of the same version: update the one the agent runs\"}\n"},
      {"not JSON", "hello\n",
       "{\"error\":\"this isn't qel mcp --attach of the same version: update the one the agent runs\"}\n"},
      {"no line break before the end", "{\"version\":1}", ""},
  };
  for (const auto& c : cases) {
    int fd = dialSocket((*l)->Socket());
    ASSERT_GE(fd, 0);
    // The shutdown that follows ends the sending side only. The listener then sees the end of
    // input at once and needn't wait out its time limit, while the reply can still be read.
    send(fd, c.hello);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(receive(fd), c.reply) << c.name;
    ::close(fd);
  }
  EXPECT_TRUE(peers().empty());
}

TEST_F(ListenerTest, ARoomThatClosedRefusesTheAgent) {
  auto o = options();
  // The function itself succeeds, so the refusal comes from the next step: nobody in the registry
  // has a room under this key.
  o.Room = [](std::string_view) -> Result<std::string> { return std::string("@gone"); };
  auto l = Listener::Listen(o);
  ASSERT_TRUE(l);
  int fd = dialSocket((*l)->Socket());
  send(fd, "{\"version\":1}\n");
  EXPECT_EQ(receive(fd), "{\"error\":\"nobody has that workbook open any more\"}\n");
  ::close(fd);
}

TEST_F(ListenerTest, AWelcomedAgentSpeaksMCPOnTheSameConnectionAndLeavesWithIt) {
  auto l = Listener::Listen(options());
  ASSERT_TRUE(l);
  int fd = dialSocket((*l)->Socket());
  // The first MCP message rides right behind the hello.
  send(fd,
       "{\"version\":1,\"client\":\"  Sheet Bot  \"}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
       "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n");
  // May hold the welcome and the start of the MCP answer together, so the text is split at the
  // first line break and the remainder kept.
  std::string got = receive(fd, true);
  auto nl = got.find('\n');
  EXPECT_EQ(got.substr(0, nl + 1), "{\"workbook\":\"budget\",\"scope\":\"the whole workbook\"}\n");
  std::string rest = got.substr(nl + 1);
  while (rest.find('\n') == std::string::npos) {
    std::string more = receive(fd, true);
    // Empty means closed or timed out; leaving the loop lets the parse below fail the test instead
    // of spinning.
    if (more.empty()) break;
    rest += more;
  }
  auto init = nlohmann::json::parse(rest.substr(0, rest.find('\n')));
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "qel");
  EXPECT_TRUE(init["result"]["instructions"].get<std::string>().starts_with("This server is attached"));
  auto others = peers();
  ASSERT_EQ(others.size(), 1u);
  // The spaces around the client's name in the hello are gone.
  EXPECT_EQ(others[0].Name, "Sheet Bot");
  EXPECT_TRUE(others[0].Agent);
  ::close(fd);
  (*l)->Close();
  (*l)->Wait();
  // Holds only after Wait, which returns when the connection tasks have ended; checked sooner, the
  // seat might still be there.
  EXPECT_TRUE(peers().empty());
}

// Sends one JSON-RPC request after the ones before it and reads lines until its answer.
nlohmann::json call(int fd, std::string& pending, int id, std::string_view method, const nlohmann::json& params) {
  // pending carries bytes read beyond one answer into the next call, so a connection must use the
  // same string throughout. Lines that aren't JSON or carry another id, such as notifications, are
  // dropped. When nothing more comes the result is a JSON null, which has no "result" and so fails
  // the caller's check.
  nlohmann::json req{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  send(fd, req.dump() + "\n");
  for (;;) {
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      auto msg = nlohmann::json::parse(pending.substr(0, nl), nullptr, false);
      pending.erase(0, nl + 1);
      if (msg.is_object() && msg.contains("id") && msg["id"] == id) return msg;
    }
    std::string more = receive(fd, true);
    if (more.empty()) return nullptr;
    pending += more;
  }
}

// An agent's change that does more than set cells is kept and run again when the person accepts it, long after
// the tool call that asked for it has answered: it must not lean on anything of that call.
TEST_F(ListenerTest, ASuggestionBeyondCellsIsAcceptedWholeAfterTheCallIsOver) {
  auto l = Listener::Listen(options());
  ASSERT_TRUE(l);
  int fd = dialSocket((*l)->Socket());
  send(fd, "{\"version\":1,\"client\":\"bot\"}\n");
  std::string pending = receive(fd, true);
  // Drops the welcome line but keeps any bytes that came behind it.
  pending.erase(0, pending.find('\n') + 1);
  auto init = call(fd, pending, 1, "initialize",
                   {{"protocolVersion", "2025-06-18"},
                    {"capabilities", nlohmann::json::object()},
                    {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
  ASSERT_TRUE(init.contains("result")) << init.dump();
  send(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  auto made = call(fd, pending, 2, "tools/call",
                   {{"name", "apply_operations"},
                    {"arguments",
                     {{"operations",
                       {{{"op", "add_sheet"}, {"name", "Plan for Q2"}},
                        {{"op", "set"}, {"ref", "'Plan for Q2'!B2"}, {"input", "42"}}}}}}});
  // The tool result may leave isError out, which counts as success.
  ASSERT_FALSE(made["result"].value("isError", false)) << made.dump();
  // Another call reuses what the first one held.
  auto again = call(fd, pending, 3, "tools/call",
                    {{"name", "read_range"}, {"arguments", {{"ref", "Sheet1!A1:C3"}}}});
  ASSERT_TRUE(again.contains("result")) << again.dump();

  Status partly, whole;
  std::size_t stepsBefore = 0, stepsAfter = 0;
  person->Do([&](sheet::Workbook& wb) {
    Board& board = BoardOf(*person);
    // Asks for the first of the two operations alone. The second writes to the sheet that the
    // first adds, and a suggestion of this kind is refused in parts; it must stay open after that,
    // as the next Accept takes it whole.
    partly = board.Accept(wb, 1, std::vector<std::int64_t>{0});
    stepsBefore = wb.hist().undo.size();
    whole = board.Accept(wb, 1, std::nullopt);
    stepsAfter = wb.hist().undo.size();
  });
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error().Message(), "this change does more than set cells: it can only be accepted whole");
  ASSERT_TRUE(whole) << whole.error().Message();
  person->Do([&](sheet::Workbook& wb) {
    sheet::Sheet* s = wb.Lookup("Plan for Q2");
    ASSERT_NE(s, nullptr);
    // Addresses count from zero, so {1, 1} is B2, the cell the suggestion set.
    EXPECT_EQ(s->ShownText(formula::Addr{1, 1}), "42");
  });
  // Two operations, adding the sheet and setting the cell, make a single undo step.
  EXPECT_EQ(stepsAfter, stepsBefore + 1);  // accepted as one step
  ::close(fd);
  (*l)->Close();
  (*l)->Wait();
}

// The relay of qel mcp --attach whose client sends calls, ends its input and never reads its answers: the
// session ends at once, and the relay, left holding answers nobody takes, ends too instead of waiting for ever.
TEST_F(ListenerTest, TheRelayEndsWhenItsClientEndsItsInputAndReadsNothing) {
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer getenv gave. Afterwards was only
  // tells whether the variable was set at all.
  std::string saved = was ? was : "";
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", top.c_str(), 1), 0);
  Options o = options();
  // Attach takes no folder but looks in SocketDir(), which is qel under XDG_RUNTIME_DIR. The
  // listener has to use that same folder to be found.
  o.Dir = top + "/qel";
  auto l = Listener::Listen(o);
  ASSERT_TRUE(l) << l.error().Message();
  // The test writes to in[1] and the relay reads in[0]; the relay writes to out[1], and out[0] is
  // left unread on purpose.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::string calls =
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
  // Answers of many times what the pipe and the socket hold.
  for (int id = 1; id <= 200; ++id) {
    // Doubled braces are fmt's way to write a single one. Each line is under 50 bytes, so the 200
    // come to about 10 kB.
    calls += fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"tools/list\"}}\n", id);
  }
  std::atomic<bool> done{false};
  Status st = Ok();
  std::jthread relay([&] {
    // st is a plain variable: it is written before done and read only after the join.
    st = Attach("budget", in[0], out[1]);
    done = true;
  });
  ASSERT_EQ(::write(in[1], calls.data(), calls.size()), static_cast<ssize_t>(calls.size()));
  ::close(in[1]);
  // Closing in[1] above is what gives the relay its end of input; from then on it has to finish by
  // itself.
  bool ended = qel::testing::WaitUntil([&] { return done.load(); });
  if (!ended) {
    // Let the relay go, so that a failure here is a failure and not a hang.
    char sink[65536];
    // This process holds out[1] open too, so the pipe wouldn't report an end when the relay stops.
    // The loop therefore polls for 100 ms at a time and looks at done in between.
    while (!done.load()) {
      pollfd pfd{out[0], POLLIN, 0};
      if (::poll(&pfd, 1, 100) > 0 && ::read(out[0], sink, sizeof(sink)) <= 0) break;
    }
  }
  EXPECT_TRUE(ended) << "the relay still waits on a client that reads nothing";
  relay.join();
  EXPECT_TRUE(st) << st.error().Message();
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
  (*l)->Close();
  (*l)->Wait();
  // The environment belongs to the whole process, so it is put back as it was, unset included, for
  // the tests that follow.
  if (was) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// A relay whose client ended its input ends once the session has had its grace, also when a call of the client's
// can't finish: here it waits for the room, which the person's long turn holds.
TEST_F(ListenerTest, TheRelayEndsAfterItsClientsInputEvenWhileACallWaits) {
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = was ? was : "";
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", top.c_str(), 1), 0);
  Options o = options();
  o.Dir = top + "/qel";
  auto l = Listener::Listen(o);
  ASSERT_TRUE(l) << l.error().Message();
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  auto put = [&](std::string_view m) { ASSERT_EQ(::write(in[1], m.data(), m.size()), ssize_t(m.size())); };
  // The first answer, read as the client reads it.
  auto answer = [&] {
    std::string got;
    char c;
    // One byte at a time, so nothing behind the first line break is taken out of the pipe. A
    // timeout returns what came, and the caller's search then fails.
    while (got.find('\n') == std::string::npos) {
      pollfd pfd{out[0], POLLIN, 0};
      if (::poll(&pfd, 1, int(qel::testing::Patience().count())) <= 0 || ::read(out[0], &c, 1) != 1) break;
      got += c;
    }
    return got;
  };
  std::atomic<bool> done{false};
  Status st = Ok();
  std::jthread relay([&] {
    st = Attach("budget", in[0], out[1]);
    done = true;
  });
  put("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
              "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  // Waiting for this answer proves that the agent is attached and initialised before the room is
  // held, so the later call is the only thing left to get stuck.
  ASSERT_NE(answer().find("\"result\""), std::string::npos);
  // The person's turn holds the room until the end of the test.
  std::atomic<bool> holding{false}, release{false};
  std::jthread person_([&] {
    person->Do([&](sheet::Workbook&) {
      holding = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  });
  // Without this wait the call could reach the room before the person's turn and be answered, and
  // the test would show nothing.
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return holding.load(); }));
  put("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"suggestions\","
              "\"arguments\":{}}}\n");
  ::close(in[1]);
  // release is still false here, so the relay must end while its call is unanswered.
  EXPECT_TRUE(qel::testing::WaitUntil([&] { return done.load(); })) << "the relay waits for the session's call";
  // Set whether or not the check above held, since both joins depend on it: the person's turn
  // ends, and with it what the call waits for.
  release = true;
  person_.join();
  relay.join();
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
  (*l)->Close();
  (*l)->Wait();
  if (was) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// A second user on the machine: with the folder's and the socket's modes opened up as a mistake could, only the
// peer check stands between that user and the workbook, and it closes the connection before the hello is read.
TEST_F(ListenerTest, AConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  auto l = Listener::Listen(options());
  ASSERT_TRUE(l);
  const std::string sock = (*l)->Socket();
  // mkdtemp made the top folder 0700. The other user needs to pass both folders and to have write
  // permission on the socket, or connect would fail before the peer check is reached.
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0777), 0);
  // The hello and the address are made before the fork, because the child may not allocate:
  // another thread could have held the allocator's lock at that moment.
  const char hello[] = "{\"version\":1,\"client\":\"intruder\"}\n";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, sock.data(), sock.size());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child changes its group before its user, since after setuid it would no longer have the
  // right to. Its exit code carries the outcome to the parent.
  if (pid == 0) {
    // Only system calls from here: the child of a threaded process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(2);
    (void)::send(fd, hello, sizeof(hello) - 1, MSG_NOSIGNAL);
    char buf[256];
    // An orderly close and a reset connection both count as refused; a single byte of reply makes
    // the exit code 1.
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    ::_exit(n <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user was answered; 2: it could not connect; 3: no second user";
  EXPECT_TRUE(peers().empty());
  // The person's own connection still gets in.
  int fd = dialSocket(sock);
  send(fd, "{\"version\":1}\n");
  EXPECT_EQ(receive(fd, true), "{\"workbook\":\"budget\",\"scope\":\"the whole workbook\"}\n");
  ::close(fd);
}

// Both ends of the pair belong to this process, so asking for the next user id stands for a
// foreign peer without needing root.
TEST(Peer, AnotherUserIsRefused) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(checkPeer(sv[0], ::geteuid()));
  auto other = checkPeer(sv[0], ::geteuid() + 1);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().Message().find("not this session's user"), std::string::npos);
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(Names, AgentsAndClients) {
  EXPECT_EQ(agentName("   "), "agent");
  EXPECT_EQ(agentName(""), "agent");
  // 25 letters are cut to the first 20.
  EXPECT_EQ(agentName("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrst");
  // Only the escape character itself becomes a space; the rest of the sequence is harmless text
  // and stays.
  EXPECT_EQ(agentName("bot\x1b[31m"), "bot [31m");
  // The bytes C2 9B are the control character U+009B in UTF-8. It becomes a space, which the
  // trimming then takes off the end.
  EXPECT_EQ(agentName("é\xc2\x9b"), "é");
  // cleanText alone doesn't trim, so the space that replaces the final DEL remains.
  EXPECT_EQ(cleanText("a\nb\x7f"), "a b ");

  // The title wins over the name when both are given.
  EXPECT_EQ(clientName(R"({"params":{"clientInfo":{"name":"sheet-bot","title":"Sheet Bot"}}})"), "Sheet Bot");
  EXPECT_EQ(clientName(R"({"params":{"clientInfo":{"name":"sheet-bot"}}})"), "sheet-bot");
  EXPECT_EQ(clientName(R"({"params":{}})"), "");
  EXPECT_EQ(clientName("not json"), "");

  // An id of 0 is an id like any other and gets an answer, and a string id comes back as a string.
  // Only a line without one, a notification, gets nothing.
  EXPECT_EQ(refusal(R"({"id":0,"method":"initialize"})", "why"),
            "{\"error\":{\"code\":-32000,\"message\":\"qel: why\"},\"id\":0,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(refusal(R"({"id":"a1"})", "why"),
            "{\"error\":{\"code\":-32000,\"message\":\"qel: why\"},\"id\":\"a1\",\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(refusal(R"({"method":"notifications/initialized"})", "why"), "");
}

TEST(Pick, WhichEndpointANameGets) {
  // Newest first, the order in which Endpoints lists them. Two names differ only in case, to show
  // that case is ignored.
  const std::vector<Endpoint> eps = {
      {11, "/r/11-1.sock", "session", "Budget", "2026-03-02T10:00:02Z"},
      {10, "/r/10-1.sock", "session", "budget", "2026-03-02T10:00:01Z"},
      {977, "/r/977-1.sock", "serve", "/srv/books", "2026-03-02T10:00:00Z"},
  };
  // Equal case gives no preference: "budget" fits both sessions, so the name is refused and only
  // those two are offered.
  EXPECT_EQ(Pick(eps, "budget").error().Message(),
            "several qel sessions are listening: name one, qel mcp --attach <name>:\n  Budget (pid 11)\n  budget (pid "
            "10)");
  // The pid tells apart sessions that share a name.
  EXPECT_EQ(Pick(eps, "11")->endpoint.pid, 11);
  EXPECT_FALSE(Pick(eps, "~/books/BUDGET.qel"));  // both match
  // No session has "plan", so the one qel serve takes it, and the name goes on as the room to ask
  // for.
  auto serve = Pick(eps, "plan.qel");
  ASSERT_TRUE(serve);
  EXPECT_EQ(serve->endpoint.pid, 977);
  EXPECT_EQ(serve->room, "plan.qel");
  // A path to a socket is dialled as given, even when no endpoint lists it, and names no room.
  auto sock = Pick(eps, "/tmp/x.sock");
  EXPECT_EQ(sock->endpoint.socket, "/tmp/x.sock");
  EXPECT_EQ(sock->room, "");

  // Of several qel serve, the file's path picks the one whose folder holds it, the innermost of folders in folders.
  const std::vector<Endpoint> serves = {eps[2], {978, "/r/978-1.sock", "serve", "/srv/more", "2026"},
                                        {979, "/r/979-1.sock", "serve", "/srv/books/q3", "2026"}};
  // Paths are resolved and compared by whole parts. "/srv/books/a/../plan.qel" becomes
  // "/srv/books/plan.qel". "/srv/books/q3/sub/plan.qel" lies in two served folders and goes to the
  // deeper, leaving "sub/plan.qel" as the room. "q3x" only begins like "q3", so that file belongs
  // to "/srv/books".
  const struct {
    const char* name;
    std::int64_t pid;
    const char* room;
  } picks[] = {{"/srv/more/plan.qel", 978, "plan.qel"},
               {"/srv/books/a/../plan.qel", 977, "plan.qel"},
               {"/srv/books/q3/sub/plan.qel", 979, "sub/plan.qel"},
               {"/srv/books/q3x/plan.qel", 977, "q3x/plan.qel"}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.name);
    auto got = Pick(serves, p.name);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->endpoint.pid, p.pid);
    EXPECT_EQ(got->room, p.room);
  }
  // In none of the folders, so there is no guess: all three are listed.
  EXPECT_EQ(Pick(serves, "/elsewhere/plan.qel").error().Message(),
            "several qel sessions are listening: name one, qel mcp --attach <name>:\n  qel serve of /srv/books (pid "
            "977)\n  qel serve of /srv/more (pid 978)\n  qel serve of /srv/books/q3 (pid 979)");
  // A lone qel serve still can't be picked without a name, as the file to open has to come from
  // it.
  EXPECT_EQ(Pick({eps[2]}, "").error().Message(),
            "qel serve listens for agents on /srv/books: name the file to join, qel mcp --attach budget.qel");
  // A lone session isn't taken for a name it doesn't hold; the message tells which one is there.
  EXPECT_EQ(Pick({eps[0]}, "plan").error().Message(),
            "no qel session listening for agents has plan open:\n  Budget (pid 11)");
  EXPECT_EQ(Pick({}, "").error().Message(),
            "no qel session is listening for agents: start one with qel --listen, or File > Invite an agent");
}

}  // namespace
}  // namespace qel::cowork
