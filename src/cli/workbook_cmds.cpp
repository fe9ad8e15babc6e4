// The workbook subcommands: get, set, recalc, export and describe. Each is a thin driver over the headless API:
// it opens one headless File, acts on its workbook and prints a result as text, JSON or NUON. Only set and recalc
// ever write the workbook file, and both through File::Save, which skips the write when the bytes are the same.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/ctx.h"
#include "base/file.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cli/cli.h"
#include "cli/interrupt.h"
#include "config/config.h"
#include "diff/diff.h"
#include "fileio/fileio.h"
#include "fileio/html.h"
#include "fileio/html_chart.h"
#include "fileio/parts.h"
#include "fileio/snapshot.h"
#include "headless/chart.h"
#include "headless/describe.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/notebook.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "headless/wek.h"
#include "notebook/book.h"
#include "notebook/run/queue.h"
#include "nuon/nuon.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "wek/wek.h"

namespace qel::cli {

// Whether the workbook's notebook cells may run here: never with shell = off; with shell = on always; otherwise
// only when the workbook carries this computer's mark over exactly its code, or --trust vouches for it (the mark
// is then stamped, so that a save by recalc records the adoption).
Status mayRun(const std::string& path, sheet::Workbook& wb, const config::Config& cfg, bool trust) {
  // Without code nothing would run as the person, so there is nothing to trust.
  if (notebook::NotebookCode(wb).empty()) return Ok();
  std::string shell = cfg.String("shell");
  if (shell == "on") return Ok();
  if (shell == "off") {
    config::Value v = cfg.Get("shell");
    return Fail("notebook cells don't run ({})",
                notebook::ShellOffSource(v.Src.Kind == config::FromEnv ? v.Src.Name : ""));
  }
  if (notebook::CodeTrusted(wb)) return Ok();
  if (!trust) {
    return Fail("{} was saved on another computer: its notebook cells would run as you, with your files; --trust "
                "runs them",
                path);
  }
  // Without a secret of this computer nothing can be stamped; the cells still run this once.
  (void)notebook::StampCode(wb);
  return Ok();
}

headless::NotebookOptions notebookOptions(const config::Config& cfg, const Env& env) {
  headless::NotebookOptions opts;
  opts.Runner = env.nu;
  opts.Timeout = cfg.Duration("nu-timeout");
  opts.NuConfig = cfg.Bool("nu-config");
  return opts;
}

namespace {

constexpr std::string_view kGetUsage =
    "usage: qel get file.qel [ref] [--format text|csv|tsv|json|nuon] [--input] [--no-header] [--notebooks] [--wek] "
    "[--trust]";
constexpr std::string_view kSetUsage =
    "usage: qel set file.qel [ref input ...] [--value] [--table ref] [--force] [--dry-run] [--format text|json|nuon]";
constexpr std::string_view kRecalcUsage =
    "usage: qel recalc file.qel [--format text|json|nuon] [--notebooks] [--wek] [--trust]";
constexpr std::string_view kExportUsage =
    "usage: qel export file.qel out.csv|tsv|xlsx|json|nuon|sqlite|html [ref] [--format kind] [--table name] "
    "[--chart n|title] [--report json|nuon] [--notebooks] [--wek] [--trust]";
constexpr std::string_view kDescribeUsage =
    "usage: qel describe file.qel [--format text|json|nuon] [--notebooks] [--wek] [--trust]";

// The flags that bring a workbook up to date before it is read; every reading subcommand takes them.
constexpr std::string_view kEvalFlags[] = {"notebooks", "wek", "trust"};

// The flag parse shared by the subcommands: a parse failure is a usage error.
Result<CliArgs> parseFor(std::span<const std::string> args, std::span<const std::string_view> valueFlags,
                         std::span<const std::string_view> boolFlags, bool evalFlags, std::string_view usage) {
  std::vector<std::string_view> bools(boolFlags.begin(), boolFlags.end());
  if (evalFlags) bools.insert(bools.end(), std::begin(kEvalFlags), std::end(kEvalFlags));
  auto a = parseArgs(args, valueFlags, bools);
  if (!a) return std::unexpected(usageError(usage, a.error().Message()));
  return a;
}

// Text output for a person: what a crafted file puts in a cell, a name or an error must not reach the terminal as
// a command, nor turn a line around, so it is written with its controls escaped.
Status printEscaped(const Env& env, const std::function<Status(std::ostream&)>& write) {
  std::ostringstream text;
  Status st = write(text);
  *env.stdout_ << EscapeControls(text.str());
  if (Status out = flushed(env); !out) return out;
  return st;
}

Status printUsage(const Env& env, std::string_view usage) {
  *env.stdout_ << usage << "\n";
  return flushed(env);
}

// Brings the workbook up to date with what lies outside the program before it is read: --notebooks runs its
// notebook cells, --wek answers its judgement calls. Nothing is written here; recalc saves afterwards. Each cell
// that failed or reads itself is told on standard error and comes back in the list.
Result<std::vector<std::string>> evaluate(const headless::File& f, const CliArgs& a, const Env& env) {
  if (a.Has("trust") && !a.Has("notebooks")) return std::unexpected(ExitError(kExitUsage, "--trust goes with --notebooks"));
  if (!a.Has("notebooks") && !a.Has("wek")) return std::vector<std::string>{};
  auto cfg = loadConfig({}, env);
  QEL_TRY(cfg);
  // An interrupt cancels the cell or the questions under way; the command goes on with what it has.
  std::stop_source stop;
  InterruptWatch interrupts;
  interrupts.Watch([&stop] { stop.request_stop(); });
  Ctx ctx;
  ctx.stop = stop.get_token();
  std::vector<std::string> failures;
  if (a.Has("notebooks")) {
    QEL_TRY(mayRun(f.Path, *f.Book, *cfg, a.Has("trust")));
    failures = headless::RunNotebooks(ctx, *f.Book, notebookOptions(*cfg, env));
    for (const std::string& m : failures) *env.stderr_ << "qel: " << EscapeControls(m) << "\n";
  }
  if (a.Has("wek")) {
    auto client = wekClient(ctx, *cfg, env);
    QEL_TRY(client);
    // A fresh cache each run: answers are never kept from one run to the next.
    headless::AnswerWEKFrom(ctx, *f.Book, **client, std::make_shared<wek::Cache>(), std::chrono::seconds(60));
  }
  return failures;
}

// The outcome of the notebook runs: none when every cell ran.
Status failuresErr(const std::vector<std::string>& failures) {
  if (failures.empty()) return Ok();
  return std::unexpected(ExitError(
      kExitError, fmt::format("{} notebook {} failed", failures.size(), failures.size() == 1 ? "cell" : "cells")));
}

}  // namespace

namespace {

// The save caps of notebook outputs from the configuration, loaded again, so that a save fails as the full-screen
// program would when the config folder cannot be found.
Status setOutputCaps(const headless::File& f, const Env& env) {
  auto cfg = loadConfig({}, env);
  if (!cfg) return std::unexpected(cfg.error());
  notebook::SetOutputCaps(*f.Book, {cfg->Int("nu-save-cell-kb") * 1024, cfg->Int("nu-save-notebook-kb") * 1024});
  return Ok();
}

Result<bool> saveWritten(const headless::File& f, const Env& env) {
  QEL_TRY(setOutputCaps(f, env));
  return f.SaveWritten();
}

// Outputs the file leaves out for being over the save caps, told on standard error; whether there were any.
bool toldUnsaved(const headless::File& f, const Env& env) {
  std::vector<std::string> unsaved = notebook::UnsavedOutputs(*f.Book);
  if (unsaved.empty()) return false;
  *env.stderr_ << "qel: " << EscapeControls("saved " + notebook::WithoutOutputs(unsaved)) << "\n";
  return true;
}

}  // namespace

Status save(const headless::File& f, const Env& env) {
  auto wrote = saveWritten(f, env);
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  return Ok();
}

namespace {

Status problemStatus(const std::vector<headless::Problem>& ps, bool circular, const std::vector<std::string>& fails) {
  if (ps.empty() && !circular) return failuresErr(fails);
  return std::unexpected(
      ExitError(kExitError, fmt::format("{} {} showing errors", ps.size(), ps.size() == 1 ? "cell" : "cells")));
}

Status reportProblems(std::ostream& out, const std::vector<headless::Problem>& ps, bool circular,
                      const std::vector<std::string>& fails) {
  for (const auto& p : ps) {
    out << p.At() << "  " << p.Value;
    if (p.WEK) {
      out << "  WEK functions need --wek and an API key to be answered";
    } else if (!p.Why.empty()) {
      out << "  " << p.Why;
    }
    out << "\n";
  }
  if (circular) out << "circular reference: a formula reads its own cell, directly or through others\n";
  return problemStatus(ps, circular, fails);
}

// --- set --------------------------------------------------------------------------------------------------------

// The hint for a table in another form, such as CSV, which only the full-screen program reads from a pipe.
constexpr std::string_view kTableForms = "--table reads NUON or JSON; qel - reads CSV or TSV";

Result<std::vector<headless::Row>> tableRows(std::string_view bytes) {
  auto v = nuon::Parse(bytes);
  if (!v) return Fail("standard input isn't NUON or JSON ({}): {}", v.error().Message(), kTableForms);
  std::vector<nuon::Value> items;
  if (v->Kind == nuon::KindRecord) {
    items.push_back(std::move(*v));
  } else if (v->Kind == nuon::KindList) {
    items = std::move(v->List);
  } else {
    return Fail("standard input isn't a table: a list of records, as NUON or JSON");
  }
  std::vector<headless::Row> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    headless::Row r;
    nuon::Append(r.JSON, item);
    rows.push_back(std::move(r));
  }
  return rows;
}

Result<std::string> readAll(std::istream& in) {
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Fail("reading standard input: read failed");
  return bytes;
}

Result<std::vector<std::string>> setEntries(headless::File& f, const CliArgs& a, std::istream& in) {
  bool force = a.Has("force");
  std::vector<std::string> warnings;
  if (a.Has("table")) {
    auto bytes = readAll(in);
    if (!bytes) return std::unexpected(bytes.error());
    auto rows = tableRows(*bytes);
    if (!rows) return FailWrap(rows.error(), "--table: ");
    auto w = headless::WriteTable(*f.Book, force, a.Flag("table"), {}, *rows, {});
    if (!w.Err) return std::unexpected(w.Err.error());
    warnings = std::move(w.Warnings);
  }
  std::vector<headless::Entry> entries;
  for (std::size_t i = 1; i + 1 < a.pos.size(); i += 2) {
    headless::Entry e;
    e.Ref = a.pos[i];
    if (a.Has("value")) {
      e.Value.JSON = a.pos[i + 1];
    } else {
      e.Input = a.pos[i + 1];
    }
    entries.push_back(std::move(e));
  }
  auto w = headless::Set(*f.Book, entries, force);
  if (!w) return std::unexpected(w.error());
  warnings.insert(warnings.end(), w->begin(), w->end());
  return warnings;
}

// --- export -----------------------------------------------------------------------------------------------------

// A format whose writer belongs to the program, whether or not this build links it: the table gives such a format
// its download description.
bool writable(fileio::Kind k) { return k.CanExport() || !k.About().empty(); }

std::vector<std::string> writtenKinds() {
  std::vector<std::string> out;
  for (fileio::Kind k : fileio::Kinds()) {
    if (writable(k)) out.push_back(unicode::AsciiLower(k.String()));
  }
  return out;
}

std::string exportable() {
  std::string out = "qel export writes ";
  auto kinds = writtenKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) out += (i ? ", " : "") + kinds[i];
  return out;
}

// "csv, tsv, json or nuon": the formats that stream.
std::string streamed() {
  std::vector<std::string> kinds;
  for (fileio::Kind k : fileio::Kinds())
    if (k.IsText()) kinds.push_back(unicode::AsciiLower(k.String()));
  std::string out;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) out += i + 1 == kinds.size() ? " or " : ", ";
    out += kinds[i];
  }
  return out;
}

// ".csv, .tsv, … or .html"
std::string extensions() {
  auto kinds = writtenKinds();
  std::string out;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i) out += i + 1 == kinds.size() ? " or " : ", ";
    out += "." + kinds[i];
  }
  return out;
}

Result<fileio::Kind> exportKind(std::string_view out, std::string_view format) {
  auto [kind, found] = fileio::ExportKindOf(out);
  if (!format.empty()) {
    found = false;
    for (fileio::Kind k : fileio::Kinds()) {
      if (unicode::AsciiLower(k.String()) == unicode::AsciiLower(format)) {
        kind = k, found = true;
        break;
      }
    }
    if (!found) return Fail("--format {}: {}", format, exportable());
  }
  if (!found) {
    if (unicode::AsciiLower(out).ends_with(".qel")) return Fail("{} is a workbook: copy the file instead, or {}", out, exportable());
    return Fail("{}: name the format with --format, or end its name in {}", out, extensions());
  }
  if (!writable(kind)) return Fail("qel reads {} files but doesn't write them; {}", kind.String(), exportable());
  return kind;
}

bool same(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A linked source's tab keeps no cells: its rows are read as get reads them, down to a sheet's last row at most.
Result<std::shared_ptr<fileio::Snapshot>> exportSnap(const headless::Target& t, fileio::Kind kind, bool withRef,
                                                     std::vector<std::string>& notes) {
  if (!withRef && kind.HoldsSheets()) {
    QEL_TRY(fileio::EverySheetHeld(*t.Sheet, kind.String(), [](const std::string& tab) {
      return "export the tab alone, as in qel export BOOK OUT " + tab;
    }));
    return headless::SnapBook(*t.Sheet);
  }
  if (t.Sheet->IsSource()) return headless::SnapSource(t, formula::MaxRows, &notes);
  formula::Rect r = t.Whole ? formula::Rect{} : t.Range;
  return headless::SnapSheet(*t.Sheet, r.From, r.To, t.Sheet->Name());
}

Status exportReport(const Env& env, std::string_view report, const std::vector<std::string>& fails,
                    const headless::ExportResult& res) {
  if (!report.empty()) {
    QEL_TRY(headless::Encode(*env.stdout_, report, res));
    QEL_TRY(flushed(env));
  } else {
    for (const auto& n : res.Notes) *env.stderr_ << "qel: note: " << EscapeControls(n) << "\n";
  }
  return failuresErr(fails);
}

}  // namespace

Error usageError(std::string_view usage, std::string_view text) {
  if (text.empty()) return ExitError(kExitUsage, std::string(usage));
  return ExitError(kExitUsage, fmt::format("{}\n{}", text, usage));
}

Result<std::string> resultFormat(const CliArgs& a) {
  std::string f = unicode::AsciiLower(a.Flag("format"));
  if (f.empty() || f == "text") return std::string("text");
  if (f == "json" || f == "nuon") return f;
  return Fail("--format {}: text, json or nuon", f);
}

Status flushed(const Env& env) { return Written(*env.stdout_); }

Status notStdin(std::string_view command, std::span<const std::string> books) {
  for (const std::string& b : books)
    if (b == "-")
      return std::unexpected(ExitError(
          kExitUsage,
          fmt::format("qel {} reads workbook files, and - is standard input: name the file (./- for one named -)",
                      command)));
  return Ok();
}

// The opened workbook outlives the subcommand when the process ends with it.
void keep(const Env& env, const headless::File& f) {
  if (env.keepUntilExit) env.keepUntilExit(f.Book);
}

namespace {

// What the file holds that this reading left out, told before anything is read from it, so that an empty answer
// isn't taken for an empty file.
void noteDropped(const Env& env, const headless::File& f) {
  if (const std::string& dropped = f.Book->DroppedOnRead(); !dropped.empty())
    *env.stderr_ << "qel: note: " << EscapeControls(fmt::format("{} also holds {}; it is left out", f.Path, dropped))
                 << "\n";
}

}  // namespace

Status runGet(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format"};
  static constexpr std::string_view kBool[] = {"input", "no-header", "help"};
  auto a = parseFor(args, kValue, kBool, true, kGetUsage);
  QEL_TRY(a);
  if (a->Has("help")) return printUsage(env, kGetUsage);
  if (a->pos.empty() || a->pos.size() > 2) return std::unexpected(usageError(kGetUsage, ""));
  QEL_TRY(notStdin("get", std::span(a->pos).first(1)));
  std::string format = unicode::AsciiLower(a->Flag("format"));
  static constexpr std::string_view kFormats[] = {"text", "csv", "tsv", "json", "nuon"};
  if (!format.empty() && std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats)) {
    return std::unexpected(
        usageError(kGetUsage, fmt::format("--format {}: qel get writes {}", format, fmt::join(kFormats, ", "))));
  }
  auto f = headless::Open(a->pos[0], false);
  QEL_TRY(f);
  keep(env, *f);
  noteDropped(env, *f);
  auto target = headless::Resolve(*f->Book, a->pos.size() > 1 ? a->pos[1] : "");
  QEL_TRY(target);
  auto fails = evaluate(*f, *a, env);
  QEL_TRY(fails);
  headless::GetOptions o{format, a->Has("input"), a->Has("no-header")};
  if (format.empty() || format == "text") {
    QEL_TRY(printEscaped(env, [&](std::ostream& out) { return headless::Get(out, *target, o); }));
  } else {
    QEL_TRY(headless::Get(*env.stdout_, *target, o));
    QEL_TRY(flushed(env));
  }
  if (!a->Has("notebooks")) {
    if (auto missing = headless::MissingOutputs(*f->Book, *target->Sheet); !missing.empty()) {
      *env.stderr_ << EscapeControls(fmt::format(
          "qel: note: {} shows no rows for {}, whose output the file doesn't hold; --notebooks runs the notebook\n",
          target->Sheet->Name(), fmt::join(missing, ", ")));
    }
  }
  return failuresErr(*fails);
}

Status runSet(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format", "table"};
  static constexpr std::string_view kBool[] = {"force", "dry-run", "value", "help"};
  auto a = parseFor(args, kValue, kBool, false, kSetUsage);
  QEL_TRY(a);
  if (a->Has("help")) return printUsage(env, kSetUsage);
  std::size_t n = a->pos.size();
  if (n == 0 || (n < 3 && !a->Has("table")) || n % 2 == 0) return std::unexpected(usageError(kSetUsage, ""));
  QEL_TRY(notStdin("set", std::span(a->pos).first(1)));
  auto format = resultFormat(*a);
  if (!format) return std::unexpected(usageError(kSetUsage, format.error().Message()));
  // A writer holds the file's lock from reading to writing, so that two at once take turns instead of one losing
  // the other's change.
  auto f = a->Has("dry-run") ? headless::Open(a->pos[0], true) : headless::OpenLocked(a->pos[0], true);
  QEL_TRY(f);
  keep(env, *f);
  bool text = *format == "text", dry = a->Has("dry-run");
  // What the change is compared with is read while it is made.
  if (!text || dry) f->ReadAhead();
  auto warnings = setEntries(*f, *a, *env.stdin_);
  if (!warnings) {
    const Error& e = warnings.error();
    return std::unexpected(Error(fmt::format("{}; {} is unchanged", e.Message(), f->Path), "", e));
  }
  if (text) {
    for (const auto& w : *warnings) *env.stderr_ << "qel: warning: " << EscapeControls(w) << "\n";
  }
  headless::SetResult res{a->pos[0], false, {}, *warnings};
  if (!text || dry) {
    // A set that saves writes the save's temporary while the change is worked out, as an agent's does.
    auto diff = f->Changes(nullptr, !dry, true);
    QEL_TRY(diff);
    if (text) {
      auto color = useColor("", env);
      QEL_TRY(color);
      QEL_TRY(diff::WriteChanges(*env.stdout_, *diff, "text", *color));
      return flushed(env);
    }
    res.Changes = headless::Changes(*diff);
  }
  if (!dry) {
    auto wrote = saveWritten(*f, env);
    QEL_TRY(wrote);
    res.Saved = *wrote;
  }
  if (text) return Ok();
  QEL_TRY(headless::Encode(*env.stdout_, *format, res));
  return flushed(env);
}

Status runRecalc(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format"};
  static constexpr std::string_view kBool[] = {"help"};
  auto a = parseFor(args, kValue, kBool, true, kRecalcUsage);
  QEL_TRY(a);
  if (a->Has("help")) return printUsage(env, kRecalcUsage);
  if (a->pos.size() != 1) return std::unexpected(usageError(kRecalcUsage, ""));
  QEL_TRY(notStdin("recalc", a->pos));
  auto format = resultFormat(*a);
  if (!format) return std::unexpected(usageError(kRecalcUsage, format.error().Message()));
  auto f = headless::OpenLocked(a->pos[0], false);
  QEL_TRY(f);
  keep(env, *f);
  // Values are computed again on every open, so a pass that changes nothing the file keeps writes nothing to a
  // file in the current form: the save finds the same bytes. A file in an older version or another layout is
  // written in the current form, so that the next pass finds it current; never one holding parts this reader
  // dropped, which saving would lose: that one is saved only when the pass changed what it writes, and the save
  // then refuses. Taken before the notebooks run, whose outputs and trust mark the file keeps.
  std::optional<std::string> before;
  if (!f->Book->DroppedOnRead().empty()) {
    auto text = headless::Serialise(*f->Book);
    QEL_TRY(text);
    before = std::move(*text);
  }
  auto fails = evaluate(*f, *a, env);
  QEL_TRY(fails);
  auto [problems, circular] = headless::Recalc(*f->Book);
  // The outputs the cells made are compared and kept at the caps the save uses.
  if (a->Has("notebooks")) QEL_TRY(setOutputCaps(*f, env));
  if (!before || !headless::SameAs(*f->Book, *before)) QEL_TRY(save(*f, env));
  // An output left out of the file fails the run as a failed cell does: a script must not take it for kept.
  bool unsaved = a->Has("notebooks") && toldUnsaved(*f, env);
  Status st;
  if (*format == "text") {
    st = printEscaped(env, [&](std::ostream& out) { return reportProblems(out, problems, circular, *fails); });
  } else {
    headless::RecalcResult res{a->pos[0], headless::Problems(problems), circular, *fails};
    QEL_TRY(headless::Encode(*env.stdout_, *format, res));
    QEL_TRY(flushed(env));
    st = problemStatus(problems, circular, *fails);
  }
  if (st && unsaved) return std::unexpected(ExitError(kExitError));
  return st;
}

// One chart of the sheet as a web page of its own, with the data it shows, into the file out or onto the stream
// when there is one; the reference only chose the sheet.
Status exportChart(std::ostream* stream, const std::string& out, const sheet::Sheet& s, std::string_view which) {
  auto index = headless::FindChart(s, which);
  QEL_TRY(index);
  const sheet::Chart& c = s.charts()[std::size_t(*index)];
  fileio::SnapChart snap{c, sheet::ChartDataOf(s, c)};
  std::string page = fileio::HTMLDocument(headless::chartTitle(s, *index), fileio::HTMLChart(snap), "");
  if (stream) {
    *stream << page;
    return Written(*stream);
  }
  if (auto st = WriteFileAtomic(out, page, 0644); !st) return FailWrap(std::move(st.error()), "{}: ", out);
  return Ok();
}

Status runExport(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format", "table", "chart", "report"};
  static constexpr std::string_view kBool[] = {"help"};
  auto a = parseFor(args, kValue, kBool, true, kExportUsage);
  QEL_TRY(a);
  if (a->Has("help")) return printUsage(env, kExportUsage);
  if (a->pos.size() < 2 || a->pos.size() > 3) return std::unexpected(usageError(kExportUsage, ""));
  QEL_TRY(notStdin("export", std::span(a->pos).first(1)));
  const std::string& book = a->pos[0];
  const std::string& out = a->pos[1];
  // "-" is standard output, as get writes it: a format that streams, and nothing else printed there.
  const bool toStdout = out == "-";
  if (toStdout && a->Flag("format").empty()) {
    return std::unexpected(
        usageError(kExportUsage, "- writes standard output: name the format with --format " + streamed()));
  }
  auto kind = exportKind(out, a->Flag("format"));
  if (!kind) return std::unexpected(usageError(kExportUsage, kind.error().Message()));
  if (toStdout && !kind->IsText() && !a->Has("chart")) {
    return std::unexpected(usageError(
        kExportUsage, fmt::format("{} can't go to standard output: name a file, or --format {}",
                                  unicode::AsciiLower(kind->String()), streamed())));
  }
  if (toStdout && a->Has("report")) {
    return std::unexpected(
        usageError(kExportUsage, "--report writes standard output, where - sends the table: name a file"));
  }
  std::string report = unicode::AsciiLower(a->Flag("report"));
  if (a->Has("report") && report != "json" && report != "nuon") {
    return std::unexpected(usageError(kExportUsage, fmt::format("--report {}: json or nuon", a->Flag("report"))));
  }
  if (a->Has("chart") && *kind != fileio::KindHTML) {
    return std::unexpected(usageError(kExportUsage, "--chart writes a web page: name an .html file"));
  }
  if (!toStdout && same(out, book)) return Fail("{} is the workbook being exported: name another file", out);
  // Refused before the workbook is read: this build has no writer for the format yet.
  if (!kind->CanExport()) return Fail("{}: writing {} files isn't available in this build", out, kind->String());
  auto f = headless::Open(book, false);
  QEL_TRY(f);
  keep(env, *f);
  noteDropped(env, *f);
  bool withRef = a->pos.size() > 2;
  auto target = headless::Resolve(*f->Book, withRef ? a->pos[2] : "");
  QEL_TRY(target);
  auto fails = evaluate(*f, *a, env);
  QEL_TRY(fails);
  if (a->Has("chart")) {
    QEL_TRY(exportChart(toStdout ? env.stdout_ : nullptr, out, *target->Sheet, a->Flag("chart")));
    headless::ExportResult res{out, "html", 0, {}};
    return exportReport(env, report, *fails, res);
  }
  if (!withRef && kind->HoldsSheets()) {
    for (sheet::Sheet* s : f->Book->Sheets()) QEL_TRY(headless::CheckExportSize(headless::Target{s, {}, true}, *kind));
  } else {
    QEL_TRY(headless::CheckExportSize(*target, *kind));
  }
  std::vector<std::string> notes;
  Result<fileio::ExportResult> r;
  if (!toStdout && target->Sheet->IsSource() && (*kind == fileio::KindCSV || *kind == fileio::KindTSV)) {
    // A source's rows go into the file a part at a time, as they are read, rather than all held first.
    headless::SourceParts parts(*target, &notes);
    r = fileio::ExportDelimitedParts(out, *kind, [&] { return parts.Next(); });
  } else {
    auto snap = exportSnap(*target, *kind, withRef, notes);
    QEL_TRY(snap);
    r = toStdout ? encodeTo(*env.stdout_, *kind, **snap)
                 : fileio::Export(Ctx::Background(), out, *kind, **snap, a->Flag("table"));
  }
  if (!r) return FailWrap(r.error(), "{}: ", toStdout ? "standard output" : out);
  notes.insert(notes.end(), r->Notes.begin(), r->Notes.end());
  headless::ExportResult res{out, unicode::AsciiLower(kind->String()), r->Rows, std::move(notes)};
  return exportReport(env, report, *fails, res);
}

Status runDescribe(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format"};
  static constexpr std::string_view kBool[] = {"help"};
  auto a = parseFor(args, kValue, kBool, true, kDescribeUsage);
  QEL_TRY(a);
  if (a->Has("help")) return printUsage(env, kDescribeUsage);
  if (a->pos.size() != 1) return std::unexpected(usageError(kDescribeUsage, ""));
  QEL_TRY(notStdin("describe", a->pos));
  auto format = resultFormat(*a);
  if (!format) return std::unexpected(usageError(kDescribeUsage, format.error().Message()));
  auto f = headless::Open(a->pos[0], false);
  QEL_TRY(f);
  keep(env, *f);
  noteDropped(env, *f);
  auto fails = evaluate(*f, *a, env);
  QEL_TRY(fails);
  auto d = headless::Describe(*f->Book);
  if (*format == "text") {
    QEL_TRY(printEscaped(env, [&](std::ostream& out) { return headless::WriteDescription(out, d); }));
  } else {
    QEL_TRY(headless::Encode(*env.stdout_, *format, d));
  }
  QEL_TRY(flushed(env));
  return failuresErr(*fails);
}

}  // namespace qel::cli
