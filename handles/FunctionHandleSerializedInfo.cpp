// The serialized form of a function handle.
#include "handles/FunctionHandleSerializedInfo.hpp"

#include "common/Diagnostics.hpp"
#include "handles/ArrayDeserializedInfo.hpp"

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

// The saved structure is taken from the live handle now, and m_data stays as the base made it
// until serialize runs.
FunctionHandleSerializedInfo::FunctionHandleSerializedInfo(const qxArray* functionHandle)
    : m_savedStruct(qxFunctionHandleToSavedStruct(functionHandle)) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "FunctionSerializedInfo::FunctionSerializedInfo: " << static_cast<const void*>(this));
}

FunctionHandleSerializedInfo::FunctionHandleSerializedInfo(td::Array data) : SerializedInfoOfKind(std::move(data)) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "FunctionSerializedInfo::FunctionSerializedInfo: " << static_cast<const void*>(this));
}

FunctionHandleSerializedInfo::~FunctionHandleSerializedInfo() {
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "FunctionSerializedInfo::~FunctionSerializedInfo: " << static_cast<const void*>(this));
}

// This converts the saved structure into a data-array value once. Because the structure is reset
// afterwards, a second call returns early and keeps the first data.
void FunctionHandleSerializedInfo::serialize(tdt::IServerArrayFactoryImpl* factory, tdt::ObjectIDSet& passThrough,
                                             td::SerializationContext& context) {
    // Once serialized the structure is gone; the data stays as it was made.
    if (!m_savedStruct) return;
    m_data = factory->createArrayFromQxArray(m_savedStruct.get(), passThrough, context);
    m_savedStruct.reset();
}

std::shared_ptr<tdt::DeserializedInfo> FunctionHandleSerializedInfo::deserialize(
    tdt::IServerArrayFactoryImpl* factory) {
    // m_data goes back to a native saved structure and then to a function handle. That handle is
    // wrapped in the deserialized info that rebuildRun casts to ArrayDeserializedInfo.
    const OwnedQxArray savedStruct = factory->createQxArrayFromArray(m_data);
    return std::make_shared<FunctionHandleDeserializedInfo>(
        OwnedQxArray(qxSavedStructToFunctionHandle(savedStruct.get())));
}

OwnedQxArray FunctionHandleSerializedInfo::createQxArray(tdt::IServerArrayFactoryImpl* factory,
                                                         const std::vector<std::size_t>&,
                                                         const td::HandleObjectRef* first,
                                                         const td::HandleObjectRef* last,
                                                         tdt::DeserializedInfoCache& cache) {
    // The dimensions are ignored, because the whole run becomes one shared copy of a single handle
    // array. Passing this class's own kind makes rebuildRun reject references of any other kind.
    return rebuildRun(factory, first, last, cache, getKind());
}

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
