#pragma once
// The rows of a run of row elements as the general reader gives them and as the in-place scanner gives them, for
// the tests and the fuzz target that hold the two to the same rows.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio::testing {

struct readRows {
  bool ok = false;  // read to the end of the rows, nothing passed over
  std::vector<xlsxRowData> rows;
};

// A book whose four shared strings the cells may name, with the package bytes it reads from.
struct scanBook {
  std::string bytes;
  std::unique_ptr<xlsxBook> bk;
  scanBook() {
    BookSpec b;
    b.sst = sst("<si><t>one</t></si><si><t>two words</t></si><si><t>3</t></si><si><t>=x</t></si>");
    b.sheets.push_back({"S", worksheet("<sheetData/>"), "", ""});
    bytes = bookBytes(b);
    auto pkg = xlsxPackage::openBytes(bytes, {});
    if (!pkg) return;
    if (auto opened = openXLSX(std::move(*pkg))) bk = std::move(*opened);
  }
  scanBook(const scanBook&) = delete;
  scanBook& operator=(const scanBook&) = delete;
};

template <class X>
void collectRows(xlsxSheetReader& r, X& x, readRows& out) {
  r.inData = true;
  for (;;) {
    auto more = r.next(x);
    if (!more) return;
    if (!*more) break;
    xlsxRowData row = r.row;
    row.cells.resize(row.used);
    out.rows.push_back(std::move(row));
  }
  out.ok = x.skipped() == 0;
}

// The rows behind the document element and sheetData tag given (so that their prefixes are declared).
inline readRows rowsByStream(xlsxBook& bk, std::string_view rows, std::string_view root, std::string_view data) {
  readRows out;
  std::string doc(root);
  doc.append(data).append(rows);
  auto name = [](std::string_view tag) {
    std::size_t e = tag.find_first_of(" \t\n\r/>", 1);
    return std::string(tag.substr(1, e - 1));
  };
  doc.append("</").append(name(data)).append("></").append(name(root)).append(">");
  auto x = bk.pkg->stream(guardReader::over(std::move(doc)), "sheet");
  for (int k = 0; k < 2; k++) {
    auto t = x->next();
    if (!t || !*t || (*t)->kind != TokKind::Start) return out;
  }
  xlsxSheetReader r(bk, std::move(x));
  collectRows(r, *r.x, out);
  if (!out.ok) return out;
  auto t = r.x->next();
  out.ok = t && *t && (*t)->kind == TokKind::End && r.x->depth() == 0;
  if (out.ok) t = r.x->next();
  out.ok = out.ok && t && !*t;
  return out;
}

inline readRows rowsByScanner(xlsxBook& bk, std::string_view rows) {
  readRows out;
  sheetScanner sc(rows);
  xlsxSheetReader r(bk, nullptr);
  collectRows(r, sc, out);
  if (!out.ok) return out;
  auto t = sc.next();
  out.ok = t && !*t;
  return out;
}

// How two readings of the same rows differ; empty when they don't.
inline std::string rowsDiffer(const readRows& want, const readRows& got) {
  if (want.ok != got.ok) return fmt::format("read {} against {}", got.ok, want.ok);
  if (want.rows.size() != got.rows.size()) return fmt::format("{} rows against {}", got.rows.size(), want.rows.size());
  for (std::size_t k = 0; k < want.rows.size(); k++) {
    const xlsxRowData &a = want.rows[k], &b = got.rows[k];
    if (a.num != b.num || a.numbered != b.numbered || a.style != b.style || a.hasStyle != b.hasStyle ||
        a.height != b.height || a.cells.size() != b.cells.size()) {
      return fmt::format("row {}: num {}/{} style {}/{} height {}/{} cells {}/{}", k, b.num, a.num, b.style, a.style,
                         b.height, a.height, b.cells.size(), a.cells.size());
    }
    for (std::size_t j = 0; j < a.cells.size(); j++) {
      const xlsxCell &c = a.cells[j], &d = b.cells[j];
      auto same = c.col == d.col && c.style == d.style && c.typ == d.typ && c.value == d.value && c.sst == d.sst &&
                  c.lostString == d.lostString && c.hasF == d.hasF && c.f.text == d.f.text && c.f.typ == d.f.typ &&
                  c.f.ref == d.f.ref && c.f.si == d.f.si && c.f.dynamic == d.f.dynamic && c.f.again == d.f.again;
      if (!same) {
        return fmt::format("row {} cell {}: col {}/{} t [{}]/[{}] value [{}]/[{}] f [{}]/[{}] ref [{}]/[{}]", k, j,
                           d.col, c.col, d.typ, c.typ, d.value, c.value, d.f.text, c.f.text, d.f.ref, c.f.ref);
      }
    }
  }
  return {};
}

}  // namespace qel::fileio::testing
