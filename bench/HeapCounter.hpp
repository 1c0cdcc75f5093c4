// Heap bookkeeping of the benchmark program: the program's global operator
// new and delete count calls and live bytes per thread (the memory itself
// comes from malloc).
#pragma once

#include <cstdint>

namespace benchheap {

struct Counters {
    std::uint64_t allocations; // operator new calls
    std::int64_t live;         // bytes live, as malloc_usable_size counts them
    std::int64_t peak;         // most bytes live at once since last reset
};

// This thread's counters.
Counters& counters() noexcept;
inline std::uint64_t allocations() noexcept { return counters().allocations; }

} // namespace benchheap
