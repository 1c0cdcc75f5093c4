// Objects of the data-array API: value objects, their properties, and the
// standalone value object that the API builds on its own.
#pragma once

#include "host/tesseldata/Array.hpp"
#include "host/tesseldata/ClassInfo.hpp"
#include "host/tesseldata/Reference.hpp"

#include <boost/container/small_vector.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace foundation::tesseldata {
class Property;
}

namespace tessel::data::impl {

using foundation::tesseldata::Array;
using foundation::tesseldata::ClassInfo;
using PropertyIteratorImpl = detail::ForwardIteratorImpl<foundation::tesseldata::Property>;

class PropertyImpl : public detail::RefCounted {
public:
    virtual const TesselPropertyIdentifier& getIdentifier() const = 0;
    virtual Array getValue() const = 0;
    virtual std::string getDataTypeName() const = 0;
    // A new reference to the property; the caller owns it.
    virtual detail::ReferenceImpl* createReference() const = 0;
    virtual bool isDynamic() const = 0;
};

class ValueObjectImpl;

class ObjectImpl : public detail::RefCounted {
public:
    // This object as a value object, or null: what every typed access to a
    // value object asks first, so it is a virtual call, not a cast.
    virtual ValueObjectImpl* asValueObject() noexcept { return nullptr; }
    virtual ObjectImpl* clone() const = 0;
    virtual ArrayImpl* createArray(ArrayDimensions dims) const = 0;
    virtual ArrayImpl* createScalar() const = 0;
    virtual void throwIfNotValue() const = 0;
    virtual void throwIfNotHandle() const = 0;
};

class ValueObjectImpl : public ObjectImpl {
public:
    ValueObjectImpl* asValueObject() noexcept final { return this; }
    virtual const char* getEnumerationMemberName() const = 0;
    virtual ClassInfo getClassInfo() const = 0;
    virtual std::shared_ptr<ArrayImpl> operator[](std::string name) = 0;
    virtual std::shared_ptr<ArrayImpl> operator[](TesselPropertyIdentifier id) = 0;
    virtual detail::ReferenceImpl* createPropertyReferenceImpl(std::string name, bool unshare) = 0;
    virtual detail::ReferenceImpl* createPropertyReferenceImpl(TesselPropertyIdentifier id, bool unshare) = 0;
    virtual PropertyIteratorImpl* begin() = 0;
    virtual PropertyIteratorImpl* end() = 0;
    virtual PropertyIteratorImpl* cbegin() const = 0;
    virtual PropertyIteratorImpl* cend() const = 0;
    virtual void addProperty(TesselPropertyIdentifier id, Array value) = 0;
    // Replaces the value of an existing property, as an assignment through a
    // property reference does (InvalidFieldNameException when there is none).
    // This one makes that reference; an implementation may write directly.
    virtual void setProperty(const TesselPropertyIdentifier& id, Array value);
    // A hint that that many properties are about to be added; an
    // implementation may make room for them at once.
    virtual void reserveProperties(std::size_t /*count*/) {}
    virtual void addDynamicProperty(TesselPropertyIdentifier id, std::string dataType, Array value) = 0;
    virtual void removeProperty(TesselPropertyIdentifier id) = 0;
    virtual void removeAllPropertyNames() = 0;
    virtual void renameProperty(TesselPropertyIdentifier from, TesselPropertyIdentifier to) = 0;
    virtual bool hasProperty(TesselPropertyIdentifier id) const = 0;
    virtual bool hasDynamicProperty(TesselPropertyIdentifier id) const = 0;
    virtual std::size_t numOfProperties() const = 0;
    virtual std::vector<std::string> getExternalRepresentationArrayPropertyNames() const = 0;
    virtual PropertyIteratorImpl* beginDynamic() = 0;
    virtual PropertyIteratorImpl* endDynamic() = 0;
    virtual PropertyIteratorImpl* cbeginDynamic() const = 0;
    virtual PropertyIteratorImpl* cendDynamic() const = 0;
};

} // namespace tessel::data::impl

namespace foundation::tesseldata {

class Property {
public:
    Property() = default;
    explicit Property(::tessel::data::impl::PropertyImpl* adopted) noexcept : m_impl(adopted) {}

    const TesselPropertyIdentifier& getIdentifier() const { return m_impl->getIdentifier(); }
    Array castToArray() const { return m_impl->getValue(); }
    std::string getDataTypeName() const { return m_impl->getDataTypeName(); }
    Reference<Array> createReference() const {
        return Reference<Array>(::tessel::data::detail::adoptShared(m_impl->createReference()));
    }
    bool isDynamic() const { return m_impl->isDynamic(); }
    ::tessel::data::impl::PropertyImpl* impl() const noexcept { return m_impl.get(); }

private:
    ::tessel::data::detail::Ref<::tessel::data::impl::PropertyImpl> m_impl;
};

using PropertyIterator = ::tessel::data::detail::ForwardIterator<Property>;

class ValueObject {
public:
    ValueObject() = default;
    // Takes over the reference the caller holds.
    explicit ValueObject(::tessel::data::impl::ObjectImpl* adopted) noexcept : m_impl(adopted) {}

    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    ::tessel::data::impl::ObjectImpl* impl() const noexcept { return m_impl.get(); }
    ::tessel::data::impl::ValueObjectImpl* valueImpl() const;

    ClassInfo getClassInfo() const { return valueImpl()->getClassInfo(); }
    const char* getEnumerationMemberName() const { return valueImpl()->getEnumerationMemberName(); }

    // The property's current value.
    Array getProperty(const TesselPropertyIdentifier& id) const;
    Array operator[](const std::string& name) const;
    // A reference that reads and writes the property.
    Reference<Array> getPropertyReference(const TesselPropertyIdentifier& id) const;

    PropertyIterator begin() const { return PropertyIterator(valueImpl()->begin()); }
    PropertyIterator end() const { return PropertyIterator(valueImpl()->end()); }
    PropertyIterator beginDynamic() const { return PropertyIterator(valueImpl()->beginDynamic()); }
    PropertyIterator endDynamic() const { return PropertyIterator(valueImpl()->endDynamic()); }

    bool hasProperty(const TesselPropertyIdentifier& id) const { return valueImpl()->hasProperty(id); }
    bool hasDynamicProperty(const TesselPropertyIdentifier& id) const { return valueImpl()->hasDynamicProperty(id); }
    std::size_t numOfProperties() const { return valueImpl()->numOfProperties(); }

    // A copy of its own; an unset value object copies as unset.
    ValueObject clone() const { return m_impl ? ValueObject(m_impl->clone()) : ValueObject(); }

private:
    ::tessel::data::detail::Ref<::tessel::data::impl::ObjectImpl> m_impl;
};

using ValueObjectRef = Reference<ValueObject>;

// A typed array of value objects, with the class of its elements.
class ValueObjectArray : public TypedArray<ValueObject> {
public:
    ValueObjectArray() = default;
    explicit ValueObjectArray(Array array) : TypedArray<ValueObject>(std::move(array)) {}

    // Elements of more than one class, or declared heterogeneous.
    bool isHeterogeneousArray() const;
    // The class info of the elements (of the first, for a heterogeneous array).
    ClassInfo getClassInfo() const;
};

// The implementation of value-object arrays: elements and a class info.
class ValueObjectArrayImpl : public ::tessel::data::impl::VectorArrayImpl<ValueObject> {
public:
    ValueObjectArrayImpl(ArrayDimensions dims, ClassInfo classInfo);
    ValueObjectArrayImpl(const std::size_t* dims, std::size_t ndim, ClassInfo classInfo);
    ArrayImpl* copy() const override { return new ValueObjectArrayImpl(*this); }
    const ClassInfo& classInfo() const noexcept { return m_classInfo; }
    void setClassInfo(ClassInfo info) { m_classInfo = std::move(info); }
    // Declared heterogeneous by its builder, whatever its elements say (an
    // empty array has no elements to say it).
    bool isDeclaredHeterogeneous() const noexcept { return m_heterogeneous; }
    void setHeterogeneous(bool heterogeneous) noexcept { m_heterogeneous = heterogeneous; }

private:
    ValueObjectArrayImpl(const ValueObjectArrayImpl&) = default;
    ClassInfo m_classInfo;
    bool m_heterogeneous = false;
};

namespace standalone {

namespace detail {
class EntryRoom;
}

// A value object that holds its properties itself.
class ValueObjectImpl : public ::tessel::data::impl::ValueObjectImpl {
public:
    // Class-defined properties start as the class info lists them, each
    // holding an empty array.
    explicit ValueObjectImpl(ClassInfo classInfo);
    // An enumeration member.
    ValueObjectImpl(ClassInfo classInfo, std::string enumerationMember);
    ~ValueObjectImpl() override;
    ValueObjectImpl& operator=(const ValueObjectImpl&) = delete;

    // Makes room for that many further properties at once, so that adding
    // them allocates nothing per property.
    void reserveProperties(std::size_t count) override;

    ::tessel::data::impl::ObjectImpl* clone() const override { return new ValueObjectImpl(*this); }
    // Whether nothing but one holder has this object or any of its pairs
    // (no property or reference handed out holds one): only then may its
    // holder write into its pairs as into a copy of its own.
    bool heldAlone() const noexcept;
    ArrayImpl* createArray(ArrayDimensions dims) const override;
    ArrayImpl* createScalar() const override;
    void throwIfNotValue() const override {}
    void throwIfNotHandle() const override;

    const char* getEnumerationMemberName() const override;
    ClassInfo getClassInfo() const override { return m_classInfo; }
    std::shared_ptr<ArrayImpl> operator[](std::string name) override;
    std::shared_ptr<ArrayImpl> operator[](TesselPropertyIdentifier id) override;
    ::tessel::data::detail::ReferenceImpl* createPropertyReferenceImpl(std::string name, bool unshare) override;
    ::tessel::data::detail::ReferenceImpl* createPropertyReferenceImpl(TesselPropertyIdentifier id,
                                                                       bool unshare) override;
    ::tessel::data::impl::PropertyIteratorImpl* begin() override;
    ::tessel::data::impl::PropertyIteratorImpl* end() override;
    ::tessel::data::impl::PropertyIteratorImpl* cbegin() const override;
    ::tessel::data::impl::PropertyIteratorImpl* cend() const override;
    void addProperty(TesselPropertyIdentifier id, Array value) override;
    void addDynamicProperty(TesselPropertyIdentifier id, std::string dataType, Array value) override;
    void removeProperty(TesselPropertyIdentifier id) override;
    // Writes the entry itself: savers write every property this way.
    void setProperty(const TesselPropertyIdentifier& id, Array value) override;
    void removeAllPropertyNames() override;
    void renameProperty(TesselPropertyIdentifier from, TesselPropertyIdentifier to) override;
    bool hasProperty(TesselPropertyIdentifier id) const override;
    bool hasDynamicProperty(TesselPropertyIdentifier id) const override;
    std::size_t numOfProperties() const override;
    std::vector<std::string> getExternalRepresentationArrayPropertyNames() const override;
    ::tessel::data::impl::PropertyIteratorImpl* beginDynamic() override;
    ::tessel::data::impl::PropertyIteratorImpl* endDynamic() override;
    ::tessel::data::impl::PropertyIteratorImpl* cbeginDynamic() const override;
    ::tessel::data::impl::PropertyIteratorImpl* cendDynamic() const override;

    // A stored property: identifier, data type name and value. Entries are
    // shared with the property objects and references handed out.
    struct Entry {
        TesselPropertyIdentifier id;
        std::string dataType;
        Array value;
        bool dynamic;
    };
    using EntryPtr = std::shared_ptr<Entry>;
    // The lists of entries, whatever room they keep inside the object.
    using Entries = boost::container::small_vector_base<EntryPtr>;

private:
    ValueObjectImpl(const ValueObjectImpl& other);
    EntryPtr find(const TesselPropertyIdentifier& id, bool dynamic) const;
    bool holds(const TesselPropertyIdentifier& id, bool dynamic) const;
    // Whether a property or dynamic property stands for the same pair (the
    // duplicate check of every writer that adds a pair).
    bool holdsSame(const TesselPropertyIdentifier& id) const;
    EntryPtr findOrThrow(const TesselPropertyIdentifier& id) const;
    // A new entry, in the room; a full room is replaced by a larger one.
    EntryPtr makeEntry(Entry entry);
    // Makes sure the room has that many unused slots.
    void makeRoom(std::size_t count);

    ClassInfo m_classInfo;
    std::string m_enumerationMember;
    // A typical object's properties fit inside it: no list of their own to
    // allocate. Dynamic properties are rare.
    boost::container::small_vector<EntryPtr, 8> m_properties;
    boost::container::small_vector<EntryPtr, 1> m_dynamic;
    // Where new entries are made; null until the first one.
    detail::EntryRoom* m_room = nullptr;
};

namespace detail {
// Makes room for that many further properties (see reserveProperties).
void reserveProperties(ValueObject& object, std::size_t count);
// Adds a class-defined property; PropertyExistsException when one matches.
void addProperty(ValueObject& object, const TesselPropertyIdentifier& id, Array value);
// Replaces the value of an existing property (see ValueObjectImpl::setProperty).
void setProperty(ValueObject& object, const TesselPropertyIdentifier& id, Array value);
void addDynamicProperty(ValueObject& object, const TesselPropertyIdentifier& id, const std::string& dataType,
                        Array value);
void removeProperty(ValueObject& object, const TesselPropertyIdentifier& id);
void renameProperty(ValueObject& object, const TesselPropertyIdentifier& from, const TesselPropertyIdentifier& to);
bool hasProperty(const ValueObject& object, const TesselPropertyIdentifier& id);
std::pair<PropertyIterator, PropertyIterator> getDynamicPropsIter(const ValueObject& object);
} // namespace detail

} // namespace standalone

} // namespace foundation::tesseldata
