// The string-array object's template instance, exported so that the string
// library and this library run one definition of its members.
#include "strings/StringArrayInstance.hpp"

template class coretypes::array::ArrayBase<Orrery::String::detail::StringArrayTypes>;
template class coretypes::array::Array<Orrery::String::detail::StringArrayVariant,
                                       Orrery::String::detail::StringArrayPolicy,
                                       coretypes::array::ArrayTypeList<Orrery::String::detail::StringArrayVariant>>;
