#pragma once
// Short builders of values for the package's tests, and their printing in failure messages.

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "nuon/nuon.h"

namespace qel::nuon {

inline void PrintTo(const Value& v, std::ostream* os) { *os << v.String() << " (" << String(v.Kind) << ")"; }

namespace testutil {

inline Value Nothing() { return Value{}; }
inline Value B(bool b) { return Value{.Kind = KindBool, .Bool = b}; }
inline Value I(std::int64_t n) { return IntValue(n); }
inline Value F(double f) { return Value{.Kind = KindFloat, .Float = f}; }
inline Value S(std::string s) { return StringValue(std::move(s)); }
inline Value Size(std::int64_t n) { return Value{.Kind = KindFilesize, .Int = n}; }
inline Value Dur(std::int64_t n) { return Value{.Kind = KindDuration, .Int = n}; }
inline Value Bin(std::vector<std::uint8_t> b) { return Value{.Kind = KindBinary, .Bytes = std::move(b)}; }
inline Value L(std::vector<Value> l) { return Value{.Kind = KindList, .List = std::move(l)}; }
inline Value R(std::vector<Field> f) { return RecordValue(std::move(f)); }
// A datetime from its date and time as read in the zone `offset` seconds east of UTC.
inline Value D(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0, std::int32_t offset = 0) {
  return Value{.Kind = KindDatetime, .Time = TimeOf(Civil{y, mo, d, h, mi, s, ns}, offset)};
}
inline const double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace testutil
}  // namespace qel::nuon
