// Engines: creation, lookup, the feval queue and the current engine.
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/Handles.hpp"
#include "support/Watchdog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using foundation::tesseldata::Array;
using kvm::KVM;
using kvm::RunOptions;
using kvm::WhenToDequeue;

// Polls the predicate every millisecond until it holds or the limit, 10 seconds by default, has
// passed. It returns false only on timeout.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename Future>
bool readyWithin(Future& future) {
    // Polls the future's is_ready(), so the caller can assert readiness without blocking forever
    // on get().
    return eventually([&] { return future.is_ready(); });
}

// The integer code lets a test prove that the exact exception object, type and all, comes back
// through the future.
struct DerivedError : std::runtime_error {
    DerivedError(int code) : std::runtime_error("derived"), code(code) {}
    int code;
};

// What the dispatcher saw of one request, and on which thread.
struct Call {
    std::string name;
    std::size_t argc;
    std::size_t nargout;
    KVM* engine;
    // The engine that getCurrentLocalKVM() reports while the dispatcher runs, which may differ
    // from the engine the request belongs to.
    KVM* current;
    std::thread::id thread;
};

class KvmEngine : public ::testing::Test {
protected:
    // Records each call under the mutex, then picks the outcome by name. "fail" throws
    // DerivedError(7), "failOther" throws a plain int, and "short" returns no outputs. Any other
    // name returns `nargout` default arrays.
    void SetUp() override {
        kvm::setFevalDispatcher([this](KVM& engine, const std::string& name, kvm::Arguments& args,
                                       std::size_t nargout) -> std::vector<Array> {
            {
                std::lock_guard lock(mutex);
                calls.push_back(Call{name, args.size(), nargout, &engine, kvm::Factory::getCurrentLocalKVM().get(),
                                     std::this_thread::get_id()});
            }
            if (name == "fail") throw DerivedError(7);
            if (name == "failOther") throw 42;
            if (name == "short") return {};
            return std::vector<Array>(nargout);
        });
    }
    // Removes the dispatcher, which captures `this`, so no later request can reach a destroyed
    // fixture.
    void TearDown() override { kvm::setFevalDispatcher(nullptr); }

    // Returns a copy taken under the lock, because the dispatcher may be appending from an engine
    // thread at the same time.
    std::vector<Call> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<Call> calls;
};

// Shared options for requests that wait their turn in arrival order.
const RunOptions idle(WhenToDequeue::WhenIdle);

// The GUID map finds an engine only while it is live. Shutdown removes its entry, and so does
// dropping the last owner without shutdown, while other engines keep theirs.
TEST_F(KvmEngine, GuidMapFindsLiveEnginesOnly) {
    auto engine = KVM::create();
    auto other = KVM::create();
    EXPECT_FALSE(engine->getKVMID().isNil());
    EXPECT_FALSE(engine->getKVMID() == other->getKVMID());

    auto found = kvm::getKvmPtrFromGuidMap(engine->getKVMID().uuid());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lock(), engine);

    engine->shutdown();
    EXPECT_TRUE(engine->isShutDown());
    EXPECT_FALSE(kvm::getKvmPtrFromGuidMap(engine->getKVMID().uuid()).has_value());
    EXPECT_TRUE(kvm::getKvmPtrFromGuidMap(other->getKVMID().uuid()).has_value());

    const auto otherId = other->getKVMID();
    other.reset();
    EXPECT_FALSE(kvm::getKvmPtrFromGuidMap(otherId.uuid()).has_value());
}

TEST_F(KvmEngine, IdentityIsUniqueAmongLiveEngines) {
    auto engine = KVM::create();
    const auto id = engine->getKVMID();
    // A second live engine with the same identity is refused with logic_error.
    EXPECT_THROW(KVM::create(id), std::logic_error);

    // After shutdown the identity is free; the old engine's destruction must
    // not remove the new one's entry.
    engine->shutdown();
    auto successor = KVM::create(id);
    engine.reset();
    // The lookup comes after the old engine's destruction, so it proves that destruction left the
    // successor's entry in place.
    auto found = kvm::getKvmPtrFromGuidMap(id.uuid());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lock(), successor);
}

// Two engines hand out IDs on two threads at once. Each sequence rises, all 4000 IDs are distinct
// across both engines, and none is 0.
TEST_F(KvmEngine, RequestIDsIncreaseAndNeverRepeatAcrossThreads) {
    auto a = KVM::create();
    auto b = KVM::create();
    constexpr int perThread = 2000;
    std::vector<kvm::RequestID> fromA, fromB;
    auto take = [](KVM& engine, std::vector<kvm::RequestID>& out) {
        for (int i = 0; i < perThread; ++i) out.push_back(engine.createRequestID());
    };
    std::thread ta(take, std::ref(*a), std::ref(fromA));
    std::thread tb(take, std::ref(*b), std::ref(fromB));
    ta.join();
    tb.join();
    EXPECT_TRUE(std::is_sorted(fromA.begin(), fromA.end()));
    EXPECT_TRUE(std::is_sorted(fromB.begin(), fromB.end()));
    std::set<kvm::RequestID> all(fromA.begin(), fromA.end());
    all.insert(fromB.begin(), fromB.end());
    EXPECT_EQ(all.size(), 2u * perThread);
    EXPECT_EQ(all.count(0), 0u);
}

TEST_F(KvmEngine, QueueRunsImmediateFirstThenInArrivalOrderAndLogsCalls) {
    auto engine = KVM::create();
    namespace td = foundation::tesseldata;
    const auto id1 = engine->createRequestID();
    td::ArrayFactory factory;
    // The arguments are an empty Array, an int64 scalar, a double scalar, a logical scalar and a
    // 2-by-3 double, covering each kind of description the log writes.
    auto f1 = engine->feval("first",
                            {Array(), factory.createScalar<std::int64_t>(-42), factory.createScalar<double>(0.1),
                             factory.createScalar<bool>(true), factory.createArray<double>({2, 3})},
                            1, idle, false, id1);
    // A named request with the flag set and request ID 9.
    auto f2 = engine->feval("second", {}, 0, RunOptions(WhenToDequeue::WhenIdle, std::string("named")), true, 9);
    // Queued third but marked Immediately, so it must run before everything else.
    auto f3 = engine->feval("urgent", {Array()}, 2, RunOptions(WhenToDequeue::Immediately), false, 10);
    auto f4 = engine->feval("third", {}, 0, idle, false, 11);

    EXPECT_TRUE(seen().empty()) << "feval must only queue";
    EXPECT_EQ(engine->pendingRequestCount(), 4u);

    const auto log = engine->fevalLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].name, "first");
    // The log describes the arguments: type, extents, a numeric scalar's value.
    EXPECT_EQ(log[0].args, (std::vector<kvm::ArgumentDescription>{
                               {td::ArrayType::UNKNOWN, td::ArrayDimensions{0, 0}, ""},
                               {td::ArrayType::INT64, td::ArrayDimensions{1, 1}, "-42"},
                               {td::ArrayType::DOUBLE, td::ArrayDimensions{1, 1}, "0.10000000000000001"},
                               {td::ArrayType::LOGICAL, td::ArrayDimensions{1, 1}, "1"},
                               {td::ArrayType::DOUBLE, td::ArrayDimensions{2, 3}, ""}}));
    EXPECT_EQ(log[0].nargout, 1u);
    EXPECT_EQ(log[0].requestID, id1);
    EXPECT_FALSE(log[0].flag);
    EXPECT_EQ(log[0].options, idle);
    EXPECT_EQ(log[1].options.name, std::optional<std::string>("named"));
    EXPECT_TRUE(log[1].flag);
    EXPECT_EQ(log[2].name, "urgent");
    EXPECT_EQ(log[2].options.whenToDequeue, WhenToDequeue::Immediately);
    EXPECT_EQ(log[3].requestID, 11u);

    // The drain returns how many requests it ran. "urgent" goes first; the rest follow in arrival
    // order.
    EXPECT_EQ(engine->processPendingRequests(), 4u);
    const auto calls = seen();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "urgent");
    EXPECT_EQ(calls[1].name, "first");
    EXPECT_EQ(calls[2].name, "second");
    EXPECT_EQ(calls[3].name, "third");
    EXPECT_EQ(calls[1].argc, 5u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.engine, engine.get());
        EXPECT_EQ(call.current, engine.get()) << "the draining engine is current while its requests run";
    }
    // No engine was current on this thread before the drain, so none is current after it.
    EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), nullptr) << "the drain restores the previous current engine";

    ASSERT_TRUE(f1.is_ready());
    EXPECT_EQ(f1.get().size(), 1u);
    // Each future holds exactly `nargout` results: 1 for "first" and 2 for "urgent".
    EXPECT_EQ(f3.get().size(), 2u);
    EXPECT_EQ(engine->processPendingRequests(), 0u);
}

// A request queued while the drain runs waits for the next drain. Each drain here runs one
// request, so a self-requeuing call cannot make a single drain loop forever.
TEST_F(KvmEngine, DrainRunsOnlyWhatWasQueuedWhenCalled) {
    auto engine = KVM::create();
    kvm::setFevalDispatcher([](KVM& e, const std::string& name, kvm::Arguments&, std::size_t) {
        if (name == "requeue") e.feval("requeue", {}, 0, RunOptions(WhenToDequeue::WhenIdle), false, 0);
        return std::vector<Array>{};
    });
    engine->feval("requeue", {}, 0, idle, false, 1);
    EXPECT_EQ(engine->processPendingRequests(), 1u);
    EXPECT_EQ(engine->pendingRequestCount(), 1u);
    EXPECT_EQ(engine->processPendingRequests(), 1u);
}

TEST_F(KvmEngine, TheNextRequestOnEveryThreadRunsTheDispatcherInstalledLast) {
    // Threads that have run requests before, this one draining an engine and
    // a running engine's own thread, must see a dispatcher installed since,
    // and its removal.
    auto drained = KVM::create();
    auto running = KVM::create();
    running->start();
    // Each install replaces the dispatcher globally with one that returns its own tag as an int64
    // scalar.
    const auto install = [](std::int64_t tag) {
        kvm::setFevalDispatcher([tag](KVM&, const std::string&, kvm::Arguments&, std::size_t) {
            std::vector<Array> out;
            out.push_back(foundation::tesseldata::ArrayFactory().createScalar<std::int64_t>(tag));
            return out;
        });
    };
    const auto resultOf = [](boost::unique_future<std::vector<Array>>& future) {
        const foundation::tesseldata::TypedArray<std::int64_t> result(future.get().at(0));
        return result[0];
    };
    // Queues a request on one engine and drains it on the test thread, which has run requests
    // before.
    const auto onThisThread = [&] {
        auto future = drained->feval("f", {}, 1, idle, false, 1);
        drained->processPendingRequests();
        return resultOf(future);
    };
    // Leaves the request to the started engine's own thread and blocks on the result.
    const auto onTheEngineThread = [&] {
        auto future = running->feval("f", {}, 1, idle, false, 1);
        return resultOf(future);
    };
    install(1);
    EXPECT_EQ(onThisThread(), 1);
    EXPECT_EQ(onTheEngineThread(), 1);
    install(2);
    EXPECT_EQ(onThisThread(), 2);
    EXPECT_EQ(onTheEngineThread(), 2);
    kvm::setFevalDispatcher(nullptr);
    // With the dispatcher removed, both threads see the removal at once: each future holds a
    // runtime_error instead of a stale tag.
    EXPECT_THROW(onThisThread(), std::runtime_error);
    EXPECT_THROW(onTheEngineThread(), std::runtime_error);
    running->shutdown();
}

TEST_F(KvmEngine, ADispatcherReplacedWhileItRunsFinishesWithWhatItHolds) {
    // The request that replaces the dispatcher is still running the old one:
    // what the old one captured must outlive the replacement (AddressSanitizer
    // reports it otherwise), and the next request runs the new one.
    auto engine = KVM::create();
    // 64 characters, more than a short string keeps inline, so the capture lives in the
    // dispatcher's heap storage.
    const std::string captured(64, 'x'); // on the heap, inside the dispatcher
    // The first call replaces the dispatcher and only then reads its own capture. That read stays
    // valid only if the running dispatcher is kept alive until it returns.
    kvm::setFevalDispatcher([captured](KVM&, const std::string&, kvm::Arguments&, std::size_t) {
        kvm::setFevalDispatcher([](KVM&, const std::string&, kvm::Arguments&, std::size_t) {
            std::vector<Array> out;
            out.push_back(foundation::tesseldata::ArrayFactory().createScalar<std::int64_t>(2));
            return out;
        });
        std::vector<Array> out;
        out.push_back(foundation::tesseldata::ArrayFactory().createScalar<std::int64_t>(
            static_cast<std::int64_t>(std::count(captured.begin(), captured.end(), 'x'))));
        return out;
    });
    auto first = engine->feval("f", {}, 1, idle, false, 1);
    auto second = engine->feval("f", {}, 1, idle, false, 2);
    EXPECT_EQ(engine->processPendingRequests(), 2u);
    // The first request counted all 64 characters through the old dispatcher; the second, in the
    // same drain, ran the new one and got 2.
    EXPECT_EQ(foundation::tesseldata::TypedArray<std::int64_t>(first.get().at(0))[0], 64);
    EXPECT_EQ(foundation::tesseldata::TypedArray<std::int64_t>(second.get().at(0))[0], 2);
}

// Each failure lands in its own future. A failing request does not stop the drain, and all four
// run.
TEST_F(KvmEngine, ErrorsLandInTheFutureAndTheDrainGoesOn) {
    auto engine = KVM::create();
    auto derived = engine->feval("fail", {}, 0, idle, false, 1);
    auto other = engine->feval("failOther", {}, 0, idle, false, 2);
    auto tooFew = engine->feval("short", {}, 1, idle, false, 3);
    auto fine = engine->feval("fine", {}, 0, idle, false, 4);
    EXPECT_EQ(engine->processPendingRequests(), 4u);

    ASSERT_TRUE(derived.has_exception());
    try {
        derived.get();
        FAIL() << "no exception";
    } catch (const DerivedError& e) {
        EXPECT_EQ(e.code, 7) << "the exception keeps its own type";
    }
    // Even a non-std exception such as an int is carried through unchanged.
    EXPECT_THROW(other.get(), int);
    try {
        // Returning fewer results than `nargout` asked for becomes a runtime_error that names the
        // function.
        tooFew.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("short"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fine.has_value());
}

TEST_F(KvmEngine, WithoutDispatcherTheFutureHoldsAClearError) {
    kvm::setFevalDispatcher(nullptr);
    auto engine = KVM::create();
    // The error text must mention the missing dispatcher and the function name, so a caller can
    // see which request went unserved.
    auto future = engine->feval("tessel.data.internal.addHandleObjectRef", {Array()}, 0, idle, false, 1);
    EXPECT_EQ(engine->processPendingRequests(), 1u);
    try {
        future.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("dispatcher"), std::string::npos) << text;
        EXPECT_NE(text.find("tessel.data.internal.addHandleObjectRef"), std::string::npos) << text;
    }
}

TEST_F(KvmEngine, BadRequestsAreRefused) {
    auto engine = KVM::create();
    // An empty name and an out-of-range dequeue value of 7 are both refused on the spot with
    // invalid_argument. Neither leaves a queue entry or a log entry.
    EXPECT_THROW(engine->feval("", {}, 0, idle, false, 1), std::invalid_argument);
    EXPECT_THROW(engine->feval("f", {}, 0, RunOptions(static_cast<WhenToDequeue>(7)), false, 1), std::invalid_argument);
    EXPECT_EQ(engine->pendingRequestCount(), 0u);
    EXPECT_TRUE(engine->fevalLog().empty());
}

// Shutdown fails the queued request with logic_error before returning. Later requests come back
// already failed, unlogged and never dispatched.
TEST_F(KvmEngine, ShutdownFailsQueuedRequestsAndRefusesNewOnes) {
    auto engine = KVM::create();
    auto queued = engine->feval("queued", {}, 0, idle, false, 1);
    engine->shutdown();
    ASSERT_TRUE(queued.is_ready());
    EXPECT_THROW(queued.get(), std::logic_error);

    auto late = engine->feval("late", {}, 0, idle, false, 2);
    ASSERT_TRUE(late.is_ready());
    EXPECT_THROW(late.get(), std::logic_error);
    EXPECT_EQ(engine->processPendingRequests(), 0u);
    EXPECT_TRUE(seen().empty());
    // Only "queued" is in the log, because the refused "late" request is left out.
    EXPECT_EQ(engine->fevalLog().size(), 1u) << "a refused request is not logged as queued";
    // A shut-down engine cannot be started again.
    EXPECT_THROW(engine->start(), std::logic_error);
    engine->shutdown(); // a second call does nothing
}

TEST_F(KvmEngine, EngineThreadDrainsWithTheEngineCurrent) {
    auto engine = KVM::create();
    // No engine thread exists before start(). Calling start() a second time while running does not
    // throw.
    EXPECT_EQ(engine->engineThreadId(), std::thread::id{});
    engine->start();
    engine->start();
    const auto engineThread = engine->engineThreadId();
    ASSERT_NE(engineThread, std::thread::id{});
    ASSERT_NE(engineThread, std::this_thread::get_id());

    auto kept = engine->feval("kept", {}, 1, idle, false, 1);
    // The request still runs even though nobody keeps its future; the wait on two recorded calls
    // proves it.
    engine->feval("dropped", {}, 0, idle, false, 2); // future dropped at once
    ASSERT_TRUE(readyWithin(kept));
    EXPECT_EQ(kept.get().size(), 1u);
    ASSERT_TRUE(eventually([&] { return seen().size() == 2; }));
    for (const auto& call : seen()) {
        EXPECT_EQ(call.thread, engineThread);
        EXPECT_EQ(call.current, engine.get());
    }

    // stop() clears the thread ID. Requests made after it stay queued until some thread drains
    // them by hand, and that drain runs on the test thread.
    engine->stop();
    EXPECT_EQ(engine->engineThreadId(), std::thread::id{});
    engine->feval("afterStop", {}, 0, idle, false, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine->pendingRequestCount(), 1u) << "a stopped engine thread takes nothing";
    EXPECT_EQ(engine->processPendingRequests(), 1u);
    EXPECT_EQ(seen().back().thread, std::this_thread::get_id());
}

// The engine thread and a helper thread both drain the same engine. The dispatcher counts how many
// calls are inside it at once, and a peak of 1 proves drains are serialized.
TEST_F(KvmEngine, DrainsOfOneEngineNeverOverlap) {
    auto engine = KVM::create();
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> ran{0};
    kvm::setFevalDispatcher([&](KVM&, const std::string&, kvm::Arguments&, std::size_t) {
        const int now = ++inside;
        int seenMost = most.load();
        // Raises `most` to `now` unless another thread already stored more. On failure
        // compare_exchange_weak reloads `seenMost`, so the loop ends once the stored peak is at
        // least `now`.
        while (now > seenMost && !most.compare_exchange_weak(seenMost, now)) {}
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
        ++ran;
        return std::vector<Array>{};
    });
    engine->start();
    constexpr int requests = 200;
    std::thread producer([&] {
        for (int i = 0; i < requests; ++i) engine->feval("work", {}, 0, idle, false, engine->createRequestID());
    });
    std::thread helper([&] {
        while (ran.load() < requests) engine->processPendingRequests();
    });
    producer.join();
    helper.join();
    engine->stop();
    EXPECT_EQ(ran.load(), requests);
    EXPECT_EQ(most.load(), 1);
}

// While the engine thread runs a request it holds an owner of the engine. When the test drops its
// own pointer mid-request, destruction waits for the request and happens there, and the GUID entry
// then goes.
TEST_F(KvmEngine, LastOwnerReleasedOnTheEngineThread) {
    auto engine = KVM::create();
    const auto id = engine->getKVMID();
    std::latch entered(1), release(1);
    kvm::setFevalDispatcher([&](KVM&, const std::string&, kvm::Arguments&, std::size_t) {
        entered.count_down();
        release.wait();
        return std::vector<Array>{};
    });
    engine->start();
    engine->feval("hold", {}, 0, idle, false, 1);
    entered.wait();
    engine.reset(); // the engine thread now holds the only owner
    // With a count of 1 this releases the blocked dispatcher; the count is already zero, so the
    // wait returns at once.
    release.arrive_and_wait();
    EXPECT_TRUE(eventually([&] { return !kvm::getKvmPtrFromGuidMap(id.uuid()).has_value(); }));
}

// A caller's value whose destructor uses the engine, as a handle reference's
// does when it sends its release.
class UsesEngineWhenDestroyed final : public foundation::tesseldata::standalone::HandleObjectRefImpl {
public:
    // Holds the engine only weakly, so the argument never keeps the engine alive. Its destructor
    // queues a "release" request on the engine if the engine still exists.
    UsesEngineWhenDestroyed(const std::shared_ptr<KVM>& engine, std::atomic<int>& destroyed)
        : foundation::tesseldata::standalone::HandleObjectRefImpl(engine->getKVMID(), 1),
          m_engine(engine),
          m_destroyed(destroyed) {}
    ~UsesEngineWhenDestroyed() override {
        if (auto engine = m_engine.lock()) engine->feval("release", {}, 0, idle, false, engine->createRequestID());
        ++m_destroyed;
    }
    // The remaining overrides are inert; only construction and destruction matter to the test.
    std::string getClassName() const override { return {}; }
    void requestAddReference() override {}
    Array getSerializedData() const override { return {}; }
    std::int32_t getSerializedKind() const override { return 0; }
    bool hasSerializedInfo() const override { return false; }
    void setSerializedData(Array, std::int32_t) override {}
    std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> cloneHandle() const override { return nullptr; }

private:
    std::weak_ptr<KVM> m_engine;
    std::atomic<int>& m_destroyed;
};

// The log describes a call's arguments and keeps none of them: a caller's
// value goes when the call is done with it, never later and never under the
// queue's lock (its destructor may queue a request of its own).
TEST_F(KvmEngine, FevalLogKeepsNoArgumentAlive) {
    namespace td = foundation::tesseldata;
    auto engine = KVM::create();
    // A log of capacity 1 means the next recorded call evicts "takes" from it.
    engine->setFevalLogCapacity(1);
    std::atomic<int> destroyed{0};
    // Bounded by a watchdog: if the argument were destroyed under the queue's lock, its
    // destructor's feval would deadlock and show up here as a timeout.
    testsupport::finishesWithin(std::chrono::seconds(20), "pushing a call out of the feval log", [&] {
        {
            td::TypedArray<td::HandleObjectRef> argument =
                td::standalone::ClientArrayFactory().createArray<td::HandleObjectRef>({1, 1});
            argument.mutableElement(0) = td::HandleObjectRef(td::Access::createSharedPtr<
                                                             ::tessel::data::impl::HandleObjectRefImpl>(
                new UsesEngineWhenDestroyed(engine, destroyed)));
            // The argument is moved into the request, so after this scope the queued request is
            // its only holder.
            engine->feval("takes", {std::move(argument)}, 0, idle, false, engine->createRequestID());
        }
        EXPECT_EQ(destroyed, 0) << "the queued call still holds its argument";
        const auto log = engine->fevalLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].args, (std::vector<kvm::ArgumentDescription>{
                                   {td::ArrayType::HANDLE_OBJECT_REF, td::ArrayDimensions{1, 1}, ""}}));
        EXPECT_EQ(engine->processPendingRequests(), 1u);
        // Running the request drops the argument, and its destructor queues "release", while the
        // log keeps only the description.
        EXPECT_EQ(destroyed, 1) << "the log must not keep the argument alive";
        // Evicting "takes" from the log destroys nothing more, since the log never held the value.
        engine->feval("next", {}, 0, idle, false, engine->createRequestID()); // pushes "takes" out
        engine->feval("last", {}, 0, idle, false, engine->createRequestID());
    });
    EXPECT_EQ(destroyed, 1);
    // The drain ran only "takes"; "release" from the destructor and the two later calls are still
    // waiting.
    EXPECT_EQ(engine->pendingRequestCount(), 3u); // "release", "next", "last"
}

TEST_F(KvmEngine, FevalLogKeepsTheNewestWithinItsCapacity) {
    auto engine = KVM::create();
    // Five calls are logged before the capacity shrinks; shrinking keeps the two newest, f4 and
    // f5, oldest first.
    for (int i = 1; i <= 5; ++i) engine->feval("f" + std::to_string(i), {}, 0, idle, false, i);
    engine->setFevalLogCapacity(2);
    auto log = engine->fevalLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "f4");
    EXPECT_EQ(log[1].name, "f5");
    engine->feval("f6", {}, 0, idle, false, 6);
    log = engine->fevalLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "f5");
    EXPECT_EQ(log[1].name, "f6");

    engine->clearFevalLog();
    EXPECT_TRUE(engine->fevalLog().empty());
    // Capacity 0 turns recording off. The queue still holds all seven calls, since none has been
    // drained.
    engine->setFevalLogCapacity(0);
    engine->feval("unrecorded", {}, 0, idle, false, 7);
    EXPECT_TRUE(engine->fevalLog().empty());
    EXPECT_EQ(engine->pendingRequestCount(), 7u) << "recording does not affect queuing";
}

// post() queues and logs like feval but returns only whether it queued. No future is made, so
// results and exceptions are dropped.
TEST_F(KvmEngine, PostedCallsQueueAndLogLikeFevalAndDropWhatTheyReturnOrRaise) {
    auto engine = KVM::create();
    foundation::tesseldata::ArrayFactory factory;
    // A lasting name (never freed, so kept where a static holds it) is
    // carried without a count: neither queuing nor the copies write one.
    static const kvm::FunctionName name = kvm::makeLastingFunctionName("posted");
    EXPECT_TRUE(engine->post(name, {factory.createScalar<std::int64_t>(12)}, 0, idle, true, 5));
    EXPECT_EQ(name.use_count(), 0);
    EXPECT_TRUE(engine->post(kvm::makeFunctionName("fail"), {}, 0, RunOptions(WhenToDequeue::Immediately), false, 6));
    // A null name, an empty name and an out-of-range dequeue value are each refused with
    // invalid_argument.
    EXPECT_THROW(engine->post(nullptr, {}, 0, idle, false, 7), std::invalid_argument);
    EXPECT_THROW(engine->post(kvm::makeFunctionName(""), {}, 0, idle, false, 7), std::invalid_argument);
    EXPECT_THROW(engine->post(name, {}, 0, RunOptions(static_cast<WhenToDequeue>(7)), false, 7), std::invalid_argument);
    EXPECT_TRUE(seen().empty()) << "post must only queue";
    ASSERT_EQ(engine->pendingRequestCount(), 2u);

    const auto log = engine->fevalLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "posted");
    EXPECT_EQ(log[0].args, (std::vector<kvm::ArgumentDescription>{
                               {foundation::tesseldata::ArrayType::INT64, {1, 1}, "12"}}));
    EXPECT_TRUE(log[0].flag);
    EXPECT_EQ(log[0].requestID, 5u);
    EXPECT_EQ(log[1].name, "fail");

    // The failing call raises into nobody's future; the drain goes on.
    EXPECT_EQ(engine->processPendingRequests(), 2u);
    const auto calls = seen();
    ASSERT_EQ(calls.size(), 2u);
    // "fail" was posted Immediately, so it runs first even though "posted" came earlier.
    EXPECT_EQ(calls[0].name, "fail");
    EXPECT_EQ(calls[1].name, "posted");
    EXPECT_EQ(calls[1].argc, 1u);

    // Unlogged while the log is off; neither queued nor logged after shutdown.
    engine->setFevalLogCapacity(0);
    // Setting capacity 0 also drops earlier entries. After capacity 4 the log holds only request
    // 9, while request 8 is queued yet unlogged.
    engine->post(name, {}, 0, idle, false, 8);
    EXPECT_EQ(engine->pendingRequestCount(), 1u);
    engine->setFevalLogCapacity(4);
    engine->post(name, {}, 0, idle, false, 9);
    ASSERT_EQ(engine->fevalLog().size(), 1u);
    EXPECT_EQ(engine->fevalLog()[0].requestID, 9u);
    engine->shutdown();
    // After shutdown post() returns false. Shutdown has emptied the queue, and the log is
    // unchanged.
    EXPECT_FALSE(engine->post(name, {}, 0, idle, false, 10));
    EXPECT_EQ(engine->pendingRequestCount(), 0u);
    EXPECT_EQ(engine->fevalLog().size(), 1u);
    EXPECT_EQ(seen().size(), 2u);
}

// Each ScopedCurrentKVM sets this thread's current engine and restores the previous one when it
// ends. A null scope clears it for its lifetime, and another thread never sees this thread's
// value.
TEST_F(KvmEngine, ScopedCurrentEnginesNestPerThread) {
    auto outer = KVM::create();
    auto inner = KVM::create();
    EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), nullptr);
    {
        kvm::ScopedCurrentKVM a(outer);
        EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), outer);
        {
            kvm::ScopedCurrentKVM b(inner);
            EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), inner);
            std::shared_ptr<KVM> elsewhere = outer;
            std::thread([&] { elsewhere = kvm::Factory::getCurrentLocalKVM(); }).join();
            EXPECT_EQ(elsewhere, nullptr) << "the current engine belongs to one thread";
            kvm::ScopedCurrentKVM none(nullptr);
            EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), nullptr);
        }
        EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), outer);
    }
    EXPECT_EQ(kvm::Factory::getCurrentLocalKVM(), nullptr);
}

} // namespace
