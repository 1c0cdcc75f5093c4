// A time limit for tests whose fault is a hang: the work runs on its own
// thread, and if it has not finished in time the run stops at once with a
// message, so a deadlock fails its test instead of holding ctest for ever.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

namespace testsupport {

// Runs `work` and rethrows what it threw. A hung thread cannot be joined or
// cancelled, and it may hold locks the rest of the process needs, so the
// only clean end is to stop the process.
template <typename Work>
void finishesWithin(std::chrono::seconds limit, const char* what, Work&& work) {
    std::packaged_task<void()> task(std::forward<Work>(work));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within %lld s: it hangs\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
    done.get();
}

} // namespace testsupport
