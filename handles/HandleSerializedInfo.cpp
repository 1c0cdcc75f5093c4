// The serialized form of a legacy handle: the bytes of its native array.
#include "handles/HandleSerializedInfo.hpp"

#include "common/Diagnostics.hpp"
#include "common/ObjectFunctions.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/ArrayDeserializedInfo.hpp"
#include "host/kvm/SignalThread.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

namespace {

// Fetches the object-functions service; when there is none it goes to
// errors::throwObjectFunctionsNotAvailable with the action word, "serialized" or "deserialized",
// so the report names what could not be done.
std::shared_ptr<tdt::ObjectFunctionsInterface> requireObjectFunctions(const char* action) {
    std::shared_ptr<tdt::ObjectFunctionsInterface> service = getObjectFunctions();
    if (!service) errors::throwObjectFunctionsNotAvailable(action);
    return service;
}

} // namespace

HandleSerializedInfo::HandleSerializedInfo(const qxArray* handle, tdt::IServerArrayFactoryImpl* factory,
                                           td::SerializationContext& context) {
    const std::shared_ptr<tdt::ObjectFunctionsInterface> service = requireObjectFunctions("serialized");
    qxArray* const input = const_cast<qxArray*>(handle);
    // A prepared array of the service's own is ours to release.
    qxArray* const prepared = service->prepareForSerialization(input);
    // Preparation has three outcomes. It may return the input itself, which gives a null owner, so
    // the caller's array is not released here. It may return a different array, which is owned and
    // released when the constructor ends. It may return null, which also owns nothing, and the
    // input is then serialized as it is.
    const OwnedQxArray preparedOwner(prepared != input ? prepared : nullptr);
    const OwnedQxArray bytes(qxSerialize(prepared ? prepared : input));
    tdt::ObjectIDSet fresh;
    // The native bytes are converted into the stored data here, and their owner frees the native
    // copy when the constructor ends.
    m_data = factory->createArrayFromQxArray(bytes.get(), fresh, context);
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "HandleSerializedInfo::HandleSerializedInfo: " << static_cast<const void*>(this));
}

HandleSerializedInfo::HandleSerializedInfo(td::Array data) : SerializedInfoOfKind(std::move(data)) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "HandleSerializedInfo::HandleSerializedInfo: " << static_cast<const void*>(this));
}

// Goes back from the stored data to a native array. A failed conversion, or anything other than a
// uint8 array, raises InvalidHandleObjectRefTypeException before any byte is read. The bytes are
// then deserialized, and the load hooks run on the result before it is wrapped.
std::shared_ptr<tdt::DeserializedInfo> HandleSerializedInfo::deserialize(tdt::IServerArrayFactoryImpl* factory) {
    const std::shared_ptr<tdt::ObjectFunctionsInterface> service = requireObjectFunctions("deserialized");
    const OwnedQxArray bytes = factory->createQxArrayFromArray(m_data);
    if (!bytes || qxGetClassID(bytes.get()) != qxUINT8_CLASS) throw td::tessel::InvalidHandleObjectRefTypeException();
    OwnedQxArray array(qxDeserialize(qxGetData(bytes.get()), qxGetNumberOfElements(bytes.get())));
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Run loadobj.");
    service->runLoadHooks(array.get());
    return std::make_shared<HandleDeserializedInfo>(std::move(array));
}

OwnedQxArray HandleSerializedInfo::createQxArray(tdt::IServerArrayFactoryImpl* factory, const std::vector<std::size_t>&,
                                                 const td::HandleObjectRef* first, const td::HandleObjectRef* last,
                                                 tdt::DeserializedInfoCache& cache) {
    // The whole run [first, last) is rebuilt by rebuildRun with this info's kind; the Java check
    // applies only to the rebuilt result.
    OwnedQxArray result = rebuildRun(factory, first, last, cache, getKind());
    // The caller's owning pointer releases the array on the way out.
    if (qxIsA(result.get(), "java") && svJavaGetSupport() == 1) throw td::tessel::JavaNotSupportedException();
    return result;
}

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
