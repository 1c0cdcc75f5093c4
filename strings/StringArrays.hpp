// String arrays across the service: native string arrays to and from the
// data-array API's arrays of optional UTF-16 strings.
#pragma once

#include "host/tesseldata/Array.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace foundation::extdata::matrix_data::strings {

OwnedQxArray createQxArrayFromStringArray(foundation::tesseldata::Array strings, const std::vector<std::size_t>& dims);
OwnedQxArray createEmptyQxStringArray(const std::vector<std::size_t>& dims);
std::size_t getStringArrayNumberOfElements(const qxArray* array);
const std::size_t* getStringArrayDimensions(const qxArray* array);
std::size_t getStringArrayNumberOfDimensions(const qxArray* array);
void fillStringArrayWithEmptyStrings(qxArray* array);
void setStringArrayElement(qxArray* array, std::size_t index, foundation::tesseldata::TesselString value);
const std::u16string* getStringArrayElement(qxArray* array, std::size_t index);
void copyQxStringArrayToStringArray(foundation::tesseldata::StringArray& destination, const qxArray* source);

} // namespace foundation::extdata::matrix_data::strings
