// The row reader of NUON and JSON tables: a list read element by element, each record a row.

#include "nuon/nuon.h"
#include "nuon/nuon_internal.h"

namespace qel::nuon {
namespace {

enum : std::uint8_t { stateTop = 0, stateList = 1, stateTable = 2 };

std::vector<Field> rowOf(Value v) {
  if (v.Kind == KindRecord) return std::move(v.Fields);
  std::vector<Field> row;
  row.push_back(Field{"value", std::move(v)});
  return row;
}

}  // namespace

Reader::Reader(std::istream& in) : s_(std::make_unique<detail::scanner>(in)) {}
Reader::Reader(std::string_view text) : s_(std::make_unique<detail::scanner>(text)) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Reader NewReader(std::istream& in) { return Reader(in); }

bool Reader::JSON() const { return !s_->notJSON; }

Result<std::vector<Field>> Reader::Next() {
  std::vector<Field> row;
  for (;;) {
    auto got = step(row);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got) return row;
  }
}

// One step of reading; true when it gave a row.
Result<bool> Reader::step(std::vector<Field>& row) {
  detail::scanner& s = *s_;
  if (state_ == stateTop) {
    int c = s.space(false);
    if (c == detail::kEnd) {
      if (s.streamError()) return std::unexpected(*s.streamError());
      return std::unexpected(Error("end of input", std::string(ErrEOF)));
    }
    if (c == '[') return open(row);
    auto v = s.value();
    if (!v) return std::unexpected(std::move(v.error()));
    row = rowOf(std::move(*v));
    return true;
  }
  int c = s.space(true);
  if (c == detail::kEnd) return s.fail("unterminated list");
  if (c == ']') {
    s.take();
    state_ = stateTop;
    return false;
  }
  if (state_ == stateTable) {
    auto fields = s.tableRow(header_);
    if (!fields) return std::unexpected(std::move(fields.error()));
    row = std::move(*fields);
    return true;
  }
  auto v = s.value();
  if (!v) return std::unexpected(std::move(v.error()));
  row = rowOf(std::move(*v));
  return true;
}

// Enters a top-level list, which is read element by element; a first element followed by ';' makes it a table.
Result<bool> Reader::open(std::vector<Field>& row) {
  detail::scanner& s = *s_;
  s.take();
  state_ = stateList;
  if (s.space(true) != '[') return false;
  auto first = s.list();
  if (!first) return std::unexpected(std::move(first.error()));
  if (s.space(true) != ';') {
    row = rowOf(std::move(*first));
    return true;
  }
  s.take();
  s.notJSON = true;
  auto cols = s.columns(*first);
  if (!cols) return std::unexpected(std::move(cols.error()));
  header_ = std::move(*cols);
  state_ = stateTable;
  return false;
}

}  // namespace qel::nuon
