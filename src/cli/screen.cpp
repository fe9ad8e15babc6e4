// The full-screen program's start and end: the global flags, the pipe flags and the one file are taken from the
// arguments, the configuration and telemetry come up, the workbook is opened, the UI model is built and set up
// (with the judgement client when a key is found), the program runs inside the crash guard on the terminal (or the
// console, when a pipeline holds the standard streams), and everything is taken down again in a fixed order: a
// caught fault keeps the unsaved work and writes a report, telemetry closes last.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "cli/cli.h"
#include "config/config.h"
#include "fileio/fileio.h"
#include "macro/trust.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/program.h"
#include "tui/sanitize.h"
#include "ui/agents/agentcmds.h"
#include "ui/files/crash.h"
#include "ui/files/pipecmds.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/nbcmds.h"
#include "ui/share/shared.h"
#include "wek/wek.h"

namespace qel::cli {
namespace {

// Runs on every way out of the start, so that telemetry closes after everything else.
struct closeLast {
  std::function<Status()> close;
  ~closeLast() {
    if (close) (void)close();
  }
};

// Standard input as the byte reader of the table importer.
class istreamReader : public fileio::ByteReader {
 public:
  explicit istreamReader(std::istream& in) : in_(in) {}
  Result<std::size_t> Read(char* p, std::size_t n) override {
    in_.read(p, std::streamsize(n));
    std::size_t got = std::size_t(in_.gcount());
    if (got == 0 && in_.bad()) return Fail("reading standard input: input failed");
    return got;
  }

 private:
  std::istream& in_;
};

// A FIFO named on the command line (a shell's qel <(…)), read as standard input is: opened on the first read, in
// the background, so that the screen is up while it waits for a writer.
class fifoReader : public fileio::ByteReader {
 public:
  explicit fifoReader(std::string path) : path_(std::move(path)) {}
  ~fifoReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<std::size_t> Read(char* p, std::size_t n) override {
    while (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0 && errno != EINTR) return Fail("open {}: {}", path_, std::strerror(errno));
    }
    for (;;) {
      ssize_t got = ::read(fd_, p, n);
      if (got >= 0) return std::size_t(got);
      if (errno != EINTR) return Fail("read {}: {}", path_, std::strerror(errno));
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A FIFO named without an extension, as a shell names a process substitution: a table to read. One with a
// workbook's name stays a file the program can't open.
bool isTableFIFO(const std::string& path) {
  struct stat st{};
  return !std::filesystem::path(path).has_extension() && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A workbook read before the screen opens leaves the terminal as it was until it is read: past a moment, the
// terminal says what it waits for, and the line goes again once the reading is done.
class sayWhileReading {
 public:
  sayWhileReading(std::string text, std::chrono::milliseconds after) {
    if (!::isatty(STDERR_FILENO)) return;
    said_ = std::make_shared<std::atomic<bool>>(false);
    t_ = std::jthread([text = std::move(text), after, said = said_](std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, st, after, [] { return false; }) || st.stop_requested()) return;
      said->store(true);
      (void)!::write(STDERR_FILENO, text.data(), text.size());
    });
  }
  ~sayWhileReading() {
    if (!t_.joinable()) return;
    t_.request_stop();
    t_.join();
    static constexpr std::string_view clear = "\r\x1b[2K";
    if (said_->load()) (void)!::write(STDERR_FILENO, clear.data(), clear.size());
  }
  sayWhileReading(const sayWhileReading&) = delete;
  sayWhileReading& operator=(const sayWhileReading&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> said_;
  std::jthread t_;
};

std::shared_ptr<sheet::Sheet> firstSheet(std::shared_ptr<sheet::Workbook> wb, sheet::Sheet* s) {
  return std::shared_ptr<sheet::Sheet>(std::move(wb), s);
}

}  // namespace

std::vector<std::string> configNotes(const config::Config& cfg) {
  const auto& w = cfg.Warnings;
  if (w.empty()) return {};
  if (w.size() == 1) return {"Config: " + w.front().Short()};
  return {fmt::format("Config: {} (and {} more; run qel config)", w.front().Short(), w.size() - 1)};
}

Result<std::unique_ptr<ui::Model>> openModel(std::span<const std::string> pos) {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  std::shared_ptr<sheet::Sheet> shown = firstSheet(wb, wb->Sheet(0));
  std::string name;
  std::string imported;
  std::optional<ui::stamp> read;  // of the file read, which a save checks the file on disk against
  if (pos.size() == 1) {
    const std::string& word = pos.front();
    struct stat st{};
    bool folder = false;
    Result<int> opened = 0;
    if (fileio::KindOf(word).second) {
      if (::stat(word.c_str(), &st) != 0) return Fail("stat {}: {}", word, std::strerror(errno));
      imported = word;
    } else if (opened = OpenRegular(word, &folder); !opened) {
      if (Is(opened.error(), "not-regular") && isTableFIFO(word)) {
        std::unique_ptr<ui::Model> m = ui::Model::New(shown.get(), "");
        m->keep = shown;
        ui::ReadStdin(*m, std::make_shared<fifoReader>(word));
        return m;
      }
      if (!Is(opened.error(), "not-exist")) return std::unexpected(std::move(opened.error()));
      name = word;
    } else {
      ::close(*opened);
      if (folder) return Fail("{} is a folder, not a .qel workbook", word);
      ui::loadedMsg got = [&] {
        sayWhileReading saying(fmt::format("Opening {}…", tui::StripControls(word)), std::chrono::milliseconds(300));
        return ui::readWorkbook(word, word, {});
      }();
      if (!got.err.empty()) return Fail("{}: {}", word, got.err);
      shown = got.sheet;
      name = word;
      read = got.stamp;
    }
  }
  std::unique_ptr<ui::Model> m = ui::Model::New(shown.get(), name);
  m->keep = shown;
  // The file may have been replaced since it was read: the stamp of that file, not of the one there now.
  if (read) m->disk = *read;
  // The import runs once the screen is up, with its progress shown; it replaces the new workbook and leaves it
  // untitled, so a save asks where to.
  if (!imported.empty()) m->xfer.Startup = imported;
  return m;
}

bool offersKept(std::span<const std::string> pos, bool readsStdin) {
  if (readsStdin) return false;
  return !(pos.size() == 1 && (fileio::KindOf(pos.front()).second || isTableFIFO(pos.front())));
}

void setPipe(ui::Model& m, const pipeMode& p, std::istream& in) {
  // The table is read in the background once the screen is up, so that a long one shows its progress.
  if (p.stdin_) ui::ReadStdin(m, std::make_shared<istreamReader>(in));
  if (!p.pipe) return;
  ui::SetPipe(m, fileio::Kind(p.to));
  ui::SetSend(m, p.send);
}

Status runScreen(std::span<const std::string> args, const Env& env, bool notebook) {
  auto flags = config::ParseFlags(args);
  if (!flags) return Fail("{}", usageText());
  for (const std::string& a : flags->Rest) {
    if (a != "--help" && a != "-h") continue;
    *env.stdout_ << (notebook ? nuUsageText() : usageText()) << "\n";
    return flushed(env);
  }
  std::vector<std::string> rest;
  bool listen = false;
  for (const std::string& a : flags->Rest) {
    if (a == "--listen") {
      listen = true;
    } else {
      rest.push_back(a);
    }
  }
  auto parsedOr = parsePipe(rest);
  if (!parsedOr) return std::unexpected(parsedOr.error());
  pipeArgs& parsed = *parsedOr;
  if (parsed.pos.size() > 1) return Fail("{}", usageText());
  // A word that looks like a flag but is none of the program's is a mistake, not the name of a new workbook.
  for (const std::string& p : parsed.pos)
    if (p.size() > 1 && p[0] == '-') return Fail("unknown flag {}\n{}", p, usageText());
  QEL_TRY(parsed.mode.check(parsed.pos, env.isTTY));

  auto cfg = loadConfig(flags->Values, env);
  if (!cfg) return std::unexpected(cfg.error());
  auto closeTelemetry = startTelemetry(telemetryConfig(*cfg));
  if (!closeTelemetry) return std::unexpected(closeTelemetry.error());
  closeLast last{*closeTelemetry};

  auto modelOr = openModel(parsed.pos);
  if (!modelOr) return std::unexpected(modelOr.error());
  std::unique_ptr<ui::Model> model = std::move(*modelOr);
  // The local program knows this machine and may hand scripts to the user's editor; a served one does neither.
  ui::SetMachine(*model, macro::MachineID());
  ui::AllowEditor(*model);

  ui::Settings settings;
  settings.Config = *cfg;
  settings.Reload = [flags = flags->Values, &env]() -> std::optional<config::Config> {
    auto c = loadConfig(flags, env);
    if (!c) return std::nullopt;
    return std::move(*c);
  };
  settings.ThemesDir = config::ThemesDir();
  settings.Keys = storeOf(*cfg, env);
  settings.Connect = [c = *cfg](std::string_view key) {
    wekSettings w = wekConfig(c, std::string(key));
    return wek::NewClient(w.key, w.baseURL, w.model);
  };
  settings.Notes = configNotes(*cfg);
  settings.RecoveryDir = recoveryDir();
  settings.Version = buildVersion();
  auto [client, wekNotes] = startWEK(*cfg, settings.Keys, env);
  settings.Notes.insert(settings.Notes.end(), wekNotes.begin(), wekNotes.end());
  if (client) model->EnableWEK(client, std::make_shared<wek::Cache>());
  model->Configure(std::move(settings));
  if (notebook) ui::OpenNotebook(*model);
  if (offersKept(parsed.pos, parsed.mode.stdin_)) model->OfferKept();
  setPipe(*model, parsed.mode, *env.stdin_);
  if (listen) ui::Listen(*model);

  auto consoleOr = tuiOptions(parsed.mode, env);
  if (!consoleOr) return std::unexpected(consoleOr.error());
  Console console = std::move(*consoleOr);
  tui::Options opts;
  opts.In = console.in;
  opts.Out = console.out;
  if (!env.runTUI) return Fail("no terminal to draw on: this session has no terminal");
  auto guarded = std::make_shared<ui::Guarded>(std::move(model));
  // A fault that ends the process before any handler can keep the work (SIGSEGV) loses at most a minute of it.
  guarded->Snapshots(std::chrono::minutes(1));
  // In a room (once the person invites agents) every update and frame is a turn of the program's seat.
  Status ran = env.runTUI(std::make_unique<ui::Shared>(guarded), opts);
  if (console.close) console.close();
  if (auto crash = guarded->Finish(ran)) return crashed(*guarded, *crash);
  if (const auto& ending = guarded->ending()) {
    ui::StopListening(guarded->model());
    return signalled(*guarded, *ending);
  }
  // Also an invitation made on screen ends with the program: its socket and endpoint file go.
  ui::StopListening(guarded->model());
  if (!ran) return ran;
  ui::piped out = ui::Piped(guarded->model());
  return sendPiped(parsed.mode, out.sent.get(), out.kind, *env.stdout_);
}

}  // namespace qel::cli
