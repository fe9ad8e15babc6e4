// XML text and attribute escaping for the XLSX writer, invalid and forbidden characters dropped.

#include "base/utf8.h"
#include "fileio/xlsx/writer_internal.h"

namespace qel::fileio {

namespace {

// These are the characters XML 1.0 can hold at all. One outside the set can't be written even as a
// numeric reference, so the callers replace it or use the _xHHHH_ form.
bool xmlChar(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// A quote isn't plain because its form depends on where the text goes. Bytes from 0x80 up have to
// be decoded first.
bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"'; }

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string& appendXML(std::string& b, std::string_view text, bool attr) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain ASCII are the common case and go over in one piece.
    std::size_t j = i;
    while (j < text.size() && plainByte(static_cast<unsigned char>(text[j]))) ++j;
    b.append(text.substr(i, j - i));
    if (j >= text.size()) break;
    i = j;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': b.append("&amp;"); break;
        case '<': b.append("&lt;"); break;
        case '>': b.append("&gt;"); break;
        case '"': b.append(attr ? "&quot;" : "\""); break;
        // An XML parser turns a raw carriage return into a line feed, so it goes as a reference in
        // text as well as in attributes.
        case '\r': b.append("&#xd;"); break;
        // A raw line feed or tab inside an attribute value is read back as a space, hence the
        // references there.
        case '\n': b.append(attr ? "&#xa;" : "\n"); break;
        case '\t': b.append(attr ? "&#x9;" : "\t"); break;
        default: utf8::Append(b, utf8::kReplacement); break;
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::Decode(text, i);
    // A size of 1 for a byte of 0x80 or more marks an invalid byte, which is replaced.
    if (xmlChar(d.rune) && d.size > 1) {
      b.append(text.substr(i, d.size));
    } else {
      utf8::Append(b, utf8::kReplacement);
    }
    i += d.size;
  }
  return b;
}

std::string& appendEscaped(std::string& b, std::string_view text, bool ooxml) {
  if (!ooxml) return appendXML(b, text, false);
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Text that already looks like an escape would be decoded by the reader. Escaping its
    // underscore keeps it literal: _x0041_ goes out as _x005F_x0041_, not read back as A.
    if (c == '_' && ooxmlEscape(text.substr(i))) {
      b.append("_x005F_");
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::Decode(text, i);
    char32_t r = d.rune;
    // An invalid byte decodes as U+FFFD and is written as that character.
    bool escape = r != '\t' && r != '\n' && r != '\r' && !xmlChar(r) && r <= 0xFFFF && r != utf8::kReplacement;
    if (escape) {
      b.append("_x");
      // Four hex digits, highest first: U+001F gives 0, 0, 1, F and so _x001F_.
      for (int k = 3; k >= 0; --k) b.push_back(kHex[(r >> (4 * k)) & 15]);
      b.push_back('_');
    } else if (d.size == 1 && c >= 0x80) {
      utf8::Append(b, utf8::kReplacement);
    } else {
      appendXML(b, text.substr(i, d.size), false);
    }
    i += d.size;
  }
  return b;
}

std::string excelRange(std::string_view sheet, formula::Addr first, formula::Addr last) {
  std::string out = formula::QuoteSheet(sheetName(sheet));
  out += '!';
  out += formula::RefString(first, formula::AbsCol | formula::AbsRow);
  // A single cell is written without the colon, $A$1 and not $A$1:$A$1.
  if (!(first == last)) {
    out += ':';
    out += formula::RefString(last, formula::AbsCol | formula::AbsRow);
  }
  return out;
}

std::string excelRect(const formula::Rect& r) {
  std::string out = formula::RefString(r.From, 0);
  if (!(r.From == r.To)) {
    out += ':';
    out += formula::RefString(r.To, 0);
  }
  return out;
}

}  // namespace qel::fileio
