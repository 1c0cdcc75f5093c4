// A bundle: a unit of code that a framework installs, starts and stops. Bundle
// objects are handles; copies refer to the same installed bundle.
#pragma once

#include <memory>
#include <string>

namespace cppmicroservices {

class BundleContext;

namespace detail {
class CoreFramework;
struct BundleData;
} // namespace detail

class Bundle {
public:
    enum State {
        STATE_INSTALLED, // installed, or stopped again
        STATE_STARTING,  // activator running, or framework initialised but not started
        STATE_ACTIVE,
    };

    // An empty handle; every operation but operator bool throws std::invalid_argument.
    Bundle() = default;

    explicit operator bool() const noexcept { return m_data != nullptr; }

    long GetBundleId() const;
    std::string GetSymbolicName() const;
    std::string GetLocation() const;
    State GetState() const;

    // Starting an active bundle does nothing. A bundle other than the framework
    // needs its framework initialised or started. If the activator throws, the
    // bundle stays installed, whatever it registered is unregistered, and the
    // exception passes to the caller.
    void Start();

    // Invalidates the bundle's context and unregisters its services. Stopping
    // the framework stops every bundle first, newest first.
    void Stop();

    // The context of a starting or active bundle; an invalid context otherwise.
    BundleContext GetBundleContext() const;

    friend bool operator==(const Bundle& a, const Bundle& b) noexcept { return a.m_data == b.m_data; }

protected:
    Bundle(std::shared_ptr<detail::CoreFramework> core, std::shared_ptr<detail::BundleData> data) noexcept
        : m_core(std::move(core)), m_data(std::move(data)) {}

    detail::BundleData& data() const;

    // A bundle handle keeps its framework alive; contexts do not.
    std::shared_ptr<detail::CoreFramework> m_core;
    std::shared_ptr<detail::BundleData> m_data;

    friend class detail::CoreFramework;
};

} // namespace cppmicroservices
