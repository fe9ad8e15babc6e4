#pragma once
// Packages the tests write themselves: a zip built in memory with libzip, and a small workbook frame around the
// sheet parts a test cares about.

#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qel::fileio::testing {

struct Entry {
  std::string name;
  std::string data;
  bool store = false;  // stored, not deflated
};

inline std::string zipBytes(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const Entry& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
      if (idx < 0) zip_source_free(s);
    }
    if (idx < 0) throw std::runtime_error("zip add " + e.name + ": " + zip_strerror(z));
    zip_set_file_compression(z, zip_uint64_t(idx), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z));
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

inline constexpr const char* mainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* relNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* pkgRelNS = "http://schemas.openxmlformats.org/package/2006/relationships";

inline std::string rel(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(relNS) + "/" + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"/>";
}
inline std::string rels(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") + pkgRelNS + "\">" + body +
         "</Relationships>";
}

// A worksheet part around the elements of its body.
inline std::string worksheet(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + mainNS + "\" xmlns:r=\"" +
         relNS + "\">" + body + "</worksheet>";
}

struct SheetSpec {
  std::string name;
  std::string xml;            // the whole worksheet part
  std::string attrs;          // extra attributes of the sheet element (state="hidden")
  std::string comments;       // a comments part for the sheet, when not empty
};

struct BookSpec {
  std::vector<SheetSpec> sheets;
  std::string workbookExtra;  // elements of the workbook part after sheets (definedNames, ...)
  std::string workbookPr;     // attributes of workbookPr
  std::string views;          // the bookViews element
  std::string sst;            // the sharedStrings part, when not empty
  std::string styles;         // the styles part, when not empty
  std::vector<Entry> extra;
};

inline std::string sst(const std::string& items) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + mainNS + "\">" + items + "</sst>";
}
inline std::string styleSheet(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"") + mainNS + "\">" + body +
         "</styleSheet>";
}

inline std::vector<Entry> bookEntries(const BookSpec& b) {
  std::vector<Entry> out;
  out.push_back({"_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml"))});
  std::string sheets, wbRels;
  for (std::size_t i = 0; i < b.sheets.size(); i++) {
    std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"" + b.sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\" " +
              b.sheets[i].attrs + "/>";
    wbRels += rel("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    out.push_back({"xl/worksheets/sheet" + n + ".xml", b.sheets[i].xml});
    if (!b.sheets[i].comments.empty()) {
      out.push_back({"xl/comments" + n + ".xml", b.sheets[i].comments});
      out.push_back({"xl/worksheets/_rels/sheet" + n + ".xml.rels", rels(rel("rIdN", "comments", "../comments" + n + ".xml"))});
    }
  }
  if (!b.sst.empty()) out.push_back({"xl/sharedStrings.xml", b.sst});
  if (!b.styles.empty()) out.push_back({"xl/styles.xml", b.styles});
  out.push_back({"xl/_rels/workbook.xml.rels", rels(wbRels)});
  out.push_back({"xl/workbook.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") +
                                        mainNS + "\" xmlns:r=\"" + relNS + "\"><workbookPr " + b.workbookPr + "/>" +
                                        b.views + "<sheets>" + sheets + "</sheets>" + b.workbookExtra +
                                        "</workbook>"});
  for (const Entry& e : b.extra) out.push_back(e);
  return out;
}

inline std::string bookBytes(const BookSpec& b) { return zipBytes(bookEntries(b)); }

// A workbook written by another program's library, openpyxl: a folder of its own for the script and the book,
// removed with the object, and the interpreter that has the module (empty when none has).
struct openpyxlRun {
  std::string py;
  std::filesystem::path dir;
  std::string path, script;
  explicit openpyxlRun(const std::string& tag)
      : dir(std::filesystem::temp_directory_path() / (tag + std::to_string(::getpid()))),
        path((dir / "book.xlsx").string()),
        script((dir / "make.py").string()) {
    // The Debian module lives with the system's interpreter, which a python3 earlier on PATH may not be.
    for (std::string cand : {"/usr/bin/python3", "python3"}) {
      if (std::system((cand + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0) {
        py = cand;
        break;
      }
    }
    std::filesystem::create_directories(dir);
  }
  ~openpyxlRun() { std::filesystem::remove_all(dir); }
  // Runs the code with the book's path as its argument; true when it ended well.
  bool run(const std::string& code) const {
    std::ofstream(script) << code;
    return std::system((py + " " + script + " " + path + " 2>&1").c_str()) == 0;
  }
};

}  // namespace qel::fileio::testing
