// diff and merge-driver: comparing workbook files by content, the text dump that git's textconv turns into line
// diffs, git's external-diff call, and the three-way merge driver. The comparison, the dump and the merge live in
// the diff package; this file reads the files, decides on colour, frames the output and picks the exit status.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "base/file.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cli/cli.h"
#include "diff/diff.h"
#include "headless/file.h"
#include "headless/read.h"
#include "qjson/qjson.h"

namespace qel::cli {
namespace {

constexpr std::string_view kDiffUsage =
    "usage: qel diff a.qel b.qel [--format text|json|nuon] [--color auto|always|never]\n"
    "       qel diff --textconv file.qel";
constexpr std::string_view kMergeUsage =
    "usage: qel merge-driver base.qel ours.qel theirs.qel [path] [--format text|json|nuon]";

// git names a side that does not exist so on some systems; it stands for an empty file and is never opened.
constexpr std::string_view kNoFile = "NUL";

// A file name is the repository's to choose: one that does not print plainly is quoted, as git quotes it, so
// that it cannot send escape sequences to the terminal.
std::string shownPath(const std::string& path) {
  std::string quoted = QuoteWhole(path);
  return quoted == "\"" + path + "\"" ? path : quoted;
}

// git's external diff names a side that doesn't exist /dev/null: the one file that isn't regular and is read (as
// empty). Any other is refused at once, so that a FIFO doesn't hold the command and a device isn't read without end.
constexpr std::string_view kNull = "/dev/null";

Result<std::string> readSide(const std::string& path) {
  if (path == kNoFile || path == kNull) return std::string();
  return ReadFile(path);
}

Result<diff::Book> readBook(const std::string& path) {
  auto bytes = readSide(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto b = diff::Read(*bytes);
  if (!b) {
    if (auto refused = headless::NotAWorkbook(path, shownPath(path))) return std::unexpected(std::move(*refused));
    return FailWrap(b.error(), "{}: ", shownPath(path));
  }
  return b;
}

Result<std::vector<diff::Change>> compare(const std::string& a, const std::string& b) {
  auto old = readBook(a);
  if (!old) return std::unexpected(old.error());
  auto neu = readBook(b);
  if (!neu) return std::unexpected(neu.error());
  return diff::Compare(*old, *neu);
}

std::uint32_t fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0644;
  return std::uint32_t(st.st_mode & 0777);
}

// Output that failed after the comparison succeeded: git and scripts see status 2, as for unreadable input.
Status written(Status st, const Env& env) {
  if (st) st = flushed(env);
  if (!st) return std::unexpected(ExitError(kExitUsage, st.error().Message()));
  return Ok();
}

Status gitDiff(const Env& env, const std::string& path, const std::vector<diff::Change>& changes,
               std::string_view format, bool color) {
  if (format.empty() || format == "text") {
    std::string shown = shownPath(path);
    std::string header = fmt::format("diff --qel a/{} b/{}", shown, shown);
    if (color) header = "\x1b[1m" + header + "\x1b[0m";
    *env.stdout_ << header << "\n";
  }
  return written(diff::WriteChanges(*env.stdout_, changes, format, color), env);
}

Status textconv(const std::string& path, const Env& env) {
  auto b = readBook(path);
  if (!b) return std::unexpected(ExitError(kExitUsage, b.error().Message()));
  QEL_TRY(diff::Dump(*env.stdout_, *b));
  return flushed(env);
}

std::string conflictsJSON(const std::vector<diff::Conflict>& cs) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("conflicts").BeginArray();
  for (const diff::Conflict& c : cs) {
    e.BeginObject().Key("where").String(c.Where).Key("field").String(c.Field).Key("base").String(c.Base);
    e.Key("ours").String(c.Ours).Key("theirs").String(c.Theirs).Key("what").String(c.What).EndObject();
  }
  e.EndArray().EndObject();
  return out;
}

}  // namespace

Result<bool> useColor(std::string_view value, const Env& env) {
  if (value.empty() || value == "auto") {
    if (!env.getenv("NO_COLOR").empty()) return false;
    if (env.stdoutTTY) return true;
    return env.getenv("GIT_PAGER_IN_USE") == "true";
  }
  if (value == "always") return true;
  if (value == "never") return false;
  return Fail("--color {}: auto, always or never", value);
}

Status runDiff(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format", "color"};
  static constexpr std::string_view kBool[] = {"textconv", "help"};
  auto a = parseArgs(args, kValue, kBool);
  if (!a) return std::unexpected(usageError(kDiffUsage, a.error().Message()));
  if (a->Has("help")) {
    *env.stdout_ << kDiffUsage << "\n";
    return flushed(env);
  }
  if (a->Has("textconv")) {
    if (a->pos.size() != 1) return std::unexpected(usageError(kDiffUsage, ""));
    QEL_TRY(notStdin("diff", a->pos));
    return textconv(a->pos[0], env);
  }
  std::string format = unicode::AsciiLower(a->Flag("format"));
  if (!format.empty() && format != "text" && format != "json" && format != "nuon") {
    return std::unexpected(
        usageError(kDiffUsage, fmt::format("--format {}: qel diff writes text, json, nuon", format)));
  }
  auto color = useColor(a->Flag("color"), env);
  if (!color) return std::unexpected(usageError(kDiffUsage, color.error().Message()));
  const auto& pos = a->pos;
  bool git = pos.size() == 7 || pos.size() == 9;
  if (pos.size() != 2 && !git) return std::unexpected(usageError(kDiffUsage, ""));
  QEL_TRY(notStdin("diff", git ? std::vector<std::string>{pos[1], pos[4]} : pos));
  auto changes = git ? compare(pos[1], pos[4]) : compare(pos[0], pos[1]);
  if (!changes) return std::unexpected(ExitError(kExitUsage, changes.error().Message()));
  if (git) return gitDiff(env, pos[0], *changes, format, *color);
  bool structured = format == "json" || format == "nuon";
  QEL_TRY(written(diff::WriteChanges(*env.stdout_, *changes, format, *color && !structured), env));
  if (changes->empty()) return Ok();
  return std::unexpected(ExitError(kExitError));
}

Status runMergeDriver(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format"};
  static constexpr std::string_view kBool[] = {"help"};
  auto a = parseArgs(args, kValue, kBool);
  if (!a) return std::unexpected(usageError(kMergeUsage, a.error().Message()));
  auto format = resultFormat(*a);
  if (!format) return std::unexpected(usageError(kMergeUsage, format.error().Message()));
  if (a->Has("help")) {
    *env.stdout_ << kMergeUsage << "\n";
    return flushed(env);
  }
  const auto& pos = a->pos;
  if (pos.size() != 3 && pos.size() != 4) return std::unexpected(usageError(kMergeUsage, ""));
  QEL_TRY(notStdin("merge-driver", std::span(pos).first(3)));
  const std::string& ours = pos[1];
  std::string shown = shownPath(pos.size() == 4 ? pos[3] : ours);
  // Ours is read, merged and written back under its lock, like every other writer of a workbook.
  auto lock = ours == kNoFile ? Result<std::shared_ptr<const void>>() : headless::LockForWrite(ours);
  if (!lock) return std::unexpected(ExitError(kExitUsage, lock.error().Message()));
  std::string sides[3];
  for (int i = 0; i < 3; ++i) {
    auto bytes = readSide(pos[std::size_t(i)]);
    if (!bytes) return std::unexpected(ExitError(kExitUsage, bytes.error().Message()));
    sides[i] = std::move(*bytes);
  }
  diff::MergeResult m = diff::Merge(sides[0], sides[1], sides[2]);
  if (!m.Err) {
    return std::unexpected(
        ExitError(kExitUsage, fmt::format("merging {}: {}; ours is left as it was", shown, m.Err.error().Message())));
  }
  // Ours named as the empty file has no place on disk: the merged workbook is dropped, as the null device would.
  if (m.Bytes && ours != kNoFile) {
    auto st = headless::WriteAtomic(ours, fileMode(ours), [&](std::FILE* out) -> Status {
      if (std::fwrite(m.Bytes->data(), 1, m.Bytes->size(), out) != m.Bytes->size())
        return Fail("write {}: {}", ours, std::strerror(errno));
      return Ok();
    });
    if (!st) return std::unexpected(ExitError(kExitUsage, st.error().Message()));
  }
  if (*format != "text") {
    QEL_TRY(written(headless::EncodeJSON(*env.stdout_, *format, conflictsJSON(m.Conflicts)), env));
  }
  if (m.Conflicts.empty()) return Ok();
  std::size_t n = m.Conflicts.size();
  *env.stderr_ << fmt::format(
      "qel merge-driver: {} {} in {}, where ours is kept; a cell's note says what theirs had:\n", n,
      n == 1 ? "conflict" : "conflicts", shown);
  for (const diff::Conflict& c : m.Conflicts) *env.stderr_ << "  " << EscapeControls(c.String()) << "\n";
  env.stderr_->flush();
  return std::unexpected(ExitError(kExitError));
}

}  // namespace qel::cli
