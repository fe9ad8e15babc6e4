#pragma once
// The pieces of the package that its parts share: the writer's forms that JSON text reuses, the typing of bare
// words, and the scanner that both Parse and Reader drive.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "nuon/nuon.h"

namespace qel::nuon::detail {

// --- Writer forms ----------------------------------------------------------------------------------------------

// NaN, inf, -inf, or the shortest digits in positional notation with ".0" added when there is no point.
void appendFloat(std::string& buf, double f);
// 2024-03-05T14:07:09.250+01:00, in the time's own zone.
void appendDate(std::string& buf, const Time& t);
// A string, key or column name: bare when bareSafe, else quoted.
void appendString(std::string& buf, std::string_view s);
bool bareSafe(std::string_view s);
// s with each run of bytes that is not valid UTF-8 replaced by one U+FFFD.
std::string validRuns(std::string&& s);
void appendValidRuns(std::string& buf, std::string_view s);

// --- Bare words ------------------------------------------------------------------------------------------------

struct literal {
  Value v;
  bool json = false;  // the word is valid JSON as it stands
};
// The value of a bare word when it is anything but a string (null, a boolean, a number, a size, a duration, a
// datetime); nullopt for a word that is a string.
std::optional<literal> typedWord(std::string_view word);
// The value of a bare word standing where a value belongs: typedWord, else the word as a string.
literal classify(std::string_view word);
// The bytes of a binary literal's digits in base 'x', 'b' or 'o'; nullopt when they are bad.
std::optional<std::vector<std::uint8_t>> decodeBinary(std::string_view digits, char base);

// --- Scanner ---------------------------------------------------------------------------------------------------

inline constexpr int kEnd = -1;
inline constexpr std::int64_t kMaxDepth = 256;

// Reads text byte by byte with its position. In memory it reads the caller's bytes in place; over a stream it reads
// through a 64 KiB buffer of its own, taking from the stream only what is available once it has at least one byte.
class scanner {
 public:
  explicit scanner(std::string_view text);
  explicit scanner(std::istream& in);
  scanner(const scanner&) = delete;
  scanner& operator=(const scanner&) = delete;

  // Skips blanks, comments and, with commas set, commas; gives the next byte or kEnd. Drops a byte-order mark the
  // first time.
  int space(bool commas);
  Result<Value> value();
  // A list or table whose '[' is next.
  Result<Value> list();
  // Column names from a table's header list.
  Result<std::vector<std::string>> columns(const Value& header);
  // One row of a table as a record's fields.
  Result<std::vector<Field>> tableRow(const std::vector<std::string>& cols);

  int take();
  int peek() { return pos_ < len_ ? static_cast<unsigned char>(data_[pos_]) : slowPeek(); }
  // The byte n places ahead, or kEnd.
  int peekAt(std::size_t n);

  // A syntax error at the current position; a failure of the stream, once met, wins over it.
  template <typename... Args>
  std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
    return failMsg(fmt::format(f, std::forward<Args>(args)...));
  }
  std::unexpected<Error> failMsg(std::string msg);
  // The next character as a quoted character literal, for messages.
  std::string quoteNext();
  // The stream's failure, if one was met.
  const std::optional<Error>& streamError() const { return ioErr_; }

  std::int64_t line = 1;
  std::int64_t col = 1;
  bool notJSON = false;
  std::int64_t depth = 0;

 private:
  const char* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
  std::streambuf* sb_ = nullptr;  // null for text in memory
  std::string buf_;
  bool eof_ = false;
  bool started_ = false;
  std::optional<Error> ioErr_;

  int slowPeek();
  bool ensure(std::size_t n);
  void fill();
  std::string charAt(int first);

  Result<std::string> bare(bool key);
  Result<std::string> str();
  Status escape(std::string& out);
  Result<std::uint32_t> hex4();
  Status braceEscape(std::string& out);
  bool isRaw();
  Result<std::string> raw();
  Result<Value> binary(char base);
  Result<Value> record();
  Result<std::string> key();
  Result<Value> tableRows(const Value& header);
  Status nest();
};

}  // namespace qel::nuon::detail
