// CSV and TSV: encoding detection and conversion to UTF-8, the delimited reader and tail parser, and the writers.

#include "fileio/csv_internal.h"
#include "fileio/parts.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/utf8.h"
#include "numfmt/general.h"
#include "numfmt/serial.h"
#include "sheet/display.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::fileio {

namespace {

// Windows-1252 at 0x80 to 0x9F; the five undefined bytes become U+FFFD rather than C1 controls, which cell entry
// would silently drop.
constexpr char32_t kCP1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Converts raw bytes to UTF-8 chunk by chunk, carrying a cut UTF-16 unit or surrogate pair to the next chunk.
class decodeReader : public ByteReader {
 public:
  decodeReader(ByteReader& r, int mode) : r_(&r), mode_(mode) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    while (pos_ == out_.size()) {
      out_.clear();
      pos_ = 0;
      if (eof_) return 0;
      raw_.resize(16384);
      auto got = r_->Read(raw_.data(), raw_.size());
      if (!got) return std::unexpected(got.error());
      raw_.resize(*got);
      if (*got == 0) eof_ = true;
      convert(std::string_view(raw_), eof_, out_);
    }
    std::size_t k = std::min(n, out_.size() - pos_);
    std::memcpy(p, out_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  void convert(std::string_view in, bool last, std::string& out) {
    if (mode_ == 0) {
      for (unsigned char b : in) {
        if (b < 0x80) {
          out.push_back(char(b));
        } else {
          utf8::Append(out, b < 0xA0 ? kCP1252[b - 0x80] : char32_t(b));
        }
      }
      return;
    }
    carry_.append(in);
    std::size_t i = 0;
    for (; i + 1 < carry_.size(); i += 2) {
      auto b0 = static_cast<unsigned char>(carry_[i]), b1 = static_cast<unsigned char>(carry_[i + 1]);
      char32_t u = mode_ == 1 ? char32_t(b0 | (b1 << 8)) : char32_t((b0 << 8) | b1);
      if (high_) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          utf8::Append(out, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
          high_ = 0;
          continue;
        }
        utf8::Append(out, 0xFFFD);
        high_ = 0;
      }
      if (u >= 0xD800 && u <= 0xDBFF) {
        high_ = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        utf8::Append(out, 0xFFFD);
      } else {
        utf8::Append(out, u);
      }
    }
    carry_.erase(0, i);
    if (last) {
      if (high_) utf8::Append(out, 0xFFFD), high_ = 0;
      if (!carry_.empty()) utf8::Append(out, 0xFFFD), carry_.clear();
    }
  }

 private:
  ByteReader* r_;
  int mode_;  // 0 Windows-1252, 1 UTF-16 little-endian, 2 big-endian
  std::string raw_, out_, carry_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  char32_t high_ = 0;
};

int modeOf(std::string_view encoding) {
  if (encoding == "Windows-1252") return 0;
  if (encoding == "UTF-16") return 1;
  if (encoding == "UTF-16 big-endian") return 2;
  return -1;
}

bool fieldNeedsQuotes(std::string_view f, char delim) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  for (char c : f) {
    if (c == delim || c == '"' || c == '\r' || c == '\n') return true;
  }
  utf8::Decoded d = utf8::Decode(f, 0);
  char32_t r = d.rune;
  return r == ' ' || (r >= 0x09 && r <= 0x0D) || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

void appendField(std::string& out, std::string_view f, char delim) {
  if (!fieldNeedsQuotes(f, delim)) {
    out.append(f);
    return;
  }
  out.push_back('"');
  for (char c : f) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

const locale::Locale& orEnUS(const locale::Locale* l) { return l ? *l : locale::Canonical(); }

// Whether the text's line ends are lone carriage returns (the old Mac convention): outside quotes it holds more
// carriage returns that no line feed follows than line feeds. A carriage return at the end of a cut sample tells
// nothing, as its line feed may follow.
bool crLineEnds(std::string_view sample, bool cut) {
  bool inQuotes = false;
  std::int64_t lone = 0, feeds = 0;
  for (std::size_t i = 0; i < sample.size(); i++) {
    char c = sample[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (inQuotes) {
      continue;
    } else if (c == '\n') {
      feeds++;
    } else if (c == '\r') {
      if (i + 1 < sample.size() ? sample[i + 1] != '\n' : !cut) lone++;
    }
  }
  return lone > feeds;
}

// Reads a text whose line ends are lone carriage returns as one of line feeds: every carriage return becomes a
// line feed, and a line feed right after one is dropped, so a stray CR LF stays one line end.
class crReader : public ByteReader {
 public:
  explicit crReader(ByteReader& r) : r_(&r) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    for (;;) {
      auto got = r_->Read(p, n);
      if (!got || *got == 0) return got;
      std::size_t k = 0;
      for (std::size_t i = 0; i < *got; i++) {
        char c = p[i];
        if (c == '\n' && afterCR_) {
          afterCR_ = false;
          continue;
        }
        afterCR_ = c == '\r';
        p[k++] = afterCR_ ? '\n' : c;
      }
      if (k > 0) return k;  // a read of nothing but a dropped line feed reads on
    }
  }

 private:
  ByteReader* r_;
  bool afterCR_ = false;
};

}  // namespace

std::pair<std::string_view, std::size_t> encodingOf(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) return {"UTF-8", 3};
  if (s.starts_with("\xFF\xFE")) return {"UTF-16", 2};
  if (s.starts_with("\xFE\xFF")) return {"UTF-16 big-endian", 2};
  if (utf8::Valid(s)) return {"UTF-8", 0};
  // A character cut by the end of the sample: the bytes after the last lead byte start a longer sequence. Only
  // such a tail is forgiven, so a Latin-1 letter near the end still tells the file apart.
  std::size_t lead = s.size();
  while (lead > 0 && s.size() - lead < 4 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) lead--;
  if (lead > 0) {
    auto b = static_cast<unsigned char>(s[lead - 1]);
    std::size_t want = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (want > s.size() - lead + 1 && utf8::Valid(s.substr(0, lead - 1))) return {"UTF-8", 0};
  }
  return {"Windows-1252", 0};
}

std::unique_ptr<ByteReader> decodeAs(ByteReader& r, std::string_view encoding) {
  int mode = modeOf(encoding);
  if (mode < 0) return nullptr;
  return std::make_unique<decodeReader>(r, mode);
}

std::string decodeText(std::string_view raw, std::string_view encoding) {
  int mode = modeOf(encoding);
  if (mode < 0) return std::string(raw);
  StringReader none("");
  decodeReader d(none, mode);
  std::string out;
  d.convert(raw, true, out);
  return out;
}

std::vector<std::int64_t> fieldCounts(std::string_view sample, char delim, bool cut) {
  std::vector<std::int64_t> counts;
  bool inQuotes = false, nonBlank = false;
  std::int64_t n = 0;
  for (char c : sample) {
    if (c == '"') {
      inQuotes = !inQuotes;
      nonBlank = true;
      continue;
    }
    if (inQuotes) continue;
    if (c == delim) {
      n++;
      nonBlank = true;
    } else if (c == '\n') {
      if (nonBlank) {
        counts.push_back(n);
        if (counts.size() >= 50) return counts;
      }
      n = 0;
      nonBlank = false;
    } else if (c != '\r') {
      nonBlank = true;
    }
  }
  if (nonBlank && !cut) counts.push_back(n);
  return counts;
}

char sniff(std::string_view sample, bool cut, char preferred) {
  const char candidates[5] = {preferred, ',', '\t', ';', '|'};
  char best = preferred;
  double bestScore = 0;
  for (char c : candidates) {
    auto counts = fieldCounts(sample, c, cut);
    if (counts.empty()) continue;
    std::map<std::int64_t, std::int64_t> freq;
    for (auto n : counts) freq[n]++;
    std::int64_t mode = 0, occ = 0;
    for (auto [n, k] : freq) {
      if (k >= occ) mode = n, occ = k;
    }
    if (mode == 0) continue;
    double score = double(occ) / double(counts.size()) * (1 + double(std::min<std::int64_t>(mode, 20)) / 100);
    if (c == preferred && preferred != ',') score *= 1.25;
    if (score > bestScore) best = c, bestScore = score;
  }
  return best;
}

std::pair<locale::Locale, bool> numberLocale(std::string_view sample, char delim, const locale::Locale* base) {
  const locale::Locale& b = orEnUS(base);
  locale::Locale alt = b;
  if (b.Decimal == ',') {
    alt.Decimal = '.';
    alt.Group = ",";
  } else {
    alt.Decimal = ',';
    alt.Group = ".";
    if (alt.DateSep == '.') alt.DateSep = '/';
  }
  StringReader sr(sample);
  recordReader rr(sr, delim, 4096);
  std::vector<std::string_view> fields;
  std::int64_t seen = 0, onlyBase = 0, onlyAlt = 0;
  while (seen < 2000) {
    auto more = rr.Next(fields);
    if (!more || !*more) break;
    for (std::string_view f : fields) {
      seen++;
      bool inBase = value::ParseValueIn(f, &b).has_value();
      bool inAlt = value::ParseValueIn(f, &alt).has_value();
      if (inBase && !inAlt) onlyBase++;
      if (inAlt && !inBase) onlyAlt++;
    }
  }
  if (onlyAlt >= 2 && onlyAlt > 2 * onlyBase) return {alt, true};
  return {b, false};
}

recordReader::recordReader(ByteReader& r, char delim, std::size_t bufSize) : r_(&r), delim_(delim) {
  buf_.resize(bufSize);
  text_ = buf_;
}

recordReader::recordReader(std::string_view text, char delim)
    : r_(nullptr), delim_(delim), text_(text), end_(text.size()), eof_(true) {}

qel::Result<bool> recordReader::readLine(std::string_view& line) {
  std::size_t scanFrom = pos_;
  for (;;) {
    if (const void* nl = std::memchr(text_.data() + scanFrom, '\n', end_ - scanFrom)) {
      std::size_t e = std::size_t(static_cast<const char*>(nl) - text_.data()) + 1;
      line = text_.substr(pos_, e - pos_);
      pos_ = e;
      return true;
    }
    if (eof_) {
      if (pos_ == end_) return false;
      line = text_.substr(pos_, end_ - pos_);
      pos_ = end_;
      return true;
    }
    std::size_t have = end_ - pos_;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, have);
      pos_ = 0;
      end_ = have;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    text_ = buf_;
    scanFrom = end_;
    auto got = r_->Read(buf_.data() + end_, buf_.size() - end_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) eof_ = true;
    end_ += *got;
  }
}

qel::Result<bool> recordReader::Next(std::vector<std::string_view>& fields) {
  fields.clear();
  widthPast_ = 0;
  quotedAside_ = -1;
  textAfterQuote_ = -1;
  unclosed_ = -1;
  rec_.clear();
  ends_.clear();
  std::string_view line;
  // Lines are parsed without their line end ("\r\n" or "\n"); an empty line is skipped.
  auto body = [](std::string_view l) {
    if (l.ends_with('\n')) l.remove_suffix(1);
    if (l.ends_with('\r')) l.remove_suffix(1);
    return l;
  };
  for (;;) {
    auto ok = readLine(line);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return false;
    if (!body(line).empty()) break;
  }
  std::string_view rest = body(line);
  // The common record, one line without quotes: its fields are views of the read buffer, with no copy.
  if (std::memchr(rest.data(), '"', rest.size()) == nullptr) {
    const char* p = rest.data();
    const char* start = p;
    const char* end = p + rest.size();
    for (; p != end; ++p) {
      if (*p == delim_) {
        fields.emplace_back(start, std::size_t(p - start));
        start = p + 1;
        if (fields.size() == kKeptFields) break;
      }
    }
    if (fields.size() < kKeptFields) {
      fields.emplace_back(start, std::size_t(end - start));
      return true;
    }
    const char* e = end;
    while (e > p + 1 && e[-1] == delim_) --e;
    if (e > p + 1) widthPast_ = std::int64_t(kKeptFields) + 1 + std::count(p + 1, e, delim_);
    return true;
  }
  bool more = line.ends_with('\n');
  // Past the fields kept, a field is read to find where the next begins, and only counted.
  std::int64_t past = 0;
  bool filled = false;  // the field read holds anything, quotes included
  auto endField = [&] {
    if (ends_.size() < kKeptFields) {
      ends_.push_back(rec_.size());
    } else if (++past, filled) {
      widthPast_ = std::int64_t(kKeptFields) + past;
    }
    filled = false;
  };
  auto append = [&](std::string_view t) {
    if (ends_.size() < kKeptFields) rec_.append(t);
  };
  auto push = [&](char c) {
    if (ends_.size() < kKeptFields) rec_.push_back(c);
  };
  for (;;) {
    if (rest.empty() || rest[0] != '"') {
      std::size_t i = rest.find(delim_);
      if (quotedAside_ < 0 && rest.substr(0, i).find('"') != std::string_view::npos)
        quotedAside_ = std::int64_t(ends_.size()) + past;
      append(rest.substr(0, i));
      filled = !rest.substr(0, i).empty();
      endField();
      if (i == std::string_view::npos) break;
      rest.remove_prefix(i + 1);
      continue;
    }
    // A quoted field, which may run over several lines.
    rest.remove_prefix(1);
    filled = true;
    bool fieldDone = false, recordDone = false;
    while (!fieldDone) {
      std::size_t q = rest.find('"');
      if (q != std::string_view::npos) {
        append(rest.substr(0, q));
        rest.remove_prefix(q + 1);
        if (!rest.empty() && rest[0] == '"') {
          push('"');
          rest.remove_prefix(1);
        } else if (!rest.empty() && rest[0] == delim_) {
          rest.remove_prefix(1);
          fieldDone = true;
        } else if (rest.empty()) {
          fieldDone = recordDone = true;
        } else {
          if (textAfterQuote_ < 0) textAfterQuote_ = std::int64_t(ends_.size()) + past;
          push('"');
        }
        continue;
      }
      append(rest);
      if (more) push('\n');
      auto ok = more ? readLine(line) : qel::Result<bool>(false);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) {
        if (more && ends_.size() < kKeptFields) rec_.pop_back();
        unclosed_ = std::int64_t(ends_.size()) + past;
        fieldDone = recordDone = true;
        break;
      }
      rest = body(line);
      more = line.ends_with('\n');
    }
    endField();
    if (recordDone) break;
    if (rest.empty()) {
      endField();
      break;
    }
  }
  std::size_t start = 0;
  for (std::size_t e : ends_) {
    fields.emplace_back(rec_.data() + start, e - start);
    start = e;
  }
  return true;
}

void oddFields::record(const recordReader& rr, std::span<const std::string_view> fields, std::int64_t row) {
  if (std::int64_t j = rr.quotedAside(); j >= 0 && quotes++ == 0) firstQuote = {j, row};
  if (std::int64_t j = rr.textAfterQuote(); j >= 0 && afterQuote++ == 0) firstAfterQuote = {j, row};
  if (std::int64_t j = rr.unclosed(); j >= 0 && unclosed++ == 0) firstUnclosed = {j, row};
  for (std::size_t j = 0; j < fields.size(); ++j) {
    if (std::memchr(fields[j].data(), '\0', fields[j].size()) == nullptr) continue;
    if (nuls++ == 0) firstNul = {std::int64_t(j), row};
  }
}

void oddFields::add(const oddFields& o, std::int64_t from) {
  if (o.nuls > 0 && nuls == 0) firstNul = {o.firstNul.Col, o.firstNul.Row + from};
  if (o.quotes > 0 && quotes == 0) firstQuote = {o.firstQuote.Col, o.firstQuote.Row + from};
  if (o.afterQuote > 0 && afterQuote == 0)
    firstAfterQuote = {o.firstAfterQuote.Col, o.firstAfterQuote.Row + from};
  if (o.unclosed > 0 && unclosed == 0) firstUnclosed = {o.firstUnclosed.Col, o.firstUnclosed.Row + from};
  nuls += o.nuls;
  quotes += o.quotes;
  afterQuote += o.afterQuote;
  unclosed += o.unclosed;
}

void oddFields::notes(std::vector<std::string>& out) const {
  if (nuls > 0)
    out.push_back(fmt::format("{} with NUL bytes, left out of their text (a field of them alone left empty), e.g. {}", plural(nuls, "field", "fields"),
                              firstNul.String()));
  if (quotes > 0)
    out.push_back(fmt::format("{} with a quote inside unquoted text, kept as written, e.g. {}",
                              plural(quotes, "field", "fields"), firstQuote.String()));
  if (afterQuote > 0)
    out.push_back(fmt::format("{} with text after the closing quote, which is kept as text, e.g. {}",
                              plural(afterQuote, "quoted field", "quoted fields"), firstAfterQuote.String()));
  if (unclosed > 0)
    out.push_back(fmt::format("{} with a quote never closed, read to the end of the file, e.g. {}",
                              plural(unclosed, "field", "fields"), firstUnclosed.String()));
}

scanStep stepScan(recordScan::State st, char c, char delim) {
  using enum recordScan::State;
  switch (st) {
    case fieldStart:
      if (c == '"') return {quoted};
      if (c == '\n') return {fieldStart, true, true};
      if (c == delim) return {fieldStart, true};
      return {unquoted};
    case unquoted:
      if (c == delim) return {fieldStart, true};
      if (c == '\n') return {fieldStart, true, true};
      return {unquoted};
    case quoted:
      return {c == '"' ? quoteSeen : quoted};
    case quoteSeen:
      if (c == '"') return {quoted};
      if (c == delim) return {fieldStart, true};
      if (c == '\n') return {fieldStart, true, true};
      return {quoted};
  }
  return {st};
}

std::vector<std::size_t> recordEnds(std::string_view text, char delim, std::span<const std::size_t> targets,
                                    recordScan* scan) {
  std::vector<std::size_t> out;
  out.reserve(targets.size());
  std::size_t t = 0;
  // recordReader's reading as a state machine: a quoted field starts only at a field's start, runs over line ends,
  // and closes at a quote followed by the delimiter or the line end; any other quote in it is kept as text.
  using enum recordScan::State;
  recordScan own;
  recordScan& sc = scan ? *scan : own;
  if (sc.state != quoted && sc.state != quoteSeen &&
      std::memchr(text.data() + sc.at, '"', text.size() - sc.at) == nullptr) {
    // Without quotes every line feed ends a record.
    for (; t < targets.size(); t++) {
      std::size_t from = std::max(targets[t] == 0 ? 0 : targets[t] - 1, sc.at);
      if (from >= text.size()) break;
      const void* nl = std::memchr(text.data() + from, '\n', text.size() - from);
      if (!nl) break;
      out.push_back(std::size_t(static_cast<const char*>(nl) - text.data()) + 1);
    }
    if (t < targets.size()) {
      // The field being read at the end starts after the last delimiter or line feed the scan has not yet passed.
      const char stops[] = {delim, '\n'};
      std::size_t last = text.substr(sc.at).find_last_of(std::string_view(stops, 2));
      if (last != std::string_view::npos) sc.fieldFrom = sc.at + last + 1;
      sc.at = text.size();
      sc.state = sc.fieldFrom == text.size() ? fieldStart : unquoted;
    }
    return out;
  }
  recordScan::State st = sc.state;
  std::size_t i = sc.at;
  for (; i < text.size() && t < targets.size(); i++) {
    char c = text[i];
    if (st == fieldStart) sc.fieldFrom = i;
    if (st == quoteSeen && c == '\r') {
      if (i + 1 == text.size() && scan) {
        // What follows decides: the scan stops before the carriage return and reads it again with more text.
        sc.state = st;
        sc.at = i;
        return out;
      }
      if (!(i + 1 < text.size() && text[i + 1] == '\n')) st = quoted;
      continue;
    }
    scanStep step = stepScan(st, c, delim);
    st = step.st;
    bool ended = step.recordEnd;
    if (!ended) continue;
    st = fieldStart;
    for (; t < targets.size() && i + 1 >= targets[t]; t++) out.push_back(i + 1);
  }
  sc.state = st;
  sc.at = i;
  return out;
}

namespace {

constexpr std::size_t kChunkBytes = std::size_t(1) << 18;

// A column's cells of one piece, as the sheet takes them a block at a time: each text once (found again through
// an open-addressed table of 1 + its index, by the hash the store files it under), and each format once.
struct columnPiece {
  std::vector<sheet::PlainCell> cells;
  sheet::PlainTexts texts;
  std::vector<value::Format> formats;
  std::vector<std::uint16_t> looks;  // the sheet's looks of the formats, found when the piece is placed
  std::vector<std::uint32_t> table;  // a power of two in size, at most half full

  std::vector<std::uint8_t> plain;   // by text, whether it is a plain text (not a typed value's input)

  // Empty, keeping its room for the next piece.
  void clear() {
    cells.clear();
    texts.texts.clear();
    texts.hashes.clear();
    texts.uses.clear();
    plain.clear();
    formats.clear();
    looks.clear();
    std::fill(table.begin(), table.end(), 0);
  }
  // 1 + the index of the text, counting one more use.
  std::uint32_t text(std::string_view t) { return text(t, sheet::StrTable::hash(t), 1); }
  // The same for a text of the given hash, counting its uses.
  std::uint32_t text(std::string_view t, std::uint32_t h, std::uint32_t n) {
    if (2 * (texts.texts.size() + 1) > table.size()) grow();
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint32_t k = table[i];
      if (k == 0) {
        texts.texts.push_back(t);
        texts.hashes.push_back(h);
        texts.uses.push_back(n);
        plain.push_back(0);
        table[i] = std::uint32_t(texts.texts.size());
        return table[i];
      }
      if (texts.hashes[k - 1] == h && texts.texts[k - 1] == t) {
        texts.uses[k - 1] += n;
        return k;
      }
    }
  }
  // 1 + the index of the text of the given hash; 0 when the piece doesn't hold it.
  std::uint32_t find(std::string_view t, std::uint32_t h) const {
    if (table.empty()) return 0;
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint32_t k = table[i];
      if (k == 0 || (texts.hashes[k - 1] == h && texts.texts[k - 1] == t)) return k;
    }
  }
  // 1 + the index of the format; 0 when the piece names as many as its cells can.
  std::uint16_t format(const value::Format& f) {
    for (std::size_t k = 0; k < formats.size(); k++) {
      if (formats[k] == f) return std::uint16_t(k + 1);
    }
    if (formats.size() >= sheet::MaxPlainFormats) return 0;
    formats.push_back(f);
    return std::uint16_t(formats.size());
  }

 private:
  void grow() {
    std::vector<std::uint32_t> t(std::max<std::size_t>(64, table.size() * 2));
    const std::size_t mask = t.size() - 1;
    for (std::size_t k = 0; k < texts.texts.size(); k++) {
      std::size_t i = texts.hashes[k] & mask;
      while (t[i] != 0) i = (i + 1) & mask;
      t[i] = std::uint32_t(k + 1);
    }
    table.swap(t);
  }
};

// A piece of the input that starts at a record start and ends after a record, parsed off the placing thread into
// what the builder's sheet takes directly (plain numbers, texts and typed numbers, by column) and the fields it
// must enter one by one. Rows count from the piece's first record.
struct parsedChunk {
  std::string_view text;
  std::int64_t rows = 0, cells = 0, plain = 0, maxCol = -1, lastRow = -1;
  std::vector<columnPiece> cols;
  struct other {
    std::int64_t row, col;
    std::string_view text;
  };
  std::vector<other> others;
  struct typed {
    std::int64_t row, col;
    std::string_view text;
    sheet::TypedEntry e;
  };
  std::vector<typed> typeds;  // booleans, and typed values the store would keep otherwise
  std::string arena;  // the texts kept, reserved to the piece's size up front so that views of it stay valid
  std::int64_t tooLong = -1;  // the row of a field longer than a cell holds
  oddFields odd;
  Status st;

  // A new piece of text in this one's room: the lists of a batch are reused by the batch after the next, so that
  // their memory is paged in once, not once per batch.
  void reset(std::string_view t) {
    text = t;
    rows = cells = plain = 0;
    maxCol = lastRow = tooLong = -1;
    for (columnPiece& c : cols) c.clear();
    others.clear();
    typeds.clear();
    arena.clear();
    odd = {};
    st = {};
  }
};

Status fieldTooLong(std::int64_t row) {
  if (row < 0) return Fail("a field is longer than the {} MB a cell holds", kMaxFieldBytes >> 20);
  return Fail("row {}: a field is longer than the {} MB a cell holds", thousands(row + 1), kMaxFieldBytes >> 20);
}

// The date of exactly the form yyyy-mm-dd, the form databases write, read without the general entry reader: the
// number and format that reader gives for it. None for any other text, which that reader may still read.
std::optional<sheet::TypedEntry> isoDate(std::string_view f) {
  if (f.size() != 10 || f[4] != '-' || f[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t n) -> std::int64_t {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + n; i++) {
      if (f[i] < '0' || f[i] > '9') return -1;
      v = v * 10 + (f[i] - '0');
    }
    return v;
  };
  std::int64_t y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > numfmt::DaysIn(y, m)) return std::nullopt;
  static const value::Format iso = value::ParseValue("2000-01-01")->Format;
  // Its input is no plain decimal, so the cell keeps it as typed rather than rebuilding it from the number.
  return sheet::TypedEntry{numfmt::DateSerial(y, m, d), iso, sheet::SlotNumber, std::nullopt};
}

// Sorts one field of a piece: a plain decimal, a plain text or a typed number into its column's cells, a boolean
// or another typed value into the typed ones, anything else (formulas, apostrophes, texts the entry cleans) into
// those entered one by one; as builder::entry would store each in the canonical locale. A plain decimal starting
// with "-" reads as a number, which is no formula; a plain text starts with no sign.
void sortField(parsedChunk& pc, std::int64_t row, std::size_t j, std::string_view f,
               sheet::FnRef<std::string_view(std::string_view)> keep) {
  const char c0 = f[0];
  if (c0 != '\'' && c0 != '=' && c0 != '+') {
    if (pc.cols.size() <= j) pc.cols.resize(j + 1);
    columnPiece& col = pc.cols[j];
    // A text that can't be a number and that the column's piece met before as a plain text is one again, without
    // a second look by the general reader; numbers pay no hash for it.
    const bool word = (c0 < '0' || c0 > '9') && c0 != '-' && c0 != '.';
    const std::uint32_t h = word ? sheet::StrTable::hash(f) : 0;
    if (word) {
      if (std::uint32_t k = col.find(f, h); k != 0 && col.plain[k - 1]) {
        col.texts.uses[k - 1]++;
        col.cells.push_back({.row = row, .e = {0, 0, true}, .text = k, .input = keep(f)});
        pc.plain++;
        return;
      }
    }
    // A date first: a text of its shape that is no date is a plain text, which Plain would tell with the general
    // reader.
    auto e = c0 >= '0' && c0 <= '9' ? isoDate(f) : std::nullopt;
    if (auto p = e ? std::nullopt : c0 == '-' ? sheet::PlainNumber(f) : sheet::Plain(f)) {
      sheet::PlainCell cell{.row = row, .e = *p, .input = keep(f)};
      if (p->text) {
        cell.text = word ? col.text(cell.input, h, 1) : col.text(cell.input);
        col.plain[cell.text - 1] = 1;
      }
      col.cells.push_back(cell);
      pc.plain++;
      return;
    }
    if (!e && (c0 != '-' || value::ParseValue(f))) e = sheet::Typed(f, true);
    std::uint16_t format = 0;
    if (e && e->kind == sheet::SlotNumber && (e->format.IsZero() || (format = col.format(e->format)) != 0)) {
      sheet::PlainCell cell{.row = row, .e = {e->num, e->dec.value_or(0), false}, .format = format, .input = keep(f)};
      if (!e->dec) cell.text = col.text(cell.input);
      col.cells.push_back(cell);
      pc.plain++;
      return;
    }
    if (e) {
      pc.typeds.push_back({row, std::int64_t(j), keep(f), std::move(*e)});
      return;
    }
  }
  pc.others.push_back({row, std::int64_t(j), keep(f)});
}

void parseChunk(parsedChunk& pc, char delim) {
  pc.arena.reserve(pc.text.size());
  // An unquoted field is a view of the piece itself, which outlives the placing; a quoted one is unquoted into a
  // buffer of the reader and copied.
  auto keep = [&](std::string_view f) {
    if (f.data() >= pc.text.data() && f.data() + f.size() <= pc.text.data() + pc.text.size()) return f;
    std::size_t at = pc.arena.size();
    pc.arena.append(f);
    return std::string_view(pc.arena.data() + at, f.size());
  };
  recordReader rr(pc.text, delim);
  std::vector<std::string_view> fields;
  for (std::int64_t row = 0;; row++) {
    auto more = rr.Next(fields);
    if (!more) {
      pc.st = std::unexpected(more.error());
      return;
    }
    if (!*more) {
      pc.rows = row;
      return;
    }
    pc.odd.record(rr, fields, row);
    for (std::size_t j = 0; j < fields.size(); j++) {
      std::string_view f = fields[j];
      if (f.empty()) continue;
      if (f.size() > kMaxFieldBytes) {
        pc.tooLong = row;
        return;
      }
      pc.cells++;
      pc.lastRow = row;
      pc.maxCol = std::max(pc.maxCol, std::int64_t(j));
      sortField(pc, row, j, f, keep);
    }
    // Fields past the grid send the piece the serial road, which counts them for the notes.
    if (std::int64_t w = rr.widthPast(); w > 0) pc.maxCol = std::max(pc.maxCol, w - 1);
  }
}

// The serial reading of delimited records into the builder, the road of every locale but the canonical one.
Status readRecords(const Ctx& ctx, ByteReader& in, char delim, builder& b, std::int64_t& n, oddFields& odd,
                   sheet::FnRef<void(std::int64_t)> progress) {
  recordReader rr(in, delim);
  std::vector<std::string_view> fields;
  for (;; n++) {
    if (n % 256 == 0) {
      QEL_TRY(ctx.Err());
      progress(n);
    }
    auto more = rr.Next(fields);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    odd.record(rr, fields, n);
    for (std::size_t j = 0; j < fields.size(); j++) {
      if (fields[j].size() > kMaxFieldBytes) return fieldTooLong(n);
      if (!fields[j].empty()) b.entry({std::int64_t(j), n}, fields[j]);
    }
    if (std::int64_t w = rr.widthPast(); w > 0) b.sawCell({w - 1, n});
  }
}

// Whether a column's second piece holds many texts, mostly ones its first holds too (a date's typed text), told
// from a few of them. A few texts a piece (a short list of names) cost the string table little as they are.
bool repeatsTexts(const columnPiece& a, const columnPiece& b) {
  const std::size_t n = b.texts.texts.size();
  if (8 * n < b.cells.size() || a.texts.texts.empty()) return false;
  constexpr std::size_t kSample = 16;
  const std::size_t step = std::max<std::size_t>(1, n / kSample);
  std::size_t seen = 0, held = 0;
  for (std::size_t k = 0; k < n; k += step, seen++) held += a.find(b.texts.texts[k], b.texts.hashes[k]) != 0;
  return 2 * held >= seen;
}

// A column's pieces of a run as one piece, in out: rows counted from the first piece's base, each text once with
// all its uses and each look once, so that the sheet's string table, which every column takes in turn, sees each
// text once a run rather than once a piece. None, leaving the pieces as they are, when their looks are more than
// a piece names.
std::optional<sheet::PlainColumns::Piece> mergePieces(std::span<const sheet::PlainColumns::Piece> pieces,
                                                      columnPiece& out) {
  out.clear();
  const std::int64_t base = pieces.front().base;
  std::vector<std::uint32_t> texts;
  std::vector<std::uint16_t> looks;
  for (const sheet::PlainColumns::Piece& p : pieces) {
    texts.clear();
    if (p.texts) {
      for (std::size_t k = 0; k < p.texts->texts.size(); k++)
        texts.push_back(out.text(p.texts->texts[k], p.texts->hashes[k], p.texts->uses[k]));
    }
    looks.clear();
    for (std::uint16_t l : p.looks) {
      auto at = std::find(out.looks.begin(), out.looks.end(), l);
      if (at == out.looks.end()) {
        if (out.looks.size() >= sheet::MaxPlainFormats) return std::nullopt;
        at = out.looks.insert(at, l);
      }
      looks.push_back(std::uint16_t(at - out.looks.begin() + 1));
    }
    for (sheet::PlainCell c : p.cells) {
      c.row += p.base - base;
      if (c.text) c.text = texts[c.text - 1];
      if (c.format) c.format = looks[c.format - 1];
      out.cells.push_back(c);
    }
  }
  return sheet::PlainColumns::Piece{base, out.cells, out.texts.texts.empty() ? nullptr : &out.texts, out.looks};
}

// The threads that parse the pieces and place the columns, for the whole input: threads made afresh for each batch
// would each map a stack and unmap it again, and each mapping holds up the page faults of all the others.
class taskPool {
 public:
  explicit taskPool(std::size_t n) : n_(n) {}
  // Runs f on a thread of the pool, then lowers left by one, waking its waiters at 0. The threads start with the
  // first task, so that a small input, read in one piece, starts none.
  void run(std::function<void()> f, std::atomic<std::size_t>& left) {
    if (!started_) start();
    if (threads_.empty()) {
      // Not one thread could start (a small address space): the task runs here, as a task of the pool would.
      runTask({std::move(f), &left});
      return;
    }
    {
      std::lock_guard lk(mu_);
      queue_.push_back({std::move(f), &left});
    }
    cv_.notify_one();
  }
  // Waits until left is 0.
  static void wait(std::atomic<std::size_t>& left) {
    for (std::size_t n; (n = left.load()) != 0;) left.wait(n);
  }
  // Whether a task ran out of memory.
  bool failed() const { return failed_.load(); }

 private:
  struct task {
    std::function<void()> f;
    std::atomic<std::size_t>* left;
  };
  void start() {
    started_ = true;
    for (std::size_t k = 0; k < n_; k++) {
      try {
        threads_.emplace_back([this](std::stop_token st) {
          for (;;) {
            task t;
            {
              std::unique_lock lk(mu_);
              if (!cv_.wait(lk, st, [&] { return !queue_.empty(); })) return;
              t = std::move(queue_.front());
              queue_.pop_front();
            }
            runTask(std::move(t));
          }
        });
      } catch (const std::system_error&) {
        // The system gives no more threads (an address-space limit holds their stacks): those that started
        // share the tasks out among themselves.
        break;
      }
    }
  }
  void runTask(task t) {
    // A task out of memory fails the read, which asks failed once its tasks are done.
    try {
      t.f();
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    if (t.left->fetch_sub(1) == 1) t.left->notify_all();
  }

  std::size_t n_;
  bool started_ = false;
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<task> queue_;
  std::vector<std::jthread> threads_;  // last: joined, their queue run out, before the queue goes
};

// The input in batches of pieces, one per core: while the cores parse one batch, this thread places the one
// before, so the model is only ever touched by the thread that called. Each step of a batch is a method; what the
// steps share (the batches, the tail carried from one to the next, the count of records placed) is the reader's.
class chunkedReader {
 public:
  chunkedReader(const Ctx& ctx, ByteReader& in, char delim, builder& b, std::int64_t& n, oddFields& odd,
                sheet::FnRef<void(std::int64_t)> progress, std::size_t chunkBytes)
      : ctx_(ctx), in_(in), delim_(delim), b_(b), n_(n), odd_(odd), progress_(progress), chunkBytes_(chunkBytes),
        cores_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32)), batchBytes_(chunkBytes * cores_) {}

  Status run() {
    QEL_TRY(fill(bs_[0]));
    for (int k = 0;; k ^= 1) {
      batch& cur = bs_[k];
      taskPool::wait(cur.parsing);
      if (pool_.failed()) return outOfMemory();
      if (cur.chunks.empty()) return {};
      auto next = [&]() -> Status {
        if (!eof_ || !carry_.empty()) return fill(bs_[k ^ 1]);
        bs_[k ^ 1].chunks = {};
        return {};
      };
      QEL_TRY(place(cur.chunks, next));
      cur.chunks = {};
    }
  }

 private:
  struct batch {
    std::string text;
    std::vector<parsedChunk> room;  // pieces of earlier batches, kept for their lists
    std::span<parsedChunk> chunks;  // this batch's, the first of room
    std::atomic<std::size_t> parsing{0};  // its pieces not yet parsed
  };

  // Up to want more bytes of input appended to text.
  qel::Result<std::size_t> readMore(std::string& text, std::size_t want) {
    const std::size_t have = text.size();
    text.resize(have + want);
    auto got = in_.Read(text.data() + have, want);
    text.resize(have + (got ? *got : 0));
    return got;
  }

  // Reads the next batch: the carried tail of the last one and new input, up to the last record end (all of it at
  // the end of the input), cut into pieces at record ends; empty at the end.
  Status fill(batch& bt) {
    bt.chunks = {};
    bt.text.assign(carry_);
    carry_.clear();
    std::vector<std::size_t> ends;
    recordScan scan;
    for (;;) {
      while (!eof_ && bt.text.size() < batchBytes_) {
        auto got = readMore(bt.text, std::max(batchBytes_ - bt.text.size(), chunkBytes_));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) eof_ = true;
      }
      std::vector<std::size_t> targets;
      for (std::size_t at = chunkBytes_; at < bt.text.size(); at += chunkBytes_) targets.push_back(at);
      ends = recordEnds(bt.text, delim_, targets, &scan);
      if (eof_) {
        ends.push_back(bt.text.size());
        break;
      }
      if (!ends.empty()) break;
      // No record ends in the batch (one long field): read on, the scan going on where it stopped, until the
      // field is plainly longer than a cell holds (a quoted one may double its quotes).
      std::size_t field = scan.at - std::min(scan.fieldFrom, scan.at);
      if (field > (scan.state == recordScan::unquoted ? kMaxFieldBytes : 2 * kMaxFieldBytes + 2)) return fieldTooLong(-1);
      auto got = readMore(bt.text, chunkBytes_);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) eof_ = true;
    }
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::size_t last = ends.back();
    carry_.assign(bt.text, last, std::string::npos);
    bt.text.resize(last);
    std::string_view all(bt.text);
    std::size_t from = 0, used = 0;
    for (std::size_t e : ends) {
      if (e <= from) continue;
      if (used == bt.room.size()) bt.room.emplace_back();
      bt.room[used++].reset(all.substr(from, e - from));
      from = e;
    }
    bt.chunks = std::span(bt.room).first(used);
    if (bt.chunks.size() == 1 && eof_) {
      parseChunk(bt.chunks[0], delim_);  // a small input: no thread
    } else {
      bt.parsing.store(bt.chunks.size());
      for (parsedChunk& pc : bt.chunks) pool_.run([&pc, d = delim_] { parseChunk(pc, d); }, bt.parsing);
    }
    return {};
  }

  // A piece the fast road cannot take whole: a fault, or a budget or grid it reaches past (the serial reading
  // words both).
  Status placeSerially(parsedChunk& pc) {
    QEL_TRY(pc.st);
    if (pc.tooLong >= 0) return fieldTooLong(n_ + pc.tooLong);
    QEL_TRY(ctx_.Err());
    progress_(n_);
    StringReader sr(pc.text);
    return readRecords(ctx_, sr, delim_, b_, n_, odd_, [](std::int64_t) {});
  }

  // A run of pieces the fast road takes whole: their plain cells a column a thread, each column's pieces in order
  // into its own blocks; then, on this thread, the cells the sheet takes one by one.
  // meanwhile, when given, runs on this thread while the columns are placed.
  Status placeRun(std::span<parsedChunk> run, std::optional<sheet::FnRef<Status()>> meanwhile) {
    QEL_TRY(ctx_.Err());
    progress_(n_);
    sheet::Sheet& s = b_.sheet();
    sheet::PlainColumns pcs(s);
    std::vector<std::vector<sheet::PlainColumns::Piece>> pieces;
    // By column, its first piece of the run, and whether its pieces repeat each other's texts.
    std::vector<const columnPiece*> first;
    std::vector<char> repeats;
    std::vector<std::int64_t> placed(run.size());
    std::int64_t base = n_;
    for (std::size_t k = 0; k < run.size(); k++) {
      parsedChunk& pc = run[k];
      placed[k] = pc.plain;
      if (pieces.size() < pc.cols.size()) {
        pieces.resize(pc.cols.size());
        first.resize(pc.cols.size());
        repeats.resize(pc.cols.size());
      }
      for (std::size_t j = 0; j < pc.cols.size(); j++) {
        columnPiece& col = pc.cols[j];
        if (col.cells.empty()) continue;
        col.looks.clear();
        for (const value::Format& f : col.formats) {
          auto look = pcs.look(f);
          if (!look) break;
          col.looks.push_back(*look);
        }
        if (col.looks.size() < col.formats.size()) {
          // No room for a format in the look table: the column's cells go the way of any entry.
          placed[k] -= std::int64_t(col.cells.size());
          for (const sheet::PlainCell& c : col.cells) pc.others.push_back({c.row, std::int64_t(j), c.input});
          continue;
        }
        // A piece without texts takes no turn at the sheet's string table, which the columns share.
        pieces[j].push_back({base, col.cells, col.texts.texts.empty() ? nullptr : &col.texts, col.looks});
        if (!first[j]) first[j] = &col;
        else if (pieces[j].size() == 2) repeats[j] = repeatsTexts(*first[j], col);
      }
      base += pc.rows;
    }
    if (merged_.size() < pieces.size()) merged_.resize(pieces.size());
    std::vector<std::size_t> filled;
    for (std::size_t j = 0; j < pieces.size(); j++) {
      if (pieces[j].empty()) continue;
      pcs.open(std::int64_t(j));
      filled.push_back(j);
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < filled.size();) {
        const std::size_t j = filled[i];
        std::optional<sheet::PlainColumns::Piece> one;
        if (repeats[j]) one = mergePieces(pieces[j], merged_[j]);
        pcs.load(std::int64_t(j), one ? std::span(&*one, 1) : std::span(pieces[j]));
      }
    };
    Status aside;
    {
      const std::size_t n = std::min(cores_, filled.size()), helpers = meanwhile ? n : n - 1;
      std::atomic<std::size_t> left{helpers};
      for (std::size_t t = 0; t < helpers; t++) pool_.run(work, left);
      // The helpers read what this frame holds: nothing leaves it before they are done.
      bool short_ = false;
      try {
        if (meanwhile) aside = (*meanwhile)();
        work();
      } catch (const std::bad_alloc&) {
        short_ = true;
      }
      taskPool::wait(left);
      if (short_ || pool_.failed()) return outOfMemory();
    }
    pcs.close();
    QEL_TRY(aside);
    for (std::size_t k = 0; k < run.size(); k++) {
      parsedChunk& pc = run[k];
      for (const auto& t : pc.typeds) {
        if (sheet::LoadTyped(s, {t.col, n_ + t.row}, t.text, t.e)) {
          placed[k]++;
        } else {
          b_.entry({t.col, n_ + t.row}, t.text);
        }
      }
      b_.took(placed[k], pc.lastRow < 0 ? -1 : n_ + pc.lastRow);
      for (const auto& o : pc.others) b_.entry({o.col, n_ + o.row}, o.text);
      odd_.add(pc.odd, n_);
      n_ += pc.rows;
    }
    return {};
  }

  // The pieces in order, each longest run the fast road takes whole at once; next (the reading of the next batch)
  // runs beside the first run's columns, or first when the batch starts with no run.
  Status place(std::span<parsedChunk> chunks, sheet::FnRef<Status()> next) {
    bool nextDone = false;
    for (std::size_t i = 0; i < chunks.size();) {
      std::size_t j = i;
      std::int64_t cells = 0, rows = 0;
      for (; j < chunks.size(); j++) {
        const parsedChunk& pc = chunks[j];
        if (!pc.st || pc.tooLong >= 0 || !b_.takesRun(cells + pc.cells) || n_ + rows + pc.rows > formula::MaxRows ||
            pc.maxCol >= formula::MaxCols)
          break;
        cells += pc.cells;
        rows += pc.rows;
      }
      if (j == i) {
        if (!std::exchange(nextDone, true)) QEL_TRY(next());
        QEL_TRY(placeSerially(chunks[i]));
        i++;
        continue;
      }
      std::optional<sheet::FnRef<Status()>> aside;
      if (!std::exchange(nextDone, true)) aside = next;
      QEL_TRY(placeRun(chunks.subspan(i, j - i), aside));
      i = j;
    }
    if (!nextDone) QEL_TRY(next());
    return {};
  }

  const Ctx& ctx_;
  ByteReader& in_;
  const char delim_;
  builder& b_;
  std::int64_t& n_;
  oddFields& odd_;
  sheet::FnRef<void(std::int64_t)> progress_;
  const std::size_t chunkBytes_;
  const std::size_t cores_;
  const std::size_t batchBytes_;
  batch bs_[2];
  std::vector<columnPiece> merged_;  // by column, its pieces of a run as one, kept for the next run
  std::string carry_;
  bool eof_ = false;
  taskPool pool_{cores_};  // last: its tasks run out before the batches they read go
};

Status readChunked(const Ctx& ctx, ByteReader& in, char delim, builder& b, std::int64_t& n, oddFields& odd,
                   sheet::FnRef<void(std::int64_t)> progress, std::size_t chunkBytes) {
  return chunkedReader(ctx, in, delim, b, n, odd, progress, chunkBytes).run();
}

// The input with every record cut after the fields a sheet's row keeps: the rest of a wider record is read past,
// quoted or not, only counted for the note and for where the record ends, so that a row of a gigabyte takes the
// memory of its kept fields rather than of its bytes. A field longer than a cell holds is refused as it grows
// rather than once its whole line is in memory.
class wideCut : public ByteReader {
 public:
  wideCut(ByteReader& r, char delim) : r_(&r), delim_(delim) {}

  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    for (;;) {
      auto got = r_->Read(p, n);
      if (!got || *got == 0) return got;
      std::size_t kept = 0;
      QEL_TRY(cut(p, *got, kept));
      // Nothing kept of a read is no end of the input: the record goes on past the kept fields.
      if (kept > 0) return kept;
    }
  }

  // The widest record cut, up to its last field past the kept ones that held anything (quotes included); 0 when
  // none held anything.
  std::int64_t width() const { return width_; }

 private:
  static constexpr std::int64_t kKept = std::int64_t(recordReader::kKeptFields);

  // Fast: a stretch without quotes outside a quoted field, whose lines are too short to reach past the kept
  // fields or a cell's length. Such a line ends its record at its line feed.
  bool plain(const char* p, std::size_t n) const {
    using enum recordScan::State;
    if (st_ == quoted || st_ == quoteSeen || crAfterQuote_) return false;
    if (std::memchr(p, '"', n) != nullptr) return false;
    std::size_t from = 0;
    std::int64_t field = field_;
    std::size_t bytes = fieldBytes_;
    for (;;) {
      const void* nl = std::memchr(p + from, '\n', n - from);
      std::size_t end = nl ? std::size_t(static_cast<const char*>(nl) - p) : n;
      std::size_t len = end - from;
      if (field + std::int64_t(len) >= kKept || bytes + len > kMaxFieldBytes) return false;
      if (!nl) return true;
      from = end + 1;
      field = 0;
      bytes = 0;
    }
  }

  Status cut(char* p, std::size_t n, std::size_t& kept) {
    using enum recordScan::State;
    if (plain(p, n)) {
      // Only the state at the end matters: the last line's fields so far.
      const void* nl = ::memrchr(p, '\n', n);
      std::size_t from = nl ? std::size_t(static_cast<const char*>(nl) - p) + 1 : 0;
      if (nl) {
        rows_ += std::int64_t(std::count(p, p + from, '\n'));
        field_ = 0;
        fieldBytes_ = 0;
        st_ = fieldStart;
        filled_ = false;
      }
      if (from < n) {
        std::string_view tail(p + from, n - from);
        std::size_t last = tail.find_last_of(delim_);
        field_ += std::int64_t(std::count(tail.begin(), tail.end(), delim_));
        fieldBytes_ = last == std::string_view::npos ? fieldBytes_ + tail.size() : tail.size() - last - 1;
        st_ = last == tail.size() - 1 ? fieldStart : unquoted;
        filled_ = st_ == unquoted;
      }
      kept = n;
      return {};
    }
    std::size_t o = 0;
    std::optional<std::size_t> quote;
    for (std::size_t i = 0; i < n; i++) {
      if (field_ >= kKept && !crAfterQuote_ && (st_ == fieldStart || st_ == unquoted)) {
        i = pastKept(p, i, n, quote);
        if (i == n) break;
      }
      char c = p[i];
      bool keep = field_ < kKept;
      if (crAfterQuote_) {
        // A carriage return after a closing quote: the record's line end when a line feed follows, else text of
        // the quoted field.
        crAfterQuote_ = false;
        if (c != '\n') st_ = quoted;
      }
      if (st_ == quoteSeen && c == '\r') {
        crAfterQuote_ = true;
      } else {
        const bool starts = st_ == fieldStart;
        scanStep step = stepScan(st_, c, delim_);
        if (starts) {
          fieldBytes_ = 0;
          // A carriage return alone is the line end's, which the readers take off.
          filled_ = !step.fieldEnd && c != '\r';
        }
        st_ = step.st;
        if (step.recordEnd) {
          endRecord();
        } else if (step.fieldEnd) {
          endField();
          keep = field_ < kKept;
        }
        if (step.recordEnd) keep = true;
      }
      if (st_ != fieldStart && ++fieldBytes_ > (st_ == unquoted ? kMaxFieldBytes : 2 * kMaxFieldBytes + 2) &&
          field_ < kKept)
        return fieldTooLong(rows_);
      if (keep) p[o++] = c;
    }
    kept = o;
    return {};
  }

  // Past the kept fields, outside quotes: the fields of p[i, n) up to a line feed or a quote are counted at once,
  // none of their bytes kept; the offset of what ends the stretch (n when nothing does).
  // quote: the offset of the first quote at or after i (n when none), looked for again only once passed.
  std::size_t pastKept(const char* p, std::size_t i, std::size_t n, std::optional<std::size_t>& quote) {
    // A quote opens a field only at its start, and is text inside one: the byte-wise reading takes it either way.
    if (!quote || *quote < i) {
      const void* q = std::memchr(p + i, '"', n - i);
      quote = q ? std::size_t(static_cast<const char*>(q) - p) : n;
    }
    std::size_t e = *quote;
    if (const void* nl = std::memchr(p + i, '\n', e - i)) e = std::size_t(static_cast<const char*>(nl) - p);
    std::string_view stretch(p + i, e - i);
    if (stretch.empty()) return i;
    auto holds = [](std::string_view t) { return t.find_first_not_of('\r') != std::string_view::npos; };
    std::size_t last = stretch.find_last_of(delim_);
    if (last == std::string_view::npos) {
      filled_ = filled_ || holds(stretch);
      st_ = recordScan::unquoted;
      return e;
    }
    std::int64_t d = std::int64_t(std::count(stretch.begin(), stretch.end(), delim_));
    // The last of the ended fields that holds anything: its last byte is the last one before the final delimiter
    // that is no delimiter.
    std::size_t j = stretch.find_last_not_of(delim_, last);
    if (j != std::string_view::npos && !(stretch[j] == '\r' && !holds(stretch.substr(0, j)))) {
      std::int64_t before = d - std::int64_t(last - j);
      width_ = std::max(width_, field_ + before + 1);
    } else if (filled_) {
      width_ = std::max(width_, field_ + 1);
    }
    field_ += d;
    std::string_view tail = stretch.substr(last + 1);
    filled_ = holds(tail);
    st_ = tail.empty() ? recordScan::fieldStart : recordScan::unquoted;
    return e;
  }

  void endField() {
    if (field_ >= kKept && filled_) width_ = std::max(width_, field_ + 1);
    ++field_;
    fieldBytes_ = 0;
    filled_ = false;
  }

  void endRecord() {
    endField();
    rows_++;
    field_ = 0;
    st_ = recordScan::fieldStart;
  }

  ByteReader* r_;
  char delim_;
  recordScan::State st_ = recordScan::fieldStart;
  bool crAfterQuote_ = false;
  bool filled_ = false;          // the field being read holds anything, quotes included
  std::int64_t field_ = 0;       // the index of the field being read in its record
  std::size_t fieldBytes_ = 0;   // its bytes so far
  std::int64_t rows_ = 0;        // the line feeds that ended records
  std::int64_t width_ = 0;
};

}  // namespace

Status outOfMemory() { return Fail("there isn't memory enough to hold the table"); }

qel::Result<Delimited> readDelimitedAs(const Ctx& ctx, ByteReader& r, Kind kind, std::int64_t budget,
                                       const locale::Locale* loc, sheet::FnRef<void(std::int64_t)> progress,
                                       std::size_t chunkBytes) {
  BufReader raw(r, kSample);
  auto head = raw.Peek(kSample);
  if (!head) return std::unexpected(head.error());
  auto [encoding, bom] = encodingOf(*head);
  raw.Skip(bom);
  std::unique_ptr<ByteReader> decoded = decodeAs(raw, encoding);
  BufReader text(decoded ? *decoded : static_cast<ByteReader&>(raw), kSample);
  std::string_view sample;
  if (auto s = text.Peek(kSample)) sample = *s;
  bool cut = sample.size() == kSample;
  std::optional<crReader> cr;
  if (crLineEnds(sample, cut)) cr.emplace(text);
  BufReader in(cr ? static_cast<ByteReader&>(*cr) : text, kSample);
  if (cr) {
    if (auto s = in.Peek(kSample)) sample = *s;
  }
  const locale::Locale& base = orEnUS(loc);
  char preferred = base.Decimal == ',' ? ';' : ',';
  char delim = kind == KindTSV ? '\t' : sniff(sample, cut, preferred);
  auto [numLoc, switched] = numberLocale(sample, delim, loc);

  builder b(ctx, budget);
  b.loc = switched ? &numLoc : loc;  // the given locale itself keeps the canonical fast path
  std::int64_t n = 0;
  oddFields odd;
  wideCut narrow(in, delim);
  if (locale::IsCanonical(b.loc) && chunkBytes != kOneThread) {
    QEL_TRY(readChunked(ctx, narrow, delim, b, n, odd, progress, chunkBytes ? chunkBytes : kChunkBytes));
  } else {
    QEL_TRY(readRecords(ctx, narrow, delim, b, n, odd, progress));
  }
  if (narrow.width() > 0) b.sawCell({narrow.width() - 1, 0});
  progress(n);
  Delimited out;
  if (kind == KindCSV && delim != ',') {
    out.notes.push_back(std::string("separated by ") + (delim == '\t' ? "tabs" : delim == ';' ? "semicolons" : "bars"));
  }
  if (switched) out.notes.push_back(numLoc.Decimal == ',' ? "numbers with decimal commas" : "numbers with decimal points");
  if (encoding != "UTF-8") out.notes.push_back("read as " + std::string(encoding));
  odd.notes(out.notes);
  out.sheet = b.finish(out.notes);
  out.book = b.book();
  out.rows = n;
  out.delim = delim;
  return out;
}

qel::Result<Result> importDelimited(const Ctx& ctx, const std::string& path, Kind kind, const Options& opts) {
  auto f = InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  std::int64_t size = f->RegularSize();
  FdReader fr(f->Fd(), ctx);
  CountingReader cr(fr);
  auto d = readDelimitedAs(ctx, cr, kind, opts.MaxCells, opts.Locale,
                           [&](std::int64_t rows) { Report(opts.Progress, rows, cr.n, size); });
  if (!d) return std::unexpected(d.error());
  return importResult(std::move(*d));
}

Status outBuf::Flush() {
  if (direct_ || own_.empty()) return {};
  auto st = w_->Write(own_);
  own_.clear();
  return st;
}

void appendGeneral(std::string& out, double x, char decimal) {
  // The General text of a number with at most 15 significant digits in plain range is its shortest round-trip
  // text, which to_chars writes without allocating; every other number takes the full path.
  char buf[64];
  double ax = std::fabs(x);
  if (x == 0) {
    out.push_back('0');
    return;
  }
  if (ax < 1e15 && ax >= 1e-5) {
    if (x == std::trunc(x)) {
      auto res = std::to_chars(buf, buf + sizeof buf, std::int64_t(x));
      out.append(buf, res.ptr);
      return;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (res.ec == std::errc{}) {
      int significant = 0;
      bool leading = true;
      char* point = nullptr;
      for (char* p = buf; p < res.ptr; p++) {
        if (*p == '.') {
          point = p;
        } else if (*p >= '0' && *p <= '9' && !(leading && *p == '0')) {
          leading = false;
          significant++;
        }
      }
      if (significant <= 15) {
        if (point) *point = decimal;
        out.append(buf, res.ptr);
        return;
      }
    }
  }
  std::string t = numfmt::General(x);
  if (std::size_t i = t.find('.'); i != std::string::npos) t[i] = decimal;
  out += t;
}

namespace {

// One cell's field, as every delimited writer gives it: a number in General (or a text format) as its shortest
// text, in any other format as shown; a boolean as TRUE or FALSE; a text or an error as its text; quoted when the
// field needs it. num is scratch that keeps its room from one cell to the next.
void appendCell(std::string& s, std::string& num, value::Kind kind, double x, std::string_view str,
                const value::Format& f, const locale::Locale& loc, char delim) {
  switch (kind) {
    case value::KindEmpty:
      break;
    case value::KindNumber:
      num.clear();
      if (f.Kind == value::FormatKind::Auto || f.Kind == value::FormatKind::Text) {
        appendGeneral(num, x, loc.Decimal);
      } else {
        num = sheet::formatNumberIn(f, loc, x);
      }
      appendField(s, num, delim);
      break;
    case value::KindBool:
      s.append(x != 0 ? "TRUE" : "FALSE");
      break;
    default:
      appendField(s, str, delim);
      break;
  }
}

char delimOf(Kind kind, const locale::Locale& loc) { return kind == KindTSV ? '\t' : loc.Decimal == ',' ? ';' : ','; }

}  // namespace

qel::Result<std::int64_t> encodeDelimited(ByteWriter& w, Kind kind, const Snapshot& snap) {
  const locale::Locale& loc = snap.Loc();
  const char delim = delimOf(kind, loc);
  outBuf out(w);
  std::int64_t rows = 0;
  const Rect r = snap.Range;
  auto it = snap.Cells.From(r.From);
  const auto end = snap.Cells.end();
  std::string num;
  for (std::int64_t row = r.From.Row; row <= r.To.Row; row++) {
    while (it != end && it.addr().Row < row) ++it;
    if (snap.RowHidden(row)) continue;
    std::string& s = out.s();
    std::int64_t col = r.From.Col;
    for (; it != end && it.addr().Row == row; ++it) {
      Addr a = it.addr();
      if (a.Col < r.From.Col || a.Col > r.To.Col) continue;
      for (; col < a.Col; col++) s.push_back(delim);
      appendCell(s, num, it.kind(), it.num(), it.str(), it.format(), loc, delim);
    }
    for (; col < r.To.Col; col++) s.push_back(delim);
    s.push_back('\n');
    rows++;
    QEL_TRY(out.maybeFlush());
  }
  QEL_TRY(out.Flush());
  return rows;
}

namespace {

// A part's rows, straight from its values: the fields a snapshot of the same cells writes.
qel::Result<std::int64_t> encodeRows(ByteWriter& w, Kind kind, const RowsPart& part) {
  const locale::Locale& loc = locale::Or(part.Locale);
  const char delim = delimOf(kind, loc);
  outBuf out(w);
  std::string num;
  const functions::Array* vals = part.Values.get();
  const std::vector<value::Format>* own = part.Own.get();
  static const value::Format none;
  for (std::int64_t r = 0; r < part.Rows; r++) {
    std::string& s = out.s();
    for (std::int64_t c = 0; c < part.Cols; c++) {
      if (c > 0) s.push_back(delim);
      if (!vals) continue;
      const value::Value& v = vals->At(r, c);
      const value::Format* f = &none;
      if (v.Kind == value::KindNumber) {
        f = std::size_t(c) < part.Columns.size() ? &part.Columns[std::size_t(c)] : &none;
        if (const auto i = std::size_t(r * part.Cols + c); own && i < own->size() && !(*own)[i].IsZero())
          f = &(*own)[i];
      }
      appendCell(s, num, v.Kind, v.Num, v.Str, *f, loc, delim);
    }
    s.push_back('\n');
    QEL_TRY(out.maybeFlush());
  }
  QEL_TRY(out.Flush());
  return part.Rows;
}

}  // namespace

qel::Result<std::int64_t> encodeCSV(ByteWriter& w, const Snapshot& snap) { return encodeDelimited(w, KindCSV, snap); }
qel::Result<std::int64_t> encodeTSV(ByteWriter& w, const Snapshot& snap) { return encodeDelimited(w, KindTSV, snap); }

std::vector<std::string> formulaNotes(const Snapshot& snap) {
  std::int64_t n = 0;
  for (auto it = snap.Cells.begin(); it != snap.Cells.end(); ++it) n += it.formula() ? 1 : 0;
  if (n == 0) return {};
  return {thousands(n) + (n == 1 ? " formula" : " formulas") + " saved as values"};
}

namespace {

// The bytes of an export on their way into the temporary, 65,536 at a time, so that a file of any size costs one
// buffer.
class atomicOut : public ByteWriter {
 public:
  explicit atomicOut(AtomicWriter& f) : f_(&f) { buf_.reserve(kSize); }
  Status Write(std::string_view data) override {
    if (buf_.size() + data.size() < kSize) {
      buf_.append(data);
      return {};
    }
    QEL_TRY(Flush());
    if (data.size() >= kSize) return f_->Write(data);
    buf_.append(data);
    return {};
  }
  Status Flush() {
    if (buf_.empty()) return {};
    auto st = f_->Write(buf_);
    buf_.clear();
    return st;
  }

 private:
  static constexpr std::size_t kSize = 65536;
  AtomicWriter* f_;
  std::string buf_;
};

}  // namespace

Status writeFile(const std::string& path, sheet::FnRef<Status(ByteWriter&)> write, std::stop_token stop) {
  auto f = AtomicWriter::Create(path);
  if (!f) return std::unexpected(std::move(f.error()));
  atomicOut out(*f);
  QEL_TRY(write(out));
  QEL_TRY(out.Flush());
  return f->Commit(std::move(stop));
}

qel::Result<ExportResult> exportText(const std::string& path, const Snapshot& snap, Encoder enc, std::stop_token stop) {
  std::int64_t rows = 0;
  auto st = writeFile(path, [&](ByteWriter& w) -> Status {
    auto n = enc(w, snap);
    if (!n) return std::unexpected(n.error());
    rows = *n;
    return {};
  }, std::move(stop));
  if (!st) return std::unexpected(st.error());
  return ExportResult{rows, formulaNotes(snap)};
}

qel::Result<ExportResult> exportDelimited(const std::string& path, Kind kind, const Snapshot& snap,
                                          std::stop_token stop) {
  auto res = exportText(path, snap, kind == KindTSV ? encodeTSV : encodeCSV, std::move(stop));
  if (res && kind == KindCSV && snap.Loc().Decimal == ',') res->Notes.insert(res->Notes.begin(), "separated by semicolons");
  return res;
}

qel::Result<ExportResult> ExportDelimitedParts(const std::string& path, Kind kind, NextPart next,
                                               std::stop_token stop) {
  ExportResult res;
  bool semicolons = false;
  auto st = writeFile(
      path,
      [&](ByteWriter& w) -> Status {
        // Each part is written on a thread of its own while the next is read here, where the source is asked: two
        // parts are held at most, and the reading and the writing take the time of the longer instead of both.
        std::jthread writing;
        Status wrote;
        for (bool first = true;; first = false) {
          auto part = next();
          writing = {};
          QEL_TRY(wrote);
          QEL_TRY(part);
          if (!*part) return {};
          if (first) semicolons = kind == KindCSV && locale::Or((*part)->Locale).Decimal == ',';
          writing = std::jthread([&w, &wrote, &res, kind, p = std::move(**part)] {
            auto n = encodeRows(w, kind, p);
            if (!n) {
              wrote = std::unexpected(std::move(n.error()));
              return;
            }
            res.Rows += *n;
          });
        }
      },
      std::move(stop));
  if (!st) return std::unexpected(st.error());
  if (semicolons) res.Notes.push_back("separated by semicolons");
  return res;
}

}  // namespace qel::fileio
