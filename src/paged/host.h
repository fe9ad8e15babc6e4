#pragma once
// The paged source host: the workbook's SourceHost over its linked sources. It keeps an open handle on every
// linked source, answers formula questions from a cache of finished answers, and turns every other question into
// a Job that its owner runs in the background. It notices when a source's file changes and reopens it, and throws
// away answers computed from a handle it has since replaced (each source has a generation, one more at each
// reopen, and a cached answer remembers the generations it read).
//
// Owners. The interactive program links the sources, runs the jobs (at most three at a time, each on a thread of
// its own), stores them back and polls every 250 ms. The headless programs call Links and Settle, which runs
// the jobs as the screen does, at most three at a time, waiting for them, and close the host afterwards. Every
// other operation of Host runs on the thread that owns the workbook, and none waits for a job; jobs touch only
// their own record and the handles of their snapshots.
//
// Handles. An open source is shared by the host, the answer jobs that will read it (through their snapshots) and
// the page caches that took it through Source. The host lets go of a handle at once when the source is reopened
// or dropped, so that no new job can take it; the handle itself is closed by whichever holder lets go of it last,
// on whatever thread. The count is a shared_ptr's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/ctx.h"
#include "base/error.h"
#include "fileio/source.h"
#include "sheet/sourcequestion.h"

namespace qel::paged {

// The questions and answers are the model's, which asks them of whatever host is attached.
using formula::Addr;
using formula::Rect;
using value::Value;
using sheet::AskKind;
using sheet::SourceAnswer;
using sheet::SourceHost;
using sheet::SourceQuestion;
using sheet::SourceShape;


// The function that opens a source; both owners use fileio::OpenSource.
using Opener = std::function<qel::Result<std::unique_ptr<fileio::Source>>(const Ctx&, const fileio::SourceSpec&)>;
// A shared hold on an open source; the last holder to let go closes it.
using Handle = std::shared_ptr<fileio::Source>;
// Takes over an open source: it is closed when the last copy of the handle goes.
Handle Hold(std::unique_ptr<fileio::Source> s);

// One source as the owner wants it linked.
struct Linked {
  std::string Name;
  fileio::SourceSpec Spec;
  // The path as the workbook names it, which the source's messages give in place of Spec's; empty: Spec's.
  std::string Named;
};

// What storing a job changed, for Apply. Nothing set: the job's result was dropped.
struct Done {
  std::vector<std::string> Keys;  // answers cached (or to be asked again): their question keys
  std::string Opened;             // an open of the current generation finished: the source's name
  SourceShape Shape;              // with Opened: the new shape, zero after a failure
  std::string Err;                // with Opened: why the open failed, empty on success
};

// What the host needs of the workbook whose formulas read the sources.
class SourceBook {
 public:
  virtual ~SourceBook() = default;
  // One linked source of the workbook as its link names it (the path as the user wrote it).
  struct Info {
    std::string Name, Path, Format, Table, Query;
  };
  // The workbook's sources, in sheet order.
  virtual std::vector<Info> Sources() = 0;
  // Installs the host; the workbook recalculates every cell that has read a source.
  virtual void SetSources(SourceHost* host) = 0;
  // Records an open's outcome and recalculates the source's readers.
  virtual void SetSourceShape(std::string_view name, std::string_view err, const SourceShape& shape) = 0;
  // Recalculates the cells that wait for the answered keys.
  virtual void RecalcSourced(std::span<const std::string> keys) = 0;
};

// Size and modification time of a file; zero when it cannot be examined.
struct stamp {
  std::int64_t size = 0;
  std::int64_t mod = 0;  // nanoseconds since the epoch
  bool operator==(const stamp&) const = default;
};

// A source as it stood when a question was asked: what an answer job reads.
// The folds over one open source that its jobs share (book.cpp).
struct foldShare;

struct snapshot {
  std::string name;
  Handle h;
  SourceShape shape;
  std::int64_t gen = 0;
  std::string dir;                        // the temporary folder for sort files
  std::shared_ptr<foldShare> folds = {};  // none: every fold reads the source
  std::string path, named;                // the file opened, and as the workbook names it (empty: the same)
};

class Host;

// One unit of background work: the open of one source, or the answer to one question over snapshots of the
// sources it names. Made by the host, taken by its owner through Jobs, run once on any one thread, and handed
// back to Store. A job holds the handles of its snapshots from the moment it is made until its run has ended (or,
// never run, until it is released).
class Job {
 public:
  // Opens, or computes the answer. Every cursor the run starts has stopped when it returns.
  void Run(const Ctx& ctx);
  // "open " and the source's name, or the question's key.
  std::string String() const;

 private:
  friend class Host;
  enum class kind : std::uint8_t { open = 0, answer = 1 };
  kind kind_ = kind::open;
  // An open.
  std::string name_;
  fileio::SourceSpec spec_;
  std::int64_t gen_ = 0;
  Opener open_;
  Handle h_;
  SourceShape shape_;
  stamp stamp_;
  std::optional<Error> err_;
  bool missing_ = false;  // the file was not there when the open began
  // An answer.
  SourceQuestion q_;
  std::string key_;
  std::map<std::string, snapshot> srcs_;      // by lower-cased name
  std::map<std::string, std::int64_t> gens_;  // the generations read, kept after the holds are given back
  std::int64_t budget_ = 0;
  SourceAnswer ans_;
  // The run's context ended before it did: what it computed may stand on part of the data.
  bool cancelled_ = false;
};

// The shape of an open source: its columns' names, formats and numeric flags, and its rows.
SourceShape ShapeOf(fileio::Source& s);

class Host final : public SourceHost {
 public:
  // The cell budget of range answers and streamed calls (the max-cells setting).
  std::int64_t Budget = 10000000;
  Opener Open;
  // How long a changed file must stay unchanged before the source is reopened.
  std::chrono::milliseconds Debounce{300};
  std::function<clock::Instant()> Now = clock::Now;

  // --- Linking ---

  // Makes the linked sources exactly those of the list: a new name, or one whose SourceSpec changed in any field, gets
  // a fresh entry (the next generation) and an open job; names not listed are dropped. Whether anything changed.
  bool Link(std::span<const Linked> list);
  // Reopens one source, unless there is none of that name or it is already opening.
  void Reload(std::string_view name);
  // Lets go of every handle and forgets every source; jobs not yet taken are discarded.
  void Close();
  // Reloads the sources whose files changed and then stayed unchanged for Debounce; whether it reloaded any.
  bool Poll();

  // --- Queries ---

  // The shape and error of a source whose open has finished; not known while it opens or for no such source.
  struct ShapeInfo {
    SourceShape Shape;
    std::string Err;
    bool Known = false;
  };
  ShapeInfo Shape(std::string_view name) const;
  // The open handle of a source and its generation; none while it opens or after a failed open.
  std::pair<Handle, std::int64_t> Source(std::string_view name) const;
  // True while jobs wait to be taken, any answer is on its way, or any source is opening.
  bool Pending() const;

  // --- Questions and jobs ---

  // The cached answer while every source it read has the same generation; else not ready, queuing one job per
  // key. A question naming no linked source, or one whose open failed, is answered at once with "#REF!".
  std::pair<SourceAnswer, bool> Answer(const SourceQuestion& q) override;
  // Hands the jobs made since the last call over to the owner.
  std::vector<std::unique_ptr<Job>> Jobs();
  // Takes a finished job's result in.
  Done Store(Job& job);

  // --- Headless ---

  // Links the list when one is given, installs the host in the workbook, then runs the jobs of each pass at most
  // three at a time (the caller's thread one of them) and stores and applies them on the caller's thread in the
  // order they were asked, pass after pass, until none is left or ctx is cancelled.
  void Settle(const Ctx& ctx, SourceBook& book, std::optional<std::span<const Linked>> links);

 private:
  struct source {
    std::string name;
    fileio::SourceSpec spec;
    std::string named;
    Handle h;
    SourceShape shape;
    std::string err;
    std::int64_t gen = 0;
    bool opening = false;
    stamp read, seen;
    clock::Instant seenAt{};
    std::shared_ptr<foldShare> folds;  // of the open handle
  };
  struct answer {
    SourceAnswer a;
    std::map<std::string, std::int64_t> gens;
  };

  std::unique_ptr<Job> openJob(const source& s) const;
  Done storeOpen(Job& job);
  // Whether a snapshot's source is still linked with the snapshot's generation.
  bool current(const std::string& lower, std::int64_t gen) const;
  // Drops the cached answers that read a source.
  void forget(const std::string& lower);

  std::map<std::string, source> srcs_;
  // The last generation of each name no longer linked.
  std::map<std::string, std::int64_t> dropped_;
  std::unordered_map<std::string, answer> answers_;
  std::unordered_map<std::string, bool> asked_;
  std::vector<std::unique_ptr<Job>> fresh_;
};

// One entry per source of the workbook, in its order: the name, the path passed through resolve, the format,
// table and query of its link, and the given temporary folder.
std::vector<Linked> Links(SourceBook& book, const std::function<std::string(std::string_view)>& resolve,
                          std::string_view tempDir);
// Hands what a stored job changed to the workbook: the new shape of an opened source, then the answered keys.
void Apply(SourceBook& book, const Done& d);

}  // namespace qel::paged
