// How deeply conversions may nest on one thread: a count of levels, and the
// stack that must remain before a further level starts.
#pragma once

#include <cstddef>

namespace foundation::tesseldata::tessel {

// How deeply conversions between native arrays and Arrays may nest on one
// thread: cells and structs inside each other, and object arrays whose
// properties are converted inside the outer conversion. Deeper input is
// refused with the user error "TESSEL:tessel_data_array:nestingTooDeep"
// instead of being followed until the stack runs out; a cycle of arrays
// ends there too.
inline constexpr std::size_t MAX_CONVERSION_NESTING = 1000;

// The stack a conversion level must find left on its thread before it
// starts; with less, it is refused with "nestingTooDeep" like a level past
// MAX_CONVERSION_NESTING. One level of the costliest paths (an object whose
// property holds the next, saved or loaded, with or without the element
// mixin) was measured at up to 3.9 KB of stack in an optimized build and
// 12.3 KB unoptimized under AddressSanitizer with UndefinedBehaviorSanitizer;
// an optimized build still ended cleanly with only 12 KB in reserve. The
// reserve is about 16 levels of the costliest path or more, so the level
// that starts, the exception that refuses the next one, and a class hook
// that does work of its own all fit. Unoptimized builds without sanitizers
// were not measured; they take twice the optimized reserve.
#if defined(__SANITIZE_ADDRESS__)
#define TESSEL_CONVERSION_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSEL_CONVERSION_STACK_ASAN 1
#endif
#endif
#if defined(TESSEL_CONVERSION_STACK_ASAN)
inline constexpr std::size_t CONVERSION_STACK_RESERVE = 256 * 1024;
#elif defined(__OPTIMIZE__)
inline constexpr std::size_t CONVERSION_STACK_RESERVE = 64 * 1024;
#else
inline constexpr std::size_t CONVERSION_STACK_RESERVE = 128 * 1024;
#endif
#undef TESSEL_CONVERSION_STACK_ASAN

// The smallest thread stack on which conversions are supported: a worker
// thread made with 1 MiB. Engine threads get the process default, 8 MiB on
// a stock system. On any stack the reserve keeps the last level from
// running out; below this size only a few levels may be left.
inline constexpr std::size_t SMALLEST_SUPPORTED_STACK = 1024 * 1024;
static_assert(CONVERSION_STACK_RESERVE <= SMALLEST_SUPPORTED_STACK / 2,
              "the smallest supported stack must leave room for nesting beyond the reserve");

namespace detail {

// Bytes of stack left below the caller on this thread. The thread's stack
// bounds are read once per thread. A thread whose bounds cannot be read, or
// code running on a stack of its own making (a coroutine's), counts as
// having room: only the level count guards it.
std::size_t remainingStack() noexcept;

// Conversion levels in progress on this thread.
std::size_t conversionNesting() noexcept;

// One conversion level on this thread, whichever direction and whichever
// factory runs it. Refuses to start ("nestingTooDeep") past
// MAX_CONVERSION_NESTING or with less than CONVERSION_STACK_RESERVE of
// stack left.
class NestingGuard {
public:
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// Sets this thread's count of conversion levels for a scope, and restores
// it when the scope ends. The serialize pass runs a handle's save at the
// depth where loading will rebuild it, so a save refuses what no load
// would accept.
class NestingBase {
public:
    explicit NestingBase(std::size_t depth) noexcept;
    ~NestingBase();
    NestingBase(const NestingBase&) = delete;
    NestingBase& operator=(const NestingBase&) = delete;

private:
    std::size_t m_saved;
};

} // namespace detail

} // namespace foundation::tesseldata::tessel
