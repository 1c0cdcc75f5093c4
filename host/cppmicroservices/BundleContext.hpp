// The bundle context and the service registry as a bundle sees it: register
// services under an interface, find them by interface and filter, use them.
#pragma once

#include "host/cppmicroservices/Bundle.hpp"

#include <boost/core/demangle.hpp>

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace cppmicroservices {

using ServiceProperties = std::unordered_map<std::string, std::any>;

// Registry failures: registering on a stopped context or registering nothing.
class ServiceException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name a service interface is registered under. The readable type name
// is the same in every shared object of the process, unlike type_info addresses.
template <class I>
std::string us_service_interface_iid() {
    return boost::core::demangle(typeid(I).name());
}

namespace detail {
struct ContextData;
struct ServiceRecord;
} // namespace detail

class ServiceReferenceBase {
public:
    ServiceReferenceBase() = default;

    explicit operator bool() const noexcept { return m_record != nullptr; }

    // The property, or an empty std::any. Every service carries "service.id" (long).
    std::any GetProperty(const std::string& key) const;

    // The bundle that registered the service; empty once it is unregistered.
    Bundle GetBundle() const;

    std::string GetInterfaceId() const;

    friend bool operator==(const ServiceReferenceBase& a, const ServiceReferenceBase& b) noexcept {
        return a.m_record == b.m_record;
    }

protected:
    explicit ServiceReferenceBase(std::shared_ptr<detail::ServiceRecord> record) noexcept
        : m_record(std::move(record)) {}

    std::shared_ptr<detail::ServiceRecord> m_record;

    friend class BundleContext;
};

template <class I>
class ServiceReference : public ServiceReferenceBase {
public:
    ServiceReference() = default;

private:
    explicit ServiceReference(std::shared_ptr<detail::ServiceRecord> record) noexcept
        : ServiceReferenceBase(std::move(record)) {}

    friend class BundleContext;
    template <class>
    friend class ServiceRegistration;
};

// The registrar's handle on a registration. Dropping it leaves the service
// registered; the service goes away with Unregister() or when its bundle stops.
class ServiceRegistrationBase {
public:
    ServiceRegistrationBase() = default;

    // True while the service is registered.
    explicit operator bool() const noexcept;

    // Throws std::logic_error when the registration is empty or already gone.
    void Unregister();

protected:
    explicit ServiceRegistrationBase(std::shared_ptr<detail::ServiceRecord> record) noexcept
        : m_record(std::move(record)) {}

    void requireRegistered(const char* operation) const;

    std::shared_ptr<detail::ServiceRecord> m_record;
};

template <class I>
class ServiceRegistration : public ServiceRegistrationBase {
public:
    ServiceRegistration() = default;

    ServiceReference<I> GetReference() const {
        requireRegistered("GetReference");
        return ServiceReference<I>(m_record);
    }

private:
    explicit ServiceRegistration(std::shared_ptr<detail::ServiceRecord> record) noexcept
        : ServiceRegistrationBase(std::move(record)) {}

    friend class BundleContext;
};

template <class I>
class ServiceObjects;

// A bundle's view of its framework. Copies share validity: the context becomes
// invalid for good when its bundle or the framework stops. Every operation on
// an invalid context throws ("The bundle context is no longer valid"),
// RegisterService as ServiceException, the others as std::runtime_error.
class BundleContext {
public:
    BundleContext() = default;

    explicit operator bool() const noexcept;

    Bundle GetBundle() const;

    // Service properties may rank a service with an int "service.ranking"
    // (higher first); equal ranks keep registration order.
    template <class I, class Impl>
    ServiceRegistration<I> RegisterService(const std::shared_ptr<Impl>& service,
                                           const ServiceProperties& properties = {}) {
        static_assert(std::is_convertible_v<Impl*, I*>, "the service does not implement the interface");
        std::shared_ptr<I> asInterface = service;
        return ServiceRegistration<I>(
            registerService(us_service_interface_iid<I>(), std::shared_ptr<void>(std::move(asInterface)), properties));
    }

    // Filter: empty for all services of the interface, or "(key=value)" for
    // those whose string property key equals value; anything else throws
    // std::invalid_argument. Best ranked first.
    template <class I>
    std::vector<ServiceReference<I>> GetServiceReferences(const std::string& filter = "") const {
        std::vector<ServiceReference<I>> references;
        for (auto& record : findServices(us_service_interface_iid<I>(), filter))
            references.push_back(ServiceReference<I>(std::move(record)));
        return references;
    }

    // The best ranked service of the interface, or an empty reference.
    template <class I>
    ServiceReference<I> GetServiceReference() const {
        auto references = GetServiceReferences<I>();
        return references.empty() ? ServiceReference<I>() : references.front();
    }

    // Null once the service is unregistered; an empty reference throws std::invalid_argument.
    template <class I>
    std::shared_ptr<I> GetService(const ServiceReference<I>& reference) const {
        return std::static_pointer_cast<I>(getService(reference));
    }

    template <class I>
    ServiceObjects<I> GetServiceObjects(const ServiceReference<I>& reference) const;

    // Installs the bundles found at a location (through the bundle locator);
    // bundles already installed from there are returned as they are. A location
    // without bundles throws std::runtime_error.
    std::vector<Bundle> InstallBundles(const std::string& location);

private:
    explicit BundleContext(std::shared_ptr<detail::ContextData> data) noexcept : m_data(std::move(data)) {}

    void requireValid() const;
    std::shared_ptr<detail::ServiceRecord> registerService(const std::string& interfaceId,
                                                           std::shared_ptr<void> service,
                                                           const ServiceProperties& properties);
    std::vector<std::shared_ptr<detail::ServiceRecord>> findServices(const std::string& interfaceId,
                                                                     const std::string& filter) const;
    std::shared_ptr<void> getService(const ServiceReferenceBase& reference) const;

    std::shared_ptr<detail::ContextData> m_data;

    friend class Bundle;
    friend class detail::CoreFramework;
};

// Access to one service through the context that asked for it. Services here
// are shared objects, so every GetService() gives the same instance.
template <class I>
class ServiceObjects {
public:
    std::shared_ptr<I> GetService() const { return m_context.GetService(m_reference); }
    ServiceReference<I> GetServiceReference() const { return m_reference; }

private:
    ServiceObjects(BundleContext context, ServiceReference<I> reference)
        : m_context(std::move(context)), m_reference(std::move(reference)) {}

    BundleContext m_context;
    ServiceReference<I> m_reference;

    friend class BundleContext;
};

template <class I>
ServiceObjects<I> BundleContext::GetServiceObjects(const ServiceReference<I>& reference) const {
    requireValid();
    if (!reference) throw std::invalid_argument("GetServiceObjects: the service reference is empty");
    return ServiceObjects<I>(*this, reference);
}

} // namespace cppmicroservices
