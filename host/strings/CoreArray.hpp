// Counted n-dimensional arrays of the host's core types. The members are
// defined here, not in a source file, so that every binary which must agree
// on the layout (the string library, and the bridge library that exports the
// instance) can instantiate them explicitly.
#pragma once

#include "host/strings/LxeObject.hpp"

#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

namespace coretypes::array {

// The family of arrays that share one base: the variant through which a
// base hands out its concrete array, and the variant for read-only access.
template <typename Variant>
struct ArrayTypeList {
    using variant_type = Variant;
    using const_variant_type = typename Variant::const_variant;
};

template <typename TypeList>
class ArrayBase : public Orrery::lxe::LxeObject {
public:
    using variant_type = typename TypeList::variant_type;
    using const_variant_type = typename TypeList::const_variant_type;
    // Two inline extents cover matrices and vectors, the shapes nearly every
    // array has, without a separate allocation.
    using dims_type = boost::container::small_vector<std::size_t, 2>;

    ArrayBase();
    ~ArrayBase() override;

    void addReference() const noexcept override;
    void releaseReference() const noexcept override;
    std::int64_t referenceCount() const noexcept { return m_count.load(std::memory_order_acquire); }

    std::span<const std::size_t> getDimensionsSpan() const;
    virtual std::size_t getNumberOfElements() const = 0;

    // The concrete array behind this base, with one more reference.
    virtual variant_type getVariant() = 0;
    virtual const_variant_type getVariant() const = 0;

protected:
    mutable std::atomic<std::int64_t> m_count;
    dims_type m_dims;
};

// Policy: element_type (default-constructed means "no value") and
// inline_elements, the element room kept inside the object.
template <typename Variant, typename Policy, typename TypeList>
class Array final : public ArrayBase<TypeList> {
public:
    using element_type = typename Policy::element_type;
    using elements_type = boost::container::small_vector<element_type, Policy::inline_elements>;
    using typename ArrayBase<TypeList>::variant_type;
    using typename ArrayBase<TypeList>::const_variant_type;

    Array() = default;
    ~Array() override;

    std::size_t getNumberOfElements() const override;
    variant_type getVariant() override;
    const_variant_type getVariant() const override;

    // Appends to a column: the first extent grows by one. An array without
    // dimensions counts as 0x1. Arrays of more than one column raise
    // std::invalid_argument, since no single extent could grow to fit.
    void push_back(element_type element);
    // Reshapes to dims, dropping elements past the new count or appending
    // empty ones. Trailing unit extents are not kept, and at least two
    // extents are. Strong guarantee: on failure the array is unchanged.
    void resize(std::span<const std::size_t> dims);

    // Elements in linear (column-major) order.
    element_type* data() noexcept { return m_elements.data(); }
    const element_type* data() const noexcept { return m_elements.data(); }
    element_type& operator[](std::size_t index) noexcept { return m_elements[index]; }
    const element_type& operator[](std::size_t index) const noexcept { return m_elements[index]; }

private:
    elements_type m_elements;
};

// ---- ArrayBase -------------------------------------------------------------------

template <typename TypeList>
ArrayBase<TypeList>::ArrayBase() : m_count(0) {}

template <typename TypeList>
ArrayBase<TypeList>::~ArrayBase() = default;

template <typename TypeList>
void ArrayBase<TypeList>::addReference() const noexcept {
    m_count.fetch_add(1, std::memory_order_relaxed);
}

template <typename TypeList>
void ArrayBase<TypeList>::releaseReference() const noexcept {
    // acq_rel: the deleting thread must see every write made through other
    // references before they were dropped.
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

template <typename TypeList>
std::span<const std::size_t> ArrayBase<TypeList>::getDimensionsSpan() const {
    return {m_dims.data(), m_dims.size()};
}

// ---- Array -----------------------------------------------------------------------

template <typename Variant, typename Policy, typename TypeList>
Array<Variant, Policy, TypeList>::~Array() = default;

template <typename Variant, typename Policy, typename TypeList>
std::size_t Array<Variant, Policy, TypeList>::getNumberOfElements() const {
    return m_elements.size();
}

template <typename Variant, typename Policy, typename TypeList>
auto Array<Variant, Policy, TypeList>::getVariant() -> variant_type {
    return variant_type(std::in_place_index<0>, this);
}

template <typename Variant, typename Policy, typename TypeList>
auto Array<Variant, Policy, TypeList>::getVariant() const -> const_variant_type {
    return const_variant_type(std::in_place_index<0>, this);
}

template <typename Variant, typename Policy, typename TypeList>
void Array<Variant, Policy, TypeList>::push_back(element_type element) {
    auto& dims = this->m_dims;
    std::size_t columns = 1;
    for (std::size_t d = 1; d < dims.size(); ++d) columns *= dims[d];
    if (columns != 1) throw std::invalid_argument("push_back needs an array of one column");

    // Append first: if growing fails, the extents still match the elements.
    m_elements.push_back(std::move(element));
    if (dims.empty())
        dims.assign({1, 1}); // fits the inline room, cannot throw
    else
        ++dims[0];
}

template <typename Variant, typename Policy, typename TypeList>
void Array<Variant, Policy, TypeList>::resize(std::span<const std::size_t> dims) {
    std::size_t count = 1;
    for (const std::size_t extent : dims) {
        if (extent != 0 && count > std::numeric_limits<std::size_t>::max() / extent)
            throw std::length_error("array dimensions are too large");
        count *= extent;
    }

    std::size_t kept = dims.size();
    while (kept > 0 && dims[kept - 1] == 1) --kept;
    typename ArrayBase<TypeList>::dims_type newDims(dims.begin(), dims.begin() + kept);
    while (newDims.size() < 2) newDims.push_back(1);

    // Everything that may throw is done before the first change.
    m_elements.resize(count);
    this->m_dims = std::move(newDims);
}

} // namespace coretypes::array
