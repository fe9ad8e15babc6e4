#pragma once
// Delimited text: encoding detection and decoding, the delimiter sniffer, the decimal-mark test, the record
// reader, the reading loop every delimited import shares, and the writer.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "fileio/builder_internal.h"
#include "fileio/fileio.h"
#include "fileio/io.h"
#include "sheet/store/occupancy.h"

namespace qel::fileio {

inline constexpr std::size_t kSample = 65536;

// The encoding of the raw start of a text ("UTF-8", "UTF-16", "UTF-16 big-endian", "Windows-1252") and the length
// of its byte-order mark.
std::pair<std::string_view, std::size_t> encodingOf(std::string_view sample);
// A reader yielding UTF-8 from r in the named encoding; r itself for "UTF-8" and unknown names (then the result
// is null). The five bytes Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D) decode as U+FFFD.
std::unique_ptr<ByteReader> decodeAs(ByteReader& r, std::string_view encoding);
// decodeAs into a string, for samples.
std::string decodeText(std::string_view raw, std::string_view encoding);

std::vector<std::int64_t> fieldCounts(std::string_view sample, char delim, bool cut);
char sniff(std::string_view sample, bool cut, char preferred);
// The locale to read the sample's numbers with: base, or its copy with the other decimal mark when the sample's
// numbers plainly use that one (then the flag is set).
std::pair<locale::Locale, bool> numberLocale(std::string_view sample, char delim, const locale::Locale* base);

// Records of delimited text: any number of fields, lenient quotes, blank lines skipped. The fields stay valid
// until the next call. Only a sheet's width of fields is given (kKeptFields); the rest of a record are read past
// and counted, so that a record of millions of fields costs no more than the columns kept.
class recordReader {
 public:
  static constexpr std::size_t kKeptFields = 16384;
  recordReader(ByteReader& r, char delim, std::size_t bufSize = 65536);
  // Records of a text held in memory, read in place: the unquoted fields are views of the text itself.
  recordReader(std::string_view text, char delim);
  // False at the end of the input.
  qel::Result<bool> Next(std::vector<std::string_view>& fields);
  // In the record last read, the first field that held a quote inside unquoted text, kept as text, or -1.
  std::int64_t quotedAside() const { return quotedAside_; }
  // In the record last read, the first quoted field with text after its closing quote (the quote kept as text and
  // the field read on to its end), or -1.
  std::int64_t textAfterQuote() const { return textAfterQuote_; }
  // In the record last read, the quoted field whose quote never closed, so that it ran to the end of the input;
  // -1 for none.
  std::int64_t unclosed() const { return unclosed_; }
  // In the record last read, when a field past the kept ones holds anything: the number of fields up to the last
  // such (its index + 1); else 0.
  std::int64_t widthPast() const { return widthPast_; }

 private:
  qel::Result<bool> readLine(std::string_view& line);
  ByteReader* r_;
  char delim_;
  std::string buf_;
  std::string_view text_;  // the text read in place; buf_ when read from r_
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::string rec_;
  std::vector<std::size_t> ends_;
  std::int64_t quotedAside_ = -1;
  std::int64_t textAfterQuote_ = -1;
  std::int64_t unclosed_ = -1;
  std::int64_t widthPast_ = 0;
};

// Fields a lenient reading keeps as written where a strict one would refuse the file: a NUL byte in a field, a
// quote inside one that isn't quoted, a quote never closed. Counted by field, the first by its place, for the import's notes.
struct oddFields {
  std::int64_t nuls = 0, quotes = 0, afterQuote = 0, unclosed = 0;
  formula::Addr firstNul{-1, -1}, firstQuote{-1, -1}, firstAfterQuote{-1, -1}, firstUnclosed{-1, -1};
  // Counts the record's fields (of row `row`) as recordReader read them.
  void record(const recordReader& rr, std::span<const std::string_view> fields, std::int64_t row);
  // Adds those of a piece whose rows start at `from`.
  void add(const oddFields& o, std::int64_t from);
  void notes(std::vector<std::string>& out) const;
};

struct Delimited {
  std::shared_ptr<sheet::Workbook> book;
  sheet::Sheet* sheet = nullptr;
  std::int64_t rows = 0;
  std::vector<std::string> notes;
  char delim = ',';
};
// chunkBytes sets the size of the pieces the input is parsed in on all cores (0: the default; kOneThread: read
// record by record on the calling thread); tests make it small so that a small file spans many pieces.
inline constexpr std::size_t kOneThread = std::size_t(-1);
qel::Result<Delimited> readDelimitedAs(const Ctx& ctx, ByteReader& r, Kind kind, std::int64_t budget,
                                       const locale::Locale* loc, sheet::FnRef<void(std::int64_t)> progress,
                                       std::size_t chunkBytes = 0);
// The end of each record of text that starts at a record start, as recordReader reads it: the offset after its
// line feed. At most one end per target is given: the first at or after each of the ascending targets.
// With a scan, the reading starts where that scan stopped on the same text (grown since), none of the targets
// having met a record end before it, and leaves the scan where it stops: a record that grows over many reads is
// scanned once.
struct recordScan {
  enum State { fieldStart, unquoted, quoted, quoteSeen };
  std::size_t at = 0;          // the offset the scan reached
  State state = fieldStart;    // the reader's state there
  std::size_t fieldFrom = 0;  // where the field being read there starts
};
std::vector<std::size_t> recordEnds(std::string_view text, char delim, std::span<const std::size_t> targets,
                                    recordScan* scan = nullptr);
// One byte of that reading: the state after it, and whether it ended a field, and the record with it. The one
// byte it can't tell alone, a carriage return after a closing quote (a line end when a line feed follows, else
// text), is the caller's.
struct scanStep {
  recordScan::State st;
  bool fieldEnd = false, recordEnd = false;
};
scanStep stepScan(recordScan::State st, char c, char delim);
// The error of an import that ran out of memory (std::bad_alloc): the import fails, the program goes on.
Status outOfMemory();
// The longest text a cell takes from a file: a field longer than this is refused.
inline constexpr std::size_t kMaxFieldBytes = std::size_t(32) << 20;

qel::Result<std::int64_t> encodeDelimited(ByteWriter& w, Kind kind, const Snapshot& snap);
std::vector<std::string> formulaNotes(const Snapshot& snap);

using Encoder = qel::Result<std::int64_t> (*)(ByteWriter&, const Snapshot&);
// Writes the whole file or nothing: the encoder's bytes go, as they are made, through one 65,536-byte buffer to a
// temporary beside path that then replaces it; a failed encoder leaves the old file and no temporary.
// Into a FIFO, the wait for its reader ends when stop is stopped ("canceled").
Status writeFile(const std::string& path, sheet::FnRef<Status(ByteWriter&)> write, std::stop_token stop = {});
qel::Result<ExportResult> exportText(const std::string& path, const Snapshot& snap, Encoder enc,
                                     std::stop_token stop = {});

// Buffered output for encoders: appends to the writer's own buffer when it has one, else flushes every 4,096
// bytes or more.
class outBuf {
 public:
  explicit outBuf(ByteWriter& w) : w_(&w), direct_(w.Buffer()) { out_ = direct_ ? direct_ : &own_; }
  std::string& s() { return *out_; }
  Status maybeFlush() { return direct_ || own_.size() < 4096 ? Status{} : Flush(); }
  Status Flush();

 private:
  ByteWriter* w_;
  std::string* direct_;
  std::string own_;
  std::string* out_;
};

// The General text of x with the given decimal mark appended to out, as numfmt::GeneralIn gives it.
void appendGeneral(std::string& out, double x, char decimal);

// The import functions of the table's CSV, TSV, JSON and NUON rows, and their exporters and encoders.
qel::Result<Result> importDelimited(const Ctx& ctx, const std::string& path, Kind kind, const Options& opts);
qel::Result<ExportResult> exportDelimited(const std::string& path, Kind kind, const Snapshot& snap,
                                          std::stop_token stop = {});
qel::Result<std::int64_t> encodeCSV(ByteWriter& w, const Snapshot& snap);
qel::Result<std::int64_t> encodeTSV(ByteWriter& w, const Snapshot& snap);

}  // namespace qel::fileio
