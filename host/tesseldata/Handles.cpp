// Handle object references as array elements of the data-array API.
#include "host/tesseldata/Handles.hpp"

namespace tessel::data::impl {

ArrayImpl* HandleObjectRefImpl::createArray(ArrayDimensions dims) const {
    return new VectorArrayImpl<foundation::tesseldata::HandleObjectRef>(ArrayType::HANDLE_OBJECT_REF, std::move(dims));
}

ArrayImpl* HandleObjectRefImpl::createScalar() const { return createArray({1, 1}); }

void HandleObjectRefImpl::throwIfNotValue() const {
    throw foundation::tesseldata::TypeMismatchException("a handle object reference is not a value object");
}

} // namespace tessel::data::impl
