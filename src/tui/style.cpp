// Terminal styles: colours down to the terminal's palette, attributes and links, and their escape sequences.

#include "tui/style.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "tui/sanitize.h"
#include "tui/width.h"

namespace qel::tui {
namespace {

// Slots 0–7 are the normal colours and 8–15 the bright ones, in SGR order; AppendColorParams
// relies on that split when it picks between the 30 and 90 ranges.
constexpr std::array<RGB, 16> kAnsi = {{{0, 0, 0},       {205, 0, 0},     {0, 205, 0},   {205, 205, 0},
                                        {0, 0, 238},     {205, 0, 205},   {0, 205, 205}, {229, 229, 229},
                                        {127, 127, 127}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0},
                                        {92, 92, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255}}};
// The channel levels of the 6×6×6 cube. The first step is 95 and the others 40, so a level can't
// be found by plain division; cubeLevel searches instead.
constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};

// Takes 0–255: the 16 ANSI slots, then the cube, then 24 grays. Slot 196 is 180 within the cube,
// which splits into levels 5, 0 and 0, giving 255, 0, 0.
RGB indexedRGB(int n) {
  if (n < 16) return kAnsi[static_cast<std::size_t>(n)];
  if (n < 232) {
    n -= 16;
    return {static_cast<std::uint8_t>(kCube[static_cast<std::size_t>(n / 36)]),
            static_cast<std::uint8_t>(kCube[static_cast<std::size_t>(n / 6 % 6)]),
            static_cast<std::uint8_t>(kCube[static_cast<std::size_t>(n % 6)])};
  }
  // Grays run from 8 (slot 232) to 238 (slot 255), so pure black and white are found only in the
  // slots before them.
  auto g = static_cast<std::uint8_t>(8 + 10 * (n - 232));
  return {g, g, g};
}

// A squared distance, good only for comparing. Its largest value is 9 * 255 * 255 = 585225, well
// below the 1 << 30 that nearestAnsi starts from.
int dist2(RGB a, RGB b) {
  int dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
  // Weighted so that the eye's sensitivity to green counts; cheap and good enough for picking a palette slot.
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

int nearestAnsi(RGB c) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    int d = dist2(c, kAnsi[static_cast<std::size_t>(i)]);
    // The strict comparison lets the lowest slot win a tie.
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

// Gives the index of the nearest level, not the level itself. A tie keeps the lower one: 115 lies
// 20 from both 95 and 135 and gives 1.
int cubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCube[static_cast<std::size_t>(i)] - v) < std::abs(kCube[static_cast<std::size_t>(best)] - v)) best = i;
  }
  return best;
}

// Finds the best cube slot and the best gray slot, then keeps the closer. The result is 16–255,
// never 0–15, since users can redefine the first sixteen colours in their terminals. For 128, 128,
// 128 the cube offers 102 (135 per channel) and the gray ramp 244 (exactly 128), so 244 wins.
int nearest256(RGB c) {
  int ri = cubeLevel(c.R), gi = cubeLevel(c.G), bi = cubeLevel(c.B);
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int avg = (c.R + c.G + c.B) / 3;
  // Adding 5 before the division rounds to the nearest step of 10. Averages under 8 are caught
  // first, and min holds bright ones at the last gray, 23.
  int gi2 = avg < 8 ? 0 : std::min(23, (avg - 8 + 5) / 10);
  int gray = 232 + gi2;
  return dist2(c, indexedRGB(cube)) <= dist2(c, indexedRGB(gray)) ? cube : gray;
}

// Called before each parameter that may not be the first. A stray semicolon would leave an empty
// parameter, which a terminal reads as 0, a full reset.
void sep(std::string& out) {
  if (!out.empty()) out.push_back(';');
}

void appendInt(std::string& out, int v) {
  // Eight bytes are enough because splitParams caps what it reads at 100000, six digits, and the
  // other values written here are smaller.
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The numbers of one SGR parameter list; a parameter with colon sub-parameters ("38:2::1:2:3") is flattened
// into the same list with its marker kept so that colour forms read alike.
struct SgrParams {
  std::vector<int> v;
  std::vector<bool> colon;  // v[i] was a sub-parameter of the one before
};

// An omitted number reads as 0, so "" gives the single parameter 0 and ESC[m acts as a reset.
// "4:3;1" gives 4, 3, 1 with only the 3 marked as a sub-parameter.
SgrParams splitParams(std::string_view s) {
  SgrParams p;
  int cur = 0;
  bool sub = false;
  // Runs one step past the end, where a made-up semicolon flushes the last number.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    char ch = i < s.size() ? s[i] : ';';
    if (ch >= '0' && ch <= '9') {
      // The cap keeps a long run of digits from overflowing int.
      cur = std::min(cur * 10 + (ch - '0'), 100000);
    } else if (ch == ';' || ch == ':') {
      p.v.push_back(cur);
      p.colon.push_back(sub);
      cur = 0;
      sub = ch == ':';
    }
  }
  return p;
}

// Reads an extended colour (after 38, 48 or 58) at p.v[i]; advances i past it.
Color readExtended(const SgrParams& p, std::size_t& i) {
  // A truncated colour gives Unset rather than reading past the list.
  if (i >= p.v.size()) return {};
  int kind = p.v[i++];
  if (kind == 5) {
    if (i >= p.v.size()) return {};
    return Color::Indexed(p.v[i++]);
  }
  if (kind == 2) {
    // The colon form may carry a colour-space id before the channels: 38:2:<id>:r:g:b.
    std::size_t n = 0;
    while (i + n < p.v.size() && p.colon[i + n]) ++n;
    // Four or more sub-parameters mean that an id comes first. "38:2::1:2:3" leaves 0, 1, 2, 3
    // after the 2, so the 0 is skipped; "38:2:1:2:3" leaves three and nothing is skipped. The
    // semicolon form marks none, so its first number is red.
    if (n >= 4) ++i;
    if (i + 3 > p.v.size()) {
      // Uses up the rest, so that leftover channel numbers are not then read as attributes: a
      // stray 1 would turn on bold.
      i = p.v.size();
      return {};
    }
    auto ch = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    Color c = Color::Rgb(ch(p.v[i]), ch(p.v[i + 1]), ch(p.v[i + 2]));
    i += 3;
    return c;
  }
  return {};
}

}  // namespace

RGB Color::ToRGB() const {
  switch (K) {
    case Kind::Ansi: return kAnsi[N & 15];
    case Kind::Indexed: return indexedRGB(N);
    case Kind::Direct: return C;
    default: return {};
  }
}

Color Color::In(Profile p) const {
  // Unset and Default name no actual colour, so they pass through whatever the profile, even None.
  if (!IsSet()) return *this;
  switch (p) {
    case Profile::None: return {};
    case Profile::ANSI16:
      if (K == Kind::Ansi) return *this;
      // Indexed slots 0–15 are the ANSI slots themselves, so the number carries over without a
      // search.
      if (K == Kind::Indexed && N < 16) return Ansi(N);
      return Ansi(nearestAnsi(ToRGB()));
    case Profile::ANSI256:
      // Ansi and Indexed colours already exist in a 256-colour terminal; only direct RGB needs a
      // match.
      if (K != Kind::Direct) return *this;
      return Indexed(nearest256(C));
    case Profile::TrueColor: return *this;
  }
  return *this;
}

std::string Color::Hex() const {
  if (!IsSet()) return {};
  RGB c = ToRGB();
  return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B);
}

// Unset returns before any separator is added, so out never gains an empty parameter.
void AppendColorParams(std::string& out, const Color& c, int base) {
  switch (c.K) {
    case Color::Kind::Unset: return;
    case Color::Kind::Default:
      sep(out);
      appendInt(out, base + 9);
      return;
    case Color::Kind::Ansi:
      sep(out);
      // Underline colour has no short codes like 31 or 91, so an ANSI slot is written in the
      // indexed form.
      if (base == 50) {
        out += "58;5;";
        appendInt(out, c.N);
      } else {
        // Slot 1 as foreground gives 31; slot 9 gives 30 + 60 + 1 = 91, or 101 as background.
        appendInt(out, c.N < 8 ? base + c.N : base + 60 + c.N - 8);
      }
      return;
    case Color::Kind::Indexed:
      sep(out);
      appendInt(out, base + 8);
      out += ";5;";
      appendInt(out, c.N);
      return;
    case Color::Kind::Direct:
      sep(out);
      appendInt(out, base + 8);
      out += ";2;";
      appendInt(out, c.C.R);
      out.push_back(';');
      appendInt(out, c.C.G);
      out.push_back(';');
      appendInt(out, c.C.B);
      return;
  }
}

void ApplySGR(Style& st, std::string_view params) {
  SgrParams p = splitParams(params);
  // Links are set by OSC 8, not SGR, so a reset must carry the link over into the fresh style.
  std::string link = st.Link;
  if (p.v.empty()) {
    st = Style{};
    st.Link = link;
    return;
  }
  // Parameters apply from left to right and later ones win. The cases that take arguments advance
  // i themselves, so that those numbers are not read again as codes.
  for (std::size_t i = 0; i < p.v.size();) {
    int v = p.v[i++];
    switch (v) {
      case 0: st = Style{}; st.Link = link; break;
      case 1: st.Bold = true; break;
      case 3: st.Italic = true; break;
      case 4: {
        Underline u = Underline::Single;
        // Only a colon makes the next number an underline kind: "4:3" is curly, while "4;3" is a
        // single underline and italic.
        if (i < p.v.size() && p.colon[i]) {
          int k = p.v[i++];
          static constexpr Underline kinds[] = {Underline::None, Underline::Single, Underline::Double,
                                                Underline::Curly, Underline::Dotted, Underline::Dashed};
          u = k >= 0 && k <= 5 ? kinds[k] : Underline::Single;
        }
        st.UnderlineKind = u;
        break;
      }
      case 7: st.Reverse = true; break;
      case 9: st.Strikethrough = true; break;
      case 21: st.UnderlineKind = Underline::Double; break;
      // The off codes clear an attribute to unset rather than false, so a later Inherit may still
      // fill it in.
      case 22: st.Bold.reset(); break;
      case 23: st.Italic.reset(); break;
      case 24: st.UnderlineKind = Underline::Unset; break;
      case 27: st.Reverse.reset(); break;
      case 29: st.Strikethrough.reset(); break;
      case 38: st.Fg = readExtended(p, i); break;
      case 39: st.Fg = {}; break;
      case 48: st.Bg = readExtended(p, i); break;
      case 49: st.Bg = {}; break;
      case 58: st.UnderlineColor = readExtended(p, i); break;
      case 59: st.UnderlineColor = {}; break;
      default:
        if (v >= 30 && v <= 37) st.Fg = Color::Ansi(v - 30);
        else if (v >= 40 && v <= 47) st.Bg = Color::Ansi(v - 40);
        else if (v >= 90 && v <= 97) st.Fg = Color::Ansi(v - 90 + 8);
        else if (v >= 100 && v <= 107) st.Bg = Color::Ansi(v - 100 + 8);
        // Skip the sub-parameters of anything we do not model.
        while (i < p.v.size() && p.colon[i]) ++i;
    }
  }
}

// Must agree with Open about what writes a sequence. An explicit false or Underline::None counts
// as plain, while a Default colour does not, since Open writes 39 or 49 for it.
bool Style::Plain() const {
  return Fg.K == Color::Kind::Unset && Bg.K == Color::Kind::Unset && UnderlineColor.K == Color::Kind::Unset &&
         (UnderlineKind == Underline::Unset || UnderlineKind == Underline::None) && !Bold.value_or(false) &&
         !Italic.value_or(false) && !Strikethrough.value_or(false) && !Reverse.value_or(false) && Link.empty();
}

Style Style::Swapped() const {
  Style s = *this;
  std::swap(s.Fg, s.Bg);
  return s;
}

// Tests whether an attribute was given, not whether it is on: an explicit false, Underline::None
// or Default colour stays and blocks the value from under.
Style Style::Inherit(const Style& under) const {
  Style s = *this;
  if (s.Fg.K == Color::Kind::Unset) s.Fg = under.Fg;
  if (s.Bg.K == Color::Kind::Unset) s.Bg = under.Bg;
  if (s.UnderlineColor.K == Color::Kind::Unset) s.UnderlineColor = under.UnderlineColor;
  if (s.UnderlineKind == Underline::Unset) s.UnderlineKind = under.UnderlineKind;
  if (!s.Bold) s.Bold = under.Bold;
  if (!s.Italic) s.Italic = under.Italic;
  if (!s.Strikethrough) s.Strikethrough = under.Strikethrough;
  if (!s.Reverse) s.Reverse = under.Reverse;
  if (s.Link.empty()) s.Link = under.Link;
  return s;
}

std::string Style::Open() const {
  std::string p;
  if (Bold.value_or(false)) p += "1";
  if (Italic.value_or(false)) sep(p), p += "3";
  switch (UnderlineKind) {
    case Underline::Single: sep(p), p += "4"; break;
    // The colon binds the kind to the underline. Written "4;2" it would mean underline and then
    // faint.
    case Underline::Double: sep(p), p += "4:2"; break;
    case Underline::Curly: sep(p), p += "4:3"; break;
    case Underline::Dotted: sep(p), p += "4:4"; break;
    case Underline::Dashed: sep(p), p += "4:5"; break;
    default: break;
  }
  if (Reverse.value_or(false)) sep(p), p += "7";
  if (Strikethrough.value_or(false)) sep(p), p += "9";
  AppendColorParams(p, Fg, 30);
  AppendColorParams(p, Bg, 40);
  AppendColorParams(p, UnderlineColor, 50);
  std::string out;
  if (!p.empty()) out = "\x1b[" + p + "m";
  // EncodeLink escapes control bytes, so the target can't end the OSC sequence early.
  if (!Link.empty()) out += "\x1b]8;;" + EncodeLink(Link) + "\x1b\\";
  return out;
}

std::string Style::Close() const {
  std::string out;
  // The same test as for Open's SGR part, so a style with only a link closes the link and sends no
  // reset, which would end styling set around it.
  if (Fg.K != Color::Kind::Unset || Bg.K != Color::Kind::Unset || UnderlineColor.K != Color::Kind::Unset ||
      (UnderlineKind != Underline::Unset && UnderlineKind != Underline::None) || Bold.value_or(false) ||
      Italic.value_or(false) || Strikethrough.value_or(false) || Reverse.value_or(false)) {
    out = "\x1b[m";
  }
  if (!Link.empty()) out += "\x1b]8;;\x1b\\";
  return out;
}

std::string Style::Wrap(std::string_view styled) const {
  std::string open = Open();
  if (open.empty()) return std::string(styled);
  std::string close = Close();
  std::string out;
  out.reserve(styled.size() + 2 * (open.size() + close.size()));
  for (;;) {
    auto nl = styled.find('\n');
    out += open;
    // When no line break is left, nl is npos and substr takes the rest. An empty line still gets
    // its open and close pair.
    out += styled.substr(0, nl);
    out += close;
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    styled.remove_prefix(nl + 1);
  }
  return out;
}

// Stripping must come before Wrap, or it would remove the style's own escapes. Line breaks are
// kept because Wrap splits on them.
std::string Style::Render(std::string_view text) const { return Wrap(StripControls(text, true)); }

// An empty style opens with nothing, so Wrap returns the cleaned text as it is.
Styled Styled::Plain(std::string_view text) { return Style{}.Paint(text); }

int Styled::Width() const { return tui::Width(s_); }

Profile DetectProfileFrom(std::string_view no_color, std::string_view colorterm, std::string_view term,
                          bool is_tty) {
  // These checks come first, so a non-empty NO_COLOR wins even when COLORTERM says truecolor.
  if (!is_tty || !no_color.empty() || term == "dumb") return Profile::None;
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::TrueColor;
  if (term.find("256color") != std::string_view::npos) return Profile::ANSI256;
  if (term.find("truecolor") != std::string_view::npos || term.find("direct") != std::string_view::npos) {
    return Profile::TrueColor;
  }
  return Profile::ANSI16;
}

// Copies text through and rebuilds each SGR sequence from its parsed parameters. For ANSI16,
// "1;38;2;255;0;0" becomes "1;91"; for None it becomes "1".
std::string Downsample(std::string_view text, Profile prof) {
  if (prof == Profile::TrueColor) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto esc = text.find("\x1b[", i);
    if (esc == std::string_view::npos) break;
    std::size_t j = esc + 2;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == ':')) ++j;
    // Another kind of sequence, or one cut off at the end of the text, is copied as it stands. The
    // scan resumes at j, past the ESC, so the loop always moves forward.
    if (j >= text.size() || text[j] != 'm') {
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    out.append(text.substr(i, esc - i));
    if (j == esc + 2) {  // a bare reset has no colour to change
      out.append("\x1b[m");
      i = j + 1;
      continue;
    }
    SgrParams p = splitParams(text.substr(esc + 2, j - esc - 2));
    std::string np;
    for (std::size_t k = 0; k < p.v.size();) {
      int v = p.v[k++];
      Color c;
      int base = 0;
      if (v == 38 || v == 48 || v == 58) {
        // Turns 38, 48 and 58 into the bases 30, 40 and 50 that AppendColorParams expects.
        base = v - 8;
        c = readExtended(p, k);
      } else if ((v >= 30 && v <= 37) || (v >= 40 && v <= 47)) {
        base = v / 10 * 10;
        c = Color::Ansi(v % 10);
      } else if ((v >= 90 && v <= 97) || (v >= 100 && v <= 107)) {
        // Codes 90–97 and 100–107 are slots 8–15: 101 gives base 40 and slot 9.
        base = v >= 100 ? 40 : 30;
        c = Color::Ansi(v % 10 + 8);
      } else {
        sep(np);
        appendInt(np, v);
        // Sub-parameters go back with their colons, so a curly underline "4:3" doesn't turn into
        // underline and italic.
        while (k < p.v.size() && p.colon[k]) {
          np.push_back(':');
          appendInt(np, p.v[k++]);
        }
        continue;
      }
      AppendColorParams(np, c.In(prof), base);
    }
    // A sequence that only set colours becomes empty under Profile::None; it is then left out entirely.
    if (!np.empty()) out += "\x1b[" + np + "m";
    i = j + 1;
  }
  out.append(text.substr(i));
  return out;
}

std::optional<RGB> ParseX11Color(std::string_view s) {
  // Gives one channel as 0–255, or nothing when it is empty, longer than four digits or not hex.
  auto hex = [](std::string_view h) -> std::optional<int> {
    if (h.empty() || h.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : h) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v * 16 + d;
    }
    // Scale n hex digits to 16 bits, then keep the high byte.
    int max = (1 << (4 * h.size())) - 1;
    // Scaling by the largest value of that length makes full scale 255 at each length: "f" and
    // "ffff" both give 255, and "8" gives 0x8888, so 0x88.
    long v16 = static_cast<long>(v) * 0xFFFF / max;
    return static_cast<int>(v16 >> 8);
  };
  std::string_view chans[3];
  if (s.starts_with("rgb:") || s.starts_with("rgba:")) {
    s.remove_prefix(s[3] == ':' ? 4 : 5);
    for (int k = 0; k < 3; ++k) {
      auto slash = s.find('/');
      chans[k] = s.substr(0, slash);
      if (slash == std::string_view::npos) {
        // Only the third channel may lack a slash after it. Whatever follows the third, such as
        // the alpha of rgba, is ignored.
        if (k < 2) return std::nullopt;
        s = {};
      } else {
        s.remove_prefix(slash + 1);
      }
    }
  } else if (s.starts_with("#")) {
    s.remove_prefix(1);
    // The digits must split evenly into three channels of one to four each.
    if (s.empty() || s.size() % 3 != 0 || s.size() > 12) return std::nullopt;
    std::size_t n = s.size() / 3;
    for (int k = 0; k < 3; ++k) chans[k] = s.substr(static_cast<std::size_t>(k) * n, n);
  } else {
    return std::nullopt;
  }
  auto r = hex(chans[0]), g = hex(chans[1]), b = hex(chans[2]);
  if (!r || !g || !b) return std::nullopt;
  return RGB{static_cast<std::uint8_t>(*r), static_cast<std::uint8_t>(*g), static_cast<std::uint8_t>(*b)};
}

double Luminance(RGB c) {
  auto lin = [](std::uint8_t v) {
    double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.R) + 0.7152 * lin(c.G) + 0.0722 * lin(c.B);
}

double Contrast(RGB a, RGB b) {
  double la = Luminance(a), lb = Luminance(b);
  // Puts the lighter colour on top, so the order of the arguments doesn't matter and the ratio is
  // at least 1. Black and white give 1.05 / 0.05 = 21.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

bool IsDark(RGB c) {
  int mx = std::max({c.R, c.G, c.B}), mn = std::min({c.R, c.G, c.B});
  // Uses lightness, not luminance: pure blue has (255 + 0) / 2 / 255 = 0.5 and so does not count
  // as dark.
  return (mx + mn) / 2.0 / 255.0 < 0.5;
}

RGB Blend(RGB a, RGB b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    // y - x is computed as int and may be negative. With t clamped, the result stays within 0–255
    // and fits the cast; 0 and 255 at 0.5 give 128.
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
  };
  return {mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B)};
}

RGB ReadableOn(RGB fill) {
  RGB black{0, 0, 0}, white{255, 255, 255};
  // A tie goes to black.
  return Contrast(fill, black) >= Contrast(fill, white) ? black : white;
}

RGB AnsiRGB(int slot, const std::map<int, RGB>& palette) {
  // The palette may be partial and is searched with the slot as given; only the fallback wraps the
  // slot to 0–15.
  if (auto it = palette.find(slot); it != palette.end()) return it->second;
  return kAnsi[static_cast<std::size_t>(slot & 15)];
}

}  // namespace qel::tui
