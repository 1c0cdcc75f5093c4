// The library's element references: the data-array API's base plus the way
// each kind rebuilds a native array from references of its engine.
#pragma once

#include "host/kcos/Interned.hpp"
#include "host/qx/qxArray.hpp"
#include "host/tesseldata/ElementReference.hpp"

namespace foundation::extdata::matrix_data::handles {

class ServerStateManager;

class HandleElementReference : public foundation::tesseldata::tessel::detail::ElementReference {
public:
    using ElementReference::ElementReference;

    // The native array for a run of references [first, last) of the array
    // `references`, looked up in the owning engine's manager. Every reference
    // of the run is checked, not only the one that found this element
    // reference.
    virtual OwnedQxArray createQxArray(ServerStateManager& manager, const foundation::tesseldata::Array& references,
                                       const foundation::tesseldata::HandleObjectRef* first,
                                       const foundation::tesseldata::HandleObjectRef* last) = 0;

    // getFullyQualifiedClassName as an interned name, which the references
    // made from this element reference share instead of copying the text.
    virtual kcos::COSInternedBase internedClassName() const {
        return kcos::internal::makeInterned(getFullyQualifiedClassName());
    }
};

} // namespace foundation::extdata::matrix_data::handles
