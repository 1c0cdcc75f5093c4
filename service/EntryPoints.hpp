// The library's exported entry points: what a host (or any other program
// that loads the library) calls by name.
#pragma once

#include "common/Export.hpp"

namespace cppmicroservices {
class BundleContext;
}

namespace foundation::tesseldata::intessel_impl {
// Registers the one InTesselInterface service on the context; only the
// first successful call in the process registers.
MATRIX_DATA_EXPORT void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
} // namespace foundation::tesseldata::intessel_impl

// Module start: registers the library's class-system functions.
extern "C" MATRIX_DATA_EXPORT void KLInitialize_foundation_extdata_matrix_data();
// Module end: process-wide objects live until the library is unloaded.
extern "C" MATRIX_DATA_EXPORT void KLTerminate_foundation_extdata_matrix_data();

namespace foundation::extdata::matrix_data::detail {
// The unit-test hook: the data-array API's self test, then registration.
MATRIX_DATA_EXPORT void runUnitTests();
// Drops the current engine's handle state.
MATRIX_DATA_EXPORT void eraseState();
} // namespace foundation::extdata::matrix_data::detail
