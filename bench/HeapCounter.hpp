// Heap bookkeeping of the benchmark program: the program's global operator
// new and delete count calls, and live bytes, per thread (the memory itself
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

// Calls are always counted; live and peak bytes only while a CountingBytes
// is open on the thread, since asking malloc for every block's size would
// tax the timed loops that the baselines do not run under. Open one around
// an untimed measurement that frees there what it makes (a block made
// before it and freed inside is subtracted all the same).
class CountingBytes {
public:
    CountingBytes() noexcept;
    ~CountingBytes();
    CountingBytes(const CountingBytes&) = delete;
    CountingBytes& operator=(const CountingBytes&) = delete;

private:
    bool m_was;
};

} // namespace benchheap
