// Uses the installed package: looks for the service before it exists, starts
// the host's framework, registers the library's service through its entry
// point, finds the service the way the data-array API does, makes an object
// array through it, and catches the catalogue's errors by their types.
#include "errors/Exceptions.hpp"
#include "host/except/Exception.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/ServiceLookup.hpp"
#include "service/EntryPoints.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace td = foundation::tesseldata;
namespace except = foundation::core::except;

namespace {

int failed(const char* what) {
    std::printf("consumer: %s\n", what);
    return 1;
}

} // namespace

int main() {
    // Before registration the lookup raises the catalogue's message-ID error.
    try {
        td::tessel::inTesselService();
        return failed("a service was found before any was registered");
    } catch (const except::Exception<TESSEL::tessel_data_array::serviceNotRegistered>& e) {
        if (e.getErrorID() != "TESSEL:tessel_data_array:serviceNotRegistered")
            return failed("the lookup's error has another identifier");
    }

    foundation::startup::installAndStart("bin\\win64\\kda_objects");
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    KLInitialize_foundation_extdata_matrix_data();
    td::intessel_impl::RegisterInTesselInterface(context);
    td::tessel::detail::InTesselInterface& service = td::tessel::inTesselService();

    kcos::ClassBuilder("consumer.Point").property("x", "double").define();
    OwnedQxArray points = service.createObjectQxArray("consumer.Point", {1, 3});
    if (omGetCOSClassID(points.get()).str() != "consumer.Point" || qxGetNumberOfElements(points.get()) != 3)
        return failed("the service made the wrong array");

    // A data-array error of the library, by its type and code.
    try {
        td::ClassInfo info(service.createClassInfo(td::TesselClassIdentifier("consumer.Nope")));
        return failed("a class info of an undefined class was made");
    } catch (const td::tessel::EInvalidKCOSClassName& e) {
        if (e.exceptionCode() != 37 || std::strcmp(e.what(), "Requested class was not found.") != 0)
            return failed("EInvalidKCOSClassName has the wrong code or text");
    }

    // An element of an array made by slot 12 is empty: slot 13 names no class
    // for it, which is the catalogue's default text of code 37.
    try {
        td::tessel::ServerArrayFactory factory({.errorTolerant = false});
        td::ValueObjectArray values(factory.createArray(points.get()));
        return failed("empty elements were converted");
    } catch (const td::tessel::EInvalidKCOSClassName& e) {
        if (std::strcmp(e.what(), "Requested class was not found.") != 0)
            return failed("an empty element raised another text");
    }

    // The class system's own errors are message-ID exceptions as well.
    try {
        OwnedQxArray made(omConstructObjectWithClient(kcos::intern("consumer.Nope"), 0, nullptr,
                                                      kcos::getSystemClient()));
        return failed("an object of an undefined class was made");
    } catch (const except::IUserException& e) {
        if (e.getMessageID().id() != "TESSEL:kcos:undefinedClass")
            return failed("an undefined class raised another message ID");
    }

    std::puts("consumer: matrix_data found, service registered, object array made, errors caught by type");
    return 0;
}
