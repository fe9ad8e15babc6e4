// Level names and the small text encoders shared by the JSON log file and the OTLP bodies. They append into a
// caller's buffer so that a record is written without allocating once the buffer has grown.

#include <charconv>
#include <cmath>
#include <ctime>

#include "base/clock.h"
#include "base/utf8.h"
#include "telemetry/telemetry_internal.h"

namespace qel::telemetry {

// Turns levels, strings, numbers, times and ids into text, and reads level names back. The
// encoders under detail append at the end of the buffer they are given and never clear it, so a
// caller can build one record from many calls. LevelName picks the highest named level not above l
// and writes the distance as a signed suffix; only values below LevelDebug get a minus, such as
// "DEBUG-1". ParseLevel reads that form back in either letter case. The platform names at the end
// are fixed when the code is compiled.
std::string LevelName(Level l) {
  auto named = [](const char* base, int d) {
    std::string s = base;
    if (d != 0) {
      if (d > 0) s += '+';
      detail::appendInt(s, d);
    }
    return s;
  };
  if (l < LevelInfo) return named("DEBUG", l - LevelDebug);
  if (l < LevelWarn) return named("INFO", l - LevelInfo);
  if (l < LevelError) return named("WARN", l - LevelWarn);
  return named("ERROR", l - LevelError);
}

// Accepts a name with an optional signed offset, so "Warn+2" gives LevelWarn + 2. An unknown name,
// a sign without digits, trailing characters or an offset too large for int returns current
// unchanged.
Level ParseLevel(std::string_view text, Level current) {
  std::size_t cut = text.find_first_of("+-");
  std::string_view name = text.substr(0, cut);
  auto is = [&](std::string_view want) {
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != want[i]) return false;
    }
    return true;
  };
  Level base;
  if (is("debug")) base = LevelDebug;
  else if (is("info")) base = LevelInfo;
  else if (is("warn")) base = LevelWarn;
  else if (is("error")) base = LevelError;
  else return current;
  if (cut == std::string_view::npos) return base;
  std::string_view off = text.substr(cut);
  if (off.front() == '+') off.remove_prefix(1);  // from_chars takes "-" but not "+"
  if (off.empty() || off.front() == '+') return current;
  int d = 0;
  auto [p, ec] = std::from_chars(off.data(), off.data() + off.size(), d);
  // The pointer check rejects input where only a prefix is numeric, such as "info+2x".
  if (ec != std::errc() || p != off.data() + off.size()) return current;
  return base + d;
}

// The view points into this Attr or into the storage its string_view refers to, so it must not
// outlive either. Values of other kinds give an empty view.
std::string_view Attr::text() const {
  if (auto* s = std::get_if<std::string>(&Value)) return *s;
  if (auto* v = std::get_if<std::string_view>(&Value)) return *v;
  return {};
}

bool IsZero(const TraceID& id) {
  for (auto b : id)
    if (b != 0) return false;
  return true;
}
bool IsZero(const SpanID& id) {
  for (auto b : id)
    if (b != 0) return false;
  return true;
}
std::string Hex(const TraceID& id) {
  std::string s;
  detail::appendHex(s, id);
  return s;
}
std::string Hex(const SpanID& id) {
  std::string s;
  detail::appendHex(s, id);
  return s;
}

namespace detail {

// Bytes below 0x80 are handled one at a time; other bytes go through the decoder and are copied as
// whole sequences.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::Decode(s, i);
    // The size tells a bad byte from a genuine U+FFFD in the input, which takes three bytes.
    // Skipping just one byte lets decoding resume at the next.
    if (d.rune == utf8::kReplacement && d.size == 1) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(s.substr(i, d.size));
      i += d.size;
    }
  }
  out += '"';
}

void appendFloat(std::string& out, double v) {
  // JSON has no literal for NaN or the infinities, hence the quoted strings.
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
    return;
  }
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void appendInt(std::string& out, std::int64_t v) {
  // The longest value, the minimum of int64, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void appendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

void appendRFC3339(std::string& out, Time t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before the epoch need a borrow: -1 ns becomes second
  // -1 with fraction 999,999,999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  out.append(buf, n);
  if (frac != 0) {
    char digits[10];
    // Filling from the right keeps leading zeros: 5,000,000 ns gives "005000000", trimmed below to
    // ".005".
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<std::size_t>(len));
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
    return;
  }
  out += off < 0 ? '-' : '+';
  // The sign is already written; the digit arithmetic needs a non-negative offset. For example,
  // -12600 gives "-03:30".
  if (off < 0) off = -off;
  long h = off / 3600, m = (off % 3600) / 60;
  out += static_cast<char>('0' + h / 10);
  out += static_cast<char>('0' + h % 10);
  out += ':';
  out += static_cast<char>('0' + m / 10);
  out += static_cast<char>('0' + m % 10);
}

std::string_view osName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

// Names the architecture compiled for, which under emulation can differ from the machine's own.
std::string_view archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// Clang is tested first because it usually defines __GNUC__ too.
std::string_view runtimeName() {
#if defined(__clang__)
  return "clang++";
#elif defined(__GNUC__)
  return "g++";
#else
  return "c++";
#endif
}

std::string_view runtimeVersion() {
#if defined(__clang__)
  return __clang_version__;
#else
  return __VERSION__;
#endif
}

}  // namespace detail
}  // namespace qel::telemetry
