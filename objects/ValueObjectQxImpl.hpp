// A value object over a live class-system object: reads and writes go to the
// object itself.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Object.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data {

// Wraps a live class-system object together with the class info it was made for; reads by name,
// property references and class-defined iteration are served, while every edit and most queries
// throw.
class ValueObjectQxImpl : public ::tessel::data::impl::ValueObjectImpl {
public:
    using PropertyIteratorImpl = ::tessel::data::impl::PropertyIteratorImpl;
    using ArrayImpl = ::tessel::data::impl::ArrayImpl;
    using ReferenceImpl = ::tessel::data::detail::ReferenceImpl;

    // A new instance of the class.
    explicit ValueObjectQxImpl(const foundation::tesseldata::ClassInfo& classInfo);
    // One member of an enumeration class.
    ValueObjectQxImpl(const foundation::tesseldata::ClassInfo& classInfo, std::string member);
    // An existing object; its properties are those of its own class.
    ValueObjectQxImpl(const foundation::tesseldata::ClassInfo& classInfo, kcos::COSInterfacePtr object);

    // Copies through the private copy constructor, which passes the object through omCopyInstance.
    ObjectImpl* clone() const override;
    // Both return null: no array of this object's kind is made here.
    ArrayImpl* createArray(foundation::tesseldata::ArrayDimensions dims) const override;
    ArrayImpl* createScalar() const override;
    // Empty bodies, so both checks pass for any object of this class.
    void throwIfNotValue() const override {}
    void throwIfNotHandle() const override {}

    // Null unless the wrapped object belongs to an enumeration class.
    const char* getEnumerationMemberName() const override;
    // A copy of the class info given at construction.
    foundation::tesseldata::ClassInfo getClassInfo() const override { return m_classInfo; }
    std::shared_ptr<ArrayImpl> operator[](std::string name) override;
    std::shared_ptr<ArrayImpl> operator[](foundation::tesseldata::TesselPropertyIdentifier id) override;
    ReferenceImpl* createPropertyReferenceImpl(std::string name, bool unshare) override;
    ReferenceImpl* createPropertyReferenceImpl(foundation::tesseldata::TesselPropertyIdentifier id,
                                               bool unshare) override;
    // Range over m_members; empty for an enumeration member, so begin() equals end().
    PropertyIteratorImpl* begin() override;
    PropertyIteratorImpl* end() override;
    // All operations from here to cendDynamic throw an unsupported-operation exception naming the
    // operation.
    PropertyIteratorImpl* cbegin() const override;
    PropertyIteratorImpl* cend() const override;
    void addProperty(foundation::tesseldata::TesselPropertyIdentifier id, foundation::tesseldata::Array value) override;
    void addDynamicProperty(foundation::tesseldata::TesselPropertyIdentifier id, std::string dataType,
                            foundation::tesseldata::Array value) override;
    void removeProperty(foundation::tesseldata::TesselPropertyIdentifier id) override;
    void removeAllPropertyNames() override;
    void renameProperty(foundation::tesseldata::TesselPropertyIdentifier from,
                        foundation::tesseldata::TesselPropertyIdentifier to) override;
    bool hasProperty(foundation::tesseldata::TesselPropertyIdentifier id) const override;
    bool hasDynamicProperty(foundation::tesseldata::TesselPropertyIdentifier id) const override;
    std::size_t numOfProperties() const override;
    std::vector<std::string> getExternalRepresentationArrayPropertyNames() const override;
    PropertyIteratorImpl* beginDynamic() override;
    PropertyIteratorImpl* endDynamic() override;
    PropertyIteratorImpl* cbeginDynamic() const override;
    PropertyIteratorImpl* cendDynamic() const override;

    // Returns the held pointer by reference, valid while this object lives.
    const kcos::COSInterfacePtr& object() const noexcept { return m_object; }

private:
    // Private, so outside code gets copies only through clone().
    ValueObjectQxImpl(const ValueObjectQxImpl& other);
    kcos::COSClass* lookUpClass() const;

    foundation::tesseldata::ClassInfo m_classInfo;
    kcos::COSInterfacePtr m_object;
    // Raw pointers from the class's member listing; filled in the first and third constructors and
    // left empty for enumeration members.
    std::vector<kcos::COSInterface*> m_members;
    // Set by the first two constructors and read by lookUpClass.
    kcos::COSInternedBase m_internedClassName;
    // Compared against identifiers' class names in operator[] and handed to identifier reads,
    // references and iterators.
    std::string m_hostClassName;
};

// Service operations of value objects.
::tessel::data::impl::ValueObjectImpl* createValueObject(const foundation::tesseldata::ClassInfo& classInfo);
::tessel::data::impl::ValueObjectImpl* createEnumerationValueObject(const foundation::tesseldata::ClassInfo& classInfo,
                                                                    std::string&& member);
::tessel::data::impl::ValueObjectImpl* createValueObjectFromQxArrayElement(const qxArray* array, std::size_t index);

} // namespace foundation::extdata::matrix_data
