// The sole-owner rule of the in-place writers (slots 25, 26, 35, 36).
#include "common/SoleOwner.hpp"

#include "errors/MessageErrors.hpp"

namespace foundation::extdata::matrix_data {

void requireSoleOwner(const qxArray* array, const char* operation) {
    // A null array is left to the operation's own argument check.
    if (array == nullptr) return;
    if (const std::int64_t owners = qxGetShareCount(array); owners > 1) errors::throwSharedNativeArray(operation, owners);
}

} // namespace foundation::extdata::matrix_data
