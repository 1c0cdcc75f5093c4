// New instances of class-system classes, made the way the class system
// prescribes.
#pragma once

#include "host/kcos/COS.hpp"

namespace foundation::extdata::matrix_data {

// A new instance with its defaults set and its constructor run: the class
// makes it, then prepares it in its two steps. "KCOS::getInstanceInterface
// failed during ValueObjectQxImpl creation" when the class makes none.
kcos::COSInterfacePtr createPreparedInstance(const kcos::COSClass& cls);

} // namespace foundation::extdata::matrix_data
