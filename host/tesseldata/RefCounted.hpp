// Intrusive counting and type-erased forward iteration of the data-array API.
#pragma once

#include "host/qx/NestedRelease.hpp"
#include "host/tesseldata/SmallObjectPool.hpp"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <utility>

namespace tessel::data::detail {

// Implementation objects start with one reference, owned by whoever made
// them; the last release deletes.
class RefCounted {
public:
    RefCounted() noexcept = default;
    RefCounted(const RefCounted&) noexcept {}
    RefCounted& operator=(const RefCounted&) noexcept { return *this; }
    virtual ~RefCounted() = default;

    void addRef() const noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
        // Cells hold arrays, value objects hold property arrays: deleting
        // through the release queue keeps a deep nesting off the stack.
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            qx::release::destroy(const_cast<RefCounted*>(this), [](void* p) { delete static_cast<RefCounted*>(p); });
    }
    std::int64_t refCount() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    mutable std::atomic<std::int64_t> m_count{1};
};

inline void intrusive_ptr_add_ref(const RefCounted* p) noexcept { p->addRef(); }
inline void intrusive_ptr_release(const RefCounted* p) noexcept { p->release(); }

// Adopts the one reference an implementation object starts with.
template <typename T>
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(T* adopted) noexcept : m_p(adopted) {}
    static Ref share(T* p) noexcept {
        if (p) p->addRef();
        return Ref(p);
    }
    Ref(const Ref& o) noexcept : m_p(o.m_p) {
        if (m_p) m_p->addRef();
    }
    Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <typename U>
    Ref(Ref<U>&& o) noexcept : m_p(o.detach()) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ref() {
        if (m_p) m_p->release();
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    T* detach() noexcept { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

// Type-erased forward iterator implementation yielding values of type T.
template <typename T>
class ForwardIteratorImpl : public RefCounted {
public:
    virtual ForwardIteratorImpl* clone() const = 0;
    virtual T dereference() const = 0;
    virtual bool equal(const ForwardIteratorImpl* other) const = 0;
    virtual void increment() = 0;
};

// An implementation over a standard iterator; equal only to a wrapper of the
// same type at the same position.
template <typename Iterator, typename T>
class ForwardIteratorWrapper : public ForwardIteratorImpl<T>, public PooledObject {
public:
    explicit ForwardIteratorWrapper(Iterator it) : m_it(it) {}
    ForwardIteratorImpl<T>* clone() const override { return new ForwardIteratorWrapper(m_it); }
    T dereference() const override { return *m_it; }
    bool equal(const ForwardIteratorImpl<T>* other) const override {
        auto* same = dynamic_cast<const ForwardIteratorWrapper*>(other);
        return same != nullptr && same->m_it == m_it;
    }
    void increment() override { ++m_it; }

private:
    Iterator m_it;
};

// The iterator callers use; copies clone the implementation.
template <typename T>
class ForwardIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    ForwardIterator() = default;
    explicit ForwardIterator(ForwardIteratorImpl<T>* adopted) : m_impl(adopted) {}
    ForwardIterator(const ForwardIterator& o) : m_impl(o.m_impl ? o.m_impl->clone() : nullptr) {}
    ForwardIterator(ForwardIterator&&) noexcept = default;
    ForwardIterator& operator=(const ForwardIterator& o) {
        if (this != &o) m_impl = Ref<ForwardIteratorImpl<T>>(o.m_impl ? o.m_impl->clone() : nullptr);
        return *this;
    }
    ForwardIterator& operator=(ForwardIterator&&) noexcept = default;

    T operator*() const { return m_impl->dereference(); }
    ForwardIterator& operator++() {
        m_impl->increment();
        return *this;
    }
    ForwardIterator operator++(int) {
        ForwardIterator old(*this);
        m_impl->increment();
        return old;
    }
    bool operator==(const ForwardIterator& o) const {
        if (!m_impl || !o.m_impl) return m_impl.get() == o.m_impl.get();
        return m_impl->equal(o.m_impl.get());
    }
    ForwardIteratorImpl<T>* impl() const noexcept { return m_impl.get(); }

private:
    Ref<ForwardIteratorImpl<T>> m_impl;
};

} // namespace tessel::data::detail
