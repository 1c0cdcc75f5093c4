// The rebuilt form of a handle that is a whole native array (a function
// handle or a legacy handle), and how a run of references to one comes back.
#pragma once

#include "host/tesseldata/SerializedInfo.hpp"

#include <cstdint>
#include <utility>

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

class ArrayDeserializedInfo : public foundation::tesseldata::tessel::detail::DeserializedInfo {
public:
    explicit ArrayDeserializedInfo(OwnedQxArray array) noexcept : m_array(std::move(array)) {}
    void finalize(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl*) override {}
    const qxArray* array() const noexcept { return m_array.get(); }

private:
    OwnedQxArray m_array;
};

class FunctionHandleDeserializedInfo final : public ArrayDeserializedInfo {
public:
    using ArrayDeserializedInfo::ArrayDeserializedInfo;
};

class HandleDeserializedInfo final : public ArrayDeserializedInfo {
public:
    using ArrayDeserializedInfo::ArrayDeserializedInfo;
};

// A share of the array the first reference of the run names: found in the
// cache, or rebuilt from that reference's own serialized info (which must be
// of `kind`) and cached. The whole run comes back as that one array, so
// every other reference must name the same handle (engine and object ID)
// through a serialized info of the same kind; any other run would lose its
// other handles, and raises InvalidHandleObjectRefTypeException instead.
OwnedQxArray rebuildRun(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                        const foundation::tesseldata::HandleObjectRef* first,
                        const foundation::tesseldata::HandleObjectRef* last,
                        foundation::tesseldata::tessel::detail::DeserializedInfoCache& cache, std::int32_t kind);

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
