// Enumeration arrays between the data-array API and the class system
// (slots 5, 9, 10, 21, 26, 27 and 28).
#pragma once

#include "host/tesseldata/Factories.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data::enumerations {

// This and the two creators below build a native enumeration array; the four functions after them
// test, read or change one that already exists.
OwnedQxArray createQxArrayFromEnumArray(foundation::tesseldata::Array enumArray);
// The two creators differ only in how the enumeration class is named, by identifier or by plain
// name; dims and names are taken by value, so callers can move them in.
OwnedQxArray createEnumQxArrayFromClassIdentifier(std::vector<std::size_t> dims,
                                                  const foundation::tesseldata::TesselClassIdentifier& classId,
                                                  std::vector<std::string> names);
OwnedQxArray createEnumQxArrayFromClassName(std::vector<std::size_t> dims, const std::string& className,
                                            std::vector<std::string> names);
bool isEnumerationArray(const qxArray* array);
void setEnumerationElement(qxArray* array, std::size_t index, const char* member);
std::vector<std::string> getEnumerationNames(const std::vector<std::size_t>& dims, const qxArray* array);
const char* getEnumerationElementName(const qxArray* array, std::size_t index);

} // namespace foundation::extdata::matrix_data::enumerations
