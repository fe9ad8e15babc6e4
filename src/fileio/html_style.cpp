// The style sheet of web pages: the theme's colours as properties, the rule colours, contrast, and the embedded
// web font.

#include <openssl/evp.h>

#include <cmath>

#include "fileio/html_internal.h"

namespace qel::fileio {

// The initialiser is positional and must follow the struct's field order: sixteen colours, bg, fg,
// grid, then indexes into the sixteen. The index 8 for headBg thus means #666666, and the last
// brace list holds the chart series 0 to 5.
const htmlPalette darkPalette{
    {0x1d1f21, 0xcc6666, 0xb5bd68, 0xf0c674, 0x81a2be, 0xb294bb, 0x8abeb7, 0xc5c8c6, 0x666666, 0xd54e53, 0xb9ca4a,
     0xe7c547, 0x7aa6da, 0xc397d8, 0x70c0b1, 0xeaeaea},
    0x1d1f21,
    0xc5c8c6,
    0x2c2e30,
    8,
    15,
    6,
    8,
    7,
    3,
    12,
    {6, 5, 3, 2, 12, 9},
};

// It is filled in the same order as the dark scheme, but the indexes differ: the muted text and
// the default border both use colour 0 here, where the dark scheme takes 8 and 7.
const htmlPalette lightPalette{
    {0x1d1f21, 0xc82829, 0x718c00, 0xb58900, 0x4271ae, 0x8959a8, 0x3e999f, 0xd6d6d6, 0x8e908c, 0xc82829, 0x718c00,
     0xb58900, 0x4271ae, 0x8959a8, 0x3e999f, 0xffffff},
    0xfafafa,
    0x1d1f21,
    0xe8e8e8,
    7,
    0,
    4,
    0,
    0,
    5,
    4,
    {4, 5, 2, 1, 6, 8},
};

namespace {

// The terminal colour of each rule colour (1 red, 2 yellow, 3 green, 4 cyan, 5 blue, 6 magenta).
constexpr int kRuleColor[7] = {0, 1, 3, 2, 6, 4, 5};

// Pads to six digits, so 0x00000a becomes "#00000a"; a value above 0xFFFFFF would come out longer
// and not be a CSS colour.
std::string hex(std::uint32_t c) { return fmt::format("#{:06x}", c); }

// Turns one 8-bit sRGB channel, 0 to 255, into linear light between 0 and 1.
double channel(std::uint32_t v) {
  double x = double(v) / 255;
  // The curve is linear near black and a power above: 10/255 is 0.0392 and takes the first branch,
  // 11/255 is 0.0431 and takes the second.
  return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

std::string base64(std::string_view bytes) {
  // Each started group of three bytes becomes four characters, and EVP_EncodeBlock also writes a
  // closing NUL, hence the extra one. Four bytes need 4 * (6 / 3) + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // The count returned leaves out the NUL, so the resize below cuts it off; without that the NUL
  // would land inside the style sheet. The size is passed as an int and has to fit one.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

// The file name stands without its "fonts/" folder; weight and style are pasted into the CSS as
// they are.
struct fontFace {
  std::string_view file, weight, style;
};
constexpr fontFace kFonts[] = {
    {"jetbrains-mono-latin-400-normal.woff2", "400", "normal"},
    {"jetbrains-mono-latin-600-normal.woff2", "600", "normal"},
    {"jetbrains-mono-latin-400-italic.woff2", "400", "italic"},
};

// Rules that take every colour from the schemes' properties.
constexpr std::pair<std::string_view, std::string_view> kRules[] = {
    {"*", "box-sizing:border-box"},
    {"html,body", "margin:0;background:var(--bg);color:var(--fg)"},
    {"body",
     "font:15px/21px 'JetBrains Mono',ui-monospace,'SF Mono',Menlo,Consolas,monospace;font-variant-ligatures:none"},
    {".qel", "min-width:100%;width:max-content"},
    {".panel",
     "position:sticky;left:0;top:0;z-index:3;background:var(--bg);white-space:pre;width:100vw;max-width:100%"},
    {".panel>div", "height:21px;display:flex;gap:9px;overflow:hidden"},
    {".panel .book", "flex:1;overflow:hidden;text-overflow:ellipsis"},
    {".mode", "background:var(--acc);color:var(--accfg);font-weight:600;padding:0 9px"},
    {".namebox", "background:var(--hbg);color:var(--hfg);min-width:90px;padding:0 9px"},
    {".input", "flex:1;overflow:hidden;text-overflow:ellipsis"},
    {".context", "color:var(--muted)"},
    {".sheet", "position:relative"},
    {"table.grid", "border-collapse:collapse;table-layout:fixed;width:max-content"},
    {".grid th",
     "background:var(--hbg);color:var(--hfg);font-weight:400;height:21px;padding:0;text-align:center;position:sticky;"
     "z-index:1"},
    {".grid thead th", "top:63px"},
    {".grid tbody th", "left:0;text-align:right;padding-right:9px;vertical-align:bottom"},
    {".grid thead th.corner", "left:0;z-index:2"},
    {".grid th.on", "background:var(--acc);color:var(--accfg);font-weight:600"},
    {".grid td",
     "height:21px;padding:0 4px;white-space:pre;overflow:visible;box-shadow:inset -1px -1px 0 var(--grid);"
     "vertical-align:bottom;position:relative"},
    {".grid td.clip", "overflow:hidden"},
    {".grid td.wrap", "white-space:pre-wrap;overflow-wrap:anywhere"},
    {".grid td.r", "text-align:right"},
    {".grid td.c", "text-align:center"},
    {".grid td.l", "text-align:left"},
    {".grid td.t", "vertical-align:top"},
    {".grid td.m", "vertical-align:middle"},
    {".grid td.b", "font-weight:600"},
    {".grid td.i", "font-style:italic"},
    {".grid td.u", "text-decoration:underline"},
    {".grid td.s", "text-decoration:line-through"},
    {".grid td.u.s", "text-decoration:underline line-through"},
    {".grid td.err", "text-decoration:underline wavy var(--r1)"},
    {".grid td.bad", "text-decoration:underline dotted var(--r2)"},
    {".grid td.th", "font-weight:600;text-decoration:underline;color:var(--bar)"},
    {".grid td.band", "background:var(--hbg);color:var(--hfg)"},
    {".grid td.note::after",
     "content:'\\259D';position:absolute;right:0;top:-3px;color:var(--note);font-size:12px"},
    {".grid td.ptr", "outline:2px solid var(--acc);outline-offset:-2px"},
    {".grid a", "color:var(--link)"},
    {".grid .icon", "margin-right:9px"},
    {"figure.chart",
     "position:absolute;margin:0;border:1px solid var(--axis);background:var(--bg);padding:20px 17px;z-index:1"},
    {"figure.chart figcaption",
     "position:absolute;top:-11px;left:9px;background:var(--bg);padding:0 9px;font-weight:600;white-space:pre"},
    {"figure.chart .range",
     "position:absolute;bottom:-11px;right:9px;background:var(--bg);padding:0 9px;color:var(--muted);"
     "white-space:pre"},
    {"figure.solo", "position:relative;display:inline-block;margin:21px 18px"},
    {"svg.chart", "display:block;overflow:visible;font:15px 'JetBrains Mono',ui-monospace,monospace"},
    {".ct-ax", "fill:var(--axis);color:var(--axis)"},
    {".ct-lb", "fill:var(--muted);color:var(--muted)"},
    {".ct-mu", "fill:var(--muted);color:var(--muted)"},
    {".cs-box", "stroke:currentColor;stroke-width:1"},
    {".cs-gl", "stroke:var(--grid);stroke-width:1"},
    {".cs-gap", "stroke:var(--bg);stroke-width:1.5"},
    {".ct-s0,.cf-0", "fill:var(--s0)"},
    {".ct-s1,.cf-1", "fill:var(--s1)"},
    {".ct-s2,.cf-2", "fill:var(--s2)"},
    {".ct-s3,.cf-3", "fill:var(--s3)"},
    {".ct-s4,.cf-4", "fill:var(--s4)"},
    {".ct-s5,.cf-5", "fill:var(--s5)"},
    {".cs-0", "stroke:var(--s0)"},
    {".cs-1", "stroke:var(--s1)"},
    {".cs-2", "stroke:var(--s2)"},
    {".cs-3", "stroke:var(--s3)"},
    {".cs-4", "stroke:var(--s4)"},
    {".cs-5", "stroke:var(--s5)"},
    {".status", "white-space:pre;color:var(--muted);padding:0 9px;height:21px"},
};

// Joins the parts in a fixed order: font faces, colour properties, then the rules that read those
// properties.
std::string buildStyleSheet() {
  std::string out;
  for (const fontFace& f : kFonts) {
    // Doubled braces are fmt's escape for a literal brace; the three single pairs take weight,
    // style and the font's bytes as a data URL, so the page loads no font file from elsewhere.
    out += fmt::format(
        "@font-face{{font-family:'JetBrains Mono';font-weight:{};font-style:{};src:url(data:font/woff2;base64,{}) "
        "format('woff2')}}\n",
        f.weight, f.style, base64(embeddedFile("fonts/" + std::string(f.file))));
  }
  std::string dark = darkPalette.vars(), light = lightPalette.vars();
  // Dark is the default. The light properties appear twice: once for readers whose system prefers
  // light, unless the root has class "dark", and once for a root with class "light" whatever the
  // system says. Both selectors are more specific than the plain :root, so they override it.
  out += fmt::format(":root{{{}}}\n@media (prefers-color-scheme:light){{:root:not(.dark){{{}}}}}\n:root.light{{{}}}\n",
                     dark, light, light);
  // The rules are appended as plain text, so their braces need no escaping. Their order counts
  // where selectors are equally specific: td.err comes after td.u, so a cell with both gets the
  // wavy underline.
  for (auto [sel, decl] : kRules) {
    out += sel;
    out += '{';
    out += decl;
    out += "}\n";
  }
  return out;
}

}  // namespace

// The shift binds tighter than the mask, so each term isolates one byte. The weights add up to 1,
// which puts white at 1 and black at 0.
double luminance(std::uint32_t c) {
  return 0.2126 * channel(c >> 16 & 0xFF) + 0.7152 * channel(c >> 8 & 0xFF) + 0.0722 * channel(c & 0xFF);
}

double contrast(std::uint32_t a, std::uint32_t b) {
  double la = luminance(a), lb = luminance(b);
  // Putting the lighter colour on top makes the result independent of argument order and at least
  // 1. The 0.05 terms keep the divisor above zero: white on black is 1.05 / 0.05 = 21.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// The choice is between this scheme's own two colours, not pure black and white. In the light
// scheme red #c82829 gets #ffffff, while yellow #b58900 gets #1d1f21.
std::uint32_t htmlPalette::ink(std::uint32_t c) const {
  return contrast(colors[0], c) >= contrast(colors[15], c) ? colors[0] : colors[15];
}

// The names written here are the ones the fixed rules and the cells' inline styles refer to, so a
// renamed property must change in all those places.
std::string htmlPalette::vars() const {
  // The axis, accent and accent text have no field in the palette: they are colours 8, 6 and 0 in
  // both schemes.
  auto at = [&](int i) { return hex(colors[std::size_t(i)]); };
  std::string out = fmt::format(
      "--bg:{};--fg:{};--grid:{};--hbg:{};--hfg:{};--bar:{};--muted:{};--border:{};--note:{};--link:{};--axis:{};"
      "--acc:{};--accfg:{};",
      hex(bg), hex(fg), hex(grid), at(headBg), at(headFg), at(bar), at(muted), at(border), at(note), at(link), at(8),
      at(6), at(0));
  for (int i = 0; i < 6; i++) out += fmt::format("--s{}:{};", i, at(series[std::size_t(i)]));
  // Rule colours count from 1, so entry 0 of the table is not read here. Each gives a fill and the
  // text colour to put on it: in the light scheme i = 2 maps to colour 3 and yields
  // "--r2:#b58900;--i2:#1d1f21;".
  for (int i = 1; i <= 6; i++) {
    std::uint32_t c = colors[std::size_t(kRuleColor[i])];
    out += fmt::format("--r{}:{};--i{}:{};", i, hex(c), i, hex(ink(c)));
  }
  return out;
}

// A local static is initialised once even when several threads call at the same time, so the fonts
// are encoded a single time and callers share one string by reference.
const std::string& htmlStyleSheet() {
  static const std::string sheet = buildStyleSheet();
  return sheet;
}

}  // namespace qel::fileio
