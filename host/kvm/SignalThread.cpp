// The process-wide signal thread and Java support level.
#include "host/kvm/SignalThread.hpp"

#include <atomic>

namespace {
// A default-constructed id means no thread is designated, so utIsSignalThread returns false on
// every thread until utSetSignalThread stores a real id.
std::atomic<std::thread::id> g_signalThread{};
std::atomic<int> g_javaSupport{0};
} // namespace

bool utIsSignalThread() noexcept {
    const auto designated = g_signalThread.load(std::memory_order_acquire);
    return designated != std::thread::id{} && designated == std::this_thread::get_id();
}

void utSetSignalThread(std::thread::id id) noexcept { g_signalThread.store(id, std::memory_order_release); }

int svJavaGetSupport() noexcept { return g_javaSupport.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in svJavaGetSupport, so a reader that sees the new
// level also sees writes made before it was set.
void svJavaSetSupport(int level) noexcept { g_javaSupport.store(level, std::memory_order_release); }
