// The element reference of one legacy UDD object.
#include "handles/UDDElementReference.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/RuntimeErrors.hpp"
#include "handles/ServerStateManager.hpp"

#include <stdexcept>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

// Ignores every argument: it copies the legacy object's class name, logs it at debug level and
// raises UDDNotSupported with that same name, so it never returns a value.
std::shared_ptr<tdt::SerializedInfo> UDDElementReference::createSerializedInfo(td::ArrayFactory&,
                                                                               tdt::IServerArrayFactoryImpl*,
                                                                               tdt::ObjectIDSet&,
                                                                               td::SerializationContext&) {
    const std::string className = m_legacyObject->className();
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "UDD not supported for: " << className);
    throw td::tessel::UDDNotSupported(className);
}

// Builds a class-system opaque array with the shape of `references` and the legacy class's name
// and ID, then fills element i from the i-th reference of [first, last). Each reference is
// resolved by the given manager and need not be this object.
OwnedQxArray UDDElementReference::createQxArray(ServerStateManager& manager, const td::Array& references,
                                                const td::HandleObjectRef* first, const td::HandleObjectRef* last) {
    OwnedQxArray classArray = m_legacyObject->classArray(references);
    // A null class array means no legacy class was found for these references; the call raises
    // before anything is created.
    if (!classArray) errors::throwLegacyClassNotFound();
    const td::ArrayDimensions dims = references.getDimensions();
    OwnedQxArray output(qxCreateOpaqueArray(dims.size(), dims.data(), qxGetClassName(classArray.get()),
                                            qxGetClassID(classArray.get())));
    // Only the class name and ID were needed, and both were read when `output` was made.
    classArray.reset();
    // The range must run forward (first <= last). An empty range gives zero, and the array comes
    // back with no element filled.
    const std::size_t count = static_cast<std::size_t>(last - first);
    for (std::size_t i = 0; i < count; ++i) {
        // Every element must be a UDD object of this engine: an element left
        // as created would be a legacy handle to nothing.
        std::shared_ptr<HandleElementReference> entry = manager.resolve(first[i]);
        // A resolved entry of any other element reference kind fails the cast and raises
        // InvalidHandleObjectRefTypeException.
        const auto* udd = dynamic_cast<const UDDElementReference*>(entry.get());
        if (!udd) throw td::tessel::InvalidHandleObjectRefTypeException();
        // Each element is written from its own entry's legacy object, not from this one's.
        udd->m_legacyObject->storeInto(qxGetData(output.get()), i);
    }
    return output;
}

} // namespace foundation::extdata::matrix_data::handles
