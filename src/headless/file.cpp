#include "headless/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/file.h"
#include "diff/diff.h"
#include "headless/json_internal.h"
#include "headless/seams_internal.h"
#include "sheet/workbook.h"

namespace qel::headless {

namespace {

Error sysErr(std::string_view what, const std::string& path) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

// A byte sink that compares what is written with expected bytes, without keeping a copy.
struct compareWriter {
  std::string_view want;
  std::int64_t n = 0;
  bool same = false;
  void write(std::string_view p) {
    if (n == 0) same = true;
    if (same) same = std::size_t(n) + p.size() <= want.size() && want.substr(std::size_t(n), p.size()) == p;
    n += std::int64_t(p.size());
  }
};

bool sameAs(const sheet::Workbook& wb, std::string_view bytes) {
  compareWriter cw{bytes};
  Status st = detail::bookFormat().write(wb, [&](std::string_view p) -> Status {
    cw.write(p);
    return Ok();
  });
  return st && cw.same && cw.n == std::int64_t(bytes.size());
}

Result<std::string> serialise(const sheet::Workbook& wb) {
  std::string out;
  Status st = detail::bookFormat().write(wb, [&](std::string_view p) -> Status {
    out += p;
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

}  // namespace

Result<File> Open(const std::string& path, bool create) {
  File f{path, nullptr, false, 0644};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && create) {
      f.Book = sheet::NewBook();
      f.New = true;
      return f;
    }
    return std::unexpected(sysErr("open", path));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail("{} is a folder, not a {} workbook", path, ".qel");
    f.mode = std::uint32_t(st.st_mode & 0777);
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysErr("read", path));
    }
    if (n == 0) break;
    bytes.append(buf, std::size_t(n));
  }
  auto wb = detail::bookFormat().read(bytes);
  if (!wb) return FailWrap(wb.error(), "{}: ", path);
  f.Book = std::move(*wb);
  return f;
}

Status WriteAtomic(const std::string& path, std::uint32_t mode, std::function<Status(std::FILE*)> write) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    tmp = fmt::format("{}/.{}.{:08x}{:08x}.tmp", dir, base, rd(), rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(sysErr("create", tmp));
  }
  if (fd < 0) return std::unexpected(sysErr("create", tmp));
  std::FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    Error e = sysErr("open", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  Status st = write(out);
  if (st && ::fchmod(fd, mode) != 0) st = std::unexpected(sysErr("chmod", tmp));
  if (st && (std::fflush(out) != 0 || ::fsync(fd) != 0)) st = std::unexpected(sysErr("write", tmp));
  if (std::fclose(out) != 0 && st) st = std::unexpected(sysErr("close", tmp));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = std::unexpected(sysErr("rename", tmp));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Status File::Save() const {
  if (!New) {
    if (auto old = ReadFile(Path); old && sameAs(*Book, *old)) return Ok();
  }
  return WriteAtomic(Path, mode, [&](std::FILE* out) -> Status {
    return detail::bookFormat().write(*Book, [&](std::string_view p) -> Status {
      if (std::fwrite(p.data(), 1, p.size(), out) != p.size()) return Fail("write {}: {}", Path, std::strerror(errno));
      return Ok();
    });
  });
}

Result<std::vector<DiffChange>> File::Changes() const {
  std::string old;
  if (!New) {
    auto r = ReadFile(Path);
    if (!r) return std::unexpected(r.error());
    old = std::move(*r);
  }
  auto now = serialise(*Book);
  if (!now) return std::unexpected(now.error());
  // The same bytes are the same content; reading both sides for the comparison costs seconds on a large file.
  if (!New && old == *now) return std::vector<DiffChange>{};
  auto before = diff::Read(old);
  if (!before) return std::unexpected(before.error());
  auto after = diff::Read(*now);
  if (!after) return std::unexpected(after.error());
  return diff::Compare(*before, *after);
}

std::vector<Change> Changes(const std::vector<DiffChange>& diff) {
  std::vector<Change> out;
  for (const DiffChange& d : diff) {
    Change c{d.Kind, d.Sheet, d.Item, d.Field, "", ""};
    nuon::AppendJSON(c.Old, d.Old);
    nuon::AppendJSON(c.New, d.New);
    out.push_back(std::move(c));
  }
  return out;
}

std::string Problem::At() const { return formula::Qualified(Sheet, formula::Rect{Addr, Addr}); }

std::vector<ProblemRecord> Problems(const std::vector<Problem>& ps) {
  std::vector<ProblemRecord> out;
  for (const Problem& p : ps) out.push_back({p.At(), p.Sheet, p.Addr.String(), p.Value, p.Why, p.WEK});
  return out;
}

std::vector<Problem> Errors(const sheet::Workbook& wb) {
  std::vector<Problem> out;
  for (sheet::Sheet* s : wb.Sheets()) {
    for (formula::Addr a : s->Addrs()) {
      value::Value v = s->Value(a);
      if (v.Kind != value::KindError || !detail::formulaAt(*s, a)) continue;
      bool wek = !s->RemoteCalls(a).empty() &&
                 (v == value::Value{value::KindError, 0, "#N/A"} || v == value::Value{value::KindError, 0, "Loading…"});
      out.push_back({s->Name(), a, v.Str, s->ExplainError(a), wek});
    }
  }
  return out;
}

std::pair<std::vector<Problem>, bool> Recalc(sheet::Workbook& wb) {
  wb.recalcAll();
  wb.ClearHistory();
  return {Errors(wb), wb.Circular()};
}

// --- Record JSON ------------------------------------------------------------------------------------------------------

namespace {

void changes(qjson::Encoder& e, const std::vector<Change>& cs) {
  e.BeginArray();
  for (const Change& c : cs) {
    e.BeginObject().Key("kind").String(c.Kind).Key("sheet").String(c.Sheet).Key("item").String(c.Item);
    e.Key("field").String(c.Field).Key("old").Raw(c.Old.empty() ? "null" : c.Old);
    e.Key("new").Raw(c.New.empty() ? "null" : c.New).EndObject();
  }
  e.EndArray();
}

}  // namespace

std::string JSON(const SetResult& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("file").String(r.File).Key("saved").Bool(r.Saved).Key("changes");
  changes(e, r.Changes);
  e.Key("warnings");
  stringList(e, r.Warnings);
  e.EndObject();
  return out;
}

std::string JSON(const RecalcResult& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("file").String(r.File).Key("errors").BeginArray();
  for (const ProblemRecord& p : r.Errors) {
    e.BeginObject().Key("cell").String(p.Cell).Key("sheet").String(p.Sheet).Key("addr").String(p.Addr);
    e.Key("value").String(p.Value).Key("why").String(p.Why).Key("wek").Bool(p.WEK).EndObject();
  }
  e.EndArray().Key("circular").Bool(r.Circular).Key("notebook_failures");
  stringList(e, r.NotebookFailures);
  e.EndObject();
  return out;
}

std::string JSON(const ExportResult& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("file").String(r.File).Key("format").String(r.Format).Key("rows").Int(r.Rows).Key("notes");
  stringList(e, r.Notes);
  e.EndObject();
  return out;
}

}  // namespace qel::headless
