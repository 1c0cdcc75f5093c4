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
};

// Keeps the serialized info alive.
class SerializedInfoHolderShared final : public SerializedInfoHolder {
public:
    explicit SerializedInfoHolderShared(
        std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> info) noexcept
        : m_info(std::move(info)) {}
    std::shared_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> get() const override { return m_info; }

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

private:
    std::weak_ptr<foundation::tesseldata::tessel::detail::SerializedInfo> m_info;
};

} // namespace foundation::extdata::matrix_data::handles
