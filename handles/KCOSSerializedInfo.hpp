// The serialized form of a class-system handle (its saved state in a 1-by-1
// value object array) and the object rebuilt from it.
#pragma once

#include "handles/SerializedInfoOfKind.hpp"
#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

class KCOSSerializedInfo final : public SerializedInfoOfKind<3, foundation::tesseldata::ValueObjectArray> {
public:
    // From a live handle (`object` may be empty for an empty element): the
    // saved value starts with the class and, for an empty element or a
    // deleted handle, its marker; the state is saved by serialize.
    KCOSSerializedInfo(kcos::COSInterfacePtr object, const std::string& className,
                       foundation::tesseldata::ArrayFactory& arrayFactory,
                       foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverFactory);
    // From stored data: a 1-by-1 value object array, checked.
    explicit KCOSSerializedInfo(foundation::tesseldata::Array data);
    ~KCOSSerializedInfo() override;

    void serialize(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                   foundation::tesseldata::tessel::detail::ObjectIDSet& passThrough,
                   foundation::tesseldata::SerializationContext& context) override;
    std::shared_ptr<foundation::tesseldata::tessel::detail::DeserializedInfo> deserialize(
        foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;
    OwnedQxArray createQxArray(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                               const std::vector<std::size_t>& dims,
                               const foundation::tesseldata::HandleObjectRef* first,
                               const foundation::tesseldata::HandleObjectRef* last,
                               foundation::tesseldata::tessel::detail::DeserializedInfoCache& cache) override;
    // Checks the data as the constructor from stored data does.
    void setData(foundation::tesseldata::Array data) override;

    // Whether the live object is still to be saved.
    bool hasPendingObject() const noexcept { return static_cast<bool>(m_object); }
    // The class-system name of the saved value's class.
    std::string savedClassName() const;

private:
    kcos::COSInterfacePtr m_object;
};

class KCOSDeserializedInfo final : public foundation::tesseldata::tessel::detail::DeserializedInfo {
public:
    // Creates the object to load: a deleted handle of the class when the
    // saved value carries the deleted marker, a new object otherwise.
    explicit KCOSDeserializedInfo(foundation::tesseldata::ValueObject savedValue);

    // Loads the saved state into the object (which the load may replace);
    // an empty element gives up its object, a deleted handle stays as it is.
    void finalize(foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory) override;

    const kcos::COSInterfacePtr& object() const noexcept { return m_object; }
    const std::string& className() const noexcept { return m_className; }

    // While finalize runs, the object may still be replaced; an output
    // array that took it from the cache meanwhile is noted here and
    // receives the final object when the load is done.
    bool isFinalizing() const noexcept { return m_finalizing; }
    void noteProvisionalUse(OwnedQxArray output, std::size_t index);

private:
    foundation::tesseldata::ValueObject m_savedValue;
    std::string m_className;
    kcos::COSInterfacePtr m_object;
    bool m_finalizing = false;
    std::vector<std::pair<OwnedQxArray, std::size_t>> m_provisionalUses;
};

// Whether a saved value carries the marker property (value "true").
bool hasMarker(const foundation::tesseldata::ValueObject& value, const std::string& marker);

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
