// The element reference of a native array that is itself the handle.
#include "handles/ScalarMatrixElementReference.hpp"

#include "errors/Exceptions.hpp"
#include "handles/ServerStateManager.hpp"

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

std::shared_ptr<tdt::SerializedInfo> ScalarMatrixElementReference::createSerializedInfo(td::ArrayFactory&,
                                                                                        tdt::IServerArrayFactoryImpl*,
                                                                                        tdt::ObjectIDSet&,
                                                                                        td::SerializationContext&) {
    throw td::tessel::UnSuppportedOperationException(qxGetClassID(m_array.get()) == qxFUNCTION_CLASS
                                                         ? "serialized function handle"
                                                         : "serialized legacy handle");
}

OwnedQxArray ScalarMatrixElementReference::createQxArray(ServerStateManager& manager, const td::Array&,
                                                         const td::HandleObjectRef* first,
                                                         const td::HandleObjectRef* last) {
    // The whole run comes back as this one array, so every reference of it
    // must name this array: a run that mixes handles has no such answer.
    for (const td::HandleObjectRef* reference = first; reference != last; ++reference)
        if (manager.resolve(*reference).get() != this) throw td::tessel::InvalidHandleObjectRefTypeException();
    return do_shared_copy(m_array.get());
}

} // namespace foundation::extdata::matrix_data::handles
