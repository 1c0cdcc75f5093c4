// Event manager of an engine. Events are delivered on the manager's own
// thread; a handler is subscribed for one C++ event type and receives every
// event of that type or of a type derived from it. The event's kind by name
// (BaseEvent::isKindOf) is a separate question that handlers may ask
// themselves: a derived event may name itself differently.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace msg_svc::eventmgr {

class BaseEvent {
public:
    BaseEvent() = default;
    BaseEvent(const BaseEvent&) = default;
    BaseEvent& operator=(const BaseEvent&) = default;
    virtual ~BaseEvent() = default;

    virtual const char* typeName() const = 0;
    // Whether this event's type name is the given one.
    bool isKindOf(const char* typeName) const;

    // A copy of the same dynamic type, needed by EventMgr::publish, which
    // outlives the caller's event. The default has none; derive through
    // Event<> or override.
    virtual std::unique_ptr<BaseEvent> clone() const { return nullptr; }
};

// Supplies clone() for an event type: struct MyEvent : Event<MyEvent> {...},
// or Event<MyEvent, SomeEvent> to derive from another event.
template <typename Derived, typename Base = BaseEvent>
class Event : public Base {
public:
    using Base::Base;
    std::unique_ptr<BaseEvent> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

namespace detail {
struct Slot;
struct Registry;
} // namespace detail

// Names one subscription. Copies name the same subscription. Once
// disconnect() has returned, the handler is not running and will not run
// again (unless disconnect was called from inside the handler itself, which
// then finishes its current call).
class Connection {
public:
    Connection() noexcept = default;

    void disconnect() const;
    bool connected() const;

private:
    friend class EventMgr;
    Connection(std::weak_ptr<detail::Slot> slot, std::weak_ptr<detail::Registry> registry) noexcept
        : m_slot(std::move(slot)), m_registry(std::move(registry)) {}

    std::weak_ptr<detail::Slot> m_slot;
    std::weak_ptr<detail::Registry> m_registry;
};

// Disconnects the held connection when destroyed or replaced.
class ScopedConnection {
public:
    ScopedConnection() noexcept = default;
    ScopedConnection(Connection connection) noexcept : m_connection(std::move(connection)) {}
    ScopedConnection(ScopedConnection&& other) noexcept : m_connection(std::exchange(other.m_connection, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept;
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection();

    void disconnect();
    bool connected() const { return m_connection.connected(); }
    // Gives up the connection without disconnecting it.
    Connection release() noexcept { return std::exchange(m_connection, {}); }
    const Connection& get() const noexcept { return m_connection; }

private:
    Connection m_connection;
};

class EventMgr {
public:
    using Handler = std::function<void(const BaseEvent&)>;

    EventMgr();
    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;
    // Events already published are delivered before the thread ends.
    ~EventMgr();

    template <typename EventType>
    requires std::derived_from<EventType, BaseEvent> Connection subscribe(Handler handler) {
        return subscribeImpl(&matches<EventType>, std::move(handler));
    }

    // Delivers a copy of the event later, on the manager's thread. The event
    // must clone itself into its own dynamic type (std::logic_error if not).
    void publish(const BaseEvent& event);
    // Delivers the event on the manager's thread and returns once every
    // handler has run. Called from a handler, delivers at once.
    void publishAndWait(const BaseEvent& event);

    // Where exceptions of handlers go: the manager records them.
    void processExceptionFromEventHandler(std::exception_ptr exception);
    std::vector<std::exception_ptr> processedExceptions() const;
    void clearProcessedExceptions();

    // The delivery thread; a default id until the first event.
    std::thread::id threadId() const;

private:
    struct Worker;
    using Matcher = bool (*)(const BaseEvent&);

    template <typename EventType>
    static bool matches(const BaseEvent& event) {
        return dynamic_cast<const EventType*>(&event) != nullptr;
    }

    Connection subscribeImpl(Matcher matcher, Handler handler);
    void enqueue(std::function<void()> task);

    // Shared with the delivery thread and the connections, so that neither
    // depends on the manager object itself still being there.
    std::shared_ptr<detail::Registry> m_registry;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread; // guarded by the worker's mutex
};

} // namespace msg_svc::eventmgr
