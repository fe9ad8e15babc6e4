#include "confine/confine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qel::confine {
namespace {

namespace fs = std::filesystem;

// A real folder tree with links, made fresh for each test:
//   <tmp>/outside/secret.txt
//   <tmp>/root/{a.txt, sub/b.txt, .git/config}
//   <tmp>/root/in   -> sub          (inside)
//   <tmp>/root/out  -> ../outside   (leaves the root)
//   <tmp>/root/hid  -> .git         (into a hidden folder)
//   <tmp>/root/gone -> missing      (broken)
//   <tmp>/root/abs  -> <tmp>/root/sub (absolute, inside)
//   <tmp>/root/file-out -> ../outside/secret.txt
class ConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-confine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The temporary folder itself may sit behind a link (macOS /tmp); the root is compared in its real form.
    base_ = fs::canonical(tmpl);
    root_ = base_ / "root";
    fs::create_directories(base_ / "outside");
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / ".git");
    std::ofstream(base_ / "outside" / "secret.txt") << "x";
    std::ofstream(root_ / "a.txt") << "a";
    std::ofstream(root_ / "sub" / "b.txt") << "b";
    std::ofstream(root_ / ".git" / "config") << "c";
    fs::create_directory_symlink("sub", root_ / "in");
    fs::create_directory_symlink("../outside", root_ / "out");
    fs::create_directory_symlink(".git", root_ / "hid");
    fs::create_symlink("missing", root_ / "gone");
    fs::create_directory_symlink(root_ / "sub", root_ / "abs");
    fs::create_symlink("../outside/secret.txt", root_ / "file-out");
    auto r = New(root_.string());
    ASSERT_TRUE(r) << r.error().Message();
    r_ = *r;
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string under(std::string_view rel) const { return (root_ / rel).string(); }

  fs::path base_, root_;
  Root r_;
};

TEST_F(ConfineTest, ResolvesInside) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"a.txt", under("a.txt")},
      {"a/../sub/b.txt", under("sub/b.txt")},
      {"sub//./b.txt", under("sub/b.txt")},
      {".", root_.string()},
      {"sub/..", root_.string()},
      {"in/b.txt", under("sub/b.txt")},   // relative link inside
      {"abs/b.txt", under("sub/b.txt")},  // absolute link inside
      {"in", under("sub")},
      {"new.txt", under("new.txt")},                            // to be created
      {"sub/new/deeper/f.qel", under("sub/new/deeper/f.qel")},  // new folders below an existing one
      {"in/new.txt", under("sub/new.txt")},                     // new file behind a link
  };
  for (const auto& c : cases) {
    auto got = r_.Resolve(c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(ConfineTest, Refusals) {
  struct Case {
    std::string name, msg;
    bool outside;  // carries the refusal code
  } cases[] = {
      {"", "no file name", false},
      {"/etc/passwd", "outside the served directory (absolute path)", true},
      {under("a.txt"), "outside the served directory (absolute path)", true},
      {"\\windows", "outside the served directory (absolute path)", true},
      {"../x", "outside the served directory", true},
      {"..", "outside the served directory", true},
      {"a/../../root/a.txt", "outside the served directory", true},
      {".git/config", "outside the served directory (hidden file)", true},
      {".env", "outside the served directory (hidden file)", true},  // does not exist
      {"sub/..hidden", "outside the served directory (hidden file)", true},
      {"new/.secret/x", "outside the served directory (hidden file)", true},
      {"out/secret.txt", "outside the served directory (link)", true},
      {"out", "outside the served directory (link)", true},
      {"file-out", "outside the served directory (link)", true},
      {"hid/config", "outside the served directory (link)", true},
      {"gone", "outside the served directory (broken link)", true},
      {"gone/x", "outside the served directory (broken link)", true},
  };
  for (const auto& c : cases) {
    auto got = r_.Resolve(c.name);
    ASSERT_FALSE(got) << c.name << " gave " << *got;
    EXPECT_EQ(got.error().Message(), c.msg) << c.name;
    EXPECT_EQ(Is(got.error(), kOutside), c.outside) << c.name;
  }
}

TEST_F(ConfineTest, LinkInsideThatLeadsOutsideOnALaterStep) {
  // A link to a folder inside whose own link then leaves: each step is checked.
  fs::create_directory_symlink("../out", root_ / "sub" / "up");
  auto got = r_.Resolve("in/up/secret.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "outside the served directory (link)");
}

TEST_F(ConfineTest, FileSystemErrorsComeBackUnchanged) {
  auto got = r_.Resolve("a.txt/x");  // a file used as a folder
  ASSERT_FALSE(got);
  EXPECT_FALSE(Is(got.error(), kOutside));
  EXPECT_NE(got.error().Message().find("not a directory"), std::string::npos) << got.error().Message();
}

TEST_F(ConfineTest, RootGivenThroughALinkIsResolved) {
  fs::create_directory_symlink(root_, base_ / "alias");
  auto r = New((base_ / "alias").string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Dir(), root_.string());
  EXPECT_TRUE(r->Confined());
}

TEST_F(ConfineTest, Scrub) {
  EXPECT_EQ(r_.Scrub("open " + under("sub/b.txt") + ": denied"), "open sub/b.txt: denied");
  EXPECT_EQ(r_.Scrub("cannot list " + root_.string()), "cannot list .");
  EXPECT_EQ(r_.Scrub(root_.string() + " and " + under("a.txt")), ". and a.txt");
  EXPECT_EQ(r_.Scrub("nothing here"), "nothing here");
  EXPECT_EQ(Root{}.Scrub(under("a.txt")), under("a.txt"));
}

TEST_F(ConfineTest, NewFailures) {
  auto missing = New((base_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("no such file or directory"), std::string::npos);
  auto file = New(under("a.txt"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Message(), under("a.txt") + " is not a directory");
}

TEST_F(ConfineTest, EmptyMeansTheWorkingFolder) {
  std::error_code ec;
  fs::path old = fs::current_path();
  fs::current_path(root_ / "sub");
  auto r = New("");
  auto rel = New("..");
  fs::current_path(old, ec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Dir(), under("sub"));
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->Dir(), root_.string());
}

// A held folder stays the one resolved: what is done through its path happens there after the folder on the way is
// swapped for a link out, a hold made then is refused, and a link put in the file's place is told apart.
TEST_F(ConfineTest, AHeldFolderStaysTheOneResolved) {
  auto r = New(root_.string());
  ASSERT_TRUE(r);
  auto path = r->Resolve("sub/b.txt");
  ASSERT_TRUE(path);
  auto held = r->Hold(*path);
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_TRUE(held->Path().starts_with("/proc/self/fd/")) << held->Path();
  int fd = ::open(held->Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(held->Names(fd));
  ::close(fd);

  fs::rename(root_ / "sub", base_ / "moved");
  fs::create_directory_symlink("../outside", root_ / "sub");
  // Through the held folder, a file made lands in the folder resolved, wherever it is now.
  std::ofstream(fs::path(held->Path()).parent_path() / "new.txt") << "n";
  EXPECT_TRUE(fs::exists(base_ / "moved" / "new.txt"));
  EXPECT_FALSE(fs::exists(base_ / "outside" / "new.txt"));
  auto again = r->Hold(*path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "outside the served directory (link)");
  EXPECT_TRUE(Is(again.error(), kOutside));

  // The file's name swapped for a link to another file is not the file opened.
  fd = ::open((base_ / "moved" / "b.txt").c_str(), O_RDONLY | O_CLOEXEC);
  fs::remove(base_ / "moved" / "b.txt");
  fs::create_symlink(base_ / "outside" / "secret.txt", base_ / "moved" / "b.txt");
  EXPECT_FALSE(held->Names(fd));
  ::close(fd);

  auto top = r->Hold(*r->Resolve("a.txt"));
  ASSERT_TRUE(top);
  EXPECT_TRUE(fs::exists(top->Path()));
  auto out = r->Hold((base_ / "outside" / "secret.txt").string());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "outside the served directory");
  auto gone = r->Hold((root_ / "missing" / "x.qel").string());
  ASSERT_FALSE(gone);
  EXPECT_FALSE(Is(gone.error(), kOutside)) << gone.error().Message();
}

TEST(ConfineUnconfined, PassesNamesThrough) {
  Root r;
  EXPECT_FALSE(r.Confined());
  EXPECT_EQ(r.Dir(), "");
  for (std::string name : {"/etc/passwd", "../x", ".git", ""}) {
    auto got = r.Resolve(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, name);
  }
}

TEST(ConfineErr, OutsideValue) {
  EXPECT_EQ(ErrOutside().Message(), "outside the served directory");
  EXPECT_TRUE(Is(ErrOutside(), kOutside));
}

}  // namespace
}  // namespace qel::confine
