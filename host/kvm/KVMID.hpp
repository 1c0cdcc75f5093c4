// Identity of an engine: a 16-byte UUID.
#pragma once

#include <boost/uuid/uuid.hpp>

#include <compare>
#include <string>

namespace kvm {

class KVMID {
public:
    KVMID() noexcept = default;
    explicit KVMID(const boost::uuids::uuid& uuid) noexcept : m_uuid(uuid) {}

    const boost::uuids::uuid& uuid() const noexcept { return m_uuid; }
    bool isNil() const noexcept { return m_uuid.is_nil(); }
    // "KVM:" followed by the decimal value of each byte, no separators.
    std::string toString() const;

    bool operator==(const KVMID& o) const noexcept { return m_uuid == o.m_uuid; }
    // Ordered by the bytes, compared as unsigned.
    bool operator<(const KVMID& o) const noexcept { return m_uuid < o.m_uuid; }

private:
    boost::uuids::uuid m_uuid{};
};

} // namespace kvm
