// The compact JSON text of a value, byte for byte as the library's own dump writes it.

#include "mcpkit/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

namespace qel::mcpkit {
namespace {

// How a byte is written inside a string: as itself (with the letter slot holding it), as a backslash and a
// letter, or otherwise (a control character written by its number, or the first byte of a UTF-8 sequence).
struct byteTable {
  unsigned char kind[256] = {};  // 0 itself, 1 backslash and letter, 2 otherwise
  char letter[256] = {};
  constexpr byteTable() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = c < 0x20 || c >= 0x80 ? 2 : 0;
      letter[c] = static_cast<char>(c);
    }
    auto pair = [&](int c, char l) {
      kind[c] = 1;
      letter[c] = l;
    };
    pair('"', '"');
    pair('\\', '\\');
    pair('\b', 'b');
    pair('\t', 't');
    pair('\n', 'n');
    pair('\f', 'f');
    pair('\r', 'r');
  }
};
constexpr byteTable kBytes;

// Writes into the string's room directly, growing it as needed; the string is cut to what was written at the end.
class writer {
 public:
  writer(std::string& out, const Json* made, std::string_view madeText) : out_(out), made_(made), madeText_(madeText) {}
  ~writer() { out_.resize(pos_); }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  void value(const Json& j) {
    if (&j == made_) {
      put(madeText_);
      return;
    }
    switch (j.type()) {
      case Json::value_t::null:
        put("null");
        return;
      case Json::value_t::boolean:
        put(j.get<bool>() ? std::string_view("true") : std::string_view("false"));
        return;
      case Json::value_t::number_integer:
        number(j.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        number(j.get<std::uint64_t>());
        return;
      case Json::value_t::number_float: {
        double d = j.get<double>();
        if (!std::isfinite(d)) {
          put("null");
          return;
        }
        // The library's own shortest form ("1.0", "1e+300"), so that numbers read the same as ever.
        char buf[64];
        char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
        put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
        return;
      }
      case Json::value_t::string:
        string(j.get_ref<const std::string&>());
        return;
      case Json::value_t::array: {
        const auto& a = j.get_ref<const Json::array_t&>();
        put('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (i > 0) put(',');
          value(a[i]);
        }
        put(']');
        return;
      }
      case Json::value_t::object: {
        const auto& o = j.get_ref<const Json::object_t&>();
        put('{');
        bool first = true;
        for (const auto& [k, e] : o) {
          if (!first) put(',');
          first = false;
          string(k);
          put(':');
          value(e);
        }
        put('}');
        return;
      }
      default:
        // Binary values and the like, which no answer carries: the library writes those.
        put(j.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
  }

 private:
  // Room for n more bytes. The string grows without its new bytes being filled first, as each is written before
  // the string is cut to what was.
  char* room(std::size_t n) {
    if (pos_ + n > out_.size()) {
      out_.resize_and_overwrite(std::max(out_.size() * 2, pos_ + n + 256),
                                [](char*, std::size_t size) { return size; });
    }
    return out_.data() + pos_;
  }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    pos_ += s.size();
  }
  template <typename N>
  void number(N n) {
    char* at = room(24);
    pos_ += static_cast<std::size_t>(std::to_chars(at, at + 24, n).ptr - at);
  }

  void string(const std::string& s) {
    const std::size_t start = pos_;
    put('"');
    const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    constexpr char kHex[] = "0123456789abcdef";
    while (p < end) {
      // A stretch at a time, with room for its worst case: six bytes for each, and a sequence running past it.
      const auto* stop = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), 4096);
      char* o = room(6 * static_cast<std::size_t>(stop - p) + 8);
      char* const first = o;
      while (p < stop) {
#if defined(__SSE2__)
        if (stop - p >= 16) {
          // Sixteen bytes at once: those before the first control character or non-ASCII byte are copied, a
          // backslash put before each quote and backslash among them.
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20))));
          const unsigned n = other == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(other));
          unsigned esc = static_cast<unsigned>(_mm_movemask_epi8(
              _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\')))));
          esc &= (1u << n) - 1;
          // Each stretch between them goes as one store of sixteen from a copy of the block, there being room.
          alignas(16) unsigned char block[32];
          _mm_store_si128(reinterpret_cast<__m128i*>(block), b);
          _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
          unsigned from = 0;
          while (esc != 0) {
            const unsigned i = static_cast<unsigned>(__builtin_ctz(esc));
            esc &= esc - 1;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + from)));
            o += i - from;
            *o++ = '\\';
            *o++ = static_cast<char>(block[i]);
            from = i + 1;
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + from)));
          o += n - from;
          p += n;
          if (n == 16) continue;
        }
#endif
        const unsigned char c = *p;
        const unsigned kind = kBytes.kind[c];
        if (kind <= 1) {
          // Without a branch on which of the two: texts of JSON are full of quotes.
          o[0] = kind != 0 ? '\\' : static_cast<char>(c);
          o[1] = kBytes.letter[c];
          o += 1 + kind;
          ++p;
          continue;
        }
        if (c < 0x20) {
          std::memcpy(o, "\\u00", 4);
          o[4] = kHex[c >> 4];
          o[5] = kHex[c & 15];
          o += 6;
          ++p;
          continue;
        }
        // A byte from 0x80 up begins a sequence of two or more bytes, or isn't UTF-8.
        const std::size_t n = utf8::Decode(s, static_cast<std::size_t>(p - begin)).size;
        if (n < 2) {
          // Not UTF-8: the library's replacement of the bytes that aren't, whose rules are its own.
          pos_ = start;
          put(Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
          return;
        }
        for (std::size_t i = 0; i < n; ++i) *o++ = static_cast<char>(p[i]);
        p += n;
      }
      pos_ += static_cast<std::size_t>(o - first);
    }
    put('"');
  }

  std::string& out_;
  std::size_t pos_ = 0;
  const Json* made_;
  std::string_view madeText_;
};

}  // namespace

std::string JsonText(const Json& j) { return JsonText(j, nullptr, {}); }

std::string JsonText(const Json& j, const Json* made, std::string_view madeText) {
  std::string out;
  // Room for the made text and its escaped copy beside it, the common shape of a tool's answer.
  out.resize_and_overwrite(made != nullptr ? madeText.size() * 2 + 4096 : 256, [](char*, std::size_t n) { return n; });
  writer(out, made, madeText).value(j);
  return out;
}

}  // namespace qel::mcpkit
