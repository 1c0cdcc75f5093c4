// Finding the host's object-functions service.
#include "common/ObjectFunctions.hpp"

#include "errors/RuntimeErrors.hpp"
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/startup/StartUp.hpp"

#include <filesystem>
#include <stdexcept>

namespace foundation::extdata::matrix_data {

using foundation::tesseldata::tessel::detail::ObjectFunctionsInterface;

namespace {

// Installs and starts the bundles of the fixed folder, then takes the first object-functions
// service the framework's bundle context lists. It returns an empty pointer when there is no
// framework or no registered reference.
std::shared_ptr<ObjectFunctionsInterface> startObjectFunctions() {
    const std::filesystem::path folder("bin\\win64\\kda_objects");
    foundation::startup::installAndStart(folder);
    cppmicroservices::Framework framework = foundation::startup::getFramework();
    if (!framework) return nullptr;
    cppmicroservices::BundleContext context = framework.GetBundleContext();
    // With an empty filter string, every registered service of the interface matches.
    auto references = context.GetServiceReferences<ObjectFunctionsInterface>("");
    if (references.empty()) return nullptr;
    // An invalid bundle context raises bundleContextInvalid instead of handing out a service.
    if (!context) errors::throwBundleContextInvalid();
    return context.GetService(references.front());
}

} // namespace

std::shared_ptr<ObjectFunctionsInterface> getObjectFunctions() {
    // A throwing initialiser leaves the static uninitialised, so the next
    // call starts the bundles again.
    static const std::shared_ptr<ObjectFunctionsInterface> service = startObjectFunctions();
    return service;
}

} // namespace foundation::extdata::matrix_data
