// Walking the properties of one element of a native object array.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using PropertyIteratorImpl = ::tessel::data::impl::PropertyIteratorImpl;

// One property of one object element.
class PropertyQxImpl : public ::tessel::data::impl::PropertyImpl {
public:
    PropertyQxImpl(td::TesselPropertyIdentifier identifier, kcos::COSInterfacePtr element, std::string className)
        : m_identifier(std::move(identifier)), m_element(std::move(element)), m_className(std::move(className)) {}

    const td::TesselPropertyIdentifier& getIdentifier() const override { return m_identifier; }
    // Reads the live object on every call.
    td::Array getValue() const override;
    std::string getDataTypeName() const override { return {}; }
    ::tessel::data::detail::ReferenceImpl* createReference() const override;
    bool isDynamic() const override { return false; }

    // A walk makes and drops one of these per step; they come from a
    // per-thread free list rather than the general heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

private:
    td::TesselPropertyIdentifier m_identifier;
    kcos::COSInterfacePtr m_element;
    std::string m_className;
};

// Iterates a list of property members of one object.
class PropertyIterator final : public ::tessel::data::impl::PropertyIteratorImpl {
public:
    PropertyIterator(kcos::COSInterfacePtr element, std::string className, kcos::COSInterface* const* position)
        : m_element(std::move(element)), m_className(std::move(className)), m_position(position) {}

    PropertyIteratorImpl* clone() const override { return new PropertyIterator(m_element, m_className, m_position); }
    td::Property dereference() const override;
    bool equal(const PropertyIteratorImpl* other) const override;
    void increment() override { ++m_position; }

private:
    kcos::COSInterfacePtr m_element;
    std::string m_className;
    kcos::COSInterface* const* m_position;
};

// Collects the listed property members of a class in visiting order.
class CreatePropListVisitor : public kcos::COSVisitor<kcos::COSInterface*> {
public:
    explicit CreatePropListVisitor(std::vector<kcos::COSInterface*>* members) : m_members(members) {}
    void visit(kcos::COSInterface* member) override;

private:
    std::vector<kcos::COSInterface*>* m_members;
};

// Filled from the class of the first element it is asked about; the
// members stay valid while the class system keeps that class.
class PropertyListQx : public td::tessel::detail::PropertyList {
public:
    ::tessel::data::impl::PropertyIteratorImpl* begin(const qxArray* array, std::size_t index) override;
    ::tessel::data::impl::PropertyIteratorImpl* end(const qxArray* array, std::size_t index) override;

private:
    PropertyIterator* iteratorAt(const qxArray* array, std::size_t index, bool atEnd);

    std::vector<kcos::COSInterface*> m_members;
    const kcos::COSClass* m_class = nullptr;
};

std::shared_ptr<td::tessel::detail::PropertyList> createPropertyList();

} // namespace foundation::extdata::matrix_data
