// References to handle objects that live in an engine, and the serialized
// form a handle takes when a value leaves its engine.
#pragma once

#include "host/kvm/KVMID.hpp"
#include "host/tesseldata/Object.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace foundation::tesseldata {

using kvm::KVMID;
class ArrayFactory;
class SerializationContext;
namespace standalone {
class ClientArrayFactory;
} // namespace standalone

namespace tessel::detail {
class IServerArrayFactoryImpl;
class SerializedInfo;
class DeserializedInfo;
class ElementReference;

using ObjectIDSet = std::set<std::int64_t>;
using SerializedInfoMap = std::map<std::int64_t, std::shared_ptr<SerializedInfo>>;
using DeserializedInfoKey = std::pair<KVMID, std::int64_t>;
using DeserializedInfoCache = std::map<DeserializedInfoKey, std::shared_ptr<DeserializedInfo>>;
} // namespace tessel::detail

} // namespace foundation::tesseldata

namespace tessel::data::impl {

// A handle object named by its engine and object ID.
class HandleObjectRefImpl : public ObjectImpl {
public:
    HandleObjectRefImpl(kvm::KVMID kvmId, std::int64_t objectId) : m_kvmId(kvmId), m_objectId(objectId) {}

    ObjectImpl* clone() const override { return nullptr; }
    ArrayImpl* createArray(ArrayDimensions dims) const override;
    ArrayImpl* createScalar() const override;
    void throwIfNotValue() const override;
    void throwIfNotHandle() const override {}

    virtual kvm::KVMID getKVMID() const { return m_kvmId; }
    virtual std::int64_t getObjectID() const { return m_objectId; }
    virtual std::string getClassName() const = 0;
    virtual void requestAddReference() = 0;
    virtual Array getSerializedData() const = 0;
    virtual std::int32_t getSerializedKind() const = 0;
    virtual bool hasSerializedInfo() const = 0;
    virtual void setSerializedData(Array data, std::int32_t kind) = 0;
    virtual std::shared_ptr<HandleObjectRefImpl> cloneHandle() const = 0;

private:
    kvm::KVMID m_kvmId;
    std::int64_t m_objectId;
};

} // namespace tessel::data::impl

namespace foundation::tesseldata {

namespace standalone {
// The implementation base that handle references made outside the data-array
// API derive from.
class HandleObjectRefImpl : public ::tessel::data::impl::HandleObjectRefImpl {
public:
    using ::tessel::data::impl::HandleObjectRefImpl::HandleObjectRefImpl;
};
} // namespace standalone

// Shared ownership of implementation objects: the shared pointer takes over
// the one reference an implementation object starts with, and its deleter
// gives it back (which destroys the object unless another owner holds it).
class Access {
public:
    template <typename T>
    static std::shared_ptr<T> createSharedPtr(T* adopted) {
        return std::shared_ptr<T>(adopted, [](T* p) noexcept {
            if (p) p->release();
        });
    }
};

class HandleObjectRef {
public:
    HandleObjectRef() = default;
    explicit HandleObjectRef(std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> impl) noexcept
        : m_impl(std::move(impl)) {}

    KVMID getKVMID() const { return m_impl->getKVMID(); }
    std::int64_t getObjectID() const { return m_impl->getObjectID(); }
    std::string getClassName() const { return m_impl->getClassName(); }
    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    const std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl>& impl() const noexcept { return m_impl; }

private:
    std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> m_impl;
};

// What one serialization carries along: the handle registry that the
// server array factory keeps for it lives in the factory; the context holds
// the caller's choices.
class SerializationContext {
public:
    SerializationContext() = default;
    bool suppressWarnings() const noexcept { return m_suppressWarnings; }
    void setSuppressWarnings(bool on) noexcept { m_suppressWarnings = on; }

private:
    bool m_suppressWarnings = false;
};

} // namespace foundation::tesseldata
