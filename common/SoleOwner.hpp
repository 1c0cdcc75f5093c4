// The rule every service operation that changes a native array in place
// follows: it writes only an array its caller holds alone.
#pragma once

#include "host/qx/qxArray.hpp"

namespace foundation::extdata::matrix_data {

// Returns when the caller is the array's only owner. An array with further
// shares (a property's value, the array an Array read from a native one
// stands for) raises "TESSEL:tessel_data_array:sharedNativeArray" naming
// `operation`: writing it would change every other owner's value. Arrays
// that conversions and qxDuplicateArray hand over always pass.
void requireSoleOwner(const qxArray* array, const char* operation);

} // namespace foundation::extdata::matrix_data
