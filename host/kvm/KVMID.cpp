// An engine identity's text form.
#include "host/kvm/KVMID.hpp"

namespace kvm {

std::string KVMID::toString() const {
    std::string text = "KVM:";
    text.reserve(4 + 3 * m_uuid.size());
    for (const auto byte : m_uuid) text += std::to_string(static_cast<unsigned>(byte));
    return text;
}

} // namespace kvm
