#pragma once
// The guarded way into an XLSX package. A package comes from an untrusted file, so every byte that leaves the
// archive passes one counting reader, and every part is read as a stream of XML tokens, never unpacked whole.
// Between them they bound the entries, the bytes of one part and of all parts, the compression ratio, the bytes of
// one token and the nesting depth; each refusal wraps the one error limitsError() makes, so a caller can tell a
// refused file from a broken one with Is(err, ErrLimitsCode).
//
// Expat is push-based; xmlStream turns it into a pull reader by feeding it one small chunk at a time and handing
// out the tokens that chunk produced. The views of a token stay valid until the next call to next().

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

struct zip;
struct zip_file;
struct XML_ParserStruct;

namespace qel::fileio {

struct xlsxLimits {
  std::int64_t entries = 10000;
  std::int64_t part = 1073741824;
  std::int64_t total = 2147483648;
  std::int64_t ratio = 250;
  std::int64_t slack = 16777216;
  std::int64_t depth = 256;
  std::int64_t token = 33554432;
  std::int64_t strings = 16777216;
  std::int64_t styles = 65536;
  std::int64_t sheets = 4096;
  std::int64_t shared = 268435456;
  // Elements in one part; 0 takes four for each cell the max-cells setting allows, and 16 M more: a part of tiny
  // elements that compresses too little to be a bomb still ends long before its bytes would.
  std::int64_t elements = 0;
  // Elements a sheet's rows and cells hold that the reader passes over (none that Excel writes there): a part of
  // nothing else is refused soon after its start.
  std::int64_t unknown = 1000000;
};

inline constexpr std::string_view ErrLimitsCode = "fileio.xlsx.limits";
inline constexpr std::string_view ErrEOFCode = "fileio.xlsx.eof";
// "past the reader's limits", which every limit refusal wraps.
Error limitsError();
// "unexpected EOF": a part ended inside an element a reader was in.
Error eofError();
// "%d MB" of a byte limit.
std::string megabytes(std::int64_t n);

class xlsxPackage;

// Counts the bytes of one part as they come out of the decompressor. A deflated part is inflated here rather than
// by libzip, so that the ratio of what came out to what went in is known as inflation goes: a bomb is refused
// near its start, not once its whole size is out.
class guardReader {
 public:
  struct deflated {
    std::uint32_t crc = 0;   // of the whole part, checked at its end
    std::int64_t size = 0;   // inflated
  };
  // f gives the part's bytes; with raw set, its deflated bytes.
  guardReader(xlsxPackage* p, zip_file* f, std::string name, std::int64_t comp, std::optional<deflated> raw = {});
  ~guardReader();
  guardReader(const guardReader&) = delete;
  guardReader& operator=(const guardReader&) = delete;
  // Bytes read, 0 at the end of the part, or the refusal (which still counts the bytes it read).
  qel::Result<std::size_t> Read(char* buf, std::size_t n);
  // A token starts at that byte of the part: no token may run on for more bytes than the limit.
  void markToken(std::int64_t at) { tok_ = at + shift_; }
  // Bytes handed out before the part's next ones and not counted again: the part's own, read ahead, behind a
  // head that lets a parser start in the middle. A parser's byte at then lies at at + shift in the part.
  // A fault met reading the part ahead is given again once they are handed out.
  void prepend(std::string bytes, std::int64_t shift, std::optional<Error> fault = {});
  // A reader of bytes held in memory alone, for a piece of a part read apart from it; nothing is counted.
  static std::unique_ptr<guardReader> over(std::string bytes);

 private:
  qel::Result<std::size_t> inflateSome(char* buf, std::size_t n);

  xlsxPackage* p_;
  zip_file* f_;
  std::string name_;
  std::int64_t comp_;
  std::int64_t n_ = 0;
  std::int64_t tok_ = 0;
  std::optional<deflated> raw_;
  struct inflater;
  std::unique_ptr<inflater> z_;
  std::int64_t used_ = 0;  // compressed bytes taken in so far
  std::string head_;  // prepended bytes still to hand out, from headAt_
  std::size_t headAt_ = 0;
  std::int64_t shift_ = 0;
  std::optional<Error> fault_;
};

struct xmlAttr {
  std::string_view ns, local, value;
};

enum class TokKind : std::uint8_t { Start, End, Text };

struct xmlToken {
  TokKind kind = TokKind::Text;
  std::string_view ns, local;  // start and end elements
  std::string_view text;       // character data
  std::size_t cut = 0;         // bytes of the character data after text, counted and not kept (see keepText)
  const xmlAttr* attrs = nullptr;
  std::size_t nattrs = 0;

  // The attribute's value by local name; none when absent.
  std::optional<std::string_view> attr(std::string_view local) const;
  std::string_view attrOr(std::string_view local, std::string_view def = {}) const;
  bool is(std::string_view name) const { return local == name; }
};

// The length of the run of bytes at s that are characters of text as they stand, in any context of a text: no
// markup, reference, control, line end, "]" (which might begin "]]>") or byte of a multi-byte character.
std::size_t plainText(const char* s, std::size_t n);

// Reads from x to the end of the element whose start was the last token it gave, handing every token inside it
// to visit; x ending first is eofError().
template <class X, class Visit>
Status readInside(X& x, Visit& visit) {
  const std::int64_t d = x.depth();
  for (;;) {
    auto t = x.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return std::unexpected(eofError());
    if ((*t)->kind == TokKind::End && x.depth() < d) return {};
    visit(**t);
  }
}

// One part as XML tokens.
class xmlStream {
 public:
  xmlStream(std::unique_ptr<guardReader> g, std::string name, std::int64_t maxDepth, std::int64_t maxElements);
  ~xmlStream();
  xmlStream(const xmlStream&) = delete;
  xmlStream& operator=(const xmlStream&) = delete;

  // The next token, or none at the end of the part.
  qel::Result<std::optional<xmlToken>> next();
  // The next start tag, passing over every other token; none at the end of the part.
  qel::Result<std::optional<xmlToken>> nextStart() {
    for (;;) {
      auto t = next();
      if (!t || !*t || (*t)->kind == TokKind::Start) return t;
    }
  }
  // Reads to the end of the element whose start was the last token read, handing every token inside it to
  // visit; a part that ends first is eofError().
  template <class Visit>
  Status inside(Visit&& visit) {
    return readInside(*this, visit);
  }
  // Reads to the end of the element whose start was the last token read.
  Status skip();
  // The elements skip has passed over, nested ones included, the one started each time too.
  std::int64_t skipped() const { return skipped_; }
  // Appends the character data up to the end of the element just started, at any depth, to buf.
  Status text(std::string& buf);
  // The same, adding to cut the bytes of it that were counted and not kept.
  Status text(std::string& buf, std::size_t& cut);
  // A run of text directly inside an element of that local name keeps its first max bytes alone, the rest
  // counted as the token's cut; where the rest is plain characters the parser is not given them at all, but a
  // search for the next markup passes over them, so that megabytes of a text no reader keeps cost no parsing.
  // Set before the first token is read.
  void keepText(std::string_view local, std::size_t max) {
    cap_ = std::string(local);
    capMax_ = max;
  }
  // Elements open at the current token: the document element is depth 1.
  std::int64_t depth() const { return depth_; }
  const std::string& name() const { return name_; }
  // Inflates and parses ahead on a thread of its own, a few chunks at most, until the part ends or stopAhead;
  // meanwhile nothing else may read the package. Every limit still holds: they are counted where bytes are read.
  void readAhead();
  // Joins that thread; the tokens it made are still handed out first.
  void stopAhead();
  // The bound on start tags, and the start tags counted as already parsed: a stream that goes on where another
  // reading of the part stopped keeps the part's bound.
  std::int64_t maxElements() const { return maxElements_; }
  void countElements(std::int64_t n) { elements_ = n; }

  // Expat callbacks (plain functions need to reach the queue).
  struct sink;

 private:
  struct rawTok {
    TokKind kind;
    std::uint32_t name, nameLen;  // "uri\x01local" or "local"
    std::uint32_t text, textLen;
    std::uint32_t attrs, nattrs;  // into attrs
    std::uint64_t cut = 0;
  };
  struct rawAttr {
    std::uint32_t name, nameLen, value, valueLen;
  };
  // Whole tokens made of one or more chunks, as offsets into arena.
  struct batch {
    std::string arena;
    std::vector<rawTok> toks;
    std::vector<rawAttr> attrs;
    std::optional<Error> err;     // reading failed: no tokens
    std::optional<Error> failed;  // the parse failed after these tokens
    bool done = false;
  };
  struct ahead;

  Status fill();
  // Reads and parses one chunk, moving the tokens it completed into out.
  void parseStep(batch& out);
  // The next batch: from the thread ahead, or parsed here.
  batch take();
  void recycle(batch b);

  std::unique_ptr<guardReader> g_;
  std::string name_;
  std::int64_t depth_ = 0, maxDepth_;
  std::int64_t elements_ = 0, maxElements_;  // start tags parsed
  std::int64_t skipped_ = 0;
  XML_ParserStruct* parser_ = nullptr;
  bool done_ = false;
  // The tokens being made by the parser; an open text run at the end may go on in the next chunk.
  std::vector<rawTok> toks_;
  std::vector<rawAttr> rawAttrs_;
  bool openText_ = false;
  std::string arena_;
  // The tokens being handed out.
  batch cur_;
  std::size_t pos_ = 0;
  batch spare_;
  std::unique_ptr<ahead> ahead_;
  std::deque<batch> aheadLeft_;
  std::vector<xmlAttr> attrs_;  // the attributes of the token handed out last
  // The namespace declarations in force: each with the depth of the element that made it.
  struct scope {
    std::int64_t depth;
    std::string prefix, uri;
  };
  std::vector<scope> scopes_;
  std::string_view resolve(std::string_view prefix, bool element) const;
  std::optional<Error> err_;     // the refusal a callback met
  std::optional<Error> failed_;  // the parse failed: given once the tokens before it are read
  std::vector<char> chunk_;
  // Text kept to a bound (keepText), on the parser's side: the last start tag was of that name with nothing
  // after it yet; the open run is past the bound; where the parser's last text ended, in its bytes.
  std::string cap_;
  std::size_t capMax_ = 0;
  bool capOpen_ = false, capped_ = false;
  std::int64_t textEnd_ = -1;
  std::int64_t fed_ = 0;     // bytes given to the parser
  std::int64_t passed_ = 0;  // bytes passed over and never given to it, so the parser's offsets lag by as many
  friend struct sink;
};

struct xlsxRel {
  std::string typ;
  std::string target;
};
using xlsxRels = std::map<std::string, xlsxRel>;

class xlsxPackage {
 public:
  ~xlsxPackage();
  xlsxPackage(const xlsxPackage&) = delete;
  xlsxPackage& operator=(const xlsxPackage&) = delete;

  // From a file or from bytes held by the caller (which must outlive the package).
  static qel::Result<std::unique_ptr<xlsxPackage>> openFile(const std::string& path, const xlsxLimits& lim);
  static qel::Result<std::unique_ptr<xlsxPackage>> openBytes(std::string_view bytes, const xlsxLimits& lim);

  // The part as a stream; none when the package has no such part (names match without regard to case).
  qel::Result<std::unique_ptr<xmlStream>> open(std::string_view name);
  // The part's bytes, counted and bounded as a stream's are; none when there is no such part.
  qel::Result<std::unique_ptr<guardReader>> openPart(std::string_view name);
  // A stream over the bytes of a reader of the part.
  std::unique_ptr<xmlStream> stream(std::unique_ptr<guardReader> g, std::string_view name) const;
  bool has(std::string_view name) const;
  // The relationships of the part ("" for the package's own), none when it has no relationship part.
  qel::Result<std::optional<xlsxRels>> rels(std::string_view part);

  const xlsxLimits& lim() const { return lim_; }
  // The start tags one part may hold.
  std::int64_t maxElements() const;
  std::int64_t read = 0;  // bytes unpacked from all parts so far

 private:
  xlsxPackage(zip* z, const xlsxLimits& lim) : z_(z), lim_(lim) {}
  static qel::Result<std::unique_ptr<xlsxPackage>> index(zip* z, const xlsxLimits& lim);

  zip* z_;
  xlsxLimits lim_;
  std::unordered_map<std::string, std::int64_t> parts_;  // lower-cased name to entry index
};

// A relative path of non-empty elements other than "." and "..", without a backslash or a leading or trailing "/".
bool validPath(std::string_view name);
// The target's part name from the source part's folder (ending in "/", or empty); none when it is not usable.
std::optional<std::string> resolvePart(std::string_view folder, std::string_view target);
std::string lower(std::string_view s);

}  // namespace qel::fileio
