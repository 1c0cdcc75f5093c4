// Root of the host's counted runtime objects. Derived types keep the count
// themselves; this base only gives shared ownership a common entry.
#pragma once

namespace Orrery::lxe {

class LxeObject {
public:
    LxeObject() = default;
    LxeObject(const LxeObject&) = delete;
    LxeObject& operator=(const LxeObject&) = delete;
    virtual ~LxeObject() = default;

    virtual void addReference() const noexcept = 0;
    virtual void releaseReference() const noexcept = 0;
};

inline void intrusive_ptr_add_ref(const LxeObject* p) noexcept { p->addReference(); }
inline void intrusive_ptr_release(const LxeObject* p) noexcept { p->releaseReference(); }

} // namespace Orrery::lxe
