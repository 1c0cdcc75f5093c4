// The task context of the current thread.
#include "host/kcos/TaskContext.hpp"

namespace kcos::tasks {

namespace {
thread_local bool poolThread = false;
}

bool onPoolThread() noexcept { return poolThread; }

PoolThreadScope::PoolThreadScope() noexcept : m_previous(poolThread) { poolThread = true; }

PoolThreadScope::~PoolThreadScope() { poolThread = m_previous; }

} // namespace kcos::tasks
