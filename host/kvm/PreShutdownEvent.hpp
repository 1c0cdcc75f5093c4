// Announced by an engine's event manager before the engine shuts down.
#pragma once

#include "host/kvm/EventMgr.hpp"
#include "host/kvm/KVMID.hpp"

namespace klutil::kvmshutdown {

class PreShutdownEvent : public msg_svc::eventmgr::BaseEvent {
public:
    static constexpr const char* TypeName = "klutil::kvmshutdown::PreShutdownEvent";

    PreShutdownEvent() = default;
    explicit PreShutdownEvent(const kvm::KVMID& engine) : m_engine(engine) {}

    const char* typeName() const override { return TypeName; }
    std::unique_ptr<msg_svc::eventmgr::BaseEvent> clone() const override {
        return std::make_unique<PreShutdownEvent>(*this);
    }

    // The engine that shuts down; nil when the event was made without one.
    const kvm::KVMID& engine() const noexcept { return m_engine; }

private:
    kvm::KVMID m_engine;
};

} // namespace klutil::kvmshutdown
