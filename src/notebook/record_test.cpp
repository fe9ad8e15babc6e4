// The notebook keys of the workbook file, older shell regions, and the trust mark over notebook code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>

#include "notebook/testing_internal.h"
#include "sheet/filerecord.h"

namespace qel::notebook {
namespace {

using testing::BookTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with an empty notebook called Notes in BookTest's workbook; clearing the
// history keeps that setup from being undoable.
struct RecordTest : BookTest {
  sheet::Sheet* nb = nullptr;
  RecordTest() {
    nb = *AddNotebook(*wb, "Notes", s);
    wb->ClearHistory();
  }
  // Cells passed with ID 0 get their real IDs when stored, so tests ask id() for them afterwards.
  void cells(std::vector<Cell> c) { SetNotebookCells(*nb, "cells", std::move(c)); }
  std::int64_t id(std::size_t i) const { return NotebookCells(*nb)[i].ID; }
  // The lines of the saved file (whose sheet keys are indented by six blanks) that belong to the notebook sheet's keys,
  // from "tab" to the closing "]".
  std::string notebookPart(const std::string& text) {
    std::size_t from = text.find("      \"tab\"");
    std::size_t to = text.find("\n      ]", from);
    if (from == std::string::npos) return {};
    // The 8 covers the line feed, the six blanks and the bracket that end the array. Without a
    // closing bracket the rest of the text is returned.
    return text.substr(from, to == std::string::npos ? std::string::npos : to + 8 - from);
  }
};

TEST_F(RecordTest, LayoutAndRoundTrip) {
  cells({{0, Kind::Code, "x = 1"}, {0, Kind::Note, "# Title"}});
  SetOutput(*wb, id(0), result("1"));
  std::string text = save(*wb);
  EXPECT_EQ(notebookPart(text),
            "      \"tab\": \"notebook\",\n"
            "      \"notebookCells\": [\n"
            "        {\"source\":\"x = 1\",\"output\":\"1\"},\n"
            "        {\"kind\":\"note\",\"source\":\"# Title\"}\n"
            "      ]");
  EXPECT_THAT(text, HasSubstr("\"cells\": {},\n      \"tab\""));  // the key before ends in a comma

  auto back = open(text);
  ASSERT_TRUE(back) << back.error().Message();
  sheet::Sheet* read = Notebook(**back);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Name(), "Notes");
  std::vector<Cell> c = NotebookCells(*read);
  ASSERT_EQ(c.size(), 2u);
  // IDs aren't in the file; the opened workbook counts its own from 1.
  EXPECT_EQ(c[0], (Cell{1, Kind::Code, "x = 1"}));
  EXPECT_EQ(c[1], (Cell{2, Kind::Note, "# Title"}));
  OutputRef o = OutputOf(**back, 1);
  ASSERT_TRUE(o && o->NUON);
  EXPECT_EQ(*o->NUON, "1");
  EXPECT_EQ(OutputsChanged(**back), 0);
  EXPECT_TRUE(FromFile(**back));
  EXPECT_EQ(save(**back), text);  // byte for byte
}

TEST_F(RecordTest, ReactiveAndFailedAndEmpty) {
  SetReactive(*nb, true);
  // The last source mixes quotes, a tab, a line feed, a control character and non-ASCII text, so
  // it tests escaping both ways.
  cells({{0, Kind::Code, "a = boom"}, {0, Kind::Code, "b = []"}, {0, Kind::Code, "c = 1"},
         {0, Kind::Code, "s = \"é\\t\\\"\"\t\n# ☃ \u0001"}});
  Output failed;
  failed.Err = "boom failed";
  failed.Detail = "at line 1";
  failed.Note = "kept";
  SetOutput(*wb, id(0), failed);
  SetOutput(*wb, id(1), result(""));
  std::string text = save(*wb);
  EXPECT_THAT(text, HasSubstr("      \"reactive\": true,\n"));
  EXPECT_THAT(text, HasSubstr(R"({"source":"a = boom","error":"boom failed","detail":"at line 1","note":"kept"},)"));
  EXPECT_THAT(text, HasSubstr(R"({"source":"b = []"},)"));

  auto back = open(text);
  ASSERT_TRUE(back) << back.error().Message();
  sheet::Sheet* read = Notebook(**back);
  EXPECT_TRUE(Reactive(*read));
  std::vector<Cell> c = NotebookCells(*read);
  OutputRef o = OutputOf(**back, c[0].ID);
  ASSERT_TRUE(o);
  EXPECT_TRUE(Failed(o.get()));
  EXPECT_EQ(o->Detail, "at line 1");
  EXPECT_EQ(OutputOf(**back, c[1].ID), nullptr);  // an empty result writes no output and reads back as none
  // Holds for the failed output as well, because Settle records the loaded cell's text for it.
  EXPECT_TRUE(Stale(c, Outputs(**back)).empty());
  EXPECT_EQ(c[3].Source, NotebookCells(*nb)[3].Source);
  EXPECT_EQ(save(**back), text);
}

TEST_F(RecordTest, CapsLeaveResultsOut) {
  cells({{0, Kind::Code, "big = 1"}, {0, Kind::Code, "mid = 2"}, {0, Kind::Code, "3"}});
  SetOutput(*wb, id(0), result(std::string(5 << 20, '1')));
  SetOutput(*wb, id(1), result(std::string(4 << 20, '2')));
  SetOutput(*wb, id(2), result(std::string(1024, '3')));
  // Both named results are over the default 1 MiB a cell. The third cell has no name but is kept,
  // so no "cell 3" appears.
  EXPECT_EQ(UnsavedOutputs(*wb), (std::vector<std::string>{"big", "mid"}));
  std::string text = save(*wb);
  EXPECT_THAT(text, HasSubstr(R"({"source":"big = 1","unsaved":true},)"));
  EXPECT_THAT(text, HasSubstr(R"({"source":"mid = 2","unsaved":true},)"));
  EXPECT_THAT(text, HasSubstr(R"({"source":"3","output":"333)"));

  SetOutputCaps(*wb, {8 << 20, 8 << 20});
  EXPECT_EQ(UnsavedOutputs(*wb), (std::vector<std::string>{"mid"}));

  // Read back, an unsaved output has no result; saved again it stays unsaved, and reading it is refused.
  SetOutputCaps(*wb, {});
  auto back = open(text);
  ASSERT_TRUE(back) << back.error().Message();
  std::vector<Cell> c = NotebookCells(*Notebook(**back));
  OutputRef o = OutputOf(**back, c[0].ID);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->Unsaved);
  EXPECT_FALSE(o->NUON);
  // The result is already gone, so a further save loses nothing and names no cell.
  EXPECT_TRUE(UnsavedOutputs(**back).empty());
  EXPECT_THAT(save(**back), HasSubstr(R"({"source":"big = 1","unsaved":true},)"));
  c.push_back({0, Kind::Code, "$big"});
  auto [plan, err] = Prepare(c, 3, Outputs(**back));
  ASSERT_FALSE(err);
  // The output has no error text, so the reader is told that big hasn't run, not that it failed.
  EXPECT_EQ(err.error().Message(), "it reads $big, which hasn't run");
}

TEST_F(RecordTest, UnsavedWithOutputReadsWithoutResult) {
  std::string text = save(*wb);
  std::string file = text;
  std::size_t at = file.find("\"tab\": \"notebook\"");
  ASSERT_NE(at, std::string::npos);
  // The notebook has no cells, so the saved text has no "notebookCells" key yet. The 17 bytes
  // skipped are the "tab" key and its value.
  file.insert(at + 17, ",\n    \"notebookCells\": [{\"source\":\"x = 1\",\"output\":\"1\",\"unsaved\":true}]");
  auto back = open(file);
  ASSERT_TRUE(back) << back.error().Message();
  OutputRef o = OutputOf(**back, NotebookCells(*Notebook(**back))[0].ID);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->Unsaved);
  EXPECT_FALSE(o->NUON);
  std::string again = save(**back);
  EXPECT_THAT(again, HasSubstr(R"({"source":"x = 1","unsaved":true})"));
  EXPECT_THAT(again, Not(HasSubstr("\"output\"")));
}

TEST_F(RecordTest, Refusals) {
  std::string text = save(*wb);
  struct Case {
    std::string from, to, want;
  };
  // Messages lead from the sheet over the key to the cell, counted from 1. In the first row the
  // empty source passes and the second cell fails, because kinds are compared with case. In the
  // second row "grid" is no error of its own; the sheet stays an ordinary one and its cells are
  // refused.
  const Case cases[] = {
      {"\"tab\": \"notebook\"", "\"tab\": \"notebook\", \"notebookCells\": [{\"source\":\"\"},{\"kind\":\"Code\"}]",
       "sheet Notes: notebookCells: cell 2: invalid kind \"Code\""},
      {"\"tab\": \"notebook\"", "\"tab\": \"grid\", \"notebookCells\": [{\"source\":\"x\"}]",
       "sheet Notes: notebookCells: notebook cells on a sheet that isn't a notebook"},
      {"\"tab\": \"notebook\"", "\"tab\": \"notebook\", \"notebookCells\": [{\"source\":1}]",
       "sheet Notes: notebookCells: cell 1: source: a number where a string was expected"},
  };
  for (const Case& c : cases) {
    std::string file = text;
    std::size_t at = file.find(c.from);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, c.from.size(), c.to);
    auto back = open(file);
    ASSERT_FALSE(back) << c.want;
    EXPECT_EQ(back.error().Message(), c.want);
  }
}

TEST(Clip, Texts) {
  EXPECT_EQ(clip("short"), "short");
  std::string exact(4096, 'e');
  EXPECT_EQ(clip(exact), exact);
  EXPECT_EQ(clip(std::string(5000, 'e')), std::string(4096, 'e') + "…");
  // A character split by the cut is dropped whole.
  std::string split = std::string(4095, 'a') + "é" + std::string(100, 'b');
  // The two bytes of é fall on either side of the cut at 4096, so its first half goes and 4095
  // letters stay.
  EXPECT_EQ(clip(split), std::string(4095, 'a') + "…");
  std::string whole = std::string(4094, 'a') + "é" + std::string(100, 'b');
  EXPECT_EQ(clip(whole), std::string(4094, 'a') + "é…");
}

TEST(QuoteRef, Forms) {
  struct Case {
    std::string ref, want;
  };
  const Case cases[] = {
      {"Data!A1:B9", "Data!A1:B9"}, {"'Q1 data'!A:C", "'Q1 data'!A:C"}, {"'It''s'!A1", "'It''s'!A1"},
      {"B2:C3", "B2:C3"},           {"Sheet_2!C3", "Sheet_2!C3"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteRef(c.ref), c.want) << c.ref;
  // All 10 bytes count as one reference, so the quoted form can follow "$sheet." in a cell's code.
  EXPECT_EQ(refLen(quoteRef("'It''s'!A1")), 10);
}

// An older file: shell-command regions on ordinary sheets.
std::string oldFile(std::string_view regions, std::string_view extraSheet = "") {
  // Doubled braces give single ones in the formatted text; extraSheet must bring its own leading
  // comma.
  return fmt::format(R"({{"version": 4, "sheets": [{{"name": "Data", "cells": {{}}, "regions": {}}}{}]}})", regions,
                     extraSheet);
}

TEST_F(BookTest, OldShellRegionsBecomeCells) {
  // The three regions take the three ways of conversion: a single statement as it is, an input
  // piped into a block, and several statements in a block.
  std::string file = oldFile(R"([{"name":"t","at":"B3","command":"ls","rows":3,"cols":2,"reads":["x"]},)"
                             R"({"name":"u","at":"A1048576","command":"ls; ps","input":"'It''s'!A1:C9"},)"
                             R"({"name":"v","at":"C1","command":"a; b"}])",
                             R"(, {"name": "Other", "cells": {}})");
  auto back = open(file);
  ASSERT_TRUE(back) << back.error().Message();
  sheet::Workbook& b = **back;
  ASSERT_EQ(b.Len(), 3);
  sheet::Sheet* nb = Notebook(b);
  ASSERT_TRUE(nb);
  EXPECT_EQ(nb->Name(), "Notebook");
  EXPECT_EQ(b.Index(nb), 1);  // right after the sheet of the last old region
  std::vector<Cell> c = NotebookCells(*nb);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].Source, "t = ls");
  EXPECT_EQ(c[1].Source, "u = $sheet.'It''s'!A1:C9 | do {\nls; ps\n}");
  EXPECT_EQ(c[2].Source, "v = do {\na; b\n}");
  // The semicolon inside the braces splits no statement, so the cell is still one statement that
  // names u.
  EXPECT_EQ(Name(c[1]), "u");

  sheet::Sheet* data = b.Lookup("Data");
  std::vector<sheet::Region> regions = sheet::Regions(*data);
  ASSERT_EQ(regions.size(), 3u);
  // B3 is column 1, row 2, both counted from 0; the output starts one row below. The old rows,
  // cols and reads are not carried over.
  EXPECT_EQ(regions[0], (sheet::Region{.Name = "t", .At = {1, 3}, .Output = true}));
  // One row further down would leave the sheet, so the row is held at the last one.
  EXPECT_EQ(regions[1].At, (formula::Addr{0, formula::MaxRows - 1}));
  EXPECT_EQ(StaleOutputs(b), (std::vector<std::string>{"t", "u", "v"}));
  EXPECT_EQ(LoadNotes(b), (std::vector<std::string>{
                              "Data's shell commands are now code cells of Notebook; their tables stay where they "
                              "were, sent from the cells, and show once the cells run"}));
  EXPECT_FALSE(b.CanUndo());
  EXPECT_TRUE(FromFile(b));

  // Saved again, the old records are gone and the cells and sent outputs stay.
  std::string text = save(b);
  EXPECT_THAT(text, Not(HasSubstr("\"command\"")));
  auto again = open(text);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(NotebookCells(*Notebook(**again)).size(), 3u);
  // No old regions are left in the saved file, so the second opening converts nothing and leaves
  // no note.
  EXPECT_TRUE(LoadNotes(**again).empty());
  EXPECT_EQ(save(**again), text);
}

TEST_F(BookTest, OldRegionsJoinAnExistingNotebook) {
  std::string file = oldFile(R"([{"name":"t","at":"B3","command":"ls"}])",
                             R"(, {"name": "Nb", "tab": "notebook", "notebookCells": [{"source":"a = 1"}]})");
  auto back = open(file);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ((*back)->Len(), 2);
  std::vector<Cell> c = NotebookCells(*Notebook(**back));
  ASSERT_EQ(c.size(), 2u);
  // The file's own cell was read first and took ID 1, so the converted one is appended behind it
  // as 2.
  EXPECT_EQ(c[1], (Cell{2, Kind::Code, "t = ls"}));
}

// A trust mark as a keyed MAC over the code, kept in the workbook file: what the macros' trust gives the
// notebooks, reduced to what the test needs.
struct MacTrust final : Trust, sheet::FileRecord {
  std::string secret = "this computer's secret";
  // Keyed by the workbook's address, since several are open at once in one test; mutable because
  // Stamp and Read are const.
  mutable std::map<const sheet::Workbook*, std::string> marks;

  // HMAC-SHA-256 over the code as lower-case hex, 64 characters for the 32 bytes. n receives the
  // length written, as the buffer has room for larger digests.
  std::string mac(std::string_view code) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(code.data()),
         code.size(), out, &n);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", out[i]);
    return hex;
  }
  // Works the MAC out anew from the present code at each call, so a mark stops matching as soon as
  // the code differs; a workbook without a mark is refused.
  bool Trusted(const sheet::Workbook& wb, std::string_view code) const override {
    auto it = marks.find(&wb);
    return it != marks.end() && it->second == mac(code);
  }
  Status Stamp(sheet::Workbook& wb, std::string_view code) const override {
    marks[&wb] = mac(code);
    return Ok();
  }
  std::string_view Key() const override { return "macroOrigin"; }
  bool OnSheet() const override { return false; }
  Status Read(sheet::Workbook& wb, sheet::Sheet*, const qjson::Value& v) const override {
    // The mark is taken as read; whether it fits the code is decided in Trusted.
    marks[&wb] = v.Str;
    return Ok();
  }
  std::optional<std::string> Write(const sheet::Workbook& wb, const sheet::Sheet*) const override {
    auto it = marks.find(&wb);
    if (it == marks.end()) return std::nullopt;
    std::string out;
    qjson::Encoder(out).String(it->second);
    return out;
  }
};

TEST_F(RecordTest, CopiedTrustMarkIsRefused) {
  MacTrust trust;
  // The object plays both parts, file record and trust, so both are detached at the end, before
  // this local goes out of scope.
  sheet::AttachRecord(trust);
  AttachTrust(&trust);
  cells({{0, Kind::Code, "x = ls"}});
  EXPECT_FALSE(CodeTrusted(*wb));
  ASSERT_TRUE(StampCode(*wb));
  EXPECT_TRUE(CodeTrusted(*wb));
  std::string mine = save(*wb);

  auto back = open(mine);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(CodeTrusted(**back));

  // Another file with other code gets the mark copied in.
  auto other = sheet::NewBook();
  sheet::Sheet* onb = *AddNotebook(*other, "Notes", nullptr);
  SetNotebookCells(*onb, "cells", {{0, Kind::Code, "x = rm -rf ~"}});
  std::string theirs = save(*other);
  std::size_t at = mine.find("\"macroOrigin\"");
  ASSERT_NE(at, std::string::npos);
  std::string mark = mine.substr(at, mine.find('\n', at) - at);
  // The mark's line may end in a comma, depending on its place in the file; it is dropped here and
  // put back at the insertion.
  if (mark.back() == ',') mark.pop_back();
  theirs.insert(theirs.find("\n  \"sheets\""), "\n  " + mark + ",");
  auto forged = open(theirs);
  ASSERT_TRUE(forged) << forged.error().Message() << theirs;
  // The mark was made over "x = ls", so it can't match the MAC of the other code.
  EXPECT_FALSE(CodeTrusted(**forged));

  // Editing trusted code loses the trust too.
  SetNotebookCells(*Notebook(**back), "edit", {{NotebookCells(*Notebook(**back))[0].ID, Kind::Code, "x = ps"}});
  EXPECT_FALSE(CodeTrusted(**back));

  AttachTrust(nullptr);
  sheet::DetachRecord(trust);
  // With no trust attached there is nothing to make a mark, and stamping fails.
  EXPECT_FALSE(StampCode(*wb));
}

}  // namespace
}  // namespace qel::notebook
