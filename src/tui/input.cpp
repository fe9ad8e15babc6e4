// The input parser: terminal bytes in, key, mouse, paste and report messages out.

#include "tui/input.h"

#include <charconv>
#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "tui/codec_internal.h"

namespace qel::tui {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

std::string codeName(char32_t c) {
  switch (c) {
    case KeyEnter: return "enter";
    case KeyTab: return "tab";
    case KeyBackspace: return "backspace";
    case KeyEscape: return "esc";
    case KeySpace: return "space";
    case KeyUp: return "up";
    case KeyDown: return "down";
    case KeyRight: return "right";
    case KeyLeft: return "left";
    case KeyHome: return "home";
    case KeyEnd: return "end";
    case KeyPgUp: return "pgup";
    case KeyPgDown: return "pgdown";
    case KeyInsert: return "insert";
    case KeyDelete: return "delete";
    case KeyBegin: return "begin";
    default: break;
  }
  if (c >= KeyF1 && c < KeyF1 + 35) return "f" + std::to_string(c - KeyF1 + 1);
  if (c >= KeyExtended) return {};
  return utf8::Encode(c);
}

// A CSI sequence split into its parts: ESC [ <marker> params <intermediates> final.
struct Csi {
  char marker = 0;  // '<', '=', '>', '?' or 0
  std::vector<std::vector<int>> params;  // each parameter with its colon sub-parameters; missing numbers are -1
  std::string inter;
  char final = 0;

  int P(std::size_t i, int def = -1) const {
    return i < params.size() && !params[i].empty() && params[i][0] >= 0 ? params[i][0] : def;
  }
  int Sub(std::size_t i, std::size_t j, int def = -1) const {
    return i < params.size() && j < params[i].size() && params[i][j] >= 0 ? params[i][j] : def;
  }
};

Csi splitCsi(std::string_view body) {  // body: after ESC [, final byte included
  Csi c;
  c.final = body.back();
  body.remove_suffix(1);
  if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
    c.marker = body[0];
    body.remove_prefix(1);
  }
  while (!body.empty() && body.back() >= 0x20 && body.back() <= 0x2F) {
    c.inter.insert(c.inter.begin(), body.back());
    body.remove_suffix(1);
  }
  if (body.empty()) return c;
  c.params.emplace_back();
  int cur = -1;
  for (char ch : body) {
    if (ch >= '0' && ch <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (ch - '0');
      if (cur > 1'000'000) cur = 1'000'000;
    } else if (ch == ':') {
      c.params.back().push_back(cur);
      cur = -1;
    } else if (ch == ';') {
      c.params.back().push_back(cur);
      c.params.emplace_back();
      cur = -1;
    }
  }
  c.params.back().push_back(cur);
  return c;
}

// The text a key types, given its code and modifiers; empty when ctrl, alt or super is held or it types nothing.
std::string typedText(char32_t code, char32_t shifted, std::uint8_t mod) {
  if (mod & (ModCtrl | ModAlt | ModSuper | ModHyper | ModMeta)) return {};
  if (code < 0x20 || code == 0x7F || code >= KeyExtended) return {};
  char32_t c = code;
  if (mod & ModShift) {
    if (shifted) c = shifted;
    else if (code >= 'a' && code <= 'z') c = code - 'a' + 'A';
  }
  return utf8::Encode(c);
}

KeyPressMsg key(char32_t code, std::uint8_t mod, std::string text = {}) {
  KeyPressMsg k;
  k.Code = code;
  k.Mod = mod;
  k.Text = std::move(text);
  return k;
}

// A C0 control or DEL as a key.
KeyPressMsg controlKey(unsigned char c) {
  switch (c) {
    case 0x00: return key(KeySpace, ModCtrl);
    case 0x08: return key('h', ModCtrl);
    case 0x09: return key(KeyTab, 0);
    case 0x0D: return key(KeyEnter, 0);
    case 0x1B: return key(KeyEscape, 0);
    case 0x1C: return key('\\', ModCtrl);
    case 0x1D: return key(']', ModCtrl);
    case 0x1E: return key('^', ModCtrl);
    case 0x1F: return key('/', ModCtrl);
    case 0x7F: return key(KeyBackspace, 0);
    default: return key(static_cast<char32_t>('a' + c - 1), ModCtrl);
  }
}

// Keys of the legacy CSI "~" form and kitty's functional numbers.
char32_t tildeKey(int n) {
  switch (n) {
    case 1: case 7: return KeyHome;
    case 2: return KeyInsert;
    case 3: return KeyDelete;
    case 4: case 8: return KeyEnd;
    case 5: return KeyPgUp;
    case 6: return KeyPgDown;
    case 11: case 12: case 13: case 14: case 15: return KeyF1 + static_cast<char32_t>(n - 11);
    case 17: case 18: case 19: case 20: case 21: return KeyF1 + 5 + static_cast<char32_t>(n - 17);
    case 23: case 24: return KeyF1 + 10 + static_cast<char32_t>(n - 23);
    default: return 0;
  }
}

char32_t letterKey(char f) {
  switch (f) {
    case 'A': return KeyUp;
    case 'B': return KeyDown;
    case 'C': return KeyRight;
    case 'D': return KeyLeft;
    case 'H': return KeyHome;
    case 'F': return KeyEnd;
    case 'E': return KeyBegin;
    case 'P': return KeyF1;
    case 'Q': return KeyF1 + 1;
    case 'R': return KeyF1 + 2;
    case 'S': return KeyF1 + 3;
    default: return 0;
  }
}

// Kitty's private-use key numbers that matter here, folded onto the ordinary keys.
char32_t kittyCode(int n) {
  if (n >= 57376 && n <= 57398) return KeyF1 + 12 + static_cast<char32_t>(n - 57376);
  if (n >= 57399 && n <= 57408) return static_cast<char32_t>('0' + n - 57399);
  switch (n) {
    case 57409: return '.';
    case 57410: return '/';
    case 57411: return '*';
    case 57412: return '-';
    case 57413: return '+';
    case 57414: return KeyEnter;
    case 57415: return '=';
    case 57416: return ',';
    case 57417: return KeyLeft;
    case 57418: return KeyRight;
    case 57419: return KeyUp;
    case 57420: return KeyDown;
    case 57421: return KeyPgUp;
    case 57422: return KeyPgDown;
    case 57423: return KeyHome;
    case 57424: return KeyEnd;
    case 57425: return KeyInsert;
    case 57426: return KeyDelete;
    case 57427: return KeyBegin;
    default: break;
  }
  if (n >= 57344) return 0;  // lock and modifier keys, media keys: not keys the program acts on
  if (n < 0 || n > 0x10FFFF) return 0;
  return static_cast<char32_t>(n);
}

// A key from its code, the modifier parameter (1 + bits) and the event type (1 press, 2 repeat, 3 release).
Msg keyEvent(char32_t code, int modParam, int event, char32_t shifted = 0, char32_t base = 0,
             std::string text = {}) {
  Key k;
  k.Code = code;
  k.Mod = static_cast<std::uint8_t>(modParam > 1 ? modParam - 1 : 0);
  k.ShiftedCode = shifted;
  k.BaseCode = base;
  k.Text = text.empty() ? typedText(code, shifted, k.Mod) : std::move(text);
  k.IsRepeat = event == 2;
  if (event == 3) return KeyReleaseMsg{k};
  return KeyPressMsg{k};
}

Msg mouseEvent(const Csi& c) {
  int b = c.P(0, 0);
  Mouse m;
  m.X = std::max(0, c.P(1, 1) - 1);
  m.Y = std::max(0, c.P(2, 1) - 1);
  if (b & 4) m.Mod |= ModShift;
  if (b & 8) m.Mod |= ModAlt;
  if (b & 16) m.Mod |= ModCtrl;
  int low = b & 3;
  if (b & 64) {
    m.Button = static_cast<std::uint8_t>(MouseWheelUp + low);
    return MouseWheelMsg{m};
  }
  if (b & 128) {
    m.Button = static_cast<std::uint8_t>(MouseBackward + low);
  } else {
    static constexpr std::uint8_t kButtons[] = {MouseLeft, MouseMiddle, MouseRight, MouseNone};
    m.Button = kButtons[low];
  }
  if (b & 32) return MouseMotionMsg{m};
  if (c.final == 'm') return MouseReleaseMsg{m};
  return MouseClickMsg{m};
}

Msg csiMessage(std::string_view raw) {
  Csi c = splitCsi(raw.substr(2));
  auto unknown = [&] { return Msg(UnknownCsiMsg{std::string(raw)}); };
  if (!c.inter.empty()) return unknown();
  switch (c.marker) {
    case '<':
      if (c.final == 'M' || c.final == 'm') return mouseEvent(c);
      return unknown();
    case '?':
      if (c.final == 'u') return KeyboardEnhancementsMsg{c.P(0, 0)};
      if (c.final == 'c') {
        PrimaryDeviceAttributesMsg da;
        for (const auto& p : c.params) da.Attrs.push_back(p.empty() ? 0 : std::max(p[0], 0));
        return da;
      }
      if (c.final == 'n' && c.P(0) == 997 && (c.P(1) == 1 || c.P(1) == 2)) return ColorSchemeMsg{c.P(1) == 1};
      return unknown();
    case 0: break;
    default: return unknown();
  }
  int mods = c.Sub(1, 0, 1), event = c.Sub(1, 1, 1);
  switch (c.final) {
    case 'u': {
      char32_t code = kittyCode(c.P(0));
      if (code == 0) return {};
      std::string text;
      if (c.params.size() > 2) {
        for (int cp : c.params[2]) {
          if (cp > 0) utf8::Append(text, static_cast<char32_t>(cp));
        }
      }
      int shifted = c.Sub(0, 1, 0), base = c.Sub(0, 2, 0);
      return keyEvent(code, mods, event, static_cast<char32_t>(shifted), static_cast<char32_t>(base),
                      std::move(text));
    }
    case '~': {
      int n = c.P(0);
      if (n == 27 && c.params.size() >= 3) {  // modifyOtherKeys
        return keyEvent(kittyCode(c.P(2)), c.P(1, 1), 1);
      }
      char32_t code = tildeKey(n);
      if (code == 0) return unknown();
      return keyEvent(code, mods, event);
    }
    case 'Z': return keyEvent(KeyTab, 2, 1);
    case 'I':
      if (c.params.empty()) return FocusMsg{};
      break;
    case 'O':
      if (c.params.empty()) return BlurMsg{};
      break;
    case 't':
      if (c.P(0) == 6 && c.params.size() == 3) return CellSizeMsg{c.P(2, 0), c.P(1, 0)};
      return unknown();
    default: break;
  }
  if (char32_t code = letterKey(c.final)) {
    // CSI row ; col R is also a cursor position report; only the first row reads as F3.
    if (c.params.empty() || c.P(0, 1) == 1) return keyEvent(code, mods, event);
  }
  return unknown();
}

Msg oscMessage(std::string_view raw) {
  std::string_view body = raw.substr(2);
  if (body.ends_with("\a")) body.remove_suffix(1);
  else if (body.ends_with("\x1b\\")) body.remove_suffix(2);
  auto unknown = [&] { return Msg(UnknownOscMsg{std::string(raw)}); };
  auto semi = body.find(';');
  std::string_view cmd = body.substr(0, semi);
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
  if (cmd == "11") {
    if (auto c = ParseX11Color(rest)) return BackgroundColorMsg{*c};
    return unknown();
  }
  if (cmd == "52") {
    auto s2 = rest.find(';');
    if (s2 == std::string_view::npos) return unknown();
    auto text = detail::Base64Decode(rest.substr(s2 + 1));
    if (!text) return unknown();
    return ClipboardMsg{std::move(*text), s2 > 0 ? rest[0] : 'c'};
  }
  return unknown();
}

Msg apcMessage(std::string_view raw) {
  std::string_view body = raw.substr(2);
  if (body.ends_with("\x1b\\")) body.remove_suffix(2);
  else if (body.ends_with("\a")) body.remove_suffix(1);
  if (!body.starts_with("G")) return UnknownApcMsg{std::string(raw)};
  body.remove_prefix(1);
  KittyGraphicsMsg g;
  auto semi = body.find(';');
  g.Options = std::string(body.substr(0, semi));
  if (semi != std::string_view::npos) g.Payload = std::string(body.substr(semi + 1));
  std::string_view opts = g.Options;
  while (!opts.empty()) {
    auto comma = opts.find(',');
    std::string_view kv = opts.substr(0, comma);
    if (kv.starts_with("i=")) std::from_chars(kv.data() + 2, kv.data() + kv.size(), g.ID);
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return g;
}

// Adds Alt to a key message (ESC before a key).
Msg withAlt(Msg m) {
  if (auto* k = m.As<KeyPressMsg>()) {
    k->Mod |= ModAlt;
    k->Text.clear();
  }
  return m;
}

// Length of the string sequence (OSC, DCS, APC, PM, SOS) at s, or 0 when its end has not arrived.
std::size_t stringSeqLength(std::string_view s) {
  for (std::size_t j = 2; j < s.size(); ++j) {
    if (s[j] == '\a') return j + 1;
    if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
    // ESC followed by anything else aborts the string; what follows is a new sequence.
    if (s[j] == '\x1b' && j + 1 < s.size()) return j;
  }
  return 0;
}

// Parses one message at the start of s. Returns the bytes consumed (0 when more input is needed); msg may stay
// empty for bytes that carry nothing.
std::size_t parseOne(std::string_view s, bool final, Msg& msg);

std::size_t parseEscape(std::string_view s, bool final, Msg& msg) {
  if (s.size() < 2) {
    if (!final) return 0;
    msg = key(KeyEscape, 0);
    return 1;
  }
  char c = s[1];
  if (c == '[') {
    std::size_t j = 2;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3F) ++j;
    if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x40 && static_cast<unsigned char>(s[j]) <= 0x7E) {
      msg = csiMessage(s.substr(0, j + 1));
      return j + 1;
    }
    if (j < s.size() || final) {  // broken or cut short: Alt+[ and the bytes as keys
      msg = key('[', ModAlt);
      return 2;
    }
    return 0;
  }
  if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
    std::size_t n = stringSeqLength(s);
    if (n == 0) {
      if (!final) return 0;
      msg = key(static_cast<unsigned char>(c), ModAlt);
      return 2;
    }
    std::string_view raw = s.substr(0, n);
    if (c == ']') msg = oscMessage(raw);
    else if (c == '_') msg = apcMessage(raw);
    else msg = UnknownDcsMsg{std::string(raw)};
    return n;
  }
  if (c == 'O') {
    if (s.size() < 3) {
      if (!final) return 0;
      msg = key('O', ModAlt, {});
      return 2;
    }
    if (char32_t code = letterKey(s[2])) {
      msg = keyEvent(code, 1, 1);
      return 3;
    }
    if (s[2] == 'M') {
      msg = key(KeyEnter, 0);
      return 3;
    }
    msg = key('O', ModAlt);
    return 2;
  }
  // ESC before a key: Alt.
  Msg inner;
  std::size_t n = parseOne(s.substr(1), final, inner);
  if (n == 0) return 0;
  if (!inner.Is<KeyPressMsg>()) {  // ESC before a non-key sequence: the ESC is a key of its own
    msg = key(KeyEscape, 0);
    return 1;
  }
  msg = withAlt(std::move(inner));
  return n + 1;
}

std::size_t parseOne(std::string_view s, bool final, Msg& msg) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == 0x1B) return parseEscape(s, final, msg);
  if (c < 0x20 || c == 0x7F) {
    msg = controlKey(c);
    return 1;
  }
  // One key per grapheme cluster. Plain ASCII followed by ASCII (the usual case) needs no segmentation.
  if (c < 0x80 && (s.size() == 1 || static_cast<unsigned char>(s[1]) < 0x80)) {
    msg = key(c, 0, std::string(1, static_cast<char>(c)));
    return 1;
  }
  // Wait for the rest of a character cut by the read.
  std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (s.size() < need && !final) {
    bool cont = true;
    for (std::size_t k = 1; k < s.size(); ++k) cont &= (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    if (cont) return 0;
  }
  // Segment a bounded window of printable text: a cluster is never longer than that in practice.
  std::size_t end = 0;
  while (end < s.size() && end < 128) {
    unsigned char d = static_cast<unsigned char>(s[end]);
    if (d < 0x20 || d == 0x7F) break;
    end += d < 0x80 ? 1 : utf8::Decode(s, end).size;
  }
  auto clusters = unicode::Graphemes(s.substr(0, end));
  std::string_view cl = clusters.front();
  auto d = utf8::Decode(cl, 0);
  if (d.rune >= 0x80 && d.rune <= 0x9F) return cl.size();  // C1 controls type nothing
  msg = key(d.rune, 0, utf8::Sanitize(cl));
  return cl.size();
}

}  // namespace

std::string Key::Keystroke() const {
  std::string s;
  if (Mod & ModCtrl) s += "ctrl+";
  if (Mod & ModAlt) s += "alt+";
  if (Mod & ModShift) s += "shift+";
  s += codeName(Code);
  return s;
}

std::string Key::String() const {
  if (!Text.empty() && Text != " ") return Text;
  return Keystroke();
}

void Parser::Feed(std::string_view bytes, std::vector<Msg>& out) {
  // A terminal writes Alt+key as ESC and the key together, so they come in one read. An ESC that ended the last
  // read, followed by a key rather than the rest of a sequence, is the Esc key, pressed just before that key.
  constexpr std::string_view sequenceStarts = "[]OP_^X";
  if (!pasting_ && buf_ == "\x1b" && !bytes.empty() && sequenceStarts.find(bytes[0]) == std::string_view::npos) {
    out.push_back(key(KeyEscape, 0));
    buf_.clear();
  }
  buf_.append(bytes);
  parse(out, false);
}

void Parser::Flush(std::vector<Msg>& out) { parse(out, true); }

void Parser::parse(std::vector<Msg>& out, bool final) {
  std::size_t i = 0;
  while (i < buf_.size()) {
    std::string_view s(buf_.data() + i, buf_.size() - i);
    if (pasting_) {
      auto end = s.find(kPasteEnd);
      if (end == std::string_view::npos) {
        // Keep a tail that could be the start of the end marker.
        std::size_t keep = std::min(s.size(), kPasteEnd.size() - 1);
        paste_.append(s.substr(0, s.size() - keep));
        i += s.size() - keep;
        break;
      }
      paste_.append(s.substr(0, end));
      out.push_back(PasteMsg{std::move(paste_)});
      paste_.clear();
      pasting_ = false;
      i += end + kPasteEnd.size();
      continue;
    }
    if (s.starts_with("\x1b[200~")) {
      pasting_ = true;
      i += 6;
      continue;
    }
    Msg m;
    std::size_t n = parseOne(s, final, m);
    if (n == 0) break;
    i += n;
    if (!m.Empty()) out.push_back(std::move(m));
  }
  buf_.erase(0, i);
}

}  // namespace qel::tui
