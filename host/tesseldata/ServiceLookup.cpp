// How the data-array API finds the in-host service.
#include "host/tesseldata/ServiceLookup.hpp"

#include "host/cppmicroservices/BundleContext.hpp"
#include "host/cppmicroservices/Framework.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <cstdint>

namespace foundation::tesseldata::tessel::detail {

namespace {

InTesselInterface* lookUp() {
    // The registry keeps the service alive for the framework's lifetime, so
    // a reference to it stays valid while the framework runs.
    cppmicroservices::Framework framework = foundation::startup::getFramework();
    if (framework) {
        cppmicroservices::BundleContext context = framework.GetBundleContext();
        if (context) {
            auto references = context.GetServiceReferences<InTesselInterface>();
            if (!references.empty())
                if (std::shared_ptr<InTesselInterface> service = context.GetService(references.front()))
                    return service.get();
        }
    }
    return nullptr;
}

// The last answer of this thread, and the registry generation it was found
// in. Nested conversions ask for the service once per converted property,
// and a registry lookup costs far more than the property does.
struct CachedService {
    std::uint64_t generation = 0;
    InTesselInterface* service = nullptr;
};
thread_local CachedService cached;

} // namespace

InTesselInterface& inTesselService() {
    // Read before the lookup: a change during it makes the next call look again.
    const std::uint64_t generation = cppmicroservices::detail::serviceRegistryGeneration();
    if (cached.service && cached.generation == generation) return *cached.service;
    InTesselInterface* service = lookUp();
    if (!service)
        throw foundation::core::except::Exception<TESSEL::tessel_data_array::serviceNotRegistered>(
            foundation::core::except::MessageID("TESSEL:tessel_data_array", "serviceNotRegistered"));
    cached = {generation, service};
    return *service;
}

} // namespace foundation::tesseldata::tessel::detail
