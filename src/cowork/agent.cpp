// An attached agent's live backend: its seat in the person's room, proposals on a private copy, focus, undo and asks.

#include "cowork/agent.h"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "diff/diff.h"
#include "mcpkit/server.h"
#include "headless/file.h"
#include "headless/ref.h"
#include "notebook/book.h"
#include "qjson/qjson.h"
#include "sheet/file/file.h"
#include "sheet/file/shown.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/store/store.h"
#include "sheet/workbook.h"

namespace qel::cowork {

Board& BoardOf(room::Seat& s) {
  auto v = s.Value("agents", [] { return std::static_pointer_cast<void>(std::make_shared<Board>()); });
  return *static_cast<Board*>(v.get());
}

Result<std::vector<headless::DiffChange>> changesOf(std::string_view liveText, const sheet::Workbook& live,
                                                     const sheet::Workbook& copy) {
  std::string copyText;
  QEL_TRY(sheet::Write(copy, copyText));
  // Both workbooks are computed already: neither is read back from its text, which would compute it again.
  auto unowned = [](const sheet::Workbook& wb) {
    return std::shared_ptr<sheet::Workbook>(std::shared_ptr<void>(), const_cast<sheet::Workbook*>(&wb));
  };
  return diff::Changes(liveText, unowned(live), copyText, unowned(copy));
}

namespace {

// The workbook's file, where its links lead from: a room's key is its absolute path; an unsaved one's links lead
// from the folder the session started in.
std::string bookPath(const room::Saved& sv) {
  if (!sv.Key.empty() && !sv.Key.starts_with("@")) return sv.Key;
  return sv.Name.empty() || sv.Name.starts_with("@") ? std::string("Untitled.qel") : sv.Name;
}

// A copy of the live workbook has no screen to answer what its formulas ask of its linked sources: they are read
// from their files, as the workbook commands read them, until the handle goes; trusted, out of the workbook's
// folder as the screen that follows the room's links reads them. The copy's linked files keep what the session's
// followers read.
std::shared_ptr<const void> readSources(const Ctx& ctx, const std::string& book, bool trusted,
                                        sheet::Workbook& copy) {
  if (sheet::Sources(copy).empty() || copy.Len() == 0) return nullptr;
  headless::File f;
  f.Path = book;
  f.Trusted = trusted;
  // Owned through its first sheet's owner, so that the sources let go of the copy when they close.
  f.Book = std::shared_ptr<sheet::Workbook>(copy.Sheet(0)->shared_from_this(), &copy);
  f.ReadSources(ctx, false);
  return std::move(f.Sources);
}

// What the regions show, which the workbook's file holds only the records of: the rows the session's followers
// read from linked files and the outputs its notebook cells sent, which may be more than the file keeps. Taken in
// the turn that writes the file's text, so that a copy read from it shows what the screen shows, not empty tables
// under formulas that read them.
std::vector<sheet::LiveOp> shownRows(const sheet::Workbook& wb) {
  std::vector<sheet::LiveOp> out;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const sheet::Sheet& s = *wb.Sheet(i);
    if (!sheet::HasRegions(s)) continue;
    for (const sheet::Region& r : sheet::Regions(s)) {
      if (r.File.Paged) continue;  // a linked source's tab holds no cells: the copy reads the source itself
      auto status = sheet::StatusOf(s, r.Name);
      if (!status || !status->Shows) continue;
      const formula::Rect& w = status->Written;
      auto row = [&](std::int64_t at) {
        sheet::LiveRow cells;
        for (std::int64_t c = w.From.Col; c <= w.To.Col; ++c) {
          sheet::CellStore::DerivedOf d = s.cells().derivedOf(formula::Addr{c, at});
          cells.push_back((d.flags & sheet::SlotSpilled) ? sheet::LiveCell{d.value, d.look.Auto} : sheet::LiveCell{});
        }
        return cells;
      };
      // The first row a region writes is its header.
      sheet::LiveOp op{.Region = r.Name, .At = status->Updated, .Reset = true, .Header = row(w.From.Row)};
      for (std::int64_t at = w.From.Row + 1; at <= w.To.Row; ++at) op.Rows.push_back(row(at));
      op.Note = status->Note;
      out.push_back(std::move(op));
    }
  }
  return out;
}

// The copy's regions given the rows the live workbook's show.
void giveRows(sheet::Workbook& copy, const std::vector<sheet::LiveOp>& rows) {
  for (const sheet::LiveOp& op : rows) (void)sheet::ApplyLive(copy, op);
}

// fn with the copy's regions given their rows and its sources read first; the live workbook, which the session's
// followers, notebook and host feed, is left alone. The copy recalculates when the step fn runs in ends, after
// fn: its sources stay in held until the caller lets go.
mcp::WorkbookFn withSources(const Ctx& ctx, const std::string& book, bool trusted, const sheet::Workbook* live,
                            std::shared_ptr<const std::vector<sheet::LiveOp>> rows,
                            std::shared_ptr<std::shared_ptr<const void>> held, mcp::WorkbookFn fn) {
  return [ctx, book, trusted, live, rows, held, fn = std::move(fn)](sheet::Workbook& wb) -> Status {
    if (&wb != live) {
      giveRows(wb, *rows);
      *held = readSources(ctx, book, trusted, wb);
    }
    return fn(wb);
  };
}

}  // namespace

std::shared_ptr<Agent> Agent::NewAgent(std::shared_ptr<room::Seat> seat) {
  std::string name;
  seat->Do([&](sheet::Workbook&) { name = seat->Saved().Name; });
  std::string book = std::filesystem::path(name).stem().string();
  if (book.empty() || book == ".") book = "Untitled";
  return std::shared_ptr<Agent>(new Agent(std::move(seat), std::move(book)));
}

Status Agent::View(const Ctx&, const mcp::WorkbookFn& fn) {
  Status st;
  seat_->Do([&](sheet::Workbook& wb) { st = fn(wb); });
  return st;
}

// The copy shows what the live workbook shows, which is computed already: the call computes only what its own
// change to the copy makes dirty. The copy's recalculations stop when the call is cancelled: the call then ends as
// cancelled, not with what a stopped recalculation left.
Status Agent::Scratch(const Ctx& ctx, const mcp::WorkbookFn& fn) {
  std::string buf, book;
  sheet::Shown shown;
  std::vector<sheet::LiveOp> rows;
  Status wrote;
  bool trusted = false;
  seat_->Do([&](sheet::Workbook& wb) {
    wrote = sheet::WriteShown(wb, buf, shown);
    rows = shownRows(wb);
    book = bookPath(seat_->Saved());
    trusted = BoardOf(*seat_).Follow;
  });
  QEL_TRY(wrote);
  qjson::Reader in(buf);
  auto copy = sheet::ReadShown(in, shown, ctx.stop);
  QEL_TRY(ctx.Err());
  QEL_TRY(copy);
  giveRows(**copy, rows);
  std::shared_ptr<const void> sources = readSources(ctx, book, trusted, **copy);
  Status st = fn(**copy);
  QEL_TRY(ctx.Err());
  return st;
}

void Agent::point(sheet::Workbook& wb, const sheet::Proposal& p) {
  if (p.Cells.empty()) return;
  const auto& first = p.Cells.front();
  sheet::Sheet* s = wb.Lookup(first.Sheet);
  if (!s) return;
  formula::Rect box{first.At, first.At};
  for (const auto& c : p.Cells) {
    if (c.Sheet != first.Sheet) continue;
    box.From.Col = std::min(box.From.Col, c.At.Col);
    box.From.Row = std::min(box.From.Row, c.At.Row);
    box.To.Col = std::max(box.To.Col, c.At.Col);
    box.To.Row = std::max(box.To.Row, c.At.Row);
  }
  seat_->Move(room::Presence{s, first.At, box, false});
}

namespace {

// In view mode only the seat that writes changes the workbook; an agent that follows is told who writes. Inside Do.
Status writer(room::Seat& seat) {
  if (seat.Writing()) return Ok();
  return Fail("{} writes here and the others follow: nobody else can change the workbook", seat.Writer());
}

}  // namespace

Result<mcp::Made> Agent::Make(const Ctx& ctx, mcp::Making m) {
  mcp::Made made;
  Status st;
  bool needGrant = false;
  std::shared_ptr<sheet::Proposal> held;
  auto writable = [&] { return writer(*seat_); };
  // The change runs on a copy outside the room's lock, so that nobody's keys wait while the copy is read; the copy
  // shows what the live workbook shows and computes only what the change makes dirty. What the change did and the
  // comparison are read against a second copy of the workbook as it was written out, also outside the lock, when
  // that copy computes nothing; else against the live workbook in the turn after it. That turn holds the room only
  // to make the change a suggestion (or apply it). When the workbook changed meanwhile the copy is stale and the
  // change runs again on a fresh one; when it changed under every try (a person keeps typing), the last try's change
  // is taken as it stands, what it sets read against the workbook as it is then, so that nobody's keys wait for the
  // change to run in the turn. Only a copy that computes on its read (compared in the turn) runs its last try inside
  // one turn. A cancelled call stops the copy's recalculation and leaves nothing behind.
  constexpr int kTries = 3;
  bool oneTurn = false;
  std::string book;
  bool trusted = false;
  const sheet::Workbook* live = nullptr;
  seat_->Do([&](sheet::Workbook& wb) {
    book = bookPath(seat_->Saved());
    trusted = BoardOf(*seat_).Follow;
    live = &wb;
  });
  auto sources = std::make_shared<std::shared_ptr<const void>>();
  auto rows = std::make_shared<std::vector<sheet::LiveOp>>();
  m.Fn = withSources(ctx, book, trusted, live, rows, sources, std::move(m.Fn));
  // The sources close with the call: a suggestion keeps its copy, not the files.
  struct closing {
    std::shared_ptr<std::shared_ptr<const void>> held;
    ~closing() { held->reset(); }
  } closeSources{sources};
  for (int tries = 1;; ++tries) {
    const bool last = tries >= kTries;
    std::string text;
    sheet::Shown shown;
    std::uint64_t version = 0;
    Result<sheet::Proposal> p = std::unexpected(Error("no copy made"));
    bool compared = false;
    made.Changes.clear();
    if (!oneTurn) {
      seat_->Do([&](sheet::Workbook& wb) {
        st = writable();
        if (st) st = sheet::WriteShown(wb, text, shown);
        *rows = shownRows(wb);
        version = wb.Version();
      });
      QEL_TRY(st);
      // The second copy is read while the change runs on the first.
      Result<std::shared_ptr<sheet::Workbook>> was = std::unexpected(Error("no copy made"));
      {
        std::jthread reading;
        if (shown.Kept) {
          reading = std::jthread([&] {
            qjson::Reader in(text);
            was = sheet::ReadShown(in, shown, ctx.stop);
          });
        }
        p = sheet::Draft(text, shown, m.Label, m.Fn, ctx.stop);
        if (p) headless::SettleSources(p->Result());
      }
      QEL_TRY(ctx.Err());
      QEL_TRY(p);
      if (shown.Kept) {
        QEL_TRY(ctx.Err());
        QEL_TRY(was);
        p->Against(**was);
        if (!p->Empty()) {
          auto changes = changesOf(text, **was, p->Result());
          QEL_TRY(changes);
          made.Changes = std::move(*changes);
        }
        compared = true;
      }
    }
    bool stale = false;
    seat_->Do([&](sheet::Workbook& wb) {
      st = [&]() -> Status {
        QEL_TRY(writable());
        if (oneTurn) {
          QEL_TRY(sheet::WriteShown(wb, text, shown));
          *rows = shownRows(wb);
          p = sheet::Draft(text, shown, m.Label, m.Fn, ctx.stop);
          QEL_TRY(ctx.Err());
          QEL_TRY(p);
          headless::SettleSources(p->Result());
        } else if (wb.Version() != version) {
          if (!last || !compared) {
            stale = true;
            return Ok();
          }
          // Taken as it stands: what it sets, against the workbook as it is now; what it changed, from the copies.
          p->Against(wb);
          if (p->Empty()) made.Changes.clear();
        }
        if (!compared) p->Against(wb);
        if (p->Empty()) return Ok();
        Board& board = BoardOf(*seat_);
        QEL_TRY(board.Scope.Check(*p));
        if (!compared) {
          auto changes = changesOf(text, wb, p->Result());
          QEL_TRY(changes);
          made.Changes = std::move(*changes);
        }
        if (m.DryRun) return Ok();
        QEL_TRY(ctx.Err());
        if (board.Direct) {
          if (p->Remote && !board.Grants.WEK) {
            needGrant = true;
            held = std::make_shared<sheet::Proposal>(std::move(*p));
            return Ok();
          }
          QEL_TRY(p->Apply(wb));
          made.Applied = true;
        } else {
          Suggestion s;
          s.Author = seat_->ID();
          s.Agent = seat_->Name();
          s.Color = seat_->Color();
          s.Message = m.Message;
          s.Proposal = *p;
          made.Suggestion = board.Add(std::move(s));
          seat_->Touch();
        }
        // Done in the workbook or on the board: the agent hears of it even if it cancels now.
        mcpkit::Committed();
        point(wb, *p);
        return Ok();
      }();
    });
    if (!stale) break;
    // A copy compared only in the turn runs its last try there.
    oneTurn = tries + 1 >= kTries && !compared;
  }
  if (st && needGrant) {
    st = grant(ctx, "wek", seat_->Name() + " enters formulas that ask WEK, over the network, with your key");
    if (st) {
      seat_->Do([&](sheet::Workbook& wb) {
        st = held->Apply(wb);
        if (st) {
          made.Applied = true;
          point(wb, *held);
        }
      });
    }
  }
  // Notices wait for a write that succeeds, so a refused one does not swallow them.
  if (!st) return std::unexpected(st.error());
  made.Notices = takeNotices();
  return made;
}

Result<std::string> Agent::Focus(const Ctx&, std::string_view ref) {
  Result<std::string> out = std::string();
  seat_->Do([&](sheet::Workbook& wb) {
    auto t = headless::Resolve(wb, ref);
    if (!t) {
      out = std::unexpected(t.error());
      return;
    }
    formula::Rect r = t->Whole ? formula::Rect{} : t->Range;
    const cowork::Scope& scope = BoardOf(*seat_).Scope;
    if (!scope.Allows(t->Sheet, r)) {
      out = Fail("{} is outside what the person let you work on ({})", ref, scope.String());
      return;
    }
    seat_->Move(room::Presence{t->Sheet, r.From, r, false});
    out = formula::Qualified(t->Sheet->Name(), r);
  });
  return out;
}

Result<std::string> Agent::Undo(const Ctx&) {
  Result<std::string> out = std::string();
  seat_->Do([&](sheet::Workbook& wb) {
    // Taking a change back changes the workbook: an agent invited again read only, after changes of its own, is
    // refused as its writes are.
    if (auto st = BoardOf(*seat_).Scope.Changes(); !st) {
      out = std::unexpected(st.error());
      return;
    }
    auto b = wb.UndoBlocked();
    if (!wb.CanUndo()) {
      out = Fail(
          "you have no change of yours to undo: a suggestion is one once the person accepts it; the suggestions tool "
          "lists them");
      return;
    }
    // A scope narrowed since the change bounds taking it back as it bounds writing it again.
    const sheet::Step& mine = *wb.hist().undo[std::size_t(wb.hist().ownUndo(wb.Author()))];
    if (auto st = BoardOf(*seat_).Scope.Reach(mine); !st) {
      out = std::unexpected(st.error());
      return;
    }
    std::string label = wb.UndoLabel();
    if (b.Blocked) {
      auto peer = seat_->Peer(b.Author);
      std::string who = peer ? peer->Name : "someone who left";
      out = Fail(
          "{} has changed what your latest change ({}) changed since: undo takes back only your own changes, never "
          "over theirs",
          who, label);
      return;
    }
    std::uint64_t step = newestStep(wb, wb.Author());
    if (wb.Undo()) BoardOf(*seat_).Undone(step);
    out = label;
  });
  return out;
}

Result<Answer> Agent::wait(const Ctx& ctx, std::shared_ptr<cowork::Ask> ask) {
  ask->Author = seat_->ID();
  ask->Agent = seat_->Name();
  ask->Color = seat_->Color();
  seat_->Do([&](sheet::Workbook&) {
    BoardOf(*seat_).AddAsk(ask);
    seat_->Touch();
  });
  // The reply queue is read here, outside the room's lock, polling the context between short waits.
  for (;;) {
    if (auto a = ask->Reply().RecvFor(std::chrono::milliseconds(100))) return std::move(*a);
    if (!ctx.Done()) continue;
    seat_->Do([&](sheet::Workbook&) {
      BoardOf(*seat_).Withdraw(*ask);
      seat_->Touch();
    });
    // An answer that slipped in before the withdrawal still counts.
    if (auto a = ask->Reply().TryRecv()) return std::move(*a);
    return std::unexpected(ctx.Err().error());
  }
}

Status Agent::grant(const Ctx& ctx, std::string key, std::string message) {
  auto a = std::make_shared<cowork::Ask>();
  a->Kind = AskGrant;
  a->Grant = std::move(key);
  a->Message = std::move(message);
  auto got = wait(ctx, a);
  QEL_TRY(got);
  if (got->Action != "accept") return Fail("the person didn't allow it");
  return Ok();
}

Result<mcpkit::ElicitResult> Agent::Ask(const Ctx& ctx, const mcpkit::ElicitRequest& req) {
  auto a = NewAsk(req.message, req.requestedSchema);
  QEL_TRY(a);
  auto got = wait(ctx, *a);
  QEL_TRY(got);
  mcpkit::ElicitResult r;
  r.action = got->Action;
  if (got->Action == "accept" && !got->Content.is_null() && !got->Content.empty()) r.content = got->Content;
  return r;
}

Result<std::vector<mcp::Suggestion>> Agent::Suggestions(const Ctx&) {
  std::vector<mcp::Suggestion> out;
  seat_->Do([&](sheet::Workbook&) {
    for (Suggestion* s : BoardOf(*seat_).Of(seat_->ID())) {
      std::int64_t cells = std::int64_t(s->Proposal.Cells.size());
      std::int64_t per = s->single() ? cells : 1;
      out.push_back(mcp::Suggestion{s->ID, s->Proposal.Label, s->Message, s->Outcome(), cells,
                                    s->Count(CellAccepted) * per, s->Count(CellRejected) * per});
    }
  });
  return out;
}

std::string Agent::Scope() {
  std::string out;
  seat_->Do([&](sheet::Workbook&) { out = BoardOf(*seat_).Scope.String(); });
  return out;
}

bool Agent::ReadOnly() {
  bool only = false;
  seat_->Do([&](sheet::Workbook&) { only = BoardOf(*seat_).Scope.Kind == ScopeReadOnly; });
  return only;
}

Result<std::string> Agent::RunCell(const Ctx& ctx, std::string_view notebook, std::int64_t cell) {
  Status st;
  bool granted = false;
  seat_->Do([&](sheet::Workbook& wb) {
    st = [&]() -> Status {
      // A run changes the notebook's outputs and the sheets it sends them to, as a write does.
      QEL_TRY(writer(*seat_));
      Board& board = BoardOf(*seat_);
      granted = board.Grants.Notebooks;
      if (board.Scope.Kind != ScopeWhole) {
        return Fail(
            "running a notebook cell changes its outputs and the sheets they're sent to, outside what the person let "
            "you change ({})",
            board.Scope.String());
      }
      sheet::Sheet* s = wb.Lookup(notebook);
      if (!s || !notebook::IsNotebook(*s)) {
        return Fail("there's no notebook tab named {}: describe lists them", notebook);
      }
      auto n = std::int64_t(notebook::NotebookCells(*s).size());
      if (cell < 1 || cell > n) return Fail("{} has {} cells", notebook, n);
      return Ok();
    }();
  });
  QEL_TRY(st);
  if (!granted) {
    QEL_TRY(grant(ctx, "notebooks", fmt::format("{} asks to run cell {} of {} with nu, as you", seat_->Name(), cell,
                                                notebook)));
  }
  seat_->Post(cowork::RunCell{std::string(notebook), cell - 1, seat_->Name()});
  return fmt::format(
      "cell {} of {} runs on the person's screen: its output arrives in the workbook as when they run it; read it "
      "with describe or read_range",
      cell, notebook);
}

void Agent::Leave() {
  seat_->Do([&](sheet::Workbook&) {
    Board& board = BoardOf(*seat_);
    for (auto& a : board.Asks()) {
      if (a->Author == seat_->ID()) board.Withdraw(*a);
    }
    seat_->Touch();
  });
  seat_->Leave();
}

std::vector<std::string> Agent::report() {
  std::vector<std::string> fresh;
  seat_->Do([&](sheet::Workbook&) {
    for (Suggestion* s : BoardOf(*seat_).Resolved(seat_->ID())) fresh.push_back(s->Notice());
  });
  if (!fresh.empty()) {
    std::lock_guard lock(mu_);
    notices_.insert(notices_.end(), fresh.begin(), fresh.end());
    settled_ = true;
  }
  return fresh;
}

bool Agent::settled() {
  std::lock_guard lock(mu_);
  return std::exchange(settled_, false);
}

std::vector<std::string> Agent::takeNotices() {
  report();
  std::lock_guard lock(mu_);
  return std::exchange(notices_, {});
}

}  // namespace qel::cowork
