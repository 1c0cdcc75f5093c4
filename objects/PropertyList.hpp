// Walking the properties of one element of a native object array.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "objects/ListedPropertyVisitor.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data {

// One property of one object element.
class PropertyQxImpl : public ::tessel::data::impl::PropertyImpl {
public:
    PropertyQxImpl(foundation::tesseldata::TesselPropertyIdentifier identifier, kcos::COSInterfacePtr element,
                   std::string className)
        : m_identifier(std::move(identifier)), m_element(std::move(element)), m_className(std::move(className)) {}

    const foundation::tesseldata::TesselPropertyIdentifier& getIdentifier() const override { return m_identifier; }
    // Reads the live object on every call.
    foundation::tesseldata::Array getValue() const override;
    std::string getDataTypeName() const override { return {}; }
    ::tessel::data::detail::ReferenceImpl* createReference() const override;
    bool isDynamic() const override { return false; }

    // A walk makes and drops one of these per step; they come from a
    // per-thread free list rather than the general heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

private:
    foundation::tesseldata::TesselPropertyIdentifier m_identifier;
    kcos::COSInterfacePtr m_element;
    std::string m_className;
};

// Iterates a list of property members of one object.
class PropertyIterator final : public ::tessel::data::impl::PropertyIteratorImpl {
public:
    PropertyIterator(kcos::COSInterfacePtr element, std::string className, kcos::COSInterface* const* position)
        : m_element(std::move(element)), m_className(std::move(className)), m_position(position) {}

    ::tessel::data::impl::PropertyIteratorImpl* clone() const override {
        return new PropertyIterator(m_element, m_className, m_position);
    }
    foundation::tesseldata::Property dereference() const override;
    bool equal(const ::tessel::data::impl::PropertyIteratorImpl* other) const override;
    void increment() override { ++m_position; }

private:
    kcos::COSInterfacePtr m_element;
    std::string m_className;
    kcos::COSInterface* const* m_position;
};

// Collects the listed property members of a class in visiting order.
class CreatePropListVisitor : public ListedPropertyVisitor {
public:
    explicit CreatePropListVisitor(std::vector<kcos::COSInterface*>* members) : m_members(members) {}

private:
    void visitListed(kcos::COSInterface* member, const kcos::COSPropInfo&) override { m_members->push_back(member); }

    std::vector<kcos::COSInterface*>* m_members;
};

// Filled from the class of the first element it is asked about. The list
// holds a counted reference to that class, which keeps the members alive
// even after the class system forgets the class.
class PropertyListQx : public foundation::tesseldata::tessel::detail::PropertyList {
public:
    ::tessel::data::impl::PropertyIteratorImpl* begin(const qxArray* array, std::size_t index) override;
    ::tessel::data::impl::PropertyIteratorImpl* end(const qxArray* array, std::size_t index) override;

private:
    PropertyIterator* iteratorAt(const qxArray* array, std::size_t index, bool atEnd);

    std::vector<kcos::COSInterface*> m_members;
    kcos::COSInterfacePtr m_class;
};

std::shared_ptr<foundation::tesseldata::tessel::detail::PropertyList> createPropertyList();

} // namespace foundation::extdata::matrix_data
