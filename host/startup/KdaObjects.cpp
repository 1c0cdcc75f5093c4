// The built-in bundles of "bin\win64\kda_objects".
#include "host/startup/KdaObjects.hpp"

#include "host/startup/LegacyClasses.hpp"
#include "host/startup/LegacyObjects.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <memory>
#include <stdexcept>

namespace foundation::startup {

namespace {

using tesseldata::tessel::detail::LegacyObject;
using tesseldata::tessel::detail::ObjectFunctionsInterface;

// Implements the object-functions service by looking up the array's class name in the legacy class
// registry and running that class's hooks. Legacy objects are read through legacy::legacyObjectOf.
class KdaObjectFunctions final : public ObjectFunctionsInterface {
public:
    // The class's own preparation, or the array itself.
    qxArray* prepareForSerialization(qxArray* array) override {
        // findLegacyClass hands back a copy taken under the registry lock, so the hook runs
        // without that lock held, and a concurrent redefinition does not change this call.
        const std::optional<LegacyClassHooks> hooks = findLegacyClass(qxGetClassName(array));
        if (!hooks || !hooks->prepareForSerialization) return array;
        OwnedQxArray prepared = hooks->prepareForSerialization(array);
        // A null result means "serialize the array itself". Otherwise release() passes ownership
        // of the prepared array out through the raw pointer.
        return prepared ? prepared.release() : array;
    }

    void runLoadHooks(qxArray* array) override {
        const std::optional<LegacyClassHooks> hooks = findLegacyClass(qxGetClassName(array));
        // A class with no registry entry, or with no load hook, leaves the array untouched.
        if (hooks && hooks->load) hooks->load(array);
    }

    std::unique_ptr<LegacyObject> getLegacyObject(const qxArray* array, std::size_t index) override {
        return legacy::legacyObjectOf(array, index);
    }
};

} // namespace

void startKdaObjects(cppmicroservices::BundleContext context) {
    // One shared instance serves every caller of the service; StartUp's bundle table runs this as
    // the kda_objects activator.
    context.RegisterService<ObjectFunctionsInterface>(std::make_shared<KdaObjectFunctions>());
}

} // namespace foundation::startup
