// Names of the marker properties that stand for a class-system handle with
// no live object.
#pragma once

#include <string>

namespace foundation::extdata::matrix_data {

const std::string& deletedHandleMarker(); // "__COSIDeletedHandle"
const std::string& nullIndicatorMarker(); // "__COSINullIndicator"

} // namespace foundation::extdata::matrix_data
