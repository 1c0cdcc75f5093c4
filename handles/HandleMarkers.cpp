// The marker property names of a class-system handle with no live object.
#include "handles/HandleMarkers.hpp"

namespace foundation::extdata::matrix_data {

namespace {
// Built when the library loads.
const std::string deletedHandle = "__COSIDeletedHandle";
const std::string nullIndicator = "__COSINullIndicator";
} // namespace

const std::string& deletedHandleMarker() { return deletedHandle; }
const std::string& nullIndicatorMarker() { return nullIndicator; }

} // namespace foundation::extdata::matrix_data
