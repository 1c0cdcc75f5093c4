// What the serialized forms of the three kinds of handle share: their kind number and their stored data.
#pragma once

#include "host/tesseldata/SerializedInfo.hpp"

#include <cstdint>
#include <utility>

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

// The serialized form of one kind of handle (1 function handle, 2 legacy
// handle, 3 class-system handle) whose stored data is held as a `Data`.
// Each kind's own class says how its live form is serialized, how it is
// rebuilt, and how a run of its references becomes a native array again.
template <std::int32_t Kind, class Data = foundation::tesseldata::Array>
class SerializedInfoOfKind : public foundation::tesseldata::tessel::detail::SerializedInfo {
public:
    foundation::tesseldata::Array getData() const final { return m_data; }
    void setData(foundation::tesseldata::Array data) override { m_data = Data(std::move(data)); }
    std::int32_t getKind() const final { return Kind; }

protected:
    SerializedInfoOfKind() = default;
    explicit SerializedInfoOfKind(Data data) : m_data(std::move(data)) {}

    Data m_data;
};

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
