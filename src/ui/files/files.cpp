// Opening, saving and replacing the workbook on screen.
//
// A save serialises the workbook on the update thread into a temporary file beside the target, so that the
// background part never touches the workbook: it only checks that the file on disk is still the one that was
// opened, flushes the temporary to disk and renames it over the target. A file that changed on disk in the
// meantime is never overwritten silently; the user is asked. The check and the rename are made under the file's
// write lock, which the command line and agents hold from their read to their save, so that neither side's write
// falls between the other's look and rename. An open reads into a workbook of its own on the update thread, so
// that keys typed meanwhile reach the workbook opened.

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <streambuf>

#include <fmt/format.h>

#include "base/ctx.h"
#include "base/file.h"
#include "confine/confine.h"
#include "fileio/fileio.h"
#include "headless/file.h"
#include "notebook/book.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "ui/calcwatch.h"
#include "ui/commands.h"
#include "ui/files/download.h"
#include "ui/files/files.h"
#include "ui/files/importcmds.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/hooks.h"
#include "ui/saving.h"

namespace qel::ui {

namespace {

// Every byte goes to the atomic writer; the count is what it took.
class countWriter : public std::streambuf {
 public:
  explicit countWriter(AtomicWriter& w) : w_(w) {}
  std::int64_t n = 0;
  Status err = Ok();

 protected:
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    if (!err) return 0;
    err = w_.Write(std::string_view(s, std::size_t(count)));
    if (!err) return 0;
    n += count;
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  AtomicWriter& w_;
};

// A workbook reached through a symbolic link is saved where the link points, so that the link stays a link.
std::string linkTarget(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  auto target = std::filesystem::canonical(path, ec);
  return ec ? path : target.string();
}

}  // namespace

// ---- Names and stamps ----

std::string withExt(std::string_view name) {
  std::string out(name);
  if (!hasExt(out)) out += ".qel";
  return out;
}


std::string globEscape(std::string_view text) {
  if (text == "." || text.find_first_of("*?[\\") == std::string_view::npos) return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<writtenTemp> writeTemp(const std::string& path, const std::function<Status(std::ostream&)>& write,
                              bool follow) {
  // A writer killed before its rename left a temporary as large as the file; the lock it held went with it. One
  // made since this save began may be another session's, not yet locked.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  RemoveStaleTemps(path, std::int64_t(now.tv_sec - 1) * 1'000'000'000 + now.tv_nsec);
  auto w = follow ? AtomicWriter::Create(path) : AtomicWriter::CreateNoFollow(path);
  if (!w) return std::unexpected(w.error());
  auto writer = std::make_shared<AtomicWriter>(std::move(*w));
  countWriter buf(*writer);
  std::ostream os(&buf);
  Status st = write(os);
  os.flush();
  // The writer's error says the cause and that the file is as it was; the stream's only that it failed.
  if (!buf.err) st = buf.err;
  if (!st) return std::unexpected(st.error());
  return writtenTemp{std::move(writer), buf.n};
}

namespace {

// The code of a save refused because the file is no longer the one read.
constexpr const char* kChangedOnDisk = "ui.changed-on-disk";

// The text with the held folder's descriptor path said as the folder's own.
std::string shownIn(std::string text, const pendingSave& p) {
  if (p.shownPath.empty() || p.shownPath == p.resolved) return text;
  const std::string held = p.resolved.substr(0, p.resolved.rfind('/') + 1);
  const std::string shown = p.shownPath.substr(0, p.shownPath.rfind('/') + 1);
  for (std::size_t at = text.find(held); at != std::string::npos; at = text.find(held, at + shown.size()))
    text.replace(at, held.size(), shown);
  return text;
}

}  // namespace

savedMsg finishSave(pendingSave p, std::stop_token stop, const std::function<void()>& held) {
  savedMsg out;
  out.name = p.name;
  if (!p.err.empty()) {
    out.err = p.err;
    return out;
  }
  auto unchanged = [&]() -> Status {
    if (!p.check) return Ok();
    stamp now = diskStamp(p.resolved);
    if (!(now == stamp{}) && !(now == *p.check)) return FailCode(kChangedOnDisk, "changed on disk");
    return Ok();
  };
  bool waited = false;
  headless::LockWait wait{.untilStopped = true, .stop = stop, .held = [&] {
                            waited = true;
                            if (held) held();
                          }};
  Status st = headless::CommitLocked(*p.tmp, p.resolved, false, unchanged, wait);
  if (!st) {
    p.tmp.reset();
    if (Is(st.error(), kChangedOnDisk)) {
      out.conflict = true;
      return out;
    }
    out.err = shownIn(st.error().Message(), p);
    out.stopped = Is(st.error(), kCanceled);
    out.locked = out.stopped && waited;
    return out;
  }
  out.stamp = writtenStamp(*p.tmp, p.resolved);
  out.state = p.state;
  return out;
}

savedMsg saveFlight::run() {
  std::unique_lock lock(mu);
  if (!p) {
    done.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
  pendingSave mine = std::move(*p);
  p.reset();
  lock.unlock();
  // Once another program is found holding the file, the screen says so; a session that ends waits no longer.
  auto held = [this] {
    std::lock_guard l(mu);
    locked = true;
    if (ending) cancel.request_stop();
    done.notify_all();
  };
  savedMsg out = finishSave(std::move(mine), cancel.get_token(), held);
  out.from = this;
  lock.lock();
  result = out;
  done.notify_all();
  return out;
}

void saveFlight::drop() {
  std::lock_guard lock(mu);
  if (!p || result) return;
  savedMsg out;
  out.name = p->name;
  out.err = "the save was not run";
  p.reset();
  result = std::move(out);
  done.notify_all();
}

bool saveFlight::waiting() {
  std::lock_guard lock(mu);
  return (stream || locked) && !result && !exported;
}

namespace {

// The saves that wait for a FIFO's reader or for another program.
std::vector<std::shared_ptr<saveFlight>> waitingSaves(const Model& m) {
  std::vector<std::shared_ptr<saveFlight>> out;
  for (const auto& f : m.saving)
    if (f->waiting()) out.push_back(f);
  return out;
}

// Answers once the save finds the file's lock held, so that the screen is drawn again with the wait on it; nothing
// when the save ends first.
tui::Cmd watchLock(std::shared_ptr<saveFlight> f) {
  return [f = std::move(f)]() -> tui::Msg {
    std::stop_token quit = tui::CommandStop();
    std::unique_lock l(f->mu);
    while (!f->done.wait_for(l, std::chrono::milliseconds(100), [&] { return f->locked || f->result.has_value(); }))
      if (quit.stop_requested()) return {};
    if (f->result) return {};
    return tui::Msg(saveWaitMsg{});
  };
}

}  // namespace

std::optional<std::string> saveWaitsFor(const Model& m) {
  auto waits = waitingSaves(m);
  if (waits.empty()) return std::nullopt;
  const saveFlight& f = *waits.front();
  if (f.stream) return (f.download ? "Downloading " : "Saving ") + f.shown + " waits for a reader…";
  return "Saving " + f.shown + " waits for another program that is changing it…";
}

bool stopSaveWait(Model& m) {
  auto waits = waitingSaves(m);
  for (const auto& f : waits) f->cancel.request_stop();
  return !waits.empty();
}

loadedMsg readWorkbook(const std::string& resolved, const std::string& name, telemetry::Parent parent,
                       std::stop_token stop) {
  loadedMsg out;
  out.name = name;
  bool folder = false;
  auto opened = OpenRegular(resolved, &folder);
  if (!opened) {
    // The messages name the file as the person gave it, not as it resolved.
    if (Is(opened.error(), "not-regular")) {
      out.err = name + " isn't a regular file";
    } else {
      out.err = fmt::format("open {}: {}", name, std::strerror(errno));
    }
    return out;
  }
  int fd = *opened;
  if (folder) {
    ::close(fd);
    out.err = name + " is a folder, not a .qel workbook";
    return out;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0) out.stamp = stampOf(st);
  telemetry::Span span = parent.Start("open");
  // The workbook's own spans nest under the open while it is read; the model hangs its trace on it afterwards.
  std::unique_ptr<telemetry::Trace> trace = telemetry::NewTrace(span.Parent());
  qjson::Reader r(fd);
  auto wb = sheet::readBook(r, trace.get(), std::move(stop));
  ::close(fd);
  if (!wb) {
    span.Fail(wb.error());
    out.err = wb.error().Message();
    return out;
  }
  sheet::Sheet* active = (*wb)->Sheet(std::clamp<std::int64_t>((*wb)->Active(), 0, (*wb)->Len() - 1));
  std::shared_ptr<sheet::Sheet> sheet(std::move(*wb), active);
  if (telemetry::Enabled())
    span.End({telemetry::Attr("cells", sheet->Len()), telemetry::Attr("bytes", std::int64_t(out.stamp.size))});
  // The read's trace ends here; the model hangs its own on the workbook when it shows it.
  if (sheet->Book()) sheet->Book()->SetTrace({});
  out.sheet = std::move(sheet);
  return out;
}

// ---- The model's file roads ----

bool isOpenFile(const Model& m, const std::string& resolved) {
  if (m.filename.empty()) return false;
  std::string mine = m.filename;
  if (!m.root.empty()) {
    auto r = confine::New(m.root);
    if (!r) return false;
    auto p = r->Resolve(m.filename);
    if (!p) return false;
    mine = *p;
  }
  // "./book.qel" and "sub/../book.qel" name the open file as well as "book.qel" does.
  auto real = [](const std::string& p, std::error_code& ec) {
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? abs : std::filesystem::weakly_canonical(abs, ec);
  };
  std::error_code ec1, ec2;
  auto a = real(mine, ec1), b = real(resolved, ec2);
  return !ec1 && !ec2 && a.string() == b.string();
}

tui::Cmd save(Model& m) {
  if (m.filename.empty()) {
    if (!m.xfer.Source.empty()) {
      saveImported(m);
      return {};
    }
    openSave(m);
    return {};
  }
  return saveAs(m, m.filename, true);
}

void openSave(Model& m) {
  std::string text = m.filename.empty() ? displayBase(m) + ".qel" : m.filename;
  openText(m, m.mode_, m.entry, "Save as:", text, [](Model& m, std::string typed) { return saveAsFile(m, typed); });
}

tui::Cmd saveAsFile(Model& m, std::string_view typed) {
  std::string name = withExt(typed);
  auto resolved = m.path("save", name);
  if (!resolved) {
    m.cancelQuit();
    return {};
  }
  struct stat st{};
  bool asking = !isOpenFile(m, *resolved) && ::stat(resolved->c_str(), &st) == 0;
  return confirmReplace(
      m, shownName(name) + " exists.", [name](Model& m) { return saveAs(m, name, true); }, asking);
}

tui::Cmd saveAs(Model& m, std::string_view name, bool check) {
  auto resolved = m.path("save", name);
  if (!resolved) {
    m.cancelQuit();
    return {};
  }
  std::optional<stamp> expect;
  // Any spelling of the open file's name is the open file, whose disk stamp is the one to check.
  if (check && (name == m.filename || isOpenFile(m, *resolved))) {
    expect = m.disk;
    // The file holds parts the workbook was read without: writing over it would lose them without a word.
    if (const std::string& dropped = m.book()->DroppedOnRead(); !dropped.empty()) {
      std::string keep(name);
      askOverwrite(m, fmt::format("{} also holds {}: saving over it loses that.", shownName(keep), dropped),
                   [keep, to = *resolved, expect](Model& m) { return saveCmd(m, to, keep, expect); });
      return {};
    }
  }
  return saveCmd(m, *resolved, std::string(name), expect);
}

void askOverwrite(Model& m, std::string msg, std::function<tui::Cmd(Model&)> overwrite) {
  ask(m, m.mode_, std::move(msg), true, "",
      {choice{"enter", "Overwrite", std::move(overwrite)},
       choice{"s", "Save as",
              [](Model& m) -> tui::Cmd {
                openSave(m);
                return {};
              }},
       cancelSave()});
}

tui::Cmd saveCmd(Model& m, const std::string& resolved, std::string name, std::optional<stamp> expect) {
  telemetry::Span span = m.spans->Start("save");
  pendingSave p;
  p.name = std::move(name);
  p.resolved = linkTarget(resolved);
  p.check = expect;
  // In a served root the file is written, checked and renamed in its folder held beneath the root, so that a folder
  // on the way swapped for a link since the name was resolved is refused rather than followed out of it.
  if (!m.root.empty()) {
    auto root = confine::New(m.root);
    auto held = root ? root->Hold(p.resolved) : Result<confine::Held>(std::unexpected(root.error()));
    if (!held) {
      m.fail(fmt::format("Couldn't save {}: {}", p.name, held.error().Message()));
      m.quitAfterSave = false;
      return {};
    }
    p.shownPath = std::exchange(p.resolved, held->Path());
    p.folder = held->Keep();
  }
  p.state = m.sheet->StateID();
  const sheet::Workbook* wb = m.book();
  // The copy written stores its links against its own folder; the session keeps them against the open file's
  // until the save has succeeded.
  rebaseLinks(m, m.filename, p.name);
  notebookSaving(m);
  auto tmp = writeTemp(p.resolved, [wb](std::ostream& os) { return sheet::Write(*wb, os); }, !p.folder);
  rebaseLinks(m, p.name, m.filename);
  if (!tmp) {
    span.Fail(tmp.error());
    p.err = shownIn(tmp.error().Message(), p);
  } else {
    if (telemetry::Enabled())
      span.End({telemetry::Attr("cells", m.sheet->Len()), telemetry::Attr("bytes", tmp->bytes)});
    p.tmp = std::move(tmp->writer);
  }
  auto flight = std::make_shared<saveFlight>();
  struct stat st{};
  flight->stream = ::stat(p.resolved.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  flight->shown = shownName(p.name);
  flight->p = std::move(p);
  m.saving.push_back(flight);
  // A command dropped unrun (the program ended first) takes the temporary with it.
  struct unrun {
    std::shared_ptr<saveFlight> f;
    explicit unrun(std::shared_ptr<saveFlight> flight) : f(std::move(flight)) {}
    ~unrun() { f->drop(); }
  };
  auto dropped = std::make_shared<unrun>(flight);
  return tui::Batch(
      {[flight, dropped]() -> tui::Msg { return tui::Msg(flight->run()); }, watchLock(flight)});
}

void finishSaves(Model& m) {
  // Esc, or the program's end, stops a wait for a FIFO's reader, which leaves the workbook unsaved.
  std::optional<std::string> word = saveWaitsFor(m);
  std::stop_token stop = m.calcWatch ? m.calcWatch->token() : std::stop_token();
  if (word && m.calcWatch) m.calcWatch->during(*word + "  Esc stops waiting");
  std::vector<std::shared_ptr<saveFlight>> flights = std::move(m.saving);
  m.saving.clear();
  for (const auto& f : flights) {
    // A wait for another program's lock could last past the session: the save is given up and the work kept.
    {
      std::lock_guard lock(f->mu);
      f->ending = true;
      if (f->locked) f->cancel.request_stop();
    }
    std::stop_callback stopping(stop, [f] { f->cancel.request_stop(); });
    if (f->download) {
      tui::Msg out = f->runExport();
      handleExported(m, *out.As<exportedMsg>());
    } else {
      (void)tookSaved(m, f->run());
    }
  }
}

tui::Cmd tookSaved(Model& m, const savedMsg& msg) {
  if (msg.err.empty() && !msg.conflict) {
    m.saved = msg.state;
    notebookSaved(m.nb);
  }
  return handleSaved(m, msg);
}

tui::Cmd handleSaved(Model& m, const savedMsg& msg) {
  if (msg.conflict) {
    std::string name = msg.name;
    askOverwrite(m, shownName(name) + " changed on disk since it was opened.",
                 [name](Model& m) { return saveAs(m, name, false); });
    return {};
  }
  bool quitting = m.quitAfterSave;
  m.quitAfterSave = false;
  std::function<tui::Cmd(Model&)> then = std::move(m.afterSave);
  m.afterSave = nullptr;
  if (msg.stopped) {
    m.note = msg.locked ? "Stopped waiting for another program to finish with " + shownName(msg.name) +
                              ": nothing was saved"
                        : "Stopped waiting for a reader of " + shownName(msg.name) + ": nothing was saved";
    return {};
  }
  if (!msg.err.empty()) {
    m.fail(fmt::format("Couldn't save {}: {}", msg.name, msg.err));
    return {};
  }
  rebaseLinks(m, m.filename, msg.name);
  m.filename = msg.name;
  m.disk = msg.stamp;
  m.changed = m.sheet->StateID() != m.saved;
  if (!m.recovered.empty()) {
    ::unlink(m.recovered.c_str());
    m.recovered.clear();
  }
  m.note = "Saved " + shownName(m.filename);
  // The file marks the results it left out as unsaved; the user hears which, or they would seem kept.
  if (std::vector<std::string> left = notebook::UnsavedOutputs(*m.book()); !left.empty())
    m.note = "Saved " + notebook::WithoutOutputs(left);
  for (const auto& h : Hooks().saved) h(m);
  if (quitting) return m.exit();
  // An edit made while the file was written is not in it: what would drop the workbook waits to be asked again.
  if (then && !m.changed) return then(m);
  return {};
}

void saveImported(Model& m) {
  std::string base = shownName(withoutExt(displayBase(m))) + ".qel";
  ask(m, m.mode_, shownName(m.xfer.Source) + " was imported.", false, "",
      {choice{"enter", "Save as " + base,
              [](Model& m) -> tui::Cmd {
                openSave(m);
                return {};
              }},
       cancelSave()});
}

tui::Cmd openRetrieve(Model& m, bool discarded) {
  openText(m, m.mode_, m.entry, "Open file:", "",
           [discarded](Model& m, std::string typed) { return openFile(m, typed, discarded); });
  return listFilesCmd(m, ".");
}

tui::Cmd listFilesCmd(Model& m, std::string folder) {
  std::string r = m.root;
  return [folder = std::move(folder), r]() -> tui::Msg {
    filesMsg out;
    std::string dir = folder;
    if (!r.empty()) {
      auto root = confine::New(r);
      auto p = root ? root->Resolve(folder) : Result<std::string>(std::unexpected(root.error()));
      if (!p) return tui::Msg(out);
      dir = *p;
    }
    // glob leaves out names that begin with a dot; the folder's own name may hold pattern characters.
    glob_t g{};
    if (::glob((globEscape(dir) + "/*.qel").c_str(), 0, nullptr, &g) == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) out.names.push_back(baseName(g.gl_pathv[i]));
    }
    ::globfree(&g);
    std::sort(out.names.begin(), out.names.end());
    return tui::Msg(out);
  };
}

tui::Cmd openFile(Model& m, std::string_view typed, bool discarded) {
  if (fileio::KindOf(typed).second) return confirmImport(m, std::string(typed), {}, discarded);
  std::string name = withExt(typed);
  auto resolved = m.path("open", name);
  if (!resolved) return {};
  for (const auto& h : Hooks().openInRoom)
    if (std::optional<tui::Cmd> c = h(m, name, *resolved)) return *c;
  // Read on the update thread, as a restore is: keys typed meanwhile wait for the opened workbook rather than
  // going into the one it replaces. Esc, or the program's end, stops the read's recalculation, and nothing opens.
  std::string word = "Opening " + shownName(name) + "…";
  m.workOn(word);
  if (m.calcWatch) m.calcWatch->during(word + "  Esc cancels");
  std::stop_token stop = m.calcWatch ? m.calcWatch->token() : std::stop_token();
  loadedMsg out = readWorkbook(*resolved, name, telemetry::ParentOf(m.spans.get()), stop);
  if (stop.stop_requested()) {
    m.note = "Opening " + shownName(name) + " cancelled";
    return {};
  }
  handleLoaded(m, out);
  return {};
}

void handleLoaded(Model& m, const loadedMsg& msg) {
  if (!msg.err.empty()) {
    m.fail(fmt::format("Couldn't open {}: {}", msg.name, msg.err));
    return;
  }
  reset(m, msg.sheet, msg.name);
  m.disk = msg.stamp;
  offerRecovery(m, m.filename);
}

tui::Cmd newBook(Model& m) {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* first = wb->Sheet(0);
  reset(m, std::shared_ptr<sheet::Sheet>(wb, first), "");
  return {};
}

void registerFiles(registry& t) {
  t.add("file.new", "New", "Start a new, empty sheet", 2,
        [](Model& m) { return unsavedFirst(m, "Discard and start anew", [](Model& n, bool) { return newBook(n); }); });
  t.add("file.save", "Save", "Save the sheet", 2, [](Model& m) { return save(m); });
  t.add("file.saveas", "Save as", "Save the sheet under a new name", 2, [](Model& m) -> tui::Cmd {
    openSave(m);
    return {};
  });
  t.add("file.open", "Open", "Open a sheet, replacing this one", 2,
        [](Model& m) {
          return unsavedFirst(m, "Discard and open", [](Model& n, bool discarded) { return openRetrieve(n, discarded); });
        });
}

bool fileMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (auto* s = msg.As<savedMsg>()) {
    std::erase_if(m.saving, [s](const std::shared_ptr<saveFlight>& f) { return f.get() == s->from; });
    cmd = tookSaved(m, *s);
    return true;
  }
  if (msg.Is<saveWaitMsg>()) return true;
  if (auto* f = msg.As<filesMsg>()) {
    if (m.prompt) m.prompt->files = f->names;
    return true;
  }
  return false;
}

}  // namespace qel::ui

