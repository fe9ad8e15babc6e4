#pragma once
// Shared inside the engine: the builtin table of a run and the conversions the builtins and the printer share.

#include <string>
#include <string_view>

#include "macro/macro.h"
#include "starlark/starlark.h"

namespace qel::macro::detail {

// The 25 builtins bound to the run, by name.
starlark::StringDict builtins(Run& r);

// A script value as cell input (None, string, integer, boolean, finite float); refusals start with fname.
Result<std::string> input(std::string_view fname, const starlark::Value& v);
// The shortest decimal text of a float that reads back the same, in the general style: exponent form (at least
// two exponent digits) below 1e-4 and from 1e6 on, plain decimals otherwise, without a point for whole numbers.
std::string generalFloat(double f);

// The program faults on an impossible state: "macro: " and the reason on standard error, then abort.
[[noreturn]] void fault(std::string_view reason);

}  // namespace qel::macro::detail
