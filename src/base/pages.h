#pragma once
// Fresh memory about to be written, made present ahead of the writer: on a large buffer filled on one thread, the
// page faults of its fresh pages take most of that thread's time.
#include <cstddef>
#include <stop_token>

namespace qel {

// Makes the whole pages of [p, p + n) present and writable, zero-filled where they were not yet, without writing
// them, in stretches from the start so that a writer filling the buffer from its start finds them there; stops
// early when asked. Memory already present is left as it is. Where the system can't, it does nothing (the writer
// then meets the faults itself).
void FaultInAhead(char* p, std::size_t n, std::stop_token stop = {});

}  // namespace qel
