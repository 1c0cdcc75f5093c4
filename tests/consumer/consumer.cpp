// Uses the installed package: starts the host's framework, registers the
// library's service through its entry point, finds the service the way the
// data-array API does and makes an object array through it.
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/ServiceLookup.hpp"
#include "service/EntryPoints.hpp"

#include <cstdio>

int main() {
    foundation::startup::installAndStart("bin\\win64\\kda_objects");
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    foundation::tesseldata::intessel_impl::RegisterInTesselInterface(context);

    kcos::ClassBuilder("consumer.Point").property("x", "double").define();
    OwnedQxArray points =
        foundation::tesseldata::tessel::inTesselService().createObjectQxArray("consumer.Point", {1, 3});
    if (omGetCOSClassID(points.get()).str() != "consumer.Point" || qxGetNumberOfElements(points.get()) != 3) {
        std::puts("consumer: the service made the wrong array");
        return 1;
    }
    std::puts("consumer: matrix_data found, service registered, object array made");
    return 0;
}
