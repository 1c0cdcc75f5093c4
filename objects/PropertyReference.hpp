// A reference to one property of one class-system object.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Identifiers.hpp"
#include "host/tesseldata/Reference.hpp"

#include <string>

namespace foundation::extdata::matrix_data {

class PropertyReferenceImpl : public ::tessel::data::detail::ReferenceImpl {
public:
    PropertyReferenceImpl(kcos::COSInterfacePtr object, std::string className,
                          foundation::tesseldata::TesselPropertyIdentifier property);

    // A property has no container: the container operations raise.
    ::tessel::data::impl::ArrayImpl* getContainerArrayImpl() override;
    // Reads the property afresh on every call; null for a property that
    // holds no value.
    ::tessel::data::impl::ArrayImpl* getWritableArrayImpl(bool unshare) override;
    std::shared_ptr<ReferenceImpl> getElementReference(bool unshare, bool readOnly) override;
    // Writes the property without access checks; raises when nothing was
    // written (no such property, an array without a value, a refused value).
    void assign(::tessel::data::impl::ArrayImpl* value) override;
    void assignThroughContainer(::tessel::data::impl::ArrayImpl* value, std::size_t linearIndex,
                                const std::string& field) override;
    void assignElement(::tessel::data::impl::ArrayImpl* value) override;
    void assignString(std::u16string value) override;

private:
    void read();

    foundation::tesseldata::Array m_value;
    kcos::COSInterfacePtr m_object;
    std::string m_className;
    foundation::tesseldata::TesselPropertyIdentifier m_property;
};

// A reference to a property of element `index` of a native object array.
::tessel::data::detail::ReferenceImpl* createPropertyReference(
    const qxArray* array, std::size_t index, foundation::tesseldata::TesselPropertyIdentifier&& property);

// The element of a native object array; "ValueObject index is invalid" when
// the index is past the end or the element is empty.
kcos::COSInterfacePtr requireArrayElement(const qxArray* array, std::size_t index);

} // namespace foundation::extdata::matrix_data
