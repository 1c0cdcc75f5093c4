// RegisterInTesselInterface: the once-per-process registration of the service.
#include "common/Export.hpp"
#include "host/cppmicroservices/BundleContext.hpp"
#include "service/InTesselImpl.hpp"

#include <boost/thread/once.hpp>

namespace foundation::tesseldata::intessel_impl {

namespace {
boost::once_flag registrationOnce = BOOST_ONCE_INIT;
}

MATRIX_DATA_EXPORT void RegisterInTesselInterface(cppmicroservices::BundleContext& context) {
    cppmicroservices::BundleContext task = context;
    // A throwing registration leaves the flag clear, so a later call retries.
    boost::call_once(registrationOnce, [&task] {
        auto service = std::make_shared<foundation::extdata::matrix_data::InTesselImpl>();
        task.RegisterService<foundation::tesseldata::tessel::detail::InTesselInterface>(
            service, cppmicroservices::ServiceProperties{});
    });
}

} // namespace foundation::tesseldata::intessel_impl
