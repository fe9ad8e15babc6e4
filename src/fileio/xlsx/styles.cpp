// The XLSX style part read: fonts, fills, borders and number formats as cell styles.

#include <array>
#include <charconv>
#include <cmath>

#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {

namespace {

using sheet::Color;

// Strips the four XML blank characters from both ends. The result is a view into the caller's
// buffer, so that buffer must outlive it.
std::string_view trimSpaces(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) {
    v.remove_prefix(1);
  }
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) {
    v.remove_suffix(1);
  }
  return v;
}

// Accepts a value only when the whole trimmed text is one integer: " 12 " gives 12, while "12.0",
// "12a", an empty text and an overflowing number give none. The plus is removed by hand because
// from_chars takes a minus sign but no plus.
std::optional<std::int64_t> parseInt(std::string_view v) {
  v = trimSpaces(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// The text, fill and scale colours the program writes for each rule colour, so that they read back as themselves.
constexpr std::array<std::array<std::string_view, 3>, 6> ruleColorTexts = {{
    {"FFCC0000", "FFF4CCCC", "FFF8696B"},
    {"FFBF9000", "FFFFF2CC", "FFFFEB84"},
    {"FF38761D", "FFD9EAD3", "FF63BE7B"},
    {"FF134F5C", "FFD0E0E3", "FF67C9D3"},
    {"FF1155CC", "FFCFE2F3", "FF5A8AC6"},
    {"FF741B47", "FFEAD1DC", "FFC27BC0"},
}};

// Indexed directly by the theme attribute, so the order matters. Tints and the workbook's own
// theme play no part in value().
constexpr std::array<std::uint32_t, 10> themeColors = {0xFFFFFF, 0x000000, 0xE7E6E6, 0x44546A, 0x4472C4,
                                                       0xED7D31, 0xA5A5A5, 0xFFC000, 0x5B9BD5, 0x70AD47};
// Entries 8 to 15 repeat 0 to 7, so the index can be used without an offset.
constexpr std::array<std::uint32_t, 24> indexedColors = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080};

// Sorts a colour into one of six names by its hue in degrees. For FFC000 the largest channel is
// red and the spread is 255, so h is 192 / 255, about 0.75, the angle is about 45 and the answer
// is Yellow.
Color hueColor(std::uint32_t rgb) {
  double r = double((rgb >> 16) & 0xFF), g = double((rgb >> 8) & 0xFF), b = double(rgb & 0xFF);
  double mx = std::max({r, g, b}), mn = std::min({r, g, b}), c = mx - mn;
  // Black and near greys have no usable hue. Testing mx first avoids a division by zero here, and
  // any colour that passes has c above zero for the divisions below. E7E6E6 has a spread of 1 in
  // 231 and so is None.
  if (mx == 0 || c / mx < 0.05) return Color::None;
  double h;
  if (mx == r) h = std::fmod((g - b) / c, 6);
  else if (mx == g) h = (b - r) / c + 2;
  else h = (r - g) / c + 4;
  // fmod keeps the sign, so h is negative when red leads and blue exceeds green. Adding 360 brings
  // it into range: -0.5 becomes 330, which is Red.
  double a = std::fmod(h * 60 + 360, 360);
  if (a < 20 || a >= 330) return Color::Red;
  if (a < 70) return Color::Yellow;
  if (a < 165) return Color::Green;
  if (a < 200) return Color::Cyan;
  if (a < 260) return Color::Blue;
  return Color::Magenta;
}

// The look a border style draws: medium and heavier are thick, double is double, anything else present is thin.
sheet::Line borderLine(std::string_view style) {
  if (style.empty() || style == "none") return sheet::Line::None;
  if (style == "thick" || style == "medium" || style == "mediumDashed" || style == "mediumDashDot" ||
      style == "mediumDashDotDot" || style == "slantDashDot") {
    return sheet::Line::Thick;
  }
  if (style == "double") return sheet::Line::Double;
  return sheet::Line::Thin;
}

// The names start and end are taken as left and right whatever the sheet's direction. Other names,
// diagonal among them, give none.
std::optional<sheet::Edge> edgeOf(std::string_view name) {
  if (name == "top") return sheet::Edge::Top;
  if (name == "bottom") return sheet::Edge::Bottom;
  if (name == "left" || name == "start") return sheet::Edge::Left;
  if (name == "right" || name == "end") return sheet::Edge::Right;
  return std::nullopt;
}

qel::Result<xlsxFont> readFont(xmlStream& x) {
  xlsxFont f;
  const std::int64_t d = x.depth();
  QEL_TRY(x.inside([&](const xmlToken& tok) {
    // On entry the depth is that of the font element itself, so only its direct children at d + 1
    // are looked at.
    if (tok.kind != TokKind::Start || x.depth() != d + 1) return;
    // A bare element switches the flag on, and only a val that reads as false switches it off.
    if (tok.is("b")) f.bold = boolAttr(tok, "val", true);
    else if (tok.is("i")) f.italic = boolAttr(tok, "val", true);
    else if (tok.is("strike")) f.strike = boolAttr(tok, "val", true);
    else if (tok.is("u")) f.underline = tok.attrOr("val", "single") != "none";
  }));
  return f;
}

qel::Result<sheet::Borders> readBorder(xmlStream& x) {
  sheet::Borders b;
  const std::int64_t d = x.depth();
  int edge = -1;  // the edge element being read, -1 outside one
  QEL_TRY(x.inside([&](const xmlToken& tok) {
    if (tok.kind == TokKind::End) {
      // At an end tag the depth has already dropped, so the close of an edge element at d + 1 is
      // seen as d.
      if (x.depth() == d) edge = -1;
      return;
    }
    if (tok.kind != TokKind::Start) return;
    if (x.depth() == d + 1) {
      auto e = edgeOf(tok.local);
      // A child that is no known edge resets this to -1, so the colour inside a diagonal is not
      // given to the edge before it.
      edge = e ? int(*e) : -1;
      if (e) b = b.With(*e, borderLine(tok.attrOr("style")));
    } else if (x.depth() == d + 2 && edge >= 0 && tok.is("color") &&
               b.Line(sheet::Edge(edge)) != sheet::Line::None) {
      b = b.WithColor(sheet::Edge(edge), readColor(tok).named());
    }
  }));
  return b;
}

}  // namespace

// As strict as parseInt about stray text, and independent of the locale: "1.5" is read, "1,5"
// gives none.
std::optional<double> parseDecimal(std::string_view v) {
  v = trimSpaces(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return d;
}

// Turns absolute references into plain ones, so "$A$1:$C$5" becomes "A1:C5". Every dollar sign
// goes, wherever it stands.
std::string noDollars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '$') out.push_back(c);
  }
  return out;
}

std::int64_t intOf(std::string_view v, std::int64_t def) {
  auto n = parseInt(v);
  return n ? *n : def;
}

// An absent attribute and an unreadable one both give def, so a caller that passes -1 cannot tell
// them apart.
std::int64_t intAttr(const xmlToken& t, std::string_view name, std::int64_t def) {
  auto v = t.attr(name);
  return v ? intOf(*v, def) : def;
}

// The default applies only when the attribute is absent. A blank value is true, and a word not
// listed here is false even where def is true.
bool boolAttr(const xmlToken& t, std::string_view name, bool def) {
  auto v = t.attr(name);
  if (!v) return def;
  std::string_view s = trimSpaces(*v);
  if (s.empty()) return true;
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

// Keeps all three ways of naming a colour, with -1 for a missing number. value() decides which one
// counts.
xlsxColor readColor(const xmlToken& t) {
  return {std::string(t.attrOr("rgb")), intAttr(t, "theme", -1), intAttr(t, "indexed", -1)};
}

// Tries rgb first, then theme, then indexed. The flag is false when none gives a colour, and the
// number then means nothing.
std::pair<std::uint32_t, bool> xlsxColor::value() const {
  if (rgb.size() >= 6) {
    // Taking the last six digits drops a leading alpha pair, so FF1155CC reads as 1155CC.
    std::string_view hex = std::string_view(rgb).substr(rgb.size() - 6);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + 6, v, 16);
    // Malformed hex ends the search here, without falling back to theme or indexed.
    if (ec != std::errc() || p != hex.data() + 6) return {0, false};
    return {v, true};
  }
  if (theme >= 0 && theme <= 9) return {themeColors[std::size_t(theme)], true};
  if (indexed >= 0 && indexed <= 23) return {indexedColors[std::size_t(indexed)], true};
  return {0, false};
}

// Column 0 is text, 1 fill and 2 scale. The row is the colour's value less one, so the table must
// keep the order of the Color enum. A colour without a row gives an empty view, which the style
// writer tests for.
std::string_view ruleARGB(sheet::Color c, int which) {
  auto i = std::size_t(c);
  if (i < 1 || i > ruleColorTexts.size() || which < 0 || which > 2) return {};
  return ruleColorTexts[i - 1][std::size_t(which)];
}

// Unlike named(), always ends on one of the six colours. When there is no name, the nearest scale
// shade by squared channel distance is taken: grey 808080 is 4710 from 63BE7B and farther from the
// rest, so it becomes colour 3.
sheet::Color xlsxColor::scaleColor() const {
  if (Color c = named(); c != Color::None) return c;
  auto [v, ok] = value();
  // A colour that cannot be read is measured as black.
  if (!ok) v = 0;
  Color best = Color::Red;
  std::int64_t bestD = -1;
  for (std::size_t i = 0; i < ruleColorTexts.size(); i++) {
    std::uint32_t w = 0;
    // The first two digits are alpha and are skipped.
    std::from_chars(ruleColorTexts[i][2].data() + 2, ruleColorTexts[i][2].data() + 8, w, 16);
    std::int64_t d = 0;
    for (int k = 0; k < 3; k++) {
      std::int64_t a = (v >> (8 * k)) & 0xFF, b = (w >> (8 * k)) & 0xFF;
      d += (a - b) * (a - b);
    }
    // The first row always replaces the starting value, and a tie keeps the earlier row.
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = Color(i + 1);
    }
  }
  return best;
}

// The exact shades must be tried before the hue. EAD1DC is the fill of colour 6, but its hue of
// about 334 degrees would make it Red.
sheet::Color xlsxColor::named() const {
  auto [v, ok] = value();
  if (!ok) return Color::None;
  // value() has dropped the alpha, so FF is put back to match the form of the table's entries.
  std::string argb = fmt::format("FF{:06X}", v);
  for (std::size_t i = 0; i < ruleColorTexts.size(); i++) {
    for (std::string_view c : ruleColorTexts[i]) {
      if (c == argb) return Color(i + 1);
    }
  }
  return hueColor(v);
}

Status xlsxStyles::read(xlsxPackage& pkg, std::string_view part) {
  auto opened = pkg.open(part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // A part that is not there is no error and leaves the styles without records.
  if (!*opened) return Ok();
  xmlStream& x = **opened;
  numFmts.clear();
  std::string container;
  const std::int64_t maxRecords = pkg.lim().styles;
  for (;;) {
    auto t = x.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return Ok();
    const xmlToken& tok = **t;
    if (tok.kind == TokKind::End) {
      // Depth 1 after an end tag means that the container itself has closed.
      if (x.depth() < 2) container.clear();
      continue;
    }
    if (tok.kind != TokKind::Start) continue;
    if (x.depth() == 2) {
      // Copied because the name must outlast this token: the records are read by later calls to
      // next().
      container = std::string(tok.local);
      continue;
    }
    // For a font, border or dxf this reads on through the whole element, so tok must not be used
    // afterwards.
    QEL_TRY(element(x, tok, container, maxRecords));
  }
}

Status xlsxStyles::element(xmlStream& x, const xmlToken& t, std::string_view container, std::int64_t maxRecords) {
  struct noun {
    std::string_view container, record, word;
  };
  static constexpr noun nouns[] = {{"numFmts", "numFmt", "styles"},
                                   {"fonts", "font", "fonts"},
                                   {"borders", "border", "borders"},
                                   {"cellXfs", "xf", "cell formats"},
                                   {"dxfs", "dxf", "styles"}};
  // The root is at depth 1, containers at 2 and records at 3. Deeper tags are not counted against
  // the limit.
  if (x.depth() == 3) {
    for (const noun& n : nouns) {
      if (n.container != container || !t.is(n.record)) continue;
      // Number formats are held by id, so a repeated id does not raise this count.
      std::int64_t held = container == "numFmts" ? std::int64_t(numFmts.size())
                          : container == "fonts" ? std::int64_t(fonts.size())
                          : container == "borders" ? std::int64_t(borders.size())
                          : container == "cellXfs" ? std::int64_t(xfs.size())
                                                   : std::int64_t(dxfs.size());
      // Checked before the record is read: with a limit of 3, the third is taken and the fourth
      // fails.
      if (held >= maxRecords) {
        return FailWrap(limitsError(), "the workbook has more than {} {}: ", maxRecords, n.word);
      }
    }
  }
  if (container == "dxfs" && t.is("dxf") && x.depth() == 3) {
    auto d = readDxf(x);
    if (!d) return std::unexpected(std::move(d.error()));
    dxfs.push_back(*d);
    return Ok();
  }
  if (container == "numFmts" && t.is("numFmt")) {
    auto id = t.attr("numFmtId");
    if (id) {
      // A later format with the same id replaces the earlier one, and an unreadable id is passed
      // over.
      if (auto n = parseInt(*id)) numFmts[*n] = std::string(t.attrOr("formatCode"));
    }
    return Ok();
  }
  if (container == "fonts" && t.is("font")) {
    auto f = readFont(x);
    if (!f) return std::unexpected(std::move(f.error()));
    // The position in the list is the fontId that cell formats use, so even a plain font must be
    // added. Borders follow the same rule.
    fonts.push_back(*f);
    return Ok();
  }
  if (container == "borders" && t.is("border")) {
    auto b = readBorder(x);
    if (!b) return std::unexpected(std::move(b.error()));
    borders.push_back(*b);
    return Ok();
  }
  if (container == "cellXfs" && t.is("xf") && x.depth() == 3) {
    xlsxXf xf;
    // -1 stands for not given. format() and style() both take negative ids as the default look.
    xf.numFmt = intAttr(t, "numFmtId", -1);
    xf.font = intAttr(t, "fontId", -1);
    xf.border = intAttr(t, "borderId", -1);
    xf.applyFont = boolAttr(t, "applyFont", true);
    xf.applyAlign = boolAttr(t, "applyAlignment", true);
    xf.applyBorder = boolAttr(t, "applyBorder", true);
    xfs.push_back(xf);
    return Ok();
  }
  // The alignment is a child of an xf already pushed, and arrives in a later call, so it is filled
  // into the last entry.
  if (container == "cellXfs" && t.is("alignment") && x.depth() == 4 && !xfs.empty()) {
    xlsxXf& xf = xfs.back();
    xf.wrap = boolAttr(t, "wrapText", false);
    std::string_view h = t.attrOr("horizontal");
    // Other values, such as justify, leave the alignment as it was.
    if (h == "left") xf.align = sheet::Align::Left;
    else if (h == "right") xf.align = sheet::Align::Right;
    else if (h == "center" || h == "centerContinuous") xf.align = sheet::Align::Center;
    std::string_view v = t.attrOr("vertical");
    if (v == "top") xf.valign = sheet::VAlign::Top;
    else if (v == "center") xf.valign = sheet::VAlign::Middle;
    else if (v == "bottom") xf.valign = sheet::VAlign::Bottom;
  }
  return Ok();
}

value::Format xlsxStyles::format(std::int64_t id) const {
  if (id < 0) return {};
  // Ids in these ranges are resolved by number alone, even if the workbook defines a code for
  // them. The rest, such as 5 to 8 or 164, go through numFmts, and an unknown id passes on an
  // empty code.
  bool builtin = (id <= 4) || (id >= 9 && id <= 22) || (id >= 27 && id <= 62) || (id >= 67 && id <= 81);
  if (builtin) return formatOf(id, {});
  auto it = numFmts.find(id);
  return formatIn(0, it == numFmts.end() ? std::string_view() : std::string_view(it->second), loc);
}

// Builds a look on first use and keeps it. The reference points into cache_, which is resized when
// xfs has grown, and a kept look does not follow later changes to fonts or borders, so read the
// whole part first.
const xlsxStyle& xlsxStyles::style(std::int64_t index) {
  // Index 0 gives the default look without consulting the first xf.
  if (index < 1 || index >= std::int64_t(xfs.size())) return zero_;
  if (cache_.size() < xfs.size()) cache_.resize(xfs.size());
  if (const auto& hit = cache_[std::size_t(index)]) return *hit;
  const xlsxXf& xf = xfs[std::size_t(index)];
  xlsxStyle s;
  s.format = format(xf.numFmt);
  // The ids come straight from the file, so they are checked against the list before use.
  if (xf.applyFont && xf.font >= 0 && xf.font < std::int64_t(fonts.size())) {
    const xlsxFont& f = fonts[std::size_t(xf.font)];
    s.style.Bold = f.bold;
    s.style.Italic = f.italic;
    s.style.Underline = f.underline;
    s.style.Strikethrough = f.strike;
  }
  if (xf.applyAlign) {
    s.style.Align = xf.align;
    s.style.VAlign = xf.valign;
    if (xf.wrap) s.style.Wrap = sheet::Wrap::Wrap;
  }
  if (xf.applyBorder && xf.border >= 0 && xf.border < std::int64_t(borders.size())) {
    s.style.Borders = borders[std::size_t(xf.border)];
  }
  return cache_[std::size_t(index)].emplace(std::move(s));
}

}  // namespace qel::fileio
