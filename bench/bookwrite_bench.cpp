// links: qel_headless
// The writing a save of a large book does before its bytes reach the disk: the workbook's text streamed in pieces,
// as an agent's change hands it to the file, for the book of own-row formulas (a million numbers and =A{r}*2 beside
// them) and the book of VLOOKUP and XLOOKUP columns into a 1,000-row table on another sheet. The pieces are counted
// and dropped, so that the disk's time is not in the figure; the first pass checks that the streamed text is the
// one written into memory.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "formulabook.h"
#include "sheet/file/file.h"

namespace {

class countingBuf final : public std::streambuf {
 public:
  std::string* keep = nullptr;  // when set, what is written goes there too
  std::size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes += std::size_t(n);
    if (keep) keep->append(s, std::size_t(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
};

void writeStream(benchmark::State& state, const std::string& path) {
  auto s = qel::sheet::Open(path);
  if (!s) {
    state.SkipWithError("the book doesn't open");
    return;
  }
  const qel::sheet::Workbook& wb = *(*s)->Book();
  {
    std::string whole, streamed;
    countingBuf buf;
    buf.keep = &streamed;
    std::ostream os(&buf);
    if (!qel::sheet::Write(wb, whole) || !qel::sheet::Write(wb, os) || streamed != whole) {
      state.SkipWithError("the streamed text is not the one written into memory");
      return;
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    countingBuf buf;
    std::ostream os(&buf);
    if (!qel::sheet::Write(wb, os)) std::abort();
    bytes = buf.bytes;
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
  state.counters["bytes"] = double(bytes);
}

void BM_WriteStreamOwnRowBook(benchmark::State& state) { writeStream(state, formulabook::files().qel); }
BENCHMARK(BM_WriteStreamOwnRowBook)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteStreamLookupBook(benchmark::State& state) {
  writeStream(state, formulabook::bookOf(formulabook::Kind::Lookups).qel);
}
BENCHMARK(BM_WriteStreamLookupBook)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
