// How the data-array API finds the in-host service.
#include "host/tesseldata/ServiceLookup.hpp"

#include "host/cppmicroservices/BundleContext.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <stdexcept>

namespace foundation::tesseldata::tessel::detail {

InTesselInterface& inTesselService() {
    // The registry keeps the service alive for the framework's lifetime, so
    // a reference to it stays valid while the framework runs.
    cppmicroservices::Framework framework = foundation::startup::getFramework();
    if (framework) {
        cppmicroservices::BundleContext context = framework.GetBundleContext();
        if (context) {
            auto references = context.GetServiceReferences<InTesselInterface>();
            if (!references.empty())
                if (std::shared_ptr<InTesselInterface> service = context.GetService(references.front()))
                    return *service;
        }
    }
    throw std::runtime_error("The in-host service InTesselInterface is not registered");
}

} // namespace foundation::tesseldata::tessel::detail
