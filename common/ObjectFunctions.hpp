// The host's object-functions service, started from its bundles on first use.
#pragma once

#include "host/tesseldata/InTesselInterface.hpp"

#include <memory>

namespace foundation::extdata::matrix_data {

// The service, or an empty pointer when the host offers none. The first call
// installs and starts the bundles of "bin\win64\kda_objects"; a failure there
// passes out and the next call tries again.
std::shared_ptr<foundation::tesseldata::tessel::detail::ObjectFunctionsInterface> getObjectFunctions();

} // namespace foundation::extdata::matrix_data
