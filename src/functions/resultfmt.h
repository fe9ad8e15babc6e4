#pragma once
// What a formula's syntax tree alone says about its result: whether it is volatile (calls a function whose result
// can change with no input changing), and which number format the result shows when the cell's own format is
// automatic. Also the three shapes of format hooks the family tables use.

#include <functional>
#include <string_view>

#include "formula/formula.h"
#include "functions/registry.h"
#include "value/format.h"

namespace qel::functions {

// Whether any call in the tree is of a volatile function (names and references are not followed).
bool IsVolatile(const Node& n);

// The format a cell shows (sheet name as the reference writes it, empty for the formula's own sheet); a missing
// sheet gives the automatic format.
using FormatOf = std::function<value::Format(std::string_view sheet, Addr a)>;
// The format inferred for the result of the tree.
value::Format InferFormat(const Node& n, const FormatOf& formatOf);

// Hook shapes: always f; the format of argument k (automatic when missing); the first argument format that is
// neither automatic nor text.
FormatHook returns(value::Format f);
FormatHook inheritFrom(std::size_t k);
FormatHook inherit();
// inherit over the given arguments only.
value::Format inheritOf(std::span<const Node> args, const FormatOfNode& of);

}  // namespace qel::functions
