// Running a class's array customization method on array-based content.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Object.hpp"

#include <vector>

namespace foundation::extdata::matrix_data {

// The class's first method of that name, or null.
kcos::COSMethodInfo* firstMethodNamed(const kcos::COSClass& cls, const char* name);

// Wraps the value objects in array-based content, invokes the method as the
// system client with the content and then `moreInputs`, and returns the
// array the content holds afterwards. A user error of the method raises
// CustomizationUserException (same identifier and text), an interruption
// "TESSEL:loadsave:interruption".
foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject> runArrayMethod(
    kcos::COSMethodInfo& method, const foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject>& values,
    const std::vector<const qxArray*>& moreInputs);

} // namespace foundation::extdata::matrix_data
