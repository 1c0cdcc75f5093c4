// The slot of an address in a small per-thread cache of lookups.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kcos::internal {

// Slot of address among slots (a power of two). The address's bits are
// mixed first (Fibonacci hashing): objects made a page or a block size
// apart share their low bits and would keep taking each other's slot.
template <std::size_t slots>
constexpr std::size_t addressSlot(const void* address) noexcept {
    static_assert(slots > 1 && std::has_single_bit(slots), "slots must be a power of two");
    constexpr int bits = std::countr_zero(slots);
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(address) * 0x9E3779B97F4A7C15ULL) >>
                                    (64 - bits));
}

} // namespace kcos::internal
