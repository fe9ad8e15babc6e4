// The questions asked of a locale row, and the process-wide default locale.

#include "locale/locale.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace qel::locale {
namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "qel: locale: %s\n", what);
  std::abort();
}

// Written only by the interface when it applies the configuration; read by anyone.
std::atomic<const Locale*> defaultLocale{nullptr};

}  // namespace

std::string_view String(DateOrder o) {
  switch (o) {
    case DateOrder::MDY:
      return "MDY";
    case DateOrder::DMY:
      return "DMY";
    case DateOrder::YMD:
      return "YMD";
  }
  fault("date order out of range");
}

const std::string& Names::Month(int month, bool standalone) const {
  if (month < 1 || month > 12) fault("month out of range");
  const std::string& alone = Alone[month - 1];
  return standalone && !alone.empty() ? alone : Months[month - 1];
}

bool Locale::IsGroup(char32_t cp) const {
  if (utf8::Encode(cp) == Group) return true;
  if (Group == "\u00A0" || Group == "\u202F") return cp == U' ' || cp == 0x00A0 || cp == 0x202F;
  if (Group == "\u2019") return cp == U'\'';
  return false;
}

std::string Locale::DateTime() const {
  std::string t = Time;
  if (std::size_t i = t.find("am/pm"); i != std::string::npos) t.erase(i, 5);
  std::size_t b = t.find_first_not_of(' ');
  std::size_t e = t.find_last_not_of(' ');
  t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  return Date + " " + t;
}

const Names& Locale::Names() const { return names ? *names : EnglishNames(); }

bool IsCanonical(const Locale* l) { return l == nullptr || l == &Canonical(); }

const Locale& Or(const Locale* l) { return l ? *l : Canonical(); }

char ArgSep(const Locale* l) { return l && l->Decimal == ',' ? ';' : ','; }

char ColSep(const Locale* l) { return l && l->Decimal == ',' ? '\\' : ','; }

const Locale* DefaultLocale() { return defaultLocale.load(std::memory_order_acquire); }

void SetDefaultLocale(const Locale* l) { defaultLocale.store(l, std::memory_order_release); }

const Locale& Effective(const Locale* own) { return own ? *own : Or(DefaultLocale()); }

}  // namespace qel::locale
