// How engines run class-system functions: the feval dispatcher of the class
// system.
#pragma once

namespace kcos {

// Makes engines run a feval request as the namespace function of that full
// name: arguments are converted to the native arrays of the function's
// declared input types, outputs back to data-array values. Installed when
// the class system is loaded; calling it again re-installs it (after a test
// has installed another dispatcher).
void installFunctionDispatcher();

} // namespace kcos
