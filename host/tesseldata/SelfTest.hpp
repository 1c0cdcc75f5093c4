// The data-array API's own checks, run by hosts before they trust a build.
#pragma once

namespace foundation::tesseldata::detail {

// Throws std::runtime_error naming the first check that fails.
void runUnitTests();

} // namespace foundation::tesseldata::detail
