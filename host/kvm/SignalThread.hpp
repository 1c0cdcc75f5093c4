// The host's signal thread and its Java support level, process-wide.
#pragma once

#include <thread>

// Whether the calling thread is the host's signal thread.
bool utIsSignalThread() noexcept;
// Designates the signal thread; a default id designates none (the start state).
void utSetSignalThread(std::thread::id id) noexcept;

int svJavaGetSupport() noexcept;
void svJavaSetSupport(int level) noexcept;
