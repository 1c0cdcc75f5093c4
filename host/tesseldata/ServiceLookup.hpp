// How the data-array API reaches the in-host service: through the service
// registry of the host's framework. Includes the service's interface, so a
// caller can use what the lookup returns.
#pragma once

#include "host/except/Exception.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

namespace foundation::tesseldata::tessel::detail {

// The registered service, valid while the framework runs. Raises
// foundation::core::except::Exception<TESSEL::tessel_data_array::serviceNotRegistered>
// ("The in-host service InTesselInterface is not registered") while none is:
// before the library's RegisterInTesselInterface, or after the framework
// stopped. The caller should register the service (start the host) first.
InTesselInterface& inTesselService();

} // namespace foundation::tesseldata::tessel::detail

namespace foundation::tesseldata::tessel {
// The same lookup under the data-array API's public name.
inline detail::InTesselInterface& inTesselService() { return detail::inTesselService(); }
} // namespace foundation::tesseldata::tessel
