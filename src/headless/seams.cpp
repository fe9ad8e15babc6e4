// What the headless records read of a sheet: inputs, formulas, used ranges, counts, display formats and looks.

#include "headless/seams_internal.h"

#include <ostream>
#include <streambuf>

#include "sheet/cellguard.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/tables/tables.h"

namespace qel::headless::detail {

namespace {

// Hands each piece the file writer streams to the sink as it comes, so that a save writes (and compares) while the
// rest is still being made; the sink's first error ends the stream.
class sinkBuf final : public std::streambuf {
 public:
  explicit sinkBuf(sheet::FnRef<Status(std::string_view)> sink) : sink_(sink) {}
  // Stays Ok until the sink refuses a piece, then keeps that first refusal for the write below to
  // return.
  Status err = Ok();

 protected:
  // A piece is taken whole or not at all. After a refusal the sink isn't called again, and the
  // count of 0 tells the stream that the write failed.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (err) err = sink_(std::string_view(s, std::size_t(n)));
    return err ? n : 0;
  }
  // No buffer is ever set up, so single characters put to the stream arrive here and go on as
  // pieces of one character. The end-of-file value carries no character and counts as success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  sheet::FnRef<Status(std::string_view)> sink_;
};

}  // namespace

BookFormat& bookFormat() {
  static BookFormat f{
      [](const sheet::Workbook& wb, sheet::FnRef<Status(std::string_view)> sink) -> Status {
        sinkBuf buf(sink);
        std::ostream os(&buf);
        Status st = sheet::Write(wb, os);
        // The sink's error goes first because it is the cause: once the sink refuses, whatever the
        // writer reports only follows from the broken stream.
        if (!buf.err) return buf.err;
        return st;
      },
      [](int fd) -> Result<std::shared_ptr<sheet::Workbook>> {
        qjson::Reader in(fd);
        return sheet::readBook(in);
      }};
  return f;
}

value::Format displayFormat(const sheet::Sheet& s, Addr a) { return s.DisplayFormat(a); }

std::string localText(const sheet::Sheet& s, Addr a) { return s.LocalText(a); }

bool boldAt(const sheet::Sheet& s, Addr a) { return s.CellStyle(a).Bold; }

void setFormat(sheet::Sheet& s, Rect r, const value::Format& f) { s.SetFormat(r.From, r.To, f); }

std::string inputAt(const sheet::Sheet& s, Addr a) {
  sheet::Cell scratch;
  const sheet::Cell* c = s.cellAt(a, scratch);
  // Copied out as a string, so the result doesn't depend on scratch, which ends with this call.
  return c ? c->Input : std::string();
}

bool formulaAt(const sheet::Sheet& s, Addr a) {
  sheet::Cell scratch;
  const sheet::Cell* c = s.cellAt(a, scratch);
  return sheet::IsFormula(c);
}

std::optional<Rect> usedRange(const sheet::Sheet& s) {
  auto b = s.cells().filled().bounds(Addr{0, 0}, Addr{formula::MaxCols - 1, formula::MaxRows - 1});
  if (!b) return std::nullopt;
  // The rectangle starts at A1 wherever the first filled cell is: with only C3:D5 filled the
  // answer is A1:D5, where filledIn over the whole grid gives C3:D5.
  return Rect{Addr{0, 0}, b->To};
}

std::optional<Rect> filledIn(const sheet::Sheet& s, Rect r) { return s.cells().filled().bounds(r.From, r.To); }

// Adds up counts taken column by column instead of visiting each cell of r, so a large and mostly
// empty range stays cheap: three filled cells in A and two in C give 5.
std::int64_t filledCount(const sheet::Sheet& s, Rect r) {
  const auto& filled = s.cells().filled();
  std::int64_t n = 0;
  for (std::int32_t c : filled.colsIn(r.From.Col, r.To.Col)) n += filled.countIn(c, r.From.Row, r.To.Row);
  return n;
}

// None means that the entry is allowed. A result alone isn't a refusal: callers must look at
// Reject, and ask entryWaits whether the verdict is still waiting, which isn't passed on here.
std::optional<InvalidEntry> checkEntry(const sheet::Sheet& s, Addr a, std::string_view input) {
  std::optional<sheet::EntryCheck> verdict = sheet::CheckEntry(s, a, input);
  if (!verdict) return std::nullopt;
  return InvalidEntry{a, std::move(verdict->Help), verdict->Reject};
}

bool entryWaits(const sheet::Sheet& s, Addr a, std::string_view input) {
  std::optional<sheet::EntryCheck> verdict = sheet::CheckEntry(s, a, input);
  return verdict && verdict->Waiting;
}

Result<std::optional<TableRef>> tableRange(const sheet::Workbook& wb, std::string_view text) {
  auto area = sheet::tables::TableRange(wb, text);
  if (!area) return std::unexpected(area.error());
  // An empty optional inside a success, so that callers can tell a text that names no table from a
  // reference that failed.
  if (!*area) return std::optional<TableRef>{};
  return std::optional<TableRef>{TableRef{(*area)->Sheet, (*area)->Range}};
}

std::vector<TableDescription> tablesOn(const sheet::Sheet& s) {
  std::vector<TableDescription> out;
  for (const sheet::Table& t : sheet::tables::Tables(s)) out.push_back({t.Name, t.Range.String(), t.Cols});
  return out;
}

}  // namespace qel::headless::detail
