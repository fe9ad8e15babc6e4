// Notebook cells compared by their code: cells whose source is unchanged keep their pairing, and only the runs
// between them are compared place by place.

#include "diff/diff_internal.h"
#include "qjson/qjson.h"

namespace qel::diff {

namespace {

// Decodes a sheet's notebook JSON into cells and turns them into change records, a list of sources
// or dump lines. The public functions all go through nbCells. For a diff, commonSources gives
// index pairs that rise on both sides; notebookChanges walks them, handing the gap before each
// pair to unmatched and the pair itself to cellFields. Text that does not decode, or is not an
// array, counts as a notebook without cells, so no error is reported from here.
std::string decodedText(const Raw& raw) {
  if (!raw) return {};
  if (auto v = qjson::Decode(*raw); v && v->Kind == qjson::KindString) return v->Str;
  return {};
}

// The longest common subsequence of the two source lists, as index pairs. Equal heads and tails are paired first
// in linear time; the table of the rest is quadratic, so past kMaxTable entries the middle is left unpaired (its
// cells show as removed and added) rather than letting two large notebooks take unbounded memory.
constexpr std::size_t kMaxTable = std::size_t(1) << 22;

std::vector<std::pair<std::size_t, std::size_t>> commonSources(const std::vector<nbCell>& o,
                                                                 const std::vector<nbCell>& n) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::size_t head = 0;
  while (head < o.size() && head < n.size() && o[head].source == n[head].source) {
    pairs.push_back({head, head});
    ++head;
  }
  std::size_t tail = 0;
  // The tail stops where the head ended, so no cell is paired twice: for [a] against [a, a] the
  // head takes the one old cell and the tail stays 0.
  while (tail < o.size() - head && tail < n.size() - head &&
         o[o.size() - 1 - tail].source == n[n.size() - 1 - tail].source) {
    ++tail;
  }
  std::size_t rows = o.size() - head - tail, cols = n.size() - head - tail;
  // Dividing the limit keeps the test itself from overflowing. With 2047 columns the quotient is
  // 2048, so up to 2047 rows get a table.
  if (rows > 0 && cols > 0 && (rows + 1) <= kMaxTable / (cols + 1)) {
    std::vector<std::size_t> L((rows + 1) * (cols + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return L[i * (cols + 1) + j]; };
    // Filled from the end: at(i, j) is the most cells that can be paired from old i and new j on.
    // The extra last row and column stay 0 as the base.
    for (std::size_t i = rows; i-- > 0;) {
      for (std::size_t j = cols; j-- > 0;) {
        at(i, j) = o[head + i].source == n[head + j].source ? at(i + 1, j + 1) + 1
                                                           : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    // On a tie the old side advances. For [A, B] against [B, A] both steps promise 1, so A is
    // passed over and B is paired.
    std::size_t i = 0, j = 0;
    while (i < rows && j < cols) {
      if (o[head + i].source == n[head + j].source) {
        pairs.push_back({head + i++, head + j++});
      } else if (at(i + 1, j) < at(i, j + 1)) {
        ++j;
      } else {
        ++i;
      }
    }
  }
  // Counting down keeps the pairs rising, which notebookChanges relies on.
  for (std::size_t k = tail; k-- > 0;) pairs.push_back({o.size() - 1 - k, n.size() - 1 - k});
  return pairs;
}

std::string label(std::size_t k) { return "cell " + std::to_string(k + 1); }

void cellFields(changeSink out, const std::string& sheet, const nbCell& a, const nbCell& b,
                std::size_t k) {
  for (const std::string& f : unionKeys(a.fields, b.fields)) {
    Raw x = lookup(a.fields, f), y = lookup(b.fields, f);
    // A missing field is nullopt, so it differs from one that is present but empty.
    if (x != y) out.push_back(rawChange("notebook", sheet, label(k), f, x, y));
  }
}

// The ranges are half open, [d, e) old and [c, f) new. Old cells 1 to 2 against new cell 1,
// counted from 0, give field changes for "cell 2" and a removed "cell 3". Removed cells are
// numbered by the old list, the others by the new.
void unmatched(changeSink out, const std::string& sheet, const std::vector<nbCell>& o, std::size_t d,
               std::size_t e, const std::vector<nbCell>& n, std::size_t c, std::size_t f) {
  for (std::size_t k = 0; d + k < e || c + k < f; ++k) {
    bool hasOld = d + k < e, hasNew = c + k < f;
    if (hasOld && hasNew) {
      cellFields(out, sheet, o[d + k], n[c + k], c + k);
    } else if (hasOld) {
      out.push_back(rawChange("notebook", sheet, label(d + k), "removed", lookup(o[d + k].fields, "source"), {}));
    } else {
      out.push_back(rawChange("notebook", sheet, label(c + k), "added", {}, lookup(n[c + k].fields, "source")));
    }
  }
}

}  // namespace

std::vector<nbCell> nbCells(const Raw& text) {
  std::vector<nbCell> cells;
  if (!text) return cells;
  auto v = qjson::Decode(*text);
  if (!v || v->Kind != qjson::KindArray) return cells;
  for (const qjson::Value& e : v->Elems) {
    nbCell c;
    c.raw = compact(e.Raw);
    c.fields = object(c.raw).value_or(RawMap{});
    // An element that is not an object still takes a place, as a cell without fields or source, so
    // the cells after it keep their numbers.
    if (e.Kind != qjson::KindObject) c.fields.clear();
    c.source = decodedText(lookup(c.fields, "source"));
    cells.push_back(std::move(c));
  }
  return cells;
}

void notebookChanges(changeSink out, const std::string& sheet, const Raw& o, const Raw& n) {
  if (o == n) return;
  std::vector<nbCell> oc = nbCells(o), nc = nbCells(n);
  std::size_t d = 0, c = 0;
  for (auto [e, f] : commonSources(oc, nc)) {
    unmatched(out, sheet, oc, d, e, nc, c, f);
    // Paired cells agree in decoded source only; their output, error or other fields may still
    // differ.
    cellFields(out, sheet, oc[e], nc[f], f);
    d = e + 1;
    c = f + 1;
  }
  unmatched(out, sheet, oc, d, oc.size(), nc, c, nc.size());
}

Raw sources(const Raw& text) {
  // An absent notebook stays absent, while an empty one gives "[]".
  if (!text) return std::nullopt;
  std::string out = "[";
  bool first = true;
  for (const nbCell& c : nbCells(text)) {
    if (!first) out += ',';
    first = false;
    out += jsonString(lookup(c.fields, "kind").value_or("") + " " + c.source);
  }
  out += ']';
  return out;
}

std::vector<std::string> dumpNotebook(const std::string& sheet, const Raw& text) {
  std::vector<std::string> lines;
  std::vector<nbCell> cells = nbCells(text);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const nbCell& c = cells[k];
    std::string line = fmt::format("{} cell {}  {}", sheet, k + 1, quoted(c.source));
    std::string err = decodedText(lookup(c.fields, "error"));
    std::string output = decodedText(lookup(c.fields, "output"));
    // An error takes the place of the output when a cell has both.
    if (!err.empty()) {
      line += "  error: " + firstLine(err);
    } else if (!output.empty()) {
      line += "  = " + firstLine(output);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace qel::diff
