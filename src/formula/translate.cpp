// Formula text between the canonical form and a locale's form. Byte for byte, without parsing: every change swaps
// one ASCII byte for another, so lengths and positions stay valid.

#include "formula/formula_internal.h"
#include "locale/locale.h"

namespace qel::formula {

namespace {

// The same three roles on both sides, so the scanning code is shared by both directions.
struct separators {
  char dec, arg, col;        // source marks
  char toDec, toArg, toCol;  // target marks
};

// Needs a non-null loc, which translate ensures by testing SameSyntax first. The canonical form
// uses "," both between arguments and between array columns, so the roles are told apart by
// nesting, not by the byte.
separators marks(const locale::Locale* loc, bool toLocal) {
  char d = loc->Decimal, a = locale::ArgSep(loc), c = locale::ColSep(loc);
  if (toLocal) return {'.', ',', ',', d, a, c};
  return {d, a, c, '.', ',', ','};
}

// The dot is included so that a name such as WEK.TEST passes whole and its dot is not taken for a
// decimal mark.
bool identByte(char c) {
  return c == '$' || c == '.' || c == '_' || isLetter(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80;
}

// A number starting at i; returns the index after it.
std::size_t number(std::string& s, std::size_t i, const separators& m) {
  // One mark per number: in "1.2.3" the scan stops at the second dot.
  bool mark = false;
  while (i < s.size()) {
    char c = s[i];
    if (isDigit(c)) {
      ++i;
    } else if (c == m.dec && !mark) {
      if (i + 1 < s.size() && s[i + 1] == m.dec) break;
      s[i++] = m.toDec;
      mark = true;
    } else if (c == 'e' || c == 'E') {
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      // An "e" with no digits after it is no exponent; the number ends before it and the caller
      // reads the letter as a name.
      if (j >= s.size() || !isDigit(s[j])) break;
      while (j < s.size() && isDigit(s[j])) ++j;
      return j;
    } else {
      break;
    }
  }
  return i;
}

// A bracketed structured reference starting at i; only the separators between bracketed items change.
std::size_t brackets(std::string& s, std::size_t i, const separators& m) {
  std::int64_t end = StructuredEnd(s, i);
  // An unclosed bracket runs to the end of the text.
  std::size_t stop = end < 0 ? s.size() : static_cast<std::size_t>(end);
  for (std::size_t k = i + 1; k < stop; ++k) {
    if (s[k] == '\'') {
      ++k;
      continue;
    }
    if (s[k] != m.arg) continue;
    std::size_t b = k;
    while (b > i && s[b - 1] == ' ') --b;
    std::size_t a = k + 1;
    while (a < stop && s[a] == ' ') ++a;
    // With "," as the source mark, the comma in "[[Q1] , [Q4]]" changes, while one inside a column
    // name, "[a,b]", stays.
    if (b > i && s[b - 1] == ']' && a < stop && s[a] == '[') s[k] = m.toArg;
  }
  return stop;
}

std::string translate(std::string_view text, const locale::Locale* loc, bool toLocal) {
  std::string s(text);
  if (SameSyntax(loc)) return s;
  const separators m = marks(loc, toLocal);
  // The innermost open bracket decides what a separator means: directly inside "{" it parts
  // columns, but inside a call's "(" or at the top level it parts arguments.
  std::vector<char> open;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == c) {
          // A doubled quote is an escaped one and does not end the string or quoted sheet name.
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      i = j < s.size() ? j + 1 : s.size();
    } else if (c == '$' || c == '@' || c == '_' || isLetter(c)) {
      // Taking the whole name here keeps the digits of "A1" from being read as the start of a
      // number.
      ++i;
      while (i < s.size() && identByte(s[i])) ++i;
    } else if (isDigit(c) || (c == m.dec && i + 1 < s.size() && isDigit(s[i + 1]))) {
      i = number(s, i, m);
    } else if (c == '[') {
      i = brackets(s, i, m);
    } else {
      if (c == '(' || c == '{') {
        open.push_back(c);
      } else if ((c == ')' || c == '}') && !open.empty()) {
        open.pop_back();
      } else if (!open.empty() && open.back() == '{') {
        // The argument mark is not converted directly inside braces, so a ";" between array rows
        // keeps its meaning even where ";" also separates arguments.
        if (c == m.col) s[i] = m.toCol;
      } else if (c == m.arg) {
        s[i] = m.toArg;
      }
      ++i;
    }
  }
  return s;
}

// Messages are recognized by their wording, so a change to the parser's texts must be matched
// here; one that fits no pattern is returned unchanged. Needs a non-null loc, as marks does.
std::string localMessage(const ParseError& e, const locale::Locale* loc) {
  const std::string& msg = e.Msg;
  char arg = locale::ArgSep(loc);
  // 15 is the length of "Expected , or )", so what is appended starts at " in ".
  if (msg.starts_with("Expected , or ) in ")) return "Expected " + std::string(1, arg) + " or )" + msg.substr(15);
  if (msg == "Expected , ; or } in an array") {
    return "Expected " + std::string(1, locale::ColSep(loc)) + " ; or } in an array";
  }
  if (msg.starts_with("Wrong number of arguments to ")) {
    std::string out;
    for (std::size_t i = 0; i < msg.size(); ++i) {
      // The comma alone is replaced; the space after it is copied on the next turn.
      if (msg[i] == ',' && i + 1 < msg.size() && msg[i + 1] == ' ') {
        out.push_back(arg);
        continue;
      }
      out.push_back(msg[i]);
    }
    return out;
  }
  for (std::string_view prefix : {std::string_view("Unexpected "), std::string_view("Invalid number ")}) {
    if (!msg.starts_with(prefix) || e.Pos < 0) continue;
    std::string_view rest = std::string_view(msg).substr(prefix.size());
    auto pos = static_cast<std::size_t>(e.Pos);
    // Only a message that shows the source bytes themselves is re-read from the converted source; one that shows
    // a quoted character ("Unexpected '\t'") has nothing to convert.
    if (pos + rest.size() > e.src.size() || std::string_view(e.src).substr(pos, rest.size()) != rest) return msg;
    // The same position and length fit the converted source because translation swaps bytes one
    // for one.
    return std::string(prefix) + Localize(e.src, loc).substr(pos, rest.size());
  }
  return msg;
}

}  // namespace

bool SameSyntax(const locale::Locale* loc) { return loc == nullptr || loc->Decimal == '.'; }

std::string Localize(std::string_view text, const locale::Locale* loc) { return translate(text, loc, true); }

std::string Delocalize(std::string_view text, const locale::Locale* loc) { return translate(text, loc, false); }

// The position is kept as it is, since it holds for both forms, and src stays canonical.
ParseError LocalizeError(const ParseError& err, const locale::Locale* loc) {
  if (SameSyntax(loc)) return err;
  return ParseError{err.Pos, localMessage(err, loc), err.src};
}

Error LocalizeError(const Error& err, const locale::Locale* loc) {
  if (SameSyntax(loc)) return err;
  auto pe = AsParseError(err);
  if (!pe) return err;
  std::string msg = localMessage(*pe, loc);
  if (msg == pe->Msg) return err;
  // With no cause the error is rebuilt as a parse error that keeps its position and source.
  // Otherwise the parser's message is replaced inside the longer text, and the words around it
  // stay.
  if (err.Cause() == nullptr) return ToError(ParseError{pe->Pos, std::move(msg), pe->src});
  std::string text = err.Message();
  if (std::size_t at = text.find(pe->Msg); at != std::string::npos) text.replace(at, pe->Msg.size(), msg);
  return Error(std::move(text));
}

}  // namespace qel::formula
