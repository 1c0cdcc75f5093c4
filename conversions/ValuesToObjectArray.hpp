// Value objects rebuilt as native object arrays (slots 8 and 11) or stored
// into one element (slot 25), and native object arrays of a class by name.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data {

// Fewest extents a dimension vector of a new object array may have.
inline constexpr std::size_t minimumObjectArrayDimensions = 2;

// A native object array with one loaded object per value object; an empty
// array asks the class's static "empty". An element that was never set
// raises unsetElement before anything is loaded.
OwnedQxArray createQxArrayFromValueObjectArray(
    foundation::tesseldata::Array&& valueObjects,
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory, bool skipArrayCustomization);

// An object array of the class the class info names; elements empty.
OwnedQxArray createObjectQxArrayFromClassInfo(const foundation::tesseldata::ClassInfo& classInfo,
                                              std::vector<std::size_t>&& dims);

// An object array of a class by its class-system name; classes derived from
// a builtin type get a two-dimensional array of the first two extents.
OwnedQxArray createObjectArrayForClass(const std::string& className, const std::vector<std::size_t>& dims);

// Loads every value object into the new array of the class. With consume,
// an array that nobody else holds lets go of each value object once it is
// loaded (the caller handed the array over).
OwnedQxArray fillObjectArray(const foundation::tesseldata::ValueObjectArray& valueObjects,
                             foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory,
                             const kcos::COSInternedBase& className, const kcos::COSClass* cls, bool consume);

// Stores the value object's object in element `index` of an array nobody
// else holds; a detached value object has no object, so one is loaded from it.
void setObjectArrayElement(qxArray* array, foundation::tesseldata::ValueObject value, std::size_t index);

} // namespace foundation::extdata::matrix_data
