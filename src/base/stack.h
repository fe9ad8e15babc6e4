#pragma once
// Deep recursion on a thread of its own: the recalculation engine nests up to 65,536 evaluations, far past the
// default thread stack.

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace qel {

// Runs fn to completion on a new thread whose stack reserves `bytes`, and waits for it. Fails only when the thread
// cannot be made.
Status RunWithStack(std::size_t bytes, const std::function<void()>& fn);

}  // namespace qel
