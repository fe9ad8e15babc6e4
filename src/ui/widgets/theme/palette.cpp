// Palettes: the two theme-file readers, the built-in set, and listing and looking up palettes by name.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "base/file.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/unicode.h"
#include "ui/widgets/theme/palette_internal.h"

namespace qel::ui::theme {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the argument, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// An ANSI colour number as text themes write it: decimal, a plus sign and leading zeros allowed; none unless it is
// 0 to 15.
std::optional<std::size_t> ansiNumber(std::string_view s) {
  s = trim(s);
  // Blanks go before the sign is looked at: " +07" gives 7, while "+ 7" fails on the blank inside
  // it.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n >= 16) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  return n;
}

// The starting ANSI colours of a text theme, so that slots the theme doesn't set still hold a
// colour.
std::array<tui::RGB, 16> defaultAnsi() {
  std::array<tui::RGB, 16> out;
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = tui::AnsiRGB(i);
  return out;
}

// One `key value` pair of a text theme applied to the palette. `seen` collects the required keys that were set.
Status setKey(Palette& p, std::string_view key, std::string_view value, std::set<std::string>& seen) {
  auto color = [&](std::string_view text) -> Result<tui::RGB> {
    auto c = parseHex(text);
    if (!c) return FailWrap(std::move(c.error()), "{}: ", key);
    return c;
  };
  if (key == "palette") {
    auto eq = value.find('=');
    // The value holds a second equals sign: "3=#aa5500" sets slot 3. Without one the line is an
    // error, but a slot number outside 0 to 15 is passed over silently.
    if (eq == std::string_view::npos) return Fail("palette {}: expected N=#rrggbb", Quote(value));
    auto n = ansiNumber(value.substr(0, eq));
    if (!n) return Ok();
    auto c = color(value.substr(eq + 1));
    if (!c) return std::unexpected(std::move(c.error()));
    p.ANSI[*n] = *c;
    return Ok();
  }
  // The slot number is part of the key here, as in "color4". A key that merely begins with "color"
  // yields no number and is ignored.
  if (key.starts_with("color")) {
    auto n = ansiNumber(key.substr(5));
    if (!n) return Ok();
    auto c = color(value);
    if (!c) return std::unexpected(std::move(c.error()));
    p.ANSI[*n] = *c;
    return Ok();
  }
  tui::RGB* target = nullptr;
  if (key == "background") target = &p.Background;
  if (key == "foreground") target = &p.Foreground;
  // Handled apart from `target` because a selection colour is optional and must not be entered in
  // `seen`.
  if (key == "selection-background" || key == "selection_background") {
    auto c = color(value);
    if (!c) return std::unexpected(std::move(c.error()));
    p.Selection = *c;
    return Ok();
  }
  // Unknown keys are no error, so a file with other settings in it still reads as a theme.
  if (target == nullptr) return Ok();
  auto c = color(value);
  if (!c) return std::unexpected(std::move(c.error()));
  *target = *c;
  // Reached only after the colour was read, so a background that doesn't parse counts as missing
  // and parseText fails the theme.
  seen.emplace(key);
  return Ok();
}

// The palette of one JSON scheme. Keys are matched without regard to case; the first spelling present wins.
Result<Palette> fromJSON(const nlohmann::json& obj) {
  std::map<std::string, const nlohmann::json*> keys;
  // emplace keeps the entry already there. The JSON library iterates an object in sorted key
  // order, so "Background" wins over "background" wherever they stand in the file. The map holds
  // pointers into obj and is good only while obj lives.
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.emplace(unicode::Fold(it.key()), &it.value());
  auto text = [&](std::string_view key) -> std::string {
    auto it = keys.find(unicode::Fold(key));
    if (it == keys.end() || it->second->is_null()) return {};
    // Values that aren't strings are taken as their JSON text, so the number 112233 reads as the
    // colour #112233.
    return it->second->is_string() ? it->second->get<std::string>() : it->second->dump();
  };
  auto either = [&](std::string_view key, std::string_view fallback) {
    std::string v = text(key);
    return v.empty() ? text(fallback) : v;
  };
  Palette p;
  p.Name = text("name");
  static constexpr std::string_view names[8] = {"black", "red", "green", "yellow", "blue", "", "cyan", "white"};
  for (std::size_t i = 0; i < 16; ++i) {
    std::string v;
    // Slots 5 and 13 go by two names, magenta or purple, and so are asked for apart from the
    // `names` table.
    if (i % 8 == 5) {
      v = i < 8 ? either("magenta", "purple") : either("brightMagenta", "brightPurple");
    } else {
      // For slot 9 this asks for "brightred", which finds "brightRed" because both sides are
      // folded.
      v = i < 8 ? text(names[i]) : text(fmt::format("bright{}", names[i % 8]));
    }
    auto c = parseHex(v);
    // A scheme must give all sixteen colours: a missing one reads as empty text, which parseHex
    // refuses. Text themes differ, as they start from default colours.
    if (!c) return FailWrap(std::move(c.error()), "color {}: ", i);
    p.ANSI[i] = *c;
  }
  auto bg = parseHex(text("background"));
  if (!bg) return FailWrap(std::move(bg.error()), "background: ");
  auto fg = parseHex(text("foreground"));
  if (!fg) return FailWrap(std::move(fg.error()), "foreground: ");
  p.Background = *bg;
  p.Foreground = *fg;
  // A selection colour that does not read is left out rather than failing the scheme.
  if (std::string sel = either("selection", "selectionBackground"); !sel.empty()) {
    if (auto c = parseHex(sel)) p.Selection = *c;
  }
  // The background decides unless the scheme says so itself: a boolean isDark inside "meta"
  // overrides this, and a value of another type is ignored.
  p.Dark = isDark(p.Background);
  if (auto it = keys.find("meta"); it != keys.end() && it->second->is_object()) {
    for (auto m = it->second->begin(); m != it->second->end(); ++m) {
      if (unicode::Fold(m.key()) == "isdark" && m.value().is_boolean()) {
        p.Dark = m.value().get<bool>();
        break;
      }
    }
  }
  return p;
}

std::string baseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The endings are tried in this order, once each: "night.conf.json" becomes "night", but
  // "night.json.conf" becomes "night.json".
  if (base.ends_with(".json")) base.remove_suffix(5);
  if (base.ends_with(".conf")) base.remove_suffix(5);
  return std::string(base);
}

// All palettes of the user's themes folder, file by file in file-name order. Hidden names, folders and files that
// do not read are skipped.
std::vector<Palette> userPalettes(std::string_view folder) {
  std::vector<Palette> out;
  if (folder.empty()) return out;
  std::error_code ec;
  // With an error code the iterator doesn't throw when the folder can't be opened; the user then
  // simply has no palettes.
  std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
  if (ec) return out;
  std::vector<std::string> names;
  for (auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code dirEc;
    if (name.starts_with(".") || it->is_directory(dirEc)) continue;
    names.push_back(std::move(name));
  }
  // A directory lists its files in no fixed order. Sorting settles which of two palettes with the
  // same name comes first, and both List and Lookup take the first.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto ps = ReadFile(fmt::format("{}/{}", folder, name));
    if (!ps) continue;
    for (Palette& p : *ps) out.push_back(std::move(p));
  }
  return out;
}

void sortEntries(std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, Entry>> keyed;
  keyed.reserve(entries.size());
  // The move takes place inside emplace_back, after ToLower has read the name. Lowering once per
  // entry also spares the comparisons that work.
  for (Entry& e : entries) keyed.emplace_back(unicode::ToLower(e.Name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}

// parseText splits a palette line at its first equals sign and setKey at the second. A "#" starts
// a comment only at the beginning of a line, so the colour values are kept whole.
constexpr std::string_view kClassicBlue = R"(# CGA colours on a blue screen
background = #0000aa
foreground = #ffffff
selection-background = #00aaaa
palette = 0=#000000
palette = 1=#aa0000
palette = 2=#00aa00
palette = 3=#aa5500
palette = 4=#0000aa
palette = 5=#aa00aa
palette = 6=#00aaaa
palette = 7=#aaaaaa
palette = 8=#555555
palette = 9=#ff5555
palette = 10=#55ff55
palette = 11=#ffff55
palette = 12=#5555ff
palette = 13=#ff55ff
palette = 14=#55ffff
palette = 15=#ffffff
)";

// Aimed at 7:1 for text (WCAG AAA).
constexpr std::string_view kHighContrastDark = R"(background = #000000
foreground = #ffffff
selection-background = #0033cc
palette = 0=#000000
palette = 1=#ff8080
palette = 2=#40e040
palette = 3=#ffe040
palette = 4=#80a8ff
palette = 5=#ff80ff
palette = 6=#40e0ff
palette = 7=#e0e0e0
palette = 8=#3a3a3a
palette = 9=#ffa0a0
palette = 10=#80ff80
palette = 11=#ffff80
palette = 12=#a0c0ff
palette = 13=#ffa0ff
palette = 14=#a0f0ff
palette = 15=#ffffff
)";

// Slots 2, 3 and 6 are lighter here than their partners 10, 11 and 14, the other way round from
// the two texts above. Code that takes 8 to 15 for the lighter half would be wrong for this
// palette.
constexpr std::string_view kHighContrastLight = R"(background = #ffffff
foreground = #000000
selection-background = #0033cc
palette = 0=#000000
palette = 1=#a00000
palette = 2=#b0f0b0
palette = 3=#ffe070
palette = 4=#0033cc
palette = 5=#800080
palette = 6=#a0e8ff
palette = 7=#d0d0d0
palette = 8=#6a6a6a
palette = 9=#a00000
palette = 10=#005a00
palette = 11=#6a4a00
palette = 12=#0033cc
palette = 13=#800080
palette = 14=#005a6a
palette = 15=#ffffff
)";

// For errors in data built into the program, which no user setting can cause or mend: it prints
// the message and aborts.
[[noreturn]] void fault(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

Palette builtinText(std::string_view name, std::string_view text) {
  TextTheme t = parseText(text);
  // `err` is a Status, so `!t.err` is true when it holds an error.
  if (!t.err) fault(fmt::format("theme: built-in {}: {}", name, t.err.error().Message()));
  t.palette.Name = name;
  return t.palette;
}

}  // namespace

Result<tui::RGB> parseHex(std::string_view text) {
  std::string_view s = trim(text);
  if (s.starts_with("#")) s.remove_prefix(1);
  std::string six;
  if (s.size() == 3) {
    // The short form doubles each digit: "#0af" becomes "00aaff", which gives 0, 170, 255.
    for (char c : s) six.append(2, c);
  } else {
    six = s;
  }
  int d[6];
  bool ok = six.size() == 6;
  // Stops at the first character that is no hex digit. The rest of `d` is then unset, so `ok` must
  // be tested before any of it is used.
  for (std::size_t i = 0; ok && i < 6; ++i) ok = (d[i] = HexDigit(six[i])) >= 0;
  if (!ok) return Fail("{} isn't a #rrggbb color", Quote(text));
  return tui::RGB{static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                  static_cast<std::uint8_t>(d[4] * 16 + d[5])};
}

// A colour is dark when white stands out from it more than black does; a tie counts as light.
bool isDark(tui::RGB c) { return tui::Contrast(c, {255, 255, 255}) > tui::Contrast(c, {0, 0, 0}); }

std::string squash(std::string_view name) {
  std::string out;
  for (char c : unicode::ToLower(name)) {
    if (c != ' ' && c != '\t' && c != '-' && c != '_') out += c;
  }
  return out;
}

// The whole squashed name must match: "High-Contrast" and "high_contrast" do, "High Contrast Dark"
// doesn't.
bool isHighContrast(std::string_view name) { return squash(trim(name)) == "highcontrast"; }

TextTheme parseText(std::string_view text) {
  TextTheme r;
  r.palette.ANSI = defaultAnsi();
  std::set<std::string> seen;
  int lineNo = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    // After the last line this is one past the size, which ends the loop whether or not the text
    // ends in a newline.
    start = end + 1;
    ++lineNo;
    if (line.empty() || line.starts_with("#")) continue;
    std::string_view key, value;
    auto eq = line.find('=');
    std::string_view before = eq == std::string_view::npos ? std::string_view{} : trim(line.substr(0, eq));
    // An equals sign separates key and value only if no blank stands inside the part before it. In
    // "palette 3=#aa5500" that part is "palette 3", so the line is split at the blank instead and
    // setKey gets "3=#aa5500".
    if (eq != std::string_view::npos && before.find_first_of(" \t") == std::string_view::npos) {
      key = before;
      value = trim(line.substr(eq + 1));
    } else if (auto sp = line.find(' '); sp != std::string_view::npos) {
      key = line.substr(0, sp);
      value = trim(line.substr(sp + 1));
    } else {
      r.notes.push_back(fmt::format("line {}: expected key = value", lineNo));
      continue;
    }
    if (auto st = setKey(r.palette, key, value, seen); !st) {
      // A bad line becomes a note and reading goes on; the colour it meant to set keeps its
      // earlier value.
      r.notes.push_back(fmt::format("line {}: {}", lineNo, st.error().Message()));
    }
  }
  if (!seen.contains("background") || !seen.contains("foreground")) {
    r.err = Fail("a theme needs background and foreground");
  }
  // Worked out after the loop because the background may stand on any line.
  r.palette.Dark = isDark(r.palette.Background);
  return r;
}

Result<std::vector<Palette>> parseJSON(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail("{}", e.what());
  }
  bool one = trim(text).starts_with("{");
  if (one ? !doc.is_object() : !doc.is_array()) return Fail("expected a JSON object or an array of objects");
  std::vector<Palette> out;
  auto add = [&](const nlohmann::json& obj) -> Status {
    if (!obj.is_object()) return Fail("expected a JSON object or an array of objects");
    auto p = fromJSON(obj);
    if (!p) {
      std::string name;
      if (auto it = obj.find("name"); it != obj.end() && it->is_string()) name = it->get<std::string>();
      return FailWrap(std::move(p.error()), "{}: ", name);
    }
    out.push_back(std::move(*p));
    return Ok();
  };
  if (one) {
    QEL_TRY(add(doc));
  } else {
    // The first scheme that fails ends the reading, so one bad entry rejects the whole array.
    for (const auto& obj : doc) QEL_TRY(add(obj));
  }
  // A successful result thus holds at least one palette, which Lookup relies on when it takes the
  // front one.
  if (out.empty()) return Fail("no themes");
  return out;
}

Result<std::vector<Palette>> ReadFile(const std::string& path) {
  // The qualified name picks the reader that returns a file's contents; a plain ReadFile would
  // call this function again.
  auto data = ::qel::ReadFile(path);
  if (!data) return std::unexpected(std::move(data.error()));
  std::string_view body = trim(*data);
  std::vector<Palette> out;
  // The first character that isn't blank decides the format, whatever the file's ending.
  if (body.starts_with("{") || body.starts_with("[")) {
    auto ps = parseJSON(*data);
    if (!ps) return FailWrap(std::move(ps.error()), "{}: ", path);
    out = std::move(*ps);
  } else {
    TextTheme t = parseText(*data);
    if (!t.err) return FailWrap(std::move(t.err.error()), "{}: ", path);
    out.push_back(std::move(t.palette));
  }
  for (Palette& p : out) {
    p.File = path;
    // Text themes have no key for a name, so they are called after their file, as are JSON schemes
    // without one.
    if (p.Name.empty()) p.Name = baseName(path);
  }
  return out;
}

const std::vector<Palette>& builtinPalettes() {
  // Built on the first call and kept until the program ends, so references into it stay good.
  static const std::vector<Palette> all = [] {
    std::vector<Palette> out;
    out.push_back(builtinText("Classic Blue", kClassicBlue));
    for (auto [name, text] :
         {std::pair{"High Contrast Dark", kHighContrastDark}, std::pair{"High Contrast Light", kHighContrastLight}}) {
      out.push_back(builtinText(name, text));
      out.back().HighContrast = true;
    }
    // Added last, because highContrastPalette finds its palettes by position: 1 is dark and 2 is
    // light.
    auto table = parseJSON(detail::EmbeddedPalettes());
    if (!table) fault("theme: embedded themes.json: " + table.error().Message());
    for (Palette& p : *table) out.push_back(std::move(p));
    return out;
  }();
  return all;
}

const Palette& highContrastPalette(bool dark) { return builtinPalettes()[dark ? 1 : 2]; }

std::vector<Entry> List(std::string_view folder) {
  // These two names stay at the top, since only the user's and the built-in entries below are
  // sorted.
  std::vector<Entry> out = {{"terminal", true, false}, {"high-contrast", true, false}};
  std::vector<Entry> user, builtin;
  std::unordered_set<std::string> userNames;
  for (const Palette& p : userPalettes(folder)) {
    // Names are compared in lower case. The first user palette with a name is kept, and it also
    // hides a built-in one of that name below.
    if (userNames.insert(unicode::ToLower(p.Name)).second) user.push_back({p.Name, p.Dark, true});
  }
  for (const Palette& p : builtinPalettes()) {
    if (!userNames.contains(unicode::ToLower(p.Name))) builtin.push_back({p.Name, p.Dark, false});
  }
  sortEntries(user);
  sortEntries(builtin);
  out.insert(out.end(), user.begin(), user.end());
  out.insert(out.end(), builtin.begin(), builtin.end());
  return out;
}

Result<Palette> Lookup(std::string_view name, std::string_view folder) {
  // A name with a slash or backslash, or one that is "." or "..", isn't joined to the folder as a
  // file name, but it is still searched for among the palette names.
  bool plainName = !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
  if (!folder.empty() && plainName) {
    for (std::string_view ext : {"", ".json", ".conf"}) {
      auto ps = ReadFile(fmt::format("{}/{}{}", folder, name, ext));
      if (!ps) {
        // Only a missing file moves on to the next ending. A file that exists but doesn't read is
        // reported, rather than another palette being returned in its place.
        if (Is(ps.error(), "not-exist")) continue;
        return std::unexpected(std::move(ps.error()));
      }
      // A file may hold several palettes: the one called like the file is preferred, else the
      // first is taken.
      for (Palette& p : *ps) {
        if (unicode::EqualFold(p.Name, name)) return std::move(p);
      }
      return std::move(ps->front());
    }
  }
  // User palettes come first, so within one pass they win over built-in ones.
  std::vector<Palette> all = userPalettes(folder);
  const auto& builtin = builtinPalettes();
  all.insert(all.end(), builtin.begin(), builtin.end());
  std::string lower = unicode::ToLower(name), squashed = squash(name);
  // Each pass goes through all palettes before a looser one starts, so an exact name beats a near
  // one wherever it stands. "classic-blue" finds "Classic Blue" only in the third pass, where both
  // are "classicblue".
  for (int pass = 0; pass < 3; ++pass) {
    for (const Palette& p : all) {
      bool match = pass == 0   ? p.Name == name
                   : pass == 1 ? unicode::ToLower(p.Name) == lower
                               : squash(p.Name) == squashed;
      if (match) return p;
    }
  }
  return Fail("no theme {} (qel config themes lists them)", Quote(name));
}

}  // namespace qel::ui::theme
