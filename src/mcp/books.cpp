// The MCP server's workbook backends: files confined to the root folders, imports of other formats, and the listing.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/later.h"
#include "base/quote.h"
#include "fileio/fileio.h"
#include "headless/describe.h"
#include "headless/edit.h"
#include "mcp/live.h"
#include "mcp/mcp_internal.h"
#include "sheet/history.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace qel::mcp {
namespace {

// Where a change made on this thread leaves the end of its save, when the caller finishes it (see
// Server::Impl::change); the change saves at once otherwise.
thread_local std::function<Status()>* savingHere = nullptr;

// The text with every from replaced by to.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return s;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Whether the held name is no link: what opens there without following one is a file of the held folder, even
// one another program renamed over the name a moment ago. Nothing there is for the open to say.
bool namesFile(const confine::Held& held) {
  auto fd = OpenRegular(held.Path(), nullptr, false);
  if (!fd) return !Is(fd.error(), "link");
  ::close(*fd);
  return true;
}

std::unexpected<Error> linkRefused(const std::string& path) {
  return FailWrap(Error("outside the served directory (link)", confine::kOutside), "{}: ", path);
}

// The path to open a file by: in its folder held beneath the root, following no link (the hold kept in held); the
// path itself for a root that does not confine. A link put in the file's place is refused.
Result<std::string> heldToRead(const confine::Root& root, const std::string& path, std::optional<confine::Held>& held) {
  held.reset();
  if (!root.Confined()) return path;
  auto h = root.Hold(path);
  if (!h) return FailWrap(h.error(), "{}: ", path);
  held = std::move(*h);
  if (!namesFile(*held)) return linkRefused(path);
  return held->Path();
}

// fn on a copy the call owns, whose recalculations stop when the call is cancelled: the call then ends as
// cancelled, not with what a stopped recalculation left.
Status scratch(const Ctx& ctx, sheet::Workbook& wb, const WorkbookFn& fn) {
  wb.StopWhen(ctx.stop);
  Status st = fn(wb);
  QEL_TRY(ctx.Err());
  return st;
}

class FileBackend : public Backend {
 public:
  FileBackend(std::string path, PrepareFn prepare, SaveFn save, confine::Root root)
      : path_(std::move(path)), prepare_(std::move(prepare)), save_(std::move(save)), root_(std::move(root)) {}

  std::string Name() const override { return fs::path(path_).stem().string(); }

  // A read works on a copy of its own once the file is read, so that a long one (an evaluate of a slow formula)
  // holds up no other call on the file.
  Status View(const Ctx& ctx, const WorkbookFn& fn) override {
    auto f = snapshot(ctx);
    QEL_TRY(f);
    return fn(*f->Book);
  }
  Status Scratch(const Ctx& ctx, const WorkbookFn& fn) override {
    auto f = snapshot(ctx);
    QEL_TRY(f);
    return scratch(ctx, *f->Book, fn);
  }

  Result<std::vector<headless::DiffChange>> Change(const Ctx& ctx, std::string_view label, bool dry,
                                                   const WorkbookFn& fn, diff::ChangeCut* cut = nullptr,
                                                   bool movesRows = false) override {
    std::unique_lock lock(mu_);
    std::string held;
    auto got = change(ctx, label, dry, fn, cut, movesRows, held, lock);
    if (!got) return std::unexpected(shown(got.error(), held));
    return got;
  }

 private:
  // The file's messages name it by its path, not by the held folder's descriptor.
  Error shown(const Error& e, const std::string& held) const {
    if (held == path_ || e.Message().find(held) == std::string::npos) return e;
    return Error(replaceAll(e.Message(), held, path_), e.Code());
  }

  Result<std::vector<headless::DiffChange>> change(const Ctx& ctx, std::string_view label, bool dry,
                                                   const WorkbookFn& fn, diff::ChangeCut* cut, bool movesRows,
                                                   std::string& held, std::unique_lock<std::mutex>& lock) {
    // A change holds the file's write lock from reading to saving, so that another writer of the same file (the
    // command line, a second server) takes turns with it instead of one losing the other's update.
    auto f = open(ctx, !dry, held);
    QEL_TRY(f);
    // Once the change is done the file is free for the next writer at once; a large workbook takes a while to hand
    // back, which the answer need not wait for. A save's temporary left unsaved (a cancel, a failure) is removed
    // here, on the call's own thread, before the call ends: handed on, it would stay behind a process that ends
    // first. The text read ahead is done with too, while the folder it is read from is held.
    struct letGo {
      headless::File* file;
      ~letGo() {
        if (!file) return;
        file->Staged.reset();
        file->Ahead.reset();
        file->Lock.reset();
        LetGoLater(std::move(*file));
      }
    };
    letGo fileGoes{&*f};
    f->ReadAhead();
    if (movesRows) f->NoteBefore();
    sheet::Workbook& wb = *f->Book;
    // A cancelled change stops its recalculation and keeps nothing: what a stopped one left is never saved.
    wb.StopWhen(ctx.stop);
    sheet::Sheet* focus = wb.Len() > 0 ? wb.Sheet(wb.Active()) : nullptr;
    QEL_TRY(wb.Batch(sheet::Change{std::string(label), formula::Rect{}, focus}, [&]() -> Status { return fn(wb); }));
    QEL_TRY(ctx.Err());
    auto diff = f->Changes(cut, !dry, true);
    QEL_TRY(diff);
    if (dry || (cut ? cut->total == 0 : diff->empty())) return diff;
    // Past this look the change is saved, and its call answered even if cancelled meanwhile.
    QEL_TRY(ctx.Err());
    mcpkit::Committed();
    if (!savingHere) {
      Status saved = save_ ? save_(*f) : f->Save();
      if (!saved) return std::unexpected(saved.error());
      return diff;
    }
    // A large file's last bytes take a while to reach the disk: the save ends on a thread of its own while the
    // answer is made, holding the file and its lock until it is done. The call's own thread waits for it.
    struct saving {
      std::unique_lock<std::mutex> lock;  // first, so that it is let go last
      std::shared_ptr<headless::File> file;
      std::unique_ptr<letGo> goes;
      Status saved = Ok();
      std::jthread thread;
      ~saving() {
        if (thread.joinable()) thread.join();
        goes.reset();
      }
    };
    auto s = std::make_shared<saving>();
    s->lock = std::move(lock);
    s->file = std::make_shared<headless::File>(std::move(*f));
    fileGoes.file = nullptr;
    s->goes = std::make_unique<letGo>(s->file.get());
    s->thread = std::jthread([s = s.get(), save = save_] {
      s->saved = save ? save(*s->file) : s->file->Save();
    });
    *savingHere = [s, this, held]() mutable -> Status {
      s->thread.join();
      Status st = std::move(s->saved);
      s.reset();
      if (!st) return std::unexpected(shown(st.error(), held));
      return Ok();
    };
    return diff;
  }

  // With a confining root the file is opened, and later saved, in its folder held beneath the root, following no
  // link: a folder on the way swapped for a link since the path was resolved is refused, and so is a link put in
  // the file's place. held is the path the File uses then.
  Result<headless::File> open(const Ctx& ctx, bool locked, std::string& held) {
    std::optional<confine::Held> in;
    auto from = heldToRead(root_, path_, in);
    QEL_TRY(from);
    held = *from;
    // The file read is the one its folder names, not one a link made meanwhile leads to.
    auto f = locked ? headless::OpenLocked(held, true, !in) : headless::Open(held, true, !in);
    if (!f && in && Is(f.error(), "link")) return linkRefused(path_);
    QEL_TRY(f);
    if (in) f->Folder = in->Keep();
    if (prepare_) {
      QEL_TRY(prepare_(ctx, *f));
      f->AsOpened = false;
    }
    return f;
  }

  Result<headless::File> snapshot(const Ctx& ctx) {
    std::lock_guard lock(mu_);
    std::string held;
    auto f = open(ctx, false, held);
    if (!f) return std::unexpected(shown(f.error(), held));
    return f;
  }

  std::string path_;
  PrepareFn prepare_;
  SaveFn save_;
  confine::Root root_;
  std::mutex mu_;
};

// The imported workbook; notes, when given, get what the import says it left out or changed.
Result<std::shared_ptr<sheet::Workbook>> importBook(const Ctx& ctx, const std::string& path,
                                                    std::vector<std::string>* notes = nullptr) {
  auto r = fileio::Import(ctx, path, fileio::Options{});
  if (!r) return FailWrap(r.error(), "{}: ", fs::path(path).filename().string());
  if (notes) *notes = std::move(r->Notes);
  return r->Book;
}

class ImportBackend : public Backend {
 public:
  ImportBackend(std::string path, PrepareFn prepare, confine::Root root)
      : path_(std::move(path)), prepare_(std::move(prepare)), root_(std::move(root)) {}

  std::string Name() const override { return fs::path(path_).stem().string(); }

  Status View(const Ctx& ctx, const WorkbookFn& fn) override {
    std::optional<confine::Held> held;
    auto from = heldToRead(root_, path_, held);
    QEL_TRY(from);
    auto wb = importBook(ctx, *from);
    if (!wb) return std::unexpected(Error(replaceAll(wb.error().Message(), *from, path_), wb.error().Code()));
    if (prepare_) {
      headless::File f;
      f.Path = path_;
      f.Book = *wb;
      QEL_TRY(prepare_(ctx, f));
    }
    return fn(**wb);
  }
  Status Scratch(const Ctx& ctx, const WorkbookFn& fn) override {
    return View(ctx, [&](sheet::Workbook& wb) { return scratch(ctx, wb, fn); });
  }

  Result<std::vector<headless::DiffChange>> Change(const Ctx&, std::string_view, bool, const WorkbookFn&,
                                                   diff::ChangeCut* = nullptr, bool = false) override {
    return Fail("{} is read only: qel saves workbooks as {} files; create_workbook with from set to it makes one to "
                "change",
                Cut(fs::path(path_).filename().string()), kExt);
  }

 private:
  std::string path_;
  PrepareFn prepare_;
  confine::Root root_;
};

// A file to import is refused at once unless it is a regular file: a FIFO would hold the call, and every call
// after it on the file, for as long as no one writes to it; a device gives without end. A workbook's own open
// refuses them the same way.
Status importable(const std::string& path, std::string_view shown) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail("{} isn't a regular file", Cut(shown));
  return Ok();
}

bool inside(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return path.starts_with("/");
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The root a path lies in, or one that does not confine.
confine::Root rootOf(const std::vector<confine::Root>& roots, const std::string& path) {
  for (const auto& r : roots) {
    if (inside(path, r.Dir())) return r;
  }
  return {};
}

// The path of a file: URI (its host, if any, ignored); nullopt for any other text.
std::optional<std::string> fileURIPath(std::string_view s) {
  if (!s.starts_with("file:")) return std::nullopt;
  std::string_view rest = s.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  auto un = unescape(rest);
  if (!un) return std::string(rest);
  return *un;
}

std::string rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

struct lister {
  const std::vector<confine::Root>& roots;
  Listing out;
  std::int64_t folders = 0;

  static constexpr std::size_t kFiles = 500;
  static constexpr std::int64_t kFolders = 2000;
  static constexpr int kDepth = 3;

  // False once the listing stopped early.
  bool walk(const std::string& dir, int depth) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
      std::string name = e.path().filename().string();
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (++folders > kFolders) {
          out.more = true;
          return false;
        }
        // depth is the number of separators in the folder's path below its root.
        if (name.starts_with(".") || name == "node_modules" || depth >= kDepth) continue;
        if (!walk(e.path().string(), depth + 1)) return false;
        continue;
      }
      if (!S_ISREG(st.st_mode) || name.starts_with(".")) continue;
      auto k = isWorkbook(name);
      if (!k.readable) continue;
      if (out.files.size() >= kFiles) {
        out.more = true;
        return false;
      }
      std::string format = "qel";
      if (!k.native) format = std::string(fileio::KindOf(name).first.String());
      out.files.push_back(listedFile{displayName(roots, e.path().string()), format, std::int64_t(st.st_size),
                                     rfc3339(st.st_mtime)});
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<Backend> NewFileBackend(std::string path, PrepareFn prepare, SaveFn save, confine::Root root) {
  return std::make_shared<FileBackend>(std::move(path), std::move(prepare), std::move(save), std::move(root));
}
std::shared_ptr<Backend> NewImportBackend(std::string path, PrepareFn prepare, confine::Root root) {
  return std::make_shared<ImportBackend>(std::move(path), std::move(prepare), std::move(root));
}

Result<std::vector<confine::Root>> NewRoots(const std::vector<std::string>& dirs) {
  std::vector<std::string> names = dirs.empty() ? std::vector<std::string>{"."} : dirs;
  std::vector<confine::Root> roots;
  for (const auto& d : names) {
    auto r = confine::New(d);
    if (!r) return FailWrap(r.error(), "--root {}: ", d);
    roots.push_back(std::move(*r));
  }
  return roots;
}

std::string realPath(std::string_view path) {
  std::error_code ec;
  fs::path p = fs::path(path).lexically_normal();
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return p.string();
  std::string s = r.string();
  if (s.size() > 1 && s.ends_with('/')) s.pop_back();
  return s;
}

std::string displayName(const std::vector<confine::Root>& roots, const std::string& path) {
  if (roots.empty() || !inside(path, roots[0].Dir())) return path;
  if (path == roots[0].Dir()) return ".";
  std::size_t skip = roots[0].Dir() == "/" ? 1 : roots[0].Dir().size() + 1;
  return path.substr(skip);
}

WorkbookKind isWorkbook(std::string_view path) {
  std::string_view base = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = base.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string ext(base.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == kExt) return {true, true};
  }
  auto [kind, ok] = fileio::KindOf(base);
  return {false, ok && kind.CanImport()};
}

Error outside(const std::vector<confine::Root>& roots, std::string_view path, const Error& cause) {
  std::string shown(path);
  if (auto p = fileURIPath(path)) shown = *p;
  std::string dirs;
  for (const auto& r : roots) {
    if (!dirs.empty()) dirs += ", ";
    dirs += r.Dir();
  }
  // A name of megabytes is shown by its start, here and in the cause, which may name it again.
  return Error(fmt::format("{}: {}; the folders open to this server are {}, without their hidden files", Cut(shown),
                           Cut(cause.Message()), dirs),
               cause.Code(), cause);
}

Result<std::string> resolve(const std::vector<confine::Root>& roots, std::string_view given) {
  std::string path(given);
  if (auto p = fileURIPath(given)) path = *p;
  if (roots.empty()) return Fail("no folder is open to this server");
  if (fs::path(path).is_absolute()) {
    std::string real = realPath(path);
    for (const auto& r : roots) {
      if (!inside(real, r.Dir())) continue;
      std::string rel = displayName({r}, real);
      auto got = r.Resolve(rel);
      if (!got) return std::unexpected(outside(roots, given, got.error()));
      return got;
    }
    return std::unexpected(outside(roots, given, confine::ErrOutside()));
  }
  std::optional<std::string> first;
  for (const auto& r : roots) {
    auto got = r.Resolve(path);
    if (!got) return std::unexpected(outside(roots, given, got.error()));
    std::error_code ec;
    if (fs::symlink_status(*got, ec).type() != fs::file_type::not_found && !ec) return got;
    if (!first) first = *got;
  }
  return *first;
}

std::vector<confine::Root> narrowRoots(const std::vector<mcpkit::Root>& client,
                                       const std::vector<confine::Root>& server) {
  std::vector<confine::Root> out;
  auto add = [&](const confine::Root& r) {
    for (const auto& o : out) {
      if (o.Dir() == r.Dir()) return;
    }
    out.push_back(r);
  };
  for (const auto& c : client) {
    auto p = fileURIPath(c.uri);
    if (!p) continue;
    auto cr = confine::New(*p);
    if (!cr) continue;
    for (const auto& s : server) {
      if (inside(cr->Dir(), s.Dir())) {
        add(*cr);
      } else if (inside(s.Dir(), cr->Dir())) {
        add(s);
      }
    }
  }
  return out;
}

Listing listFiles(const std::vector<confine::Root>& roots) {
  lister l{roots, {}, 0};
  for (const auto& r : roots) {
    if (!l.walk(r.Dir(), 0)) break;
  }
  return l.out;
}

// --- Books ---------------------------------------------------------------------------------------------------------

std::vector<confine::Root> Server::Impl::roots(const Ctx& ctx, mcpkit::Session* session) {
  if (session == nullptr) return fallback;
  {
    std::lock_guard lock(mu);
    if (auto it = clientRoots.find(session->Id()); it != clientRoots.end()) return it->second;
  }
  std::vector<confine::Root> got = fallback;
  Json caps = session->ClientCapabilities();
  if (caps.is_object() && caps.contains("roots")) {
    auto listed = session->ListRoots(ctx);
    if (listed) {
      bool usable = false;
      for (const auto& r : *listed) {
        auto p = fileURIPath(r.uri);
        if (p && confine::New(*p)) usable = true;
      }
      // A client's folders narrow the server's, never widen them: an agent host that announces the whole disk
      // still reaches only the folders the server was started with.
      if (usable) got = narrowRoots(*listed, fallback);
    }
  }
  std::lock_guard lock(mu);
  clientRoots[session->Id()] = got;
  return got;
}

std::shared_ptr<Backend> Server::Impl::backend(const std::string& path) {
  std::lock_guard lock(mu);
  auto& b = backends[path];
  if (!b) {
    if (!isWorkbook(path).native && path != opts.Default) {
      b = NewImportBackend(path, opts.Prepare, rootOf(fallback, path));
    } else {
      b = NewFileBackend(path, opts.Prepare, opts.Save, rootOf(fallback, path));
    }
  }
  return b;
}

Result<Book> Server::Impl::book(const Ctx& ctx, mcpkit::Session* session, std::string_view path) {
  if (opts.Live) {
    std::string name = opts.Live->Name();
    if (!path.empty() && path != name && fs::path(path).stem().string() != name) {
      return Fail("this server is attached to {}, open on a person's screen, and works on it alone: leave path out",
                  name);
    }
    return Book{opts.Live, name, name};
  }
  auto rs = roots(ctx, session);
  std::string target;
  if (path.empty()) {
    if (opts.Default.empty()) {
      return Fail("name the workbook with path; describe without one lists the workbooks open to this server");
    }
    target = opts.Default;
  } else if (!opts.Default.empty() && fs::path(path).is_absolute() && realPath(path) == opts.Default) {
    target = opts.Default;
  } else {
    auto r = resolve(rs, path);
    QEL_TRY(r);
    target = *r;
  }
  if (target != opts.Default) {
    if (!isWorkbook(target).readable) return Fail("{} isn't a workbook: a {} file, or one qel imports", Cut(path), kExt);
    std::error_code ec;
    if (!fs::exists(target, ec)) {
      return Fail("{} doesn't exist: create_workbook makes a workbook, and describe without a path lists them", Cut(path));
    }
    if (!isWorkbook(target).native) QEL_TRY(importable(target, path));
  }
  return Book{backend(target), target, displayName(rs, target)};
}

Result<Book> Server::Impl::open(const Ctx& ctx, mcpkit::Session* session, std::string_view path) {
  auto b = book(ctx, session, path);
  QEL_TRY(b);
  used(ctx, *b);
  return b;
}

namespace {

// The workbook's refusal of a write to a pivot's results sends a person to a menu; an agent has a tool instead.
constexpr std::string_view pivotMenu = "change the pivot with Data > Edit pivot table";
constexpr std::string_view pivotTool = "change the pivot's source cells, or make another pivot with create_pivot";

WorkbookFn agentWords(const WorkbookFn& fn) {
  return [fn](sheet::Workbook& wb) -> Status {
    Status st = fn(wb);
    if (st) return st;
    std::string msg = st.error().Message();
    std::size_t at = msg.find(pivotMenu);
    if (at == std::string::npos) return st;
    return Fail("{}", msg.replace(at, pivotMenu.size(), pivotTool));
  };
}

// A change's old or new value from its JSON text (none when empty). Most are plain texts, taken as they are;
// the rest are parsed.
Json valueOf(const std::string& text) {
  if (text.empty()) return nullptr;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string_view inner(text.data() + 1, text.size() - 2);
    // Printable ASCII without a quote or a backslash reads as itself; anything else goes through the parser,
    // which refuses what a JSON text can't hold.
    auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
    if (std::all_of(inner.begin(), inner.end(), plain)) return std::string(inner);
  }
  return Json::parse(text, nullptr, false);
}

}  // namespace

Result<Changed> Server::Impl::change(const Ctx& ctx, mcpkit::Session* session, std::string_view path,
                                     std::string_view label, std::string_view message, bool dry,
                                     std::vector<std::string>* warnings, const WorkbookFn& write,
                                     std::string* bookName, bool movesRows) {
  auto b = open(ctx, session, path);
  QEL_TRY(b);
  if (bookName) *bookName = b->backend->Name();
  // A file's resources are listed from the copy the change works on: as it was read, for a book not listed yet,
  // and as it is saved.
  struct Lists {
    std::optional<std::vector<mcpkit::Resource>> before, after;
  };
  auto lists = std::make_shared<Lists>();
  WorkbookFn fn = agentWords(write);
  if (!opts.Live) {
    fn = [fn, lists, unlisted = b->unlisted, name = b->name](sheet::Workbook& wb) -> Status {
      if (unlisted) lists->before = listResources(wb, name);
      QEL_TRY(fn(wb));
      lists->after = listResources(wb, name);
      return Ok();
    };
  }
  Changed out;
  // The answer fits in one reply whatever the change's size, as an answer too large to send would tell a change
  // already saved as failed, and an agent would make it again: the list is cut short and its full count said.
  // Only the changes that fit are made, and made into records: a sort of a million rows changes millions of cells.
  std::size_t bytes = 0;
  std::vector<headless::Change> records;
  diff::ChangeCut cut{[&](const headless::DiffChange& d) {
    headless::Change c = headless::ChangeRecord(d);
    bytes += c.Kind.size() + c.Sheet.size() + c.Item.size() + c.Field.size() + c.Old.size() + c.New.size() + 64;
    if (bytes > changeListBytes) return false;
    records.push_back(std::move(c));
    return true;
  }};
  Result<std::vector<headless::DiffChange>> diff;
  if (opts.Live) {
    auto made = opts.Live->Make(ctx, Making{std::string(label), std::string(message), dry, fn});
    QEL_TRY(made);
    out.saved = made->Applied && !made->Changes.empty();
    out.suggestion = made->Suggestion;
    out.notices = std::move(made->Notices);
    diff = std::move(made->Changes);
    diff::CutChanges(*diff, cut);
  } else {
    std::function<Status()> saving;
    {
      struct here {
        here(std::function<Status()>* s) { savingHere = s; }
        ~here() { savingHere = nullptr; }
      } at(&saving);
      diff = b->backend->Change(ctx, label, dry, fn, &cut, movesRows);
    }
    // The file's resources are listed once it is saved, or failed to be.
    auto list = [this, lists, book = *b](bool saved) {
      if (saved && lists->after) {
        listed(book, std::move(*lists->after));
      } else if (lists->before) {
        listed(book, std::move(*lists->before));
      }
    };
    out.saved = diff && !dry && cut.total > 0;
    if (!saving) {
      list(out.saved);
    } else {
      // The answer is made while the save ends; it is sent once the file is saved, and a save that fails is the
      // answer instead.
      QEL_TRY(mcpkit::AnswerAfter([saving = std::move(saving), list]() -> Status {
        Status st = saving();
        list(bool(st));
        return st;
      }));
    }
    QEL_TRY(diff);
  }
  if (cut.cut) {
    out.truncated = true;
    out.changes_total = cut.total;
  }
  out.changes.reserve(records.size());
  for (headless::Change& c : records) {
    out.changes.push_back(changeOut{std::move(c.Kind), std::move(c.Sheet), std::move(c.Item), std::move(c.Field),
                                    valueOf(c.Old), valueOf(c.New)});
  }
  if (warnings) out.warnings = *warnings;
  if (out.saved && opts.Live) refreshResources(ctx, *b);
  return out;
}

void describeBook(describeOut& out, const sheet::Workbook& wb) {
  auto d = headless::Describe(wb);
  // A header cell of megabytes stays out of the answer.
  for (headless::SheetDescription& sd : d.Sheets)
    for (std::string& c : sd.Columns) c = Cut(c);
  // A workbook of many thousand sheets would describe past what one answer may carry and be refused whole: the
  // lists are cut to fit, the sheets first, and their full counts said.
  const std::int64_t sheets = std::int64_t(d.Sheets.size()), names = std::int64_t(d.Names.size());
  std::size_t used = 0;
  const bool cutSheets = fitList(d.Sheets, kListBytes, used);
  if (fitList(d.Names, kListBytes, used) || cutSheets) {
    out.truncated = true;
    out.sheets_total = sheets;
    out.names_total = names;
  }
  out.sheets = std::move(d.Sheets);
  out.names = std::move(d.Names);
}

Result<describeOut> Server::Impl::createWorkbook(const Ctx& ctx, mcpkit::Session* session, const createIn& in) {
  auto rs = roots(ctx, session);
  auto target = resolve(rs, in.path);
  QEL_TRY(target);
  if (!isWorkbook(*target).native) return Fail("{}: a workbook's file name ends in {}", Cut(in.path), kExt);
  std::error_code ec;
  if (fs::symlink_status(*target, ec).type() != fs::file_type::not_found) {
    return Fail("{} exists: describe it, or name a new file", Cut(in.path));
  }
  // Made in its folder held beneath the root, as a change saves: a folder swapped for a link meanwhile is refused,
  // and a link put in the file's place is replaced, not written through.
  auto held = rootOf(rs, *target).Hold(*target);
  if (!held) return std::unexpected(outside(rs, in.path, held.error()));
  auto f = headless::Open(held->Path(), true);
  if (!f) return std::unexpected(Error(replaceAll(f.error().Message(), held->Path(), *target), f.error().Code()));
  f->Folder = held->Keep();
  std::vector<std::string> warnings;
  if (!in.from.empty()) {
    if (in.data) return Fail("give from or data, not both: write_table adds data to a workbook made from a file");
    auto src = resolve(rs, in.from);
    QEL_TRY(src);
    auto k = isWorkbook(*src);
    std::optional<confine::Held> srcHeld;
    auto shownFrom = [&](const Error& e, const std::string& from) {
      return std::unexpected(Error(replaceAll(e.Message(), from, *src), e.Code()));
    };
    if (k.native) {
      auto from = heldToRead(rootOf(rs, *src), *src, srcHeld);
      QEL_TRY(from);
      auto o = headless::Open(*from, false);
      if (!o) return shownFrom(o.error(), *from);
      f->Book = o->Book;
    } else if (k.readable) {
      QEL_TRY(importable(*src, in.from));
      auto from = heldToRead(rootOf(rs, *src), *src, srcHeld);
      QEL_TRY(from);
      auto wb = importBook(ctx, *from, &warnings);
      if (!wb) return shownFrom(wb.error(), *from);
      f->Book = *wb;
    } else {
      return Fail("{} isn't a file qel imports", Cut(in.from));
    }
  } else if (in.data) {
    sheet::Workbook& wb = *f->Book;
    std::string at = formula::QuoteSheet(wb.Sheet(0)->Name()) + "!A1";
    auto w = headless::WriteTable(wb, false, at, in.columns, *in.data, {});
    QEL_TRY(w.Err);
  }
  QEL_TRY(ctx.Err());
  mcpkit::Committed();
  if (Status saved = opts.Save ? opts.Save(*f) : f->Save(); !saved)
    return std::unexpected(Error(replaceAll(saved.error().Message(), held->Path(), *target), saved.error().Code()));
  Book b{backend(*target), *target, displayName(rs, *target)};
  used(ctx, b);
  if (b.unlisted) listed(b, listResources(*f->Book, b.name));
  describeOut out;
  out.path = b.name;
  describeBook(out, *f->Book);
  out.warnings = std::move(warnings);
  return out;
}

}  // namespace qel::mcp
