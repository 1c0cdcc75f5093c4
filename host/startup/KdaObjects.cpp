// The built-in bundles of "bin\win64\kda_objects".
#include "host/startup/KdaObjects.hpp"

#include "host/startup/LegacyObjects.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <memory>
#include <stdexcept>

namespace foundation::startup {

namespace {

using tesseldata::tessel::detail::LegacyObject;
using tesseldata::tessel::detail::ObjectFunctionsInterface;

class KdaObjectFunctions final : public ObjectFunctionsInterface {
public:
    // Legacy arrays of this host serialize as they are.
    qxArray* prepareForSerialization(qxArray* array) override { return array; }

    // Legacy objects of this host have no load hooks.
    void runLoadHooks(qxArray*) override {}

    std::unique_ptr<LegacyObject> getLegacyObject(const qxArray* array, std::size_t index) override {
        return legacy::legacyObjectOf(array, index);
    }
};

} // namespace

void startKdaObjects(cppmicroservices::BundleContext context) {
    context.RegisterService<ObjectFunctionsInterface>(std::make_shared<KdaObjectFunctions>());
}

} // namespace foundation::startup
