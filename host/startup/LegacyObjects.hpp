// The host's legacy (UDD) objects: each has an identity and a class name,
// and legacy handle arrays ("handle.handle" opaque arrays) hold them.
#pragma once

#include "host/qx/qxArray.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace foundation::startup::legacy {

// A 1-by-n legacy handle array of n new legacy objects of the class.
qxArray* createLegacyHandles(const std::string& className, std::size_t n);

// The legacy object of element `index` of a legacy handle array; a user
// error ("TESSEL:qx:invalidArgument") for anything else.
std::unique_ptr<tesseldata::tessel::detail::LegacyObject> legacyObjectOf(const qxArray* array, std::size_t index);

} // namespace foundation::startup::legacy
