// Reading nu's help pages.

#include "nushell/help.h"

#include "base/text.h"
#include "nushell/text_internal.h"

namespace qel::nushell {
namespace {

// Spelled out by hand, so the locale plays no part and bytes above 127, negative where char is
// signed, simply count as not white space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The fields are views into s, so its storage must outlive them. Blank text gives no fields, and
// no field is ever empty, which lets commandName call front() on each.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !isSpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Every run of white space made one space (none left at the ends).
std::string oneLine(std::string_view s) {
  std::string out;
  for (auto w : fields(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  // With nothing but chars in s, b is npos and substr would throw.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

}  // namespace

std::string typeWords(std::string_view type) {
  static constexpr std::string_view prefix = "oneof<";
  if (!type.starts_with(prefix)) return std::string(type);
  std::string_view inner = type.substr(prefix.size());
  // Just one '>' goes, so a nested type keeps its own: "oneof<string, list<int>>" becomes
  // "string|list<int>".
  if (inner.ends_with('>')) inner.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == ',' && i + 1 < inner.size() && inner[i + 1] == ' ') {
      out += '|';
      ++i;
    } else {
      out += inner[i];
    }
  }
  return out;
}

std::string commandName(std::string_view usage) {
  std::string out;
  for (auto w : fields(usage)) {
    char c = w.front();
    // The '.' catches rest parameters such as "...(rest)". A usage that starts with a placeholder
    // gives an empty name, which makes ParseHelp return nullopt.
    if (c == '{' || c == '<' || c == '(' || c == '.' || c == '[') break;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::pair<std::vector<std::string>, std::string> ticked(std::string_view line) {
  std::string_view rest = TrimSpace(line);
  // The backslash is Markdown's hard line break, not part of the description.
  if (rest.ends_with('\\')) rest.remove_suffix(1);
  std::vector<std::string> items;
  while (rest.starts_with('`')) {
    auto close = rest.find('`', 1);
    // A backquote without a partner ends the items and stays in the description.
    if (close == std::string_view::npos) break;
    items.emplace_back(rest.substr(1, close - 1));
    // For "`-c`, `--custom` - Use" the first round leaves "`--custom` - Use": the comma and the
    // space go too, so the loop finds the next backquote in front.
    rest = rest.substr(close + 1);
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ')) rest.remove_prefix(1);
  }
  if (rest.starts_with("- ")) rest.remove_prefix(2);
  return {std::move(items), std::string(TrimSpace(rest))};
}

std::vector<Flag> parseFlags(std::string_view body) {
  std::vector<Flag> out;
  for (auto line : detail::splitLines(body)) {
    auto [items, desc] = ticked(line);
    Flag f;
    for (const auto& it : items) {
      // Tested before "-", which a long flag also starts with.
      if (it.starts_with("--")) {
        f.Long = it;
      } else if (it.starts_with("-")) {
        f.Short = it;
      } else if (it.starts_with("<")) {
        f.Arg = std::string(trimChars(it, "<>"));
      }
    }
    if ((f.Long.empty() && f.Short.empty()) || f.Long == "--help") continue;
    f.Desc = std::move(desc);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Param> parseParams(std::string_view body) {
  std::vector<Param> out;
  for (auto line : detail::splitLines(body)) {
    auto [items, desc] = ticked(line);
    if (items.empty()) continue;
    std::string_view first = items.front();
    // Only the first colon splits, so a type such as "record<a: int>" stays whole. Without a
    // colon, substr(0, npos) takes the whole item as the name and Type stays empty.
    auto colon = first.find(':');
    Param p;
    p.Name = std::string(TrimSpace(first.substr(0, colon)));
    if (colon != std::string_view::npos) p.Type = std::string(TrimSpace(first.substr(colon + 1)));
    p.Desc = std::move(desc);
    out.push_back(std::move(p));
  }
  return out;
}

// Reads the first block only. A block left open runs to the end of body, and blank lines inside it
// are dropped.
std::vector<std::string> fenced(std::string_view body) {
  std::vector<std::string> out;
  bool open = false;
  for (auto raw : detail::splitLines(body)) {
    auto line = TrimSpace(raw);
    if (!open) {
      open = line.starts_with("```");
      continue;
    }
    if (line.starts_with("```")) break;
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// Cuts the body at every fence, so even pieces lie outside the blocks and odd ones inside. From
// piece 2 on, an even piece describes the odd one after it; the text before the first block and
// that block itself are passed over.
std::vector<Example> parseExamples(std::string_view body) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  for (;;) {
    auto f = body.find("```", at);
    pieces.push_back(body.substr(at, f == std::string_view::npos ? std::string_view::npos : f - at));
    if (f == std::string_view::npos) break;
    at = f + 3;
  }
  std::vector<Example> out;
  // With 7 pieces the pairs are 2/3 and 4/5; piece 6, the text after the last fence, has no
  // partner.
  for (std::size_t k = 2; k + 1 < pieces.size(); k += 2) {
    std::string desc(TrimSpace(pieces[k]));
    std::string_view code = trimChars(pieces[k + 1], "\n");
    std::string joined;
    bool firstLine = true;
    for (auto line : detail::splitLines(code)) {
      // Takes off the page's indent of two spaces and keeps deeper indentation.
      if (line.starts_with("  ")) line.remove_prefix(2);
      if (!firstLine) joined += '\n';
      joined += line;
      firstLine = false;
    }
    std::string c(TrimSpace(joined));
    if (!desc.empty() || !c.empty()) out.push_back(Example{std::move(desc), std::move(c)});
  }
  return out;
}

std::optional<Help> ParseHelp(std::string_view page) {
  auto u = page.find("### Usage");
  if (u == std::string_view::npos) return std::nullopt;
  Help h;
  h.Desc = std::string(TrimSpace(page.substr(0, u)));
  std::string_view rest = page.substr(u);
  std::vector<std::string_view> pieces;
  for (;;) {
    auto cut = rest.find("\n### ");
    pieces.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    // Skips the line feed, so the next piece starts with "### " and the same heading is not found
    // again.
    rest = rest.substr(cut + 1);
  }
  for (auto piece : pieces) {
    if (piece.starts_with("### ")) piece.remove_prefix(4);
    auto nl = piece.find('\n');
    auto title = TrimSpace(piece.substr(0, nl));
    auto body = nl == std::string_view::npos ? std::string_view{} : piece.substr(nl + 1);
    if (title == "Usage") {
      // The order matters: outer white space hides the backquotes from trimChars, and the
      // backquotes in turn hide the indent inside them.
      h.Usage = std::string(TrimSpace(trimChars(TrimSpace(body), "`")));
      h.Name = commandName(h.Usage);
    } else if (title == "Flags") {
      h.Flags = parseFlags(body);
    } else if (title == "Parameters") {
      h.Params = parseParams(body);
    } else if (title == "Input/output types") {
      h.Types = fenced(body);
    } else if (title == "Example(s)") {
      h.Examples = parseExamples(body);
    }
  }
  if (h.Name.empty()) return std::nullopt;
  return h;
}

std::string Help::Summary() const {
  std::string_view d = Desc;
  return oneLine(d.substr(0, d.find("\n\n")));
}

std::string Help::Brief() const {
  std::string u = Usage;
  // 7 is the length of "{flags}". The two spaces left around the gap are closed up by oneLine.
  if (auto f = u.find("{flags}"); f != std::string::npos) u.erase(f, 7);
  std::string out = oneLine(u);
  if (!Flags.empty()) out += " \xE2\x80\xA6";  // …
  return out;
}

std::optional<Flag> Help::Flag(std::string_view name) const {
  // A flag with one form has an empty Long or Short, which an empty name would match.
  if (name.empty()) return std::nullopt;
  for (const auto& f : Flags) {
    if (f.Long == name || f.Short == name) return f;
  }
  return std::nullopt;
}

// Both sides are trimmed, so the usage's "...(rest)" and the listed "...rest" meet at "rest".
std::optional<Param> Help::param(std::string_view word) const {
  auto w = trimChars(word, "<>()[]?.");
  for (const auto& p : Params) {
    if (trimChars(p.Name, ".?") == w) return p;
  }
  return std::nullopt;
}

std::string Help::Signature() const {
  std::vector<std::string> parts{Name};
  std::string_view rest = Usage;
  if (rest.starts_with(Name)) rest.remove_prefix(Name.size());
  for (auto w : fields(rest)) {
    if (w == "{flags}") continue;
    std::string word(w);
    if (auto p = param(w); p && !p->Type.empty()) {
      // Puts the type before the closing bracket: "<comparator>" becomes "<comparator:
      // string|int>". A word without a typed parameter is kept as it is.
      word = std::string(w.substr(0, w.size() - 1)) + ": " + typeWords(p->Type) + w.back();
    }
    parts.push_back(std::move(word));
  }
  for (const auto& f : Flags) {
    std::string s = f.Long.empty() ? f.Short : f.Long;
    if (!f.Arg.empty()) s += " <" + f.Arg + ">";
    parts.push_back(std::move(s));
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace qel::nushell
