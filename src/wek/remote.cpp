// The canonical key of a call.

#include "wek/remote.h"

#include <charconv>

namespace qel::wek {
namespace {

// The length counts bytes and comes before the text, so the text may itself hold digits, colons or
// tag letters without escaping: "abc" becomes 3:abc and an empty text 0:.
void keyStr(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

// Shortest digits; an exponent below -4 or from 6 up is written as 1e+06 or 1.5e-05.
void keyNumber(std::string& out, double v) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  auto e = s.find('e');
  // The exponent is read before buf is reused below, since s only points into it. 123456 prints as
  // 1.23456e+05, giving 5 and so the fixed form; infinity and NaN print no 'e' and count as 0.
  int exp = e == std::string_view::npos ? 0 : std::stoi(std::string(s.substr(e + 1)));
  out += 'f';
  if (e != std::string_view::npos && (exp < -4 || exp >= 6)) {
    out += s;
  } else {
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, fixed.ptr);
  }
  // Digits carry no length prefix, so this mark ends the number.
  out += ';';
}

void keyScalar(std::string& out, const Scalar& v) {
  if (const double* d = std::get_if<double>(&v)) {
    keyNumber(out, *d);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    out += 's';
    keyStr(out, *s);
  } else {
    out += std::get<bool>(v) ? 'T' : 'F';
  }
}

void keyState(std::string& out, const CallState& st) {
  if (const Rows* rows = std::get_if<Rows>(&st)) {
    out += 'r';
    out += std::to_string(rows->size());
    for (const auto& row : *rows) {
      out += 'a';
      out += std::to_string(row.size());
      for (const auto& v : row) keyScalar(out, v);
    }
    return;
  }
  // The visitor is compiled for every alternative, Rows too, and a Scalar can't be built from
  // Rows; hence the compile-time test, though rows have already returned above.
  std::visit(
      [&](const auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, Rows>) keyScalar(out, Scalar(v));
      },
      st);
}

void keyCriteria(std::string& out, const CallCriteria& c) {
  if (const auto* p = std::get_if<YesNo>(&c)) {
    out += 'p';
    keyStr(out, p->first);
    keyStr(out, p->second);
  } else if (const auto* m = std::get_if<std::map<std::string, std::string>>(&c)) {
    out += 'm';
    out += std::to_string(m->size());
    for (const auto& [k, v] : *m) {  // std::map iterates in ascending byte order
      keyStr(out, k);
      keyStr(out, v);
    }
  } else if (const auto* l = std::get_if<std::vector<std::string>>(&c)) {
    out += 'l';
    out += std::to_string(l->size());
    for (const auto& s : *l) keyStr(out, s);
  } else {
    // No criteria gives n, while a pair of two empty meanings gives p0:0:, so the two have
    // different keys.
    out += 'n';
  }
}

}  // namespace

std::string RemoteCall::Key() const {
  std::string out;
  // The reserve only saves reallocations; large states or criteria still grow the string.
  out.reserve(Instructions.size() + 64);
  keyStr(out, Kind);
  keyStr(out, Instructions);
  keyState(out, State);
  keyCriteria(out, Criteria);
  return out;
}

}  // namespace qel::wek
