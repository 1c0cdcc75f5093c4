// How the data-array API reaches the in-host service: through the service
// registry of the host's framework.
#pragma once

namespace foundation::tesseldata::tessel::detail {

class InTesselInterface;

// The registered service; std::runtime_error when none is registered.
InTesselInterface& inTesselService();

} // namespace foundation::tesseldata::tessel::detail

namespace foundation::tesseldata::tessel {
// The same lookup under the data-array API's public name.
inline detail::InTesselInterface& inTesselService() { return detail::inTesselService(); }
} // namespace foundation::tesseldata::tessel
