// The library's own code uses the exported instance of the string-array
// object instead of making a hidden copy of its members; a hidden copy would
// hide the exported one when the objects are linked together.
#pragma once

#include "common/Export.hpp"
#include "host/strings/StringLibrary.hpp"

extern template class MATRIX_DATA_EXPORT coretypes::array::ArrayBase<Orrery::String::detail::StringArrayTypes>;
extern template class MATRIX_DATA_EXPORT
    coretypes::array::Array<Orrery::String::detail::StringArrayVariant, Orrery::String::detail::StringArrayPolicy,
                            coretypes::array::ArrayTypeList<Orrery::String::detail::StringArrayVariant>>;
