// The task context of the current thread: engine thread or pool worker.
#pragma once

namespace kcos::tasks {

// Whether the current thread runs as a worker of a thread pool, where
// classes of libraries that cannot run concurrently are refused.
bool onPoolThread() noexcept;

// Marks the current thread as a pool worker for the scope's lifetime.
class PoolThreadScope {
public:
    PoolThreadScope() noexcept;
    PoolThreadScope(const PoolThreadScope&) = delete;
    PoolThreadScope& operator=(const PoolThreadScope&) = delete;
    ~PoolThreadScope();

private:
    bool m_previous;
};

} // namespace kcos::tasks
