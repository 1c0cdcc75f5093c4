// Running a class's array customization method on array-based content.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Object.hpp"

#include <vector>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;

// The class's first method of that name, or null.
kcos::COSMethodInfo* firstMethodNamed(const kcos::COSClass& cls, const char* name);

// Wraps the value objects in array-based content, invokes the method as the
// system client with the content and then `moreInputs`, and returns the
// array the content holds afterwards. A user error of the method raises
// CustomizationUserException (same identifier and text), an interruption
// "TESSEL:loadsave:interruption".
td::TypedArray<td::ValueObject> runArrayMethod(kcos::COSMethodInfo& method, const td::TypedArray<td::ValueObject>& values,
                                               const std::vector<const qxArray*>& moreInputs);

} // namespace foundation::extdata::matrix_data
