// The element reference of a native array that is itself the handle.
#include "handles/ScalarMatrixElementReference.hpp"

#include "errors/Exceptions.hpp"
#include "handles/FunctionHandleSerializedInfo.hpp"
#include "handles/HandleSerializedInfo.hpp"
#include "handles/ServerStateManager.hpp"

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

std::shared_ptr<tdt::SerializedInfo> ScalarMatrixElementReference::createSerializedInfo(
    td::ArrayFactory&, tdt::IServerArrayFactoryImpl* serverFactory, tdt::ObjectIDSet&,
    td::SerializationContext& context) {
    if (qxGetClassID(m_array.get()) == qxFUNCTION_CLASS)
        return std::make_shared<HandleObjectRefHelpers::FunctionHandleSerializedInfo>(m_array.get());
    return std::make_shared<HandleObjectRefHelpers::HandleSerializedInfo>(m_array.get(), serverFactory, context);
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
