// The built-in bundles of "bin\win64\kda_objects".
#include "host/startup/KdaObjects.hpp"

#include "host/tesseldata/InTesselInterface.hpp"

#include <memory>
#include <stdexcept>

namespace foundation::startup {

namespace {

using tesseldata::tessel::detail::LegacyObject;
using tesseldata::tessel::detail::ObjectFunctionsInterface;

class KdaObjectFunctions final : public ObjectFunctionsInterface {
public:
    qxArray* prepareForSerialization(qxArray*) override {
        throw std::logic_error("prepareForSerialization: legacy objects are not available in this host yet");
    }

    void runLoadHooks(qxArray*) override {
        throw std::logic_error("runLoadHooks: legacy objects are not available in this host yet");
    }

    std::unique_ptr<LegacyObject> getLegacyObject(const qxArray*, std::size_t) override {
        throw std::logic_error("getLegacyObject: legacy objects are not available in this host yet");
    }
};

} // namespace

void startKdaObjects(cppmicroservices::BundleContext context) {
    context.RegisterService<ObjectFunctionsInterface>(std::make_shared<KdaObjectFunctions>());
}

} // namespace foundation::startup
