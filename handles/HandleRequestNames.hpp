// The names of the two reference-counting functions engines run.
#pragma once

namespace foundation::extdata::matrix_data::handles {

inline constexpr const char* handleFunctionNamespace = "tessel.data.internal";
inline constexpr const char* addHandleObjectRefName = "tessel.data.internal.addHandleObjectRef";
inline constexpr const char* releaseHandleObjectRefName = "tessel.data.internal.releaseHandleObjectRef";

} // namespace foundation::extdata::matrix_data::handles
