// The event manager's delivery thread, subscriptions and disconnection.
#include "host/kvm/EventMgr.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace msg_svc::eventmgr {

namespace detail {

struct Slot {
    Slot(bool (*m)(const BaseEvent&), EventMgr::Handler h) : matcher(m), handler(std::move(h)) {}

    bool (*const matcher)(const BaseEvent&);
    const EventMgr::Handler handler;
    // Held for the whole of a handler call, so that disconnect() can wait for
    // a running call to end; recursive because a handler may disconnect
    // itself or deliver a nested event to itself.
    std::recursive_mutex callMutex;
    // Written under callMutex; read without it by connected().
    std::atomic<bool> connected{true};
};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> slots; // in subscription order

    std::mutex exceptionsMutex;
    std::vector<std::exception_ptr> exceptions;

    void record(std::exception_ptr exception) {
        std::lock_guard lock(exceptionsMutex);
        exceptions.push_back(std::move(exception));
    }

    void deliver(const BaseEvent& event) {
        std::vector<std::shared_ptr<Slot>> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto& slot : slots)
                if (slot->matcher(event)) targets.push_back(slot);
        }
        for (const auto& slot : targets) {
            std::lock_guard call(slot->callMutex);
            if (!slot->connected.load(std::memory_order_relaxed)) continue;
            try {
                slot->handler(event);
            } catch (...) {
                record(std::current_exception());
            }
        }
    }
};

} // namespace detail

struct EventMgr::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread::id threadId;

    static void run(const std::shared_ptr<Worker>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->tasks.empty(); });
            if (self->tasks.empty()) return; // stopping, and everything delivered
            auto task = std::move(self->tasks.front());
            self->tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // Handler exceptions are caught during delivery; what is left
                // (allocation failure) must not end the delivery thread.
            }
            task = nullptr; // drop the event copy before taking the lock again
            lock.lock();
        }
    }
};

bool BaseEvent::isKindOf(const char* name) const {
    const char* own = typeName();
    if (!own || !name) return own == name;
    return std::strcmp(own, name) == 0;
}

// ---------------------------------------------------------------------------

void Connection::disconnect() const {
    auto slot = m_slot.lock();
    if (!slot) return;
    {
        std::lock_guard call(slot->callMutex);
        slot->connected.store(false, std::memory_order_relaxed);
    }
    if (auto registry = m_registry.lock()) {
        std::lock_guard lock(registry->mutex);
        std::erase(registry->slots, slot);
    }
}

bool Connection::connected() const {
    auto slot = m_slot.lock();
    return slot && slot->connected.load(std::memory_order_relaxed);
}

ScopedConnection& ScopedConnection::operator=(ScopedConnection&& other) noexcept {
    if (this != &other) {
        disconnect();
        m_connection = std::exchange(other.m_connection, {});
    }
    return *this;
}

ScopedConnection::~ScopedConnection() { disconnect(); }

void ScopedConnection::disconnect() { std::exchange(m_connection, {}).disconnect(); }

// ---------------------------------------------------------------------------

EventMgr::EventMgr() : m_registry(std::make_shared<detail::Registry>()), m_worker(std::make_shared<Worker>()) {}

EventMgr::~EventMgr() {
    std::thread thread;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
        thread = std::move(m_thread);
    }
    m_worker->wake.notify_all();
    if (!thread.joinable()) return;
    // A handler may drop the last owner of the manager; its own thread cannot
    // join itself, and it only touches the shared worker state from here on.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

Connection EventMgr::subscribeImpl(Matcher matcher, Handler handler) {
    if (!handler) throw std::invalid_argument("EventMgr::subscribe: the handler is empty");
    auto slot = std::make_shared<detail::Slot>(matcher, std::move(handler));
    {
        std::lock_guard lock(m_registry->mutex);
        m_registry->slots.push_back(slot);
    }
    return Connection(slot, m_registry);
}

void EventMgr::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_worker->stopping) throw std::logic_error("EventMgr: the event manager is shutting down");
        if (!m_thread.joinable()) {
            m_thread = std::thread(&Worker::run, m_worker);
            m_worker->threadId = m_thread.get_id();
        }
        m_worker->tasks.push_back(std::move(task));
    }
    m_worker->wake.notify_one();
}

void EventMgr::publish(const BaseEvent& event) {
    std::shared_ptr<const BaseEvent> copy = event.clone();
    const BaseEvent* cloned = copy.get();
    if (!cloned || typeid(*cloned) != typeid(event))
        throw std::logic_error(std::string("EventMgr::publish: event type ") + typeid(event).name() +
                               " does not clone itself; derive it through Event<> or override clone()");
    enqueue([registry = m_registry, copy = std::move(copy)] { registry->deliver(*copy); });
}

void EventMgr::publishAndWait(const BaseEvent& event) {
    if (std::this_thread::get_id() == threadId()) {
        m_registry->deliver(event);
        return;
    }
    // Shared with the task, so that neither side outlives what it touches.
    struct Completion {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    enqueue([registry = m_registry, &event, completion] {
        // Signals on every way out, so that the caller never waits forever.
        struct Signal {
            Completion& completion;
            ~Signal() {
                std::lock_guard lock(completion.mutex);
                completion.done = true;
                completion.signal.notify_all();
            }
        } signal{*completion};
        registry->deliver(event);
    });
    std::unique_lock lock(completion->mutex);
    completion->signal.wait(lock, [&] { return completion->done; });
}

void EventMgr::processExceptionFromEventHandler(std::exception_ptr exception) {
    m_registry->record(std::move(exception));
}

std::vector<std::exception_ptr> EventMgr::processedExceptions() const {
    std::lock_guard lock(m_registry->exceptionsMutex);
    return m_registry->exceptions;
}

void EventMgr::clearProcessedExceptions() {
    std::vector<std::exception_ptr> dropped;
    std::lock_guard lock(m_registry->exceptionsMutex);
    dropped.swap(m_registry->exceptions);
}

std::thread::id EventMgr::threadId() const {
    std::lock_guard lock(m_worker->mutex);
    return m_worker->threadId;
}

} // namespace msg_svc::eventmgr
