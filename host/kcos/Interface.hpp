// The counted base of everything the class system hands out, member
// access clients and property values.
#pragma once

#include "host/kcos/Interned.hpp"
#include "host/qx/NestedRelease.hpp"
#include "host/qx/qxArray.hpp"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace Orrery::TesselComponents {
class ComponentIdentifier;
}

namespace kcos {

class COSClass;
class COSObject;
class COSPropInfo;
class COSMethodInfo;
class COSEnumInfo;
class COSNamespace;

// ---------------------------------------------------------------------------
class COSInterface {
public:
    enum class Kind : std::uint8_t { Class, Object, Property, Method, Event, EnumMember, Namespace, DataType };

    explicit COSInterface(Kind kind) noexcept : m_kind(kind) {}
    COSInterface(const COSInterface&) = delete;
    COSInterface& operator=(const COSInterface&) = delete;
    virtual ~COSInterface() = default;

    Kind kind() const noexcept { return m_kind; }
    std::int64_t useCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

    // Definitions that live as long as the process (a defined class and its
    // members, data types) are not counted: every object made or dropped
    // would otherwise write its class's count, a line every thread making
    // objects of that class shares. Set once, before anything else can
    // reach the definition; whoever makes one immortal keeps it reachable.
    void makeImmortal() noexcept { m_immortal = true; }

    friend void intrusive_ptr_add_ref(const COSInterface* p) noexcept {
        if (p->m_immortal) return;
        p->m_count.fetch_add(1, std::memory_order_relaxed);
    }
    friend void intrusive_ptr_release(const COSInterface* p) noexcept {
        if (p->m_immortal) return;
        // Objects own arrays that own objects: deleting through the release
        // queue keeps a long chain of them off the stack.
        if (p->m_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            qx::release::destroy(const_cast<COSInterface*>(p), [](void* q) { delete static_cast<COSInterface*>(q); });
    }

private:
    mutable std::atomic<std::int64_t> m_count{0};
    Kind m_kind;
    bool m_immortal = false;
};

using COSInterfacePtr = boost::intrusive_ptr<COSInterface>;

template <typename T>
class COSVisitor {
public:
    virtual ~COSVisitor() = default;
    virtual void visit(T member) = 0;
};

// Casts that answer null for anything of another kind.
COSPropInfo* cosiToProp(COSInterface* member) noexcept;
COSMethodInfo* cosiToMethod(COSInterface* member) noexcept;
COSEnumInfo* cosiToEnum(COSInterface* object) noexcept;
COSObject* cosiToObject(COSInterface* p) noexcept;
COSClass* cosiToClass(COSInterface* p) noexcept;
// The class that defines a property or method member.
COSClass* cosiClassOfMember(COSInterface* member) noexcept;

// ---------------------------------------------------------------------------
// Access to members. An ordinary client is code of one class (or of no class);
// the system client passes every check.
enum class Access : std::uint8_t { Public, Protected, Private };

class COSClient {
public:
    static COSClient outside() noexcept { return COSClient(nullptr, false); }
    static COSClient ofClass(const COSClass* cls) noexcept { return COSClient(cls, false); }
    static COSClient system() noexcept { return COSClient(nullptr, true); }

    bool isSystem() const noexcept { return m_system; }
    const COSClass* context() const noexcept { return m_context; }
    bool mayAccess(Access access, const COSClass* definingClass) const noexcept;

private:
    COSClient(const COSClass* context, bool system) noexcept : m_context(context), m_system(system) {}
    const COSClass* m_context;
    bool m_system;
};

const COSClient& getSystemClient() noexcept;

// ---------------------------------------------------------------------------
// Values. A value handle is one counted share of a native array, or 0.
using COSValueHandle = std::uint64_t;
COSValueHandle valueFromNative(OwnedQxArray value) noexcept;
const qxArray* nativeOfValue(COSValueHandle value) noexcept;
void releaseValue(COSValueHandle value) noexcept;

} // namespace kcos
