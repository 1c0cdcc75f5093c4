// The event manager: subscription by type, delivery and disconnection.
#include "host/kvm/EventMgr.hpp"
#include "host/kvm/KVM.hpp"
#include "host/kvm/PreShutdownEvent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

namespace {

using klutil::kvmshutdown::PreShutdownEvent;
using msg_svc::eventmgr::BaseEvent;
using msg_svc::eventmgr::Connection;
using msg_svc::eventmgr::EventMgr;
using msg_svc::eventmgr::ScopedConnection;

// A second event type, unrelated to PreShutdownEvent, used to check that each subscription is
// filtered by type; value shows which published copy reached a handler.
struct OtherEvent : msg_svc::eventmgr::Event<OtherEvent> {
    explicit OtherEvent(int v = 0) : value(v) {}
    const char* typeName() const override { return "test::OtherEvent"; }
    int value;
};

// Delivered to PreShutdownEvent subscribers, but not of that kind by name.
struct Impostor : msg_svc::eventmgr::Event<Impostor, PreShutdownEvent> {
    // Impostor names PreShutdownEvent as its second Event parameter, so it reaches
    // PreShutdownEvent subscribers. Because it reports its own name, an
    // isKindOf(PreShutdownEvent::TypeName) check on it fails, and the handler records
    // "test::Impostor".
    const char* typeName() const override { return "test::Impostor"; }
};

// Inherits PreShutdownEvent's clone, which would copy only the base part.
struct Sliced : PreShutdownEvent {
    // The test expects publishing a Sliced to throw std::logic_error, because a clone made through
    // the inherited clone would carry a different kind.
    const char* typeName() const override { return "test::Sliced"; }
};

// Derives straight from BaseEvent rather than through Event<...>, and the test expects publish to
// refuse it with std::logic_error.
struct NotCloneable : BaseEvent {
    const char* typeName() const override { return "test::NotCloneable"; }
};

// Counts deliveries of one subscription.
struct Counter {
    // Atomic because the handler increments it on the manager's thread while the test thread reads
    // it.
    std::atomic<int> calls{0};
    EventMgr::Handler handler() {
        // The lambda captures this, so a Counter must outlive its subscription. Each test declares
        // its Counters before the ScopedConnection, so the connection is destroyed first.
        return [this](const BaseEvent&) { ++calls; };
    }
};

// Shutdown must publish PreShutdownEvent on the event thread, wait for the handlers to finish, and
// only then destroy the engine's stored state.
TEST(KvmEvents, ShutdownAnnouncesOnTheEventThreadAndWaitsBeforeDroppingState) {
    auto engine = kvm::KVM::create();
    EventMgr* events = engine->getEventManager();
    ASSERT_NE(events, nullptr);

    // A store slot whose object notes its destruction.
    struct Tracked {
        explicit Tracked(std::atomic<bool>* flag) : destroyed(flag) {}
        ~Tracked() { *destroyed = true; }
        std::atomic<bool>* destroyed;
    };
    std::atomic<bool> destroyed{false};
    // A fresh slot ID for Tracked. findOrInsert needs a current engine, which the ScopedCurrentKVM
    // in the block below supplies.
    const auto slot = usm::Detail<usm::scope::Kvm>::getNextID(typeid(Tracked));
    {
        kvm::ScopedCurrentKVM current(engine);
        // The store owns this Tracked, so its destructor sets destroyed only when the engine drops
        // its state.
        usm::Detail<usm::scope::Kvm>::findOrInsert(slot, typeid(Tracked), usm::makeHolder<Tracked>(&destroyed));
    }

    std::thread::id handlerThread;
    // These are plain variables written by the handler and read once shutdown returns. The reads
    // are valid only because shutdown waits for the handler.
    bool kindOk = false, stateAliveDuringHandler = false;
    std::atomic<bool> handlerDone{false};
    kvm::KVMID announced;
    ScopedConnection connection = events->subscribe<PreShutdownEvent>([&](const BaseEvent& event) {
        handlerThread = std::this_thread::get_id();
        kindOk = event.isKindOf(PreShutdownEvent::TypeName);
        announced = static_cast<const PreShutdownEvent&>(event).engine();
        // The handler runs while shutdown is in progress, so destroyed still being false proves
        // the store is emptied after the announcement.
        stateAliveDuringHandler = !destroyed;
        // The sleep widens the window, so that if shutdown returned without waiting, handlerDone
        // would still be false at the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        handlerDone = true;
    });

    engine->shutdown();
    EXPECT_TRUE(handlerDone) << "shutdown returns only after the handlers ran";
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(handlerThread, events->threadId());
    EXPECT_TRUE(kindOk);
    EXPECT_EQ(announced, engine->getKVMID());
    EXPECT_TRUE(stateAliveDuringHandler) << "the store is emptied after the announcement";
    EXPECT_TRUE(destroyed);
}

// A handler must see its own event type and any type that declares it as a base, and nothing else.
TEST(KvmEvents, HandlersReceiveOnlyTheirEventType) {
    EventMgr events;
    Counter shutdown, other;
    std::vector<std::string> kinds;
    ScopedConnection a = events.subscribe<PreShutdownEvent>([&](const BaseEvent& e) {
        ++shutdown.calls;
        kinds.push_back(e.isKindOf(PreShutdownEvent::TypeName) ? "shutdown" : e.typeName());
    });
    ScopedConnection b = events.subscribe<OtherEvent>(other.handler());

    // publishAndWait returns only after delivery, so the counters can be read directly without
    // further synchronisation.
    events.publishAndWait(OtherEvent(1));
    events.publishAndWait(PreShutdownEvent());
    // Impostor counts as a PreShutdownEvent, so the shutdown handler ends with 2 calls and kinds
    // {"shutdown", "test::Impostor"}.
    events.publishAndWait(Impostor());
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(shutdown.calls, 2);
    EXPECT_EQ(kinds, (std::vector<std::string>{"shutdown", "test::Impostor"}));
}

TEST(KvmEvents, PublishDeliversACopyLater) {
    EventMgr events;
    std::vector<int> values;
    std::vector<std::thread::id> threads;
    ScopedConnection c = events.subscribe<OtherEvent>([&](const BaseEvent& e) {
        values.push_back(static_cast<const OtherEvent&>(e).value);
        threads.push_back(std::this_thread::get_id());
    });
    {
        // transient is destroyed before the event thread delivers it, yet the handler reads 5,
        // which shows that publish queued a copy.
        OtherEvent transient(5);
        events.publish(transient);
    }
    events.publish(OtherEvent(6));
    // This event is queued behind the two publish calls. When publishAndWait returns, all three
    // have been delivered in order, giving {5, 6, 7}.
    events.publishAndWait(OtherEvent(7)); // delivered after the earlier ones
    EXPECT_EQ(values, (std::vector<int>{5, 6, 7}));
    // Every delivery, whether queued or waited on, runs on the manager's own thread.
    for (auto id : threads) EXPECT_EQ(id, events.threadId());

    EXPECT_THROW(events.publish(NotCloneable()), std::logic_error);
    EXPECT_THROW(events.publish(Sliced()), std::logic_error) << "cloning into the base type would change the kind";
    // Impostor supplies its own clone type, so publishing it raises no error.
    events.publish(Impostor()); // clones into its own type
}

// Delivery stops when a ScopedConnection is destroyed or overwritten; moving it transfers
// ownership; release hands out an unmanaged Connection.
TEST(KvmEvents, ScopedConnectionStopsDelivery) {
    EventMgr events;
    Counter first, second;
    {
        ScopedConnection scoped = events.subscribe<OtherEvent>(first.handler());
        EXPECT_TRUE(scoped.connected());
        events.publishAndWait(OtherEvent());
    }
    // The scoped connection is gone by now, so this event is not delivered and first.calls stays
    // 1.
    events.publishAndWait(OtherEvent());
    EXPECT_EQ(first.calls, 1);

    // Moving hands the subscription on; assigning over one disconnects it.
    ScopedConnection target;
    EXPECT_FALSE(target.connected());
    {
        ScopedConnection source = events.subscribe<OtherEvent>(second.handler());
        // After the move, source no longer owns the subscription, so its destructor at the closing
        // brace leaves the subscription connected.
        target = std::move(source);
        EXPECT_FALSE(source.connected());
    }
    events.publishAndWait(OtherEvent());
    EXPECT_EQ(second.calls, 1);
    // get() returns a plain Connection that refers to the same subscription without taking
    // ownership, so it can observe the disconnection caused by the next assignment.
    Connection plain = target.get();
    target = events.subscribe<OtherEvent>(first.handler());
    EXPECT_FALSE(plain.connected());
    events.publishAndWait(OtherEvent());
    // Only the newly assigned handler runs, so second stays at 1 and first rises to 2.
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.calls, 2);

    // After release, target owns nothing. The returned Connection stays live until it is
    // disconnected, and a second disconnect is harmless.
    Connection released = target.release();
    EXPECT_TRUE(released.connected());
    released.disconnect();
    released.disconnect();
    EXPECT_FALSE(released.connected());
}

// disconnect must block until a handler already running for that subscription has returned.
TEST(KvmEvents, DisconnectWaitsForARunningHandler) {
    EventMgr events;
    std::latch entered(1), release(1);
    std::atomic<int> calls{0};
    Connection c = events.subscribe<OtherEvent>([&](const BaseEvent&) {
        // Only the first call blocks. A later delivery would just increment calls, which the final
        // check would catch.
        if (++calls == 1) {
            entered.count_down();
            release.wait();
        }
    });
    events.publish(OtherEvent());
    // Waiting here guarantees that the handler is running before the disconnect starts.
    entered.wait();

    std::atomic<bool> disconnected{false};
    std::thread disconnector([&] {
        c.disconnect();
        disconnected = true;
    });
    // The sleep gives the disconnector time to return early if disconnect did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(disconnected) << "disconnect returned while its handler still ran";
    release.count_down();
    disconnector.join();
    events.publishAndWait(OtherEvent());
    // The publishAndWait made after disconnect returned adds no call.
    EXPECT_EQ(calls, 1);
}

// The test completes only if a handler disconnecting its own subscription does not block waiting
// for itself.
TEST(KvmEvents, HandlerMayDisconnectItself) {
    EventMgr events;
    Connection self;
    std::atomic<int> calls{0};
    // self is assigned before any event is published, so the handler never disconnects an empty
    // Connection.
    self = events.subscribe<OtherEvent>([&](const BaseEvent&) {
        ++calls;
        self.disconnect();
    });
    events.publishAndWait(OtherEvent());
    events.publishAndWait(OtherEvent());
    EXPECT_EQ(calls, 1);
}

// A throwing handler does not stop the other handlers or the publisher. Its exception, and any
// exception reported explicitly, is kept in order of occurrence.
TEST(KvmEvents, HandlerExceptionsGoToTheManagerAndDeliveryGoesOn) {
    EventMgr events;
    Counter after;
    ScopedConnection throwing =
        events.subscribe<OtherEvent>([](const BaseEvent&) { throw std::runtime_error("boom"); });
    ScopedConnection reporting = events.subscribe<OtherEvent>([&](const BaseEvent&) {
        try {
            throw std::bad_cast();
        } catch (...) {
            // This is the explicit route into the manager's exception list; it adds the second
            // entry.
            events.processExceptionFromEventHandler(std::current_exception());
        }
    });
    ScopedConnection later = events.subscribe<OtherEvent>(after.handler());

    EXPECT_NO_THROW(events.publishAndWait(OtherEvent()));
    EXPECT_EQ(after.calls, 1);
    const auto exceptions = events.processedExceptions();
    // The entries appear in subscription order: first the escaped "boom" error, then the reported
    // bad_cast.
    ASSERT_EQ(exceptions.size(), 2u);
    try {
        std::rethrow_exception(exceptions[0]);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_THROW(std::rethrow_exception(exceptions[1]), std::bad_cast);
    events.clearProcessedExceptions();
    EXPECT_TRUE(events.processedExceptions().empty());
}

TEST(KvmEvents, EmptyHandlerIsRefused) {
    EventMgr events;
    EXPECT_THROW(events.subscribe<OtherEvent>(nullptr), std::invalid_argument);
}

// Two threads repeatedly subscribe and disconnect while another publishes without pause. No
// handler may run after its disconnect returns.
TEST(KvmEvents, NoDeliveryAfterDisconnectUnderConcurrency) {
    EventMgr events;
    std::atomic<int> lateCalls{0};
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        while (!done) {
            // Queued and waited publishes are mixed so that deliveries are always pending during
            // the churn.
            events.publish(OtherEvent());
            events.publishAndWait(OtherEvent());
        }
    });
    std::vector<std::thread> churners;
    for (int t = 0; t < 2; ++t) {
        churners.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The flag is shared by value with the handler so that it outlives the loop
                // iteration. It is set only after disconnect returns, so a handler that sees it
                // true was a late delivery.
                auto off = std::make_shared<std::atomic<bool>>(false);
                Connection c = events.subscribe<OtherEvent>([off, &lateCalls](const BaseEvent&) {
                    if (*off) ++lateCalls;
                });
                std::this_thread::yield();
                c.disconnect();
                *off = true;
                EXPECT_FALSE(c.connected());
            }
        });
    }
    for (auto& t : churners) t.join();
    // Publishing stops only after both churners have finished, so every disconnect races live
    // delivery.
    done = true;
    publisher.join();
    EXPECT_EQ(lateCalls, 0);
}

} // namespace
