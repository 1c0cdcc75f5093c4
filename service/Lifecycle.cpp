// Module entry points: start, end, the unit-test hook and the engine state drop.
#include "common/Export.hpp"
#include "common/ThreadInterface.hpp"
#include "errors/RuntimeErrors.hpp"
#include "handles/ReferenceCounting.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/SelfTest.hpp"
#include "service/InTesselImpl.hpp"

#include <stdexcept>

// Does nothing: the service registered by RegisterInTesselInterface and its once flag stay as they
// are.
extern "C" MATRIX_DATA_EXPORT void KLTerminate_foundation_extdata_matrix_data() {
    // Process-wide objects live until the library is unloaded.
}

namespace foundation::extdata::matrix_data::detail {

MATRIX_DATA_EXPORT void runUnitTests() {
    foundation::tesseldata::detail::runUnitTests();
    // Installed before registering, so the service's thread queries (slots 22, 39, 40) see the
    // unit-test interface.
    installThreadInterface(std::make_shared<thread::UnitTestThreadInterface>());
    cppmicroservices::Framework framework = foundation::startup::getFramework();
    // Without a framework there is no context to register on, so this throws instead.
    if (!framework) errors::throwNoFramework();
    cppmicroservices::BundleContext context = framework.GetBundleContext();
    // Only the first successful registration in the process takes effect, so repeated runs reuse
    // the same service.
    foundation::tesseldata::intessel_impl::RegisterInTesselInterface(context);
}

} // namespace foundation::extdata::matrix_data::detail

// Registers the reference-counting functions only; the service is not registered here.
extern "C" MATRIX_DATA_EXPORT void KLInitialize_foundation_extdata_matrix_data() {
    foundation::extdata::matrix_data::handles::registerReferenceCountingFunctions();
}

namespace foundation::extdata::matrix_data::detail {
MATRIX_DATA_EXPORT void eraseState() { handles::eraseState(); }
} // namespace foundation::extdata::matrix_data::detail
