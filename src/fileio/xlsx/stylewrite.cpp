// The XLSX style part written: each distinct cell look once, fonts, fills and borders deduplicated by hash.

#include <algorithm>
#include <functional>

#include "fileio/xlsx/writer_internal.h"

namespace qel::fileio {

namespace {

// Returns the place of the first equal entry, adding the value at the end if there is none.
// Entries never move, so places already handed out stay right. The search is linear, which suits
// short lists.
template <typename T, typename Eq>
std::size_t positionOf(std::vector<T>& list, const T& v, Eq eq) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return eq(x, v); });
  if (it != list.end()) return std::size_t(it - list.begin());
  list.push_back(v);
  return list.size() - 1;
}

// The font list holds whole styles, but only these four flags reach a font element. Looks that
// differ in alignment or borders alone therefore share one font.
bool sameFont(const sheet::Style& a, const sheet::Style& b) {
  return a.Bold == b.Bold && a.Italic == b.Italic && a.Underline == b.Underline &&
         a.Strikethrough == b.Strikethrough;
}

// The flags are plain bools with strike before underline, so arguments in the wrong order would
// still compile.
void fontFlags(std::string& b, bool bold, bool italic, bool strike, bool underline) {
  if (bold) b += "<b/>";
  if (italic) b += "<i/>";
  if (strike) b += "<strike/>";
  if (underline) b += "<u/>";
}

}  // namespace

std::string_view textARGB(sheet::Color c) { return ruleARGB(c, 0); }
std::string_view fillARGB(sheet::Color c) { return ruleARGB(c, 1); }

// Equal looks must give equal hashes, so nothing may be mixed in here that equality ignores.
std::size_t xlsxStyleHash::operator()(const xlsxStyle& s) const noexcept {
  const sheet::Style& st = s.style;
  std::size_t h = std::hash<std::string>()(s.format.Pattern);
  h = h * 31 + std::size_t(s.format.Kind) * 131 + std::size_t(s.format.Decimals);
  h = h * 31 + st.Borders.W;
  // Each flag has its own bit, so bold with underline is 1 + 4 = 5. Align starts at bit 5, Wrap at
  // 8 and VAlign at 11, which leaves three bits each for the first two.
  h = h * 31 + (std::size_t(st.Bold) | std::size_t(st.Italic) << 1 | std::size_t(st.Underline) << 2 |
                std::size_t(st.Strikethrough) << 3 | std::size_t(st.own) << 4 | std::size_t(st.Align) << 5 |
                std::size_t(st.Wrap) << 8 | std::size_t(st.VAlign) << 11);
  return h;
}

// Gives each distinct look the next free number and keeps ids and xfs in step. With two looks
// held, a new one gets 2, and asking for it again returns 2 without another entry. The order of
// xfs is the order of the xf elements, so it must not change afterwards.
std::int64_t xlsxStyleTable::index(const xlsxStyle& s) {
  auto [it, added] = ids.try_emplace(s, std::int64_t(xfs.size()));
  if (added) xfs.push_back(s);
  return it->second;
}

// Returns nothing when there is no alignment to state, and xml() then closes the xf without a
// child. Only Wrap::Wrap is written, so other wrap settings are lost in the file.
std::string alignmentXML(const sheet::Style& s) {
  if (s.Align == sheet::Align::None && s.Wrap != sheet::Wrap::Wrap && s.VAlign == sheet::VAlign::None) return {};
  std::string b = "<alignment";
  if (s.Align != sheet::Align::None) b += " horizontal=\"" + std::string(sheet::String(s.Align)) + "\"";
  if (s.VAlign != sheet::VAlign::None) {
    // The words follow the numeric order of VAlign, and the mask keeps the index within the four
    // entries.
    constexpr std::string_view words[] = {"", "top", "center", "bottom"};
    b += " vertical=\"" + std::string(words[std::size_t(s.VAlign) & 3]) + "\"";
  }
  if (s.Wrap == sheet::Wrap::Wrap) b += " wrapText=\"1\"";
  return b + "/>";
}

std::string xlsxStyleTable::bordersXML(const std::vector<sheet::Borders>& borders) const {
  std::string b = "<borders count=\"" + std::to_string(borders.size()) + "\">";
  for (sheet::Borders w : borders) {
    b += "<border>";
    // The file format fixes this order of edges, with diagonal last, so it must stay even though
    // the reader here accepts any.
    for (auto [edge, name] : {std::pair{sheet::Edge::Left, "left"}, std::pair{sheet::Edge::Right, "right"},
                              std::pair{sheet::Edge::Top, "top"}, std::pair{sheet::Edge::Bottom, "bottom"}}) {
      sheet::Line l = w.Line(edge);
      if (l == sheet::Line::None) {
        b += std::string("<") + name + "/>";
        continue;
      }
      // Thick is written as medium, which borderLine reads back as Thick.
      const char* style = l == sheet::Line::Thin ? "thin" : l == sheet::Line::Thick ? "medium" : "double";
      b += std::string("<") + name + " style=\"" + style + "\">";
      sheet::Color c = w.Color(edge);
      // A line without a colour of its own is written as automatic, which reads back as no named
      // colour.
      if (textARGB(c).empty()) {
        b += "<color auto=\"1\"/>";
      } else {
        b += "<color rgb=\"" + std::string(textARGB(c)) + "\"/>";
      }
      b += std::string("</") + name + ">";
    }
    b += "<diagonal/></border>";
  }
  return b + "</borders>";
}

// Walks the looks once, collecting the distinct codes, fonts and borders while building the xf
// elements. Those lists come earlier in the part than the xf elements that point to them, so
// cellXfs is kept aside until they are written.
std::string xlsxStyleTable::xml() {
  std::vector<std::string> codes;
  // Both lists start with a plain entry, so id 0 always means the default font or no border.
  std::vector<sheet::Style> fonts{sheet::Style{}};
  std::vector<sheet::Borders> borders{sheet::Borders{}};
  std::string cellXfs;
  for (const xlsxStyle& look : xfs) {
    std::string code = excelCodeIn(look.format.Kind, look.format.Decimals, look.format.Pattern, loc);
    std::size_t numFmt = 0;
    // Custom formats are numbered from 164, so the second distinct code gets 165. An empty code
    // stays at 0, the general format.
    if (!code.empty()) numFmt = 164 + positionOf(codes, code, std::equal_to<>());
    std::size_t font = positionOf(fonts, look.style, sameFont);
    std::size_t border = positionOf(borders, look.style.Borders, std::equal_to<>());
    cellXfs += "<xf numFmtId=\"" + std::to_string(numFmt) + "\" fontId=\"" + std::to_string(font) +
               "\" fillId=\"0\" borderId=\"" + std::to_string(border) + "\" xfId=\"0\"";
    if (numFmt != 0) cellXfs += " applyNumberFormat=\"1\"";
    if (font != 0) cellXfs += " applyFont=\"1\"";
    if (border != 0) cellXfs += " applyBorder=\"1\"";
    std::string align = alignmentXML(look.style);
    if (align.empty()) {
      cellXfs += "/>";
    } else {
      cellXfs += " applyAlignment=\"1\">" + align + "</xf>";
    }
  }
  std::string b =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // The order of the sections from here on is fixed by the file format. This one is left out when
  // empty.
  if (!codes.empty()) {
    b += "<numFmts count=\"" + std::to_string(codes.size()) + "\">";
    for (std::size_t i = 0; i < codes.size(); ++i) {
      b += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"";
      // Codes may contain quotes or ampersands, which would break the attribute if added raw.
      appendXML(b, codes[i], true);
      b += "\"/>";
    }
    b += "</numFmts>";
  }
  b += "<fonts count=\"" + std::to_string(fonts.size()) + "\">";
  for (const sheet::Style& f : fonts) {
    b += "<font>";
    fontFlags(b, f.Bold, f.Italic, f.Strikethrough, f.Underline);
    b += "<sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>";
  }
  // Spreadsheet programs expect the first two fills to be none and gray125. Every cell format uses
  // fill 0.
  b += "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>";
  b += bordersXML(borders);
  b += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
  b += "<cellXfs count=\"" + std::to_string(xfs.size()) + "\">" + cellXfs + "</cellXfs>";
  b += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  if (!dxfs.empty()) {
    b += "<dxfs count=\"" + std::to_string(dxfs.size()) + "\">";
    for (const sheet::rules::RuleStyle& d : dxfs) {
      b += "<dxf><font>";
      fontFlags(b, d.Bold, d.Italic, d.Strikethrough, d.Underline);
      if (!textARGB(d.Text).empty()) b += "<color rgb=\"" + std::string(textARGB(d.Text)) + "\"/>";
      b += "</font>";
      if (!fillARGB(d.Fill).empty()) {
        std::string argb(fillARGB(d.Fill));
        // Excel takes the colour of a solid fill in a dxf from bgColor, unlike in a cell fill, so
        // both are set.
        b += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + argb + "\"/><bgColor rgb=\"" + argb +
             "\"/></patternFill></fill>";
      }
      b += "</dxf>";
    }
    b += "</dxfs>";
  }
  return b + "</styleSheet>";
}

}  // namespace qel::fileio
