// The per-thread guard of nested conversions: a level count, and the room
// left on the thread's stack.
#include "host/tesseldata/ConversionNesting.hpp"

#include "host/except/Exception.hpp"

#include <pthread.h>

#include <cstdint>
#include <limits>
#include <string>

namespace foundation::tesseldata::tessel::detail {

namespace {

thread_local std::size_t t_depth = 0;

// The thread's stack, [low, high). Read on the first conversion of the
// thread: asking the system is slow for the main thread.
struct ThreadStack {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    bool read = false;
};

thread_local ThreadStack t_stack;

const ThreadStack& threadStack() noexcept {
    if (!t_stack.read) {
        t_stack.read = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address && size) {
                t_stack.low = reinterpret_cast<std::uintptr_t>(address);
                t_stack.high = t_stack.low + size;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    return t_stack;
}

[[noreturn]] void refuse(std::size_t levels) {
    throw foundation::core::except::UserException(
        foundation::core::except::MessageID("TESSEL:tessel_data_array", "nestingTooDeep", {std::to_string(levels)}));
}

} // namespace

std::size_t remainingStack() noexcept {
    const ThreadStack& stack = threadStack();
    // The frame address, not a local's: under AddressSanitizer locals may
    // live on a separate fake stack.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here <= stack.low || here >= stack.high) return std::numeric_limits<std::size_t>::max();
    return here - stack.low;
}

std::size_t conversionNesting() noexcept { return t_depth; }

NestingGuard::NestingGuard() {
    if (t_depth >= MAX_CONVERSION_NESTING) refuse(MAX_CONVERSION_NESTING);
    // The text names the levels this thread's stack held.
    if (remainingStack() < CONVERSION_STACK_RESERVE) refuse(t_depth);
    ++t_depth;
}

NestingGuard::~NestingGuard() { --t_depth; }

NestingBase::NestingBase(std::size_t depth) noexcept : m_saved(t_depth) { t_depth = depth; }

NestingBase::~NestingBase() { t_depth = m_saved; }

} // namespace foundation::tesseldata::tessel::detail
