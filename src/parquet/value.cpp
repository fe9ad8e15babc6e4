// Names of the format's enumerations and the text form of values.

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "parquet/parquet.h"

namespace qel::parquet {

// The enumerator's numeric value is the index into the table, so the names must stay in the
// enumeration's order: value 6 gives "BYTE_ARRAY". A value past the end gives an empty name.
std::string_view TypeName(Type t) {
  static constexpr std::array<std::string_view, 8> names = {
      "BOOLEAN", "INT32", "INT64", "INT96", "FLOAT", "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"};
  auto i = static_cast<std::size_t>(t);
  return i < names.size() ? names[i] : "";
}

std::string_view ConvertedTypeName(ConvertedType c) {
  static constexpr std::array<std::string_view, 22> names = {
      "UTF8",     "MAP",     "MAP_KEY_VALUE", "LIST",   "ENUM",   "DECIMAL", "DATE",  "TIME_MILLIS",
      "TIME_MICROS", "TIMESTAMP_MILLIS", "TIMESTAMP_MICROS", "UINT_8", "UINT_16", "UINT_32", "UINT_64", "INT_8",
      "INT_16",   "INT_32",  "INT_64",        "JSON",   "BSON",   "INTERVAL"};
  auto i = static_cast<std::size_t>(c);
  return i < names.size() ? names[i] : "";
}

// There is no default case; a value that matches none of the enumerators falls out of the switch
// to the empty name at the end.
std::string_view LogicalKindName(LogicalKind k) {
  switch (k) {
    case LogicalKind::None: return "";
    case LogicalKind::String: return "STRING";
    case LogicalKind::Map: return "MAP";
    case LogicalKind::List: return "LIST";
    case LogicalKind::Enum: return "ENUM";
    case LogicalKind::Decimal: return "DECIMAL";
    case LogicalKind::Date: return "DATE";
    case LogicalKind::Time: return "TIME";
    case LogicalKind::Timestamp: return "TIMESTAMP";
    case LogicalKind::Integer: return "INTEGER";
    case LogicalKind::Unknown: return "UNKNOWN";
    case LogicalKind::Json: return "JSON";
    case LogicalKind::Bson: return "BSON";
    case LogicalKind::Uuid: return "UUID";
    case LogicalKind::Float16: return "FLOAT16";
    case LogicalKind::Variant: return "VARIANT";
    case LogicalKind::Geometry: return "GEOMETRY";
    case LogicalKind::Geography: return "GEOGRAPHY";
  }
  return "";
}

std::string Column::Name() const {
  std::string s;
  for (const auto& p : Path) {
    if (!s.empty()) s += '.';
    s += p;
  }
  return s;
}

// A FLOAT keeps its pattern in the low 32 bits of Bits, so it is narrowed before the cast and then
// widened. Other kinds are read as a 64-bit double, which means something only for DOUBLE.
double Value::Real() const {
  if (Kind == Type::Float) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(Bits)));
  return std::bit_cast<double>(Bits);
}

namespace {

// Shortest round-trip digits; plain between 1e-4 and 1e6, else an exponent of at least two digits.
template <typename F>
std::string realText(F v) {
  // NaN and the infinities must leave first: their text has no exponent for the search below to
  // find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = sci.find('e');
  int exp = 0;
  // from_chars takes a minus sign but not a plus, so only '+' is stepped over: "1.5e+07" is read
  // from "07", "1e-05" from "-05".
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // For example, 123456 has exponent 5 and prints plain, while 1000000 has exponent 6 and prints
  // as "1e+06".
  if (v == 0 || (exp >= -4 && exp < 6)) {
    // This overwrites the buffer that sci views, so sci must not be used after it on this path.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  return std::string(sci);
}

std::string int96Text(std::string_view b) {
  if (b.size() != 12) return std::string(b);
  unsigned __int128 u = 0;
  // The bytes are little-endian, so the loop starts from the most significant one, b[11].
  for (int i = 11; i >= 0; i--) u = u << 8 | static_cast<unsigned char>(b[i]);
  bool neg = (static_cast<unsigned char>(b[11]) & 0x80) != 0;
  // Two's complement negation, masked to 96 bits: twelve 0xFF bytes become 1, printed as "-1".
  if (neg) u = (~u + 1) & ((static_cast<unsigned __int128>(1) << 96) - 1);
  char buf[40];
  char* p = buf + sizeof buf;
  // Digits are written backwards from the end of the buffer; testing after the first digit makes
  // zero print as "0".
  do {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  if (neg) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

}  // namespace

std::string Text(const Value& v) {
  if (v.Null) return "<null>";
  char buf[32];
  switch (v.Kind) {
    case Type::Boolean: return v.Bool() ? "true" : "false";
    case Type::Int32: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.Int32());
      return std::string(buf, r.ptr);
    }
    case Type::Int64: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.Int64());
      return std::string(buf, r.ptr);
    }
    case Type::Int96: return int96Text(v.Bytes);
    // The float is formatted at its own width, not through Real(): 0.1f gives "0.1", where the
    // widened double would give "0.10000000149011612".
    case Type::Float: return realText(std::bit_cast<float>(static_cast<std::uint32_t>(v.Bits)));
    case Type::Double: return realText(std::bit_cast<double>(v.Bits));
    case Type::ByteArray:
    case Type::FixedLenByteArray: return std::string(v.Bytes);
  }
  return "";
}

}  // namespace qel::parquet
