// Destruction of nested owners one after another instead of inside each other.
#pragma once

namespace qx::release {

// Destroys an object whose last owner has gone. When a destruction is
// already running on this thread, the object is queued and destroyed after
// it instead of inside it, so a chain of any length (a cell holding a cell,
// an object holding an array holding an object, ...) takes constant stack.
// Every queued object is destroyed before the outermost call returns.
void destroy(void* object, void (*destroyer)(void*)) noexcept;

} // namespace qx::release
