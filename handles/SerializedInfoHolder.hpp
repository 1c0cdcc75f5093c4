// How a handle reference holds its serialized form: owned, shared weakly,
// or not at all.
#pragma once

#include "host/tesseldata/SerializedInfo.hpp"

#include <memory>
#include <utility>

namespace foundation::extdata::matrix_data::handles {

class SerializedInfoHolder {
public:
    virtual ~SerializedInfoHolder() = default;
    virtual std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> get() const { return nullptr; }
    // Whether get() would give an info, without counting one.
    virtual bool holds() const noexcept { return false; }
};

// Keeps the serialized info alive.
class SerializedInfoHolderShared final : public SerializedInfoHolder {
public:
    explicit SerializedInfoHolderShared(
        std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> info) noexcept
        : m_info(std::move(info)) {}
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> get() const override { return m_info; }
    bool holds() const noexcept override { return static_cast<bool>(m_info); }

private:
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> m_info;
};

// Points at the info that the first reference of a serialization owns;
// empty once that reference has gone.
class SerializedInfoHolderWeak final : public SerializedInfoHolder {
public:
    explicit SerializedInfoHolderWeak(
        std::weak_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> info) noexcept
        : m_info(std::move(info)) {}
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> get() const override {
        return m_info.lock();
    }
    bool holds() const noexcept override { return !m_info.expired(); }

private:
    std::weak_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> m_info;
};

// The empty shared holder that every converted reference carries. It never
// changes, so one serves them all and a conversion of many handles makes
// none.
inline SerializedInfoHolder* emptySharedHolder() noexcept {
    static SerializedInfoHolderShared empty(nullptr);
    return &empty;
}

// Owns a reference's holder, unless it is the shared empty one.
struct SerializedInfoHolderDelete {
    void operator()(SerializedInfoHolder* holder) const noexcept {
        if (holder != emptySharedHolder()) delete holder;
    }
};
using SerializedInfoHolderPtr = std::unique_ptr<SerializedInfoHolder, SerializedInfoHolderDelete>;

template <class Holder, class Info>
SerializedInfoHolderPtr makeSerializedInfoHolder(Info&& info) {
    return SerializedInfoHolderPtr(new Holder(std::forward<Info>(info)));
}

} // namespace foundation::extdata::matrix_data::handles
