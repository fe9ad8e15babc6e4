// Rooms against the real model: seats, colours, writing in view mode, change marks from the operation log,
// aliases, the keeper's inbox and closing.

#include "room/room.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sheet/calc/passhook.h"
#include "sheet/workbook.h"

namespace qel::room {
namespace {

using ::testing::ElementsAre;

// A participant that counts its notifications; over Agent it takes an agent seat.
template <class Kind>
class Counting : public Kind {
 public:
  explicit Counting(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }
  // Runs under the room's mutex, so it does nothing but count.
  void Notify() override { ++notified; }
  // Atomic because the test's own thread reads and resets it without holding the room's mutex.
  std::atomic<int> notified{0};

 private:
  std::string name_;
};
using Person = Counting<Participant>;
using Bot = Counting<Agent>;

// Each call of the returned function builds a new workbook. A Join that finds the room standing
// doesn't call it, so the tests can pass fresh() to every Join.
MakeBook fresh() {
  return [] { return sheet::NewBook(); };
}

// Writes the text as one turn of the seat, into column 0, row 0 of the first sheet whatever `at`
// says: `at` only labels a failure. A failed assertion returns from the lambda, not from the test.
void set(Seat& s, const char* at, const char* text) {
  s.Do([&](sheet::Workbook& wb) { ASSERT_TRUE(wb.Sheet(0)->Set(formula::Addr{0, 0}, text)) << at; });
}

TEST(Join, MakesTheRoomOnceAndGivesColoursInOrder) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann"), b("bob");
  int made = 0;
  // Counts its calls, which shows below that the second Join reuses the first one's workbook.
  MakeBook make = [&] {
    ++made;
    return sheet::NewBook();
  };
  auto ja = reg->Join("/f.qel", a, make);
  auto jb = reg->Join("/f.qel", b, make);
  EXPECT_TRUE(ja.Created);
  EXPECT_FALSE(jb.Created);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ja.Seat->ID(), 1);
  EXPECT_EQ(jb.Seat->ID(), 2);
  EXPECT_EQ(ja.Seat->Color(), 0);
  EXPECT_EQ(jb.Seat->Color(), 1);
  EXPECT_EQ(a.notified, 1);  // told of bob
  EXPECT_EQ(b.notified, 0);
  // Compares addresses: both seats must reach the same workbook object, not two with equal
  // contents.
  EXPECT_EQ(&ja.Seat->Book(), &jb.Seat->Book());
  EXPECT_EQ(jb.Seat->Key(), "/f.qel");
  EXPECT_TRUE(reg->Has("/f.qel"));
  EXPECT_EQ(reg->Rooms(), 1);
  EXPECT_FALSE(reg->JoinOpen("/other.qel", b));
  // Asked after the failed JoinOpen, to show that the attempt left no room behind.
  EXPECT_FALSE(reg->Has("/other.qel"));
  // The shared history undoes each author's own steps only.
  set(*ja.Seat, "A1", "1");
  set(*jb.Seat, "A1", "2");
  bool undone = false;
  ja.Seat->Do([&](sheet::Workbook& wb) { undone = wb.Undo().has_value(); });
  EXPECT_FALSE(undone);  // bob's later step over the same cell blocks ann's
}

TEST(Join, ColoursWhenFullAndAfterALeave) {
  auto reg = NewRegistry(Mode::Edit);
  std::vector<std::unique_ptr<Person>> people;
  std::vector<std::shared_ptr<Seat>> seats;
  // Seven seats for six colours: the first six, with ids 1 to 6, get 0 to 5 and leave none free
  // for the last.
  for (int i = 0; i < 7; ++i) {
    people.push_back(std::make_unique<Person>("p" + std::to_string(i)));
    seats.push_back(reg->Join("@r", *people.back(), fresh()).Seat);
  }
  std::vector<int> colours;
  for (auto& s : seats) colours.push_back(s->Color());
  EXPECT_THAT(colours, ElementsAre(0, 1, 2, 3, 4, 5, 1));  // the seventh: nextID 7 modulo 6
  // These two seats hold colours 2 and 3. Once both are given up, the next seat is expected to get
  // 2, the lower of them.
  seats[2]->Leave();
  seats[3]->Leave();
  Person late("late");
  auto s = reg->JoinOpen("@r", late);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Color(), 2);
  EXPECT_EQ(s->ID(), 8);  // ids are never reused
}

TEST(ViewMode, OnlyTheWriterWritesAndHandsOver) {
  auto reg = NewRegistry(Mode::View);
  Person a("ann"), b("bob");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sb = reg->Join("/f", b, fresh()).Seat;
  // In view mode the first person to join is the writer, without asking for it.
  sa->Do([&](sheet::Workbook&) {
    EXPECT_TRUE(sa->Writing());
    EXPECT_EQ(sa->Writer(), "ann");
  });
  // Starts true, so that only a refused hand-over in bob's turn can make it false.
  bool handed = true;
  sb->Do([&](sheet::Workbook&) {
    EXPECT_FALSE(sb->Writing());
    handed = sb->HandTo(sa->ID());
  });
  EXPECT_FALSE(handed);
  // The joins and the turns above may have notified either of them; the counts below must come
  // from ann's next turn alone.
  a.notified = 0;
  b.notified = 0;
  sa->Do([&](sheet::Workbook&) {
    // No seat has id 99. The refusal leaves ann the writer, which the hand-over after it depends
    // on.
    EXPECT_FALSE(sa->HandTo(99));
    handed = sa->HandTo(sb->ID());
  });
  EXPECT_TRUE(handed);
  EXPECT_EQ(b.notified, 1);  // the new writer hears of it
  // A turn doesn't notify the seat that takes it, even when that seat has just given writing away.
  EXPECT_EQ(a.notified, 0);
  sb->Do([&](sheet::Workbook&) {
    EXPECT_TRUE(sb->Writing());
    EXPECT_EQ(sb->Writer(), "bob");
    auto peers = sb->Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_FALSE(peers[0].Writing);
    // Peer also finds the asking seat itself, which Peers leaves out: hence one entry above, for
    // ann, and bob's own state here.
    EXPECT_TRUE(sb->Peer(sb->ID())->Writing);
    EXPECT_FALSE(sb->Peer(42));
  });
}

TEST(ViewMode, WriterLeavingPassesWritingToTheFirstPersonNotAnAgent) {
  auto reg = NewRegistry(Mode::View);
  Person a("ann"), c("cid");
  Bot bot("bot");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  // The agent joins before cid, so a rule that went by seat order alone would make it the writer
  // once ann leaves.
  auto sbot = reg->Join("/f", bot, fresh()).Seat;
  auto sc = reg->Join("/f", c, fresh()).Seat;
  EXPECT_TRUE(sbot->Agent());
  // False because cid, a person, keeps the room open.
  EXPECT_FALSE(sa->Leave());
  EXPECT_FALSE(sa->Leave());  // only once
  sc->Do([&](sheet::Workbook&) {
    EXPECT_TRUE(sc->Writing());
    EXPECT_TRUE(sc->Keeper());
    // Others counts the agent and People doesn't, so the same room gives 1 and 0.
    EXPECT_EQ(sc->Others(), 1);
    EXPECT_EQ(sc->People(), 0);
  });
  sbot->Do([&](sheet::Workbook&) {
    EXPECT_FALSE(sbot->Writing());
    EXPECT_FALSE(sbot->Keeper());
  });
}

TEST(Close, LastPersonLeavingClosesTheRoomForTheAgents) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann");
  Bot bot("bot");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sbot = reg->Join("/f", bot, fresh()).Seat;
  // Forgets the notifications so far, so that the count below can only come from ann's leaving.
  bot.notified = 0;
  EXPECT_TRUE(sa->Leave());
  EXPECT_FALSE(reg->Has("/f"));
  EXPECT_EQ(reg->Rooms(), 0);
  EXPECT_GE(bot.notified, 1);
  // The agent's seat still owns the closed room: turns go on working, and this is where the agent
  // finds out.
  sbot->Do([&](sheet::Workbook&) { EXPECT_TRUE(sbot->Closed()); });
  sbot->Post(std::any(1));
  sbot->Do([&](sheet::Workbook&) { EXPECT_TRUE(sbot->Take().empty()); });
  // False although this is the last seat: the room was closed by ann's leaving, not by this.
  EXPECT_FALSE(sbot->Leave());
  // The next join makes a new room.
  Person b("bob");
  EXPECT_TRUE(reg->Join("/f", b, fresh()).Created);
}

TEST(Inbox, GoesToTheKeeperOnly) {
  auto reg = NewRegistry(Mode::Edit);
  Bot bot("bot");
  Person a("ann"), b("bob");
  // The agent has the first seat, yet ann becomes the keeper below, because only seats of persons
  // count.
  auto sbot = reg->Join("/f", bot, fresh()).Seat;
  sbot->Post(std::any(7));  // nobody to keep it: dropped
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sb = reg->Join("/f", b, fresh()).Seat;
  a.notified = 0;
  sb->Post(std::any(1));
  sb->Post(std::any(2));
  // Each post notifies the keeper at once, so two posts give two notifications before ann takes a
  // turn.
  EXPECT_EQ(a.notified, 2);
  // Take from a seat that isn't the keeper's returns nothing and leaves the inbox as it is; ann
  // still finds both values afterwards, in the order posted.
  sb->Do([&](sheet::Workbook&) { EXPECT_TRUE(sb->Take().empty()); });
  std::vector<int> got;
  sa->Do([&](sheet::Workbook&) {
    for (auto& v : sa->Take()) got.push_back(std::any_cast<int>(v));
  });
  EXPECT_THAT(got, ElementsAre(1, 2));
  // The keeper leaves: the next person keeps what is posted after.
  sa->Leave();
  // With ann gone bob is the first person in seat order, so this value is his to take.
  sbot->Post(std::any(3));
  sb->Do([&](sheet::Workbook&) { EXPECT_EQ(sb->Take().size(), 1u); });
}

TEST(Turns, MarksNamedForTheirAuthorAndNotificationsOnlyOnChange) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann"), b("bob");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sb = reg->Join("/f", b, fresh()).Seat;
  a.notified = 0;
  b.notified = 0;
  sa->Do([](sheet::Workbook&) {});
  EXPECT_EQ(b.notified, 0);  // nothing changed, nobody moved
  // A new seat starts with the zero presence, so moving to a zero presence changes nothing.
  sa->Do([&](sheet::Workbook&) { sa->Move({}); });
  EXPECT_EQ(b.notified, 0);  // an equal presence is no move
  sa->Do([&](sheet::Workbook& wb) { sa->Move({.Sheet = wb.Sheet(0), .Cursor = {1, 1}}); });
  EXPECT_EQ(b.notified, 1);
  // Touch notifies the others without any change of presence or workbook.
  sa->Do([&](sheet::Workbook&) { sa->Touch(); });
  EXPECT_EQ(b.notified, 2);
  EXPECT_EQ(a.notified, 0);

  // One edit in one turn makes one mark and one notification, the third for bob.
  sa->Do([&](sheet::Workbook& wb) { ASSERT_TRUE(wb.Sheet(0)->Set({2, 3}, "5")); });
  EXPECT_EQ(b.notified, 3);
  sb->Do([&](sheet::Workbook& wb) {
    EXPECT_EQ(sb->Peers()[0].Presence.Cursor, (Addr{1, 1}));
    // Sequence 0 lies before every mark, so this gives all that the room still keeps.
    auto m = sb->Marks(0);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Author, sa->ID());
    EXPECT_EQ(m[0].Name, "ann");
    EXPECT_EQ(m[0].Color, 0);
    EXPECT_EQ(m[0].Kind, 0);
    EXPECT_EQ(m[0].Sheet, wb.Sheet(0));
    EXPECT_EQ(m[0].Rect.From, (Addr{2, 3}));
    EXPECT_EQ(m[0].Seq, sb->Last());
    // Marks returns what comes strictly after the given number. A seat that passes the last Seq it
    // has seen gets only what is new.
    EXPECT_TRUE(sb->Marks(m[0].Seq).empty());
    // The history does hold a step, but it is ann's, and Undo in bob's turn looks only for bob's.
    EXPECT_FALSE(wb.Undo());  // bob has no step of his own
  });
  sa->Do([&](sheet::Workbook&) {
    auto m = sa->Marks(0);
    ASSERT_EQ(m.size(), 1u);  // bob had no step of his own to undo
  });
  // The undo is an operation too: it adds a second mark of kind 1 and leaves the mark of the edit
  // in place.
  sa->Do([&](sheet::Workbook& wb) { ASSERT_TRUE(wb.Undo()); });
  sb->Do([&](sheet::Workbook&) {
    auto m = sb->Marks(0);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].Kind, 1);
    EXPECT_EQ(m[1].Author, sa->ID());
  });
}

// A change made in the name of a seat that has left (an agent's suggestion accepted after the agent went) is marked
// with that seat's name and colour, not with nobody's.
TEST(Turns, AChangeInTheNameOfASeatThatLeftStillNamesIt) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann");
  Bot c("claude");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sc = reg->Join("/f", c, fresh()).Seat;
  // Read now, because the seat is destroyed before the marks are checked.
  const std::int64_t agent = sc->ID();
  const int colour = sc->Color();
  ASSERT_FALSE(sc->Leave());
  // Destroys the seat object as well, so the name and colour in the mark must come from what the
  // room remembers.
  sc.reset();
  sa->Do([&](sheet::Workbook& wb) {
    // The turn has stamped ann as the author. The change is made under the agent's id and ann's is
    // put back, so that nothing later in the turn is counted as the agent's.
    std::int64_t was = wb.Author();
    wb.SetAuthor(agent);
    ASSERT_TRUE(wb.Sheet(0)->Set({1, 1}, "7"));
    wb.SetAuthor(was);
  });
  // A second turn is needed: marks are made when a turn ends, so the turn that made the change
  // can't see its mark.
  sa->Do([&](sheet::Workbook&) {
    auto m = sa->Marks(0);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Author, agent);
    EXPECT_EQ(m[0].Name, "claude");
    EXPECT_EQ(m[0].Color, colour);
  });
}

TEST(Turns, TabAndMacroChangesMakeNoMarkAndMarksStopAt256) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  std::uint64_t before = 0;
  sa->Do([&](sheet::Workbook& wb) {
    // Taken before the changes, to show that Last moves on with the operation log even when no
    // mark is made.
    before = sa->Last();
    ASSERT_TRUE(wb.AddSheet("Two", 1));
    wb.change(nullptr, "macros", {}, [&] { wb.SetMacros({{.Name = "m", .Source = "x = 1"}}); });
  });
  sa->Do([&](sheet::Workbook&) {
    EXPECT_GT(sa->Last(), before);
    EXPECT_TRUE(sa->Marks(0).empty());
  });
  // 300 edits in 300 turns, one for each of the rows 0 to 299, so that every edit has a mark of
  // its own.
  for (int i = 0; i < 300; ++i)
    sa->Do([&](sheet::Workbook& wb) { ASSERT_TRUE(wb.Sheet(0)->Set({0, i}, std::to_string(i))); });
  sa->Do([&](sheet::Workbook&) {
    auto m = sa->Marks(0);
    ASSERT_EQ(m.size(), MaxMarks);
    EXPECT_EQ(m.back().Rect.From.Row, 299);
    // 300 - 256 = 44: the marks of rows 0 to 43 were dropped, oldest first.
    EXPECT_EQ(m.front().Rect.From.Row, 300 - std::int64_t(MaxMarks));
    // m[9] is the tenth oldest mark, so 256 - 10 = 246 come after it.
    EXPECT_EQ(sa->Marks(m[9].Seq).size(), MaxMarks - 10);
  });
}

TEST(Saved, AnotherKeyBecomesAnAliasUnlessTaken) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann"), b("bob"), c("cid");
  auto sa = reg->Join("@draft", a, fresh()).Seat;
  auto sb = reg->Join("/taken.qel", b, fresh()).Seat;
  // The further key is registered only when the turn ends, since the registry's mutex must not be
  // taken while the room's is held.
  sa->Do([&](sheet::Workbook&) { sa->SetSaved({.State = 4, .Name = "x.qel", .Key = "/x.qel"}); });
  EXPECT_TRUE(reg->Has("/x.qel"));
  EXPECT_TRUE(reg->Has("@draft"));
  // Three keys but two rooms: an alias adds no room to the count.
  EXPECT_EQ(reg->Rooms(), 2);
  auto sc = reg->JoinOpen("/x.qel", c);
  ASSERT_TRUE(sc);
  sc->Do([&](sheet::Workbook&) {
    EXPECT_EQ(sc->Saved().State, 4);
    EXPECT_EQ(sc->Saved().Name, "x.qel");
  });
  EXPECT_EQ(&sc->Book(), &sa->Book());
  // This key already names bob's room and stays with it, so the next line still reaches bob's
  // workbook.
  sa->Do([&](sheet::Workbook&) { sa->SetSaved({.Key = "/taken.qel"}); });
  // The seat lives only for this statement and leaves when it is destroyed, so cid doesn't stay in
  // bob's room.
  EXPECT_EQ(&reg->JoinOpen("/taken.qel", c)->Book(), &sb->Book());
  // Closing the room removes every key it stands under.
  sa->Leave();
  // ann's leaving still left cid there; this second leave closes the room and removes all its
  // keys.
  sc->Leave();
  EXPECT_FALSE(reg->Has("/x.qel"));
  EXPECT_FALSE(reg->Has("@draft"));
}

TEST(Values, MadeOnceAndShared) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann"), b("bob");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sb = reg->Join("/f", b, fresh()).Seat;
  int made = 0;
  auto make = [&] {
    ++made;
    return std::make_shared<int>(41);
  };
  // The first use makes the value 41 and ann raises it to 42, which bob then reads. Every caller
  // of one name must ask for the same type, as the cast inside ValueOf doesn't check it.
  sa->Do([&](sheet::Workbook&) { ++*sa->ValueOf<int>("nb", make); });
  sb->Do([&](sheet::Workbook&) { EXPECT_EQ(*sb->ValueOf<int>("nb", make), 42); });
  EXPECT_EQ(made, 1);
}

TEST(Turns, AFailingTurnStillEndsAndUnlocks) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann"), b("bob");
  auto sa = reg->Join("/f", a, fresh()).Seat;
  auto sb = reg->Join("/f", b, fresh()).Seat;
  b.notified = 0;
  // The edit comes before the throw, so the end of the turn has an operation to mark and to tell
  // bob about.
  EXPECT_THROW(sa->Do([&](sheet::Workbook& wb) {
    ASSERT_TRUE(wb.Sheet(0)->Set({0, 0}, "1"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(b.notified, 1);
  // This turn would wait forever if the failed one had kept the mutex, so getting through it also
  // proves the unlock.
  sb->Do([&](sheet::Workbook&) { EXPECT_EQ(sb->Marks(0).size(), 1u); });
}

TEST(Turns, SeatsOfManyThreadsAreSerialised) {
  auto reg = NewRegistry(Mode::Edit);
  constexpr int kSeats = 4, kTurns = 200;
  std::vector<std::unique_ptr<Person>> people;
  std::vector<std::shared_ptr<Seat>> seats;
  for (int i = 0; i < kSeats; ++i) {
    people.push_back(std::make_unique<Person>("p"));
    seats.push_back(reg->Join("/f", *people.back(), fresh()).Seat);
  }
  {
    // The threads are joined when the vector is destroyed, so the end of this block waits for
    // every turn before the cells are checked.
    std::vector<std::jthread> ts;
    for (int i = 0; i < kSeats; ++i)
      ts.emplace_back([&, i] {
        for (int t = 0; t < kTurns; ++t)
          seats[std::size_t(i)]->Do([&](sheet::Workbook& wb) {
            // The author is state of the shared workbook: if two turns overlapped, one would find
            // the other seat's id here.
            EXPECT_EQ(wb.Author(), seats[std::size_t(i)]->ID());
            // Each seat fills its own column, rows 0 to 199, so its last turn is the one that
            // fills row 199.
            ASSERT_TRUE(wb.Sheet(0)->Set({i, t}, "1"));
          });
      });
  }
  seats[0]->Do([&](sheet::Workbook& wb) {
    for (int i = 0; i < kSeats; ++i) EXPECT_EQ(wb.Sheet(0)->Value({i, kTurns - 1}).Num, 1) << i;
  });
}

// A seat waiting for its turn can learn, meanwhile, whose turn holds it up.
TEST(Turn, OthersSeeWhoseTurnIsUnderWay) {
  auto reg = NewRegistry(Mode::Edit);
  Person a("ann"), b("bob");
  auto sa = reg->Join("/f.qel", a, fresh()).Seat;
  auto sb = reg->Join("/f.qel", b, fresh()).Seat;
  EXPECT_FALSE(sb->Turn());
  std::atomic<bool> inside{false}, done{false};
  std::thread turn([&] {
    sa->Do([&](sheet::Workbook&) {
      // Set inside the turn, which then holds the room's mutex until `done` is set.
      inside = true;
      inside.notify_all();
      done.wait(false);
    });
  });
  // Without this wait Turn could be asked before ann's turn has begun and give nothing.
  inside.wait(false);
  // ann's turn holds the room's mutex here, and `done` is set only further down, so Turn has to
  // answer without that mutex or the test would hang.
  auto t = sb->Turn();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ID, sa->ID());
  EXPECT_EQ(t->Name, "ann");
  EXPECT_FALSE(t->Agent);
  done = true;
  done.notify_all();
  // Joined first, so that ann's turn has surely ended when Turn is asked again.
  turn.join();
  EXPECT_FALSE(sb->Turn());
}

// A chain of running totals sorted by one seat and undone by it: right after the sort the undo puts the values back
// and computes nothing; after another seat's edit between (a person's or an agent's, of a cell the sort left alone)
// it recalculates as any undo does. Either way every value is what a new book of the same inputs computes, exactly.
TEST(Turns, AnUndoOfASortAfterAnotherSeatsEditRecalculates) {
  constexpr std::int64_t rows = 2001;  // a header and 2,000 rows
  struct Case {
    const char* name;
    bool between, agent;
  };
  const Case cases[] = {{"nobody between", false, false},
                        {"a person's edit between", true, false},
                        {"an agent's edit between", true, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto reg = NewRegistry(Mode::Edit);
    Person a("ann"), b("bob");
    Bot bot("bot");
    auto sa = reg->Join("/f", a, fresh()).Seat;
    auto sb = tc.agent ? reg->Join("/f", bot, fresh()).Seat : reg->Join("/f", b, fresh()).Seat;
    sa->Do([&](sheet::Workbook& wb) {
      sheet::Sheet& s = *wb.Sheet(0);
      ASSERT_TRUE(s.Set(formula::Addr{0, 0}, "a") && s.Set(formula::Addr{1, 0}, "b"));
      for (std::int64_t r = 1; r < rows; ++r) {
        // Scatters the numbers so that sorting moves rows: r = 1 gives 37.1, r = 30 gives 101.2
        // (1110 % 1009 and 30 % 7).
        ASSERT_TRUE(s.Set(formula::Addr{0, r}, std::to_string(r * 37 % 1009) + "." + std::to_string(r % 7)));
        // Row index r is row r + 1 in a formula: r = 1 puts =A2 into B2, r = 2 puts =B2+A3 into
        // B3, so each total depends on the one above.
        ASSERT_TRUE(s.Set(formula::Addr{1, r}, r == 1 ? std::string("=A2")
                                                      : "=B" + std::to_string(r) + "+A" + std::to_string(r + 1)));
      }
    });
    // Every value of A..B and E1 against a new book given the same inputs.
    auto values = [&](sheet::Workbook& wb) {
      auto again = sheet::NewBook();
      std::vector<value::Value> now, want;
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c : {0, 1, 4}) {
          const formula::Addr at{c, r};
          if (auto cell = wb.Sheet(0)->Cell(at)) {
            EXPECT_TRUE(again->Sheet(0)->Set(at, cell->Input));
          }
          now.push_back(wb.Sheet(0)->Value(at));
        }
      // Read only after every input has been copied, as a formula may refer to a cell that was
      // copied later than itself.
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c : {0, 1, 4}) want.push_back(again->Sheet(0)->Value(formula::Addr{c, r}));
      EXPECT_TRUE(now == want);
      return now;
    };
    std::vector<value::Value> before, sorted;
    sa->Do([&](sheet::Workbook& wb) {
      before = values(wb);
      // Starts at row index 1, so the header row stays where it is.
      wb.Sheet(0)->SortRange(formula::Addr{0, 1}, formula::Addr{1, rows - 1}, {{0, true}});
      sorted = values(wb);
    });
    // If the sort had changed no value, the comparison after the undo would prove nothing.
    ASSERT_NE(sorted, before);
    if (tc.between) {
      // E1 lies outside the sorted columns, so this edit doesn't block ann's undo as one over the
      // same cells would.
      sb->Do([&](sheet::Workbook& wb) { ASSERT_TRUE(wb.Sheet(0)->Set(formula::Addr{4, 0}, "7")); });
    }
    sa->Do([&](sheet::Workbook& wb) {
      ASSERT_TRUE(wb.Undo());
      // Read before `values`, which makes a second book compute cells of its own.
      EXPECT_EQ(sheet::CellsOfLastPass() != 0, tc.between) << sheet::CellsOfLastPass();
      std::vector<value::Value> undone = values(wb);
      // The list holds A, B and E of each row in turn, so index 2 is E1. The undo takes back only
      // ann's sort and the other seat's 7 stays.
      if (tc.between) before[2] = value::Value{value::KindNumber, 7, {}};  // E1, the third value of row 1
      EXPECT_TRUE(undone == before);
    });
  }
}
}  // namespace
}  // namespace qel::room
