// Shared set-up of the fuzz targets: the service as the host registers it,
// and the rule for which failures count as clean.
#pragma once

#include "common/ThreadInterface.hpp"
#include "host/except/Exception.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/Exceptions.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "service/InTesselImpl.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace mdfuzz {

// The service registered in the process framework, as the data-array API
// finds it.
inline foundation::tesseldata::tessel::detail::InTesselInterface& service() {
    static foundation::tesseldata::tessel::detail::InTesselInterface* registered = [] {
        namespace md = foundation::extdata::matrix_data;
        foundation::startup::installAndStart("bin\\win64\\kda_objects");
        auto context = foundation::startup::getFramework().GetBundleContext();
        auto impl = std::make_shared<md::InTesselImpl>();
        context.RegisterService<foundation::tesseldata::tessel::detail::InTesselInterface>(impl);
        md::installThreadInterface(std::make_shared<md::thread::UnitTestThreadInterface>());
        return impl.get();
    }();
    return *registered;
}

// Runs a call on hostile input. Refusals the callers are promised (the
// data-array API's exceptions, the catalogue's message-ID errors and the
// fixed runtime errors) are clean and answer false; anything else (a logic
// error, a bad_alloc, an unknown exception) escapes and is a finding.
template <typename Call>
bool cleanly(Call&& call) {
    try {
        call();
        return true;
    } catch (const foundation::tesseldata::Exception&) {
    } catch (const foundation::core::except::IUserException&) {
    } catch (const std::runtime_error&) {}
    return false;
}

// A broken promise of the code under test: stop with a crash the fuzzer
// records.
[[noreturn]] inline void finding() { std::abort(); }

} // namespace mdfuzz
