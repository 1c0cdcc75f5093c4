// Engines of the host: identity, the feval request queue, the event manager,
// the per-engine store and the calling thread's current engine.
#pragma once

// Version 2 is the library's own default, so every translation unit agrees
// on it whether or not it includes this header first; it is also the
// version that names the future unique_future.
#ifndef BOOST_THREAD_VERSION
#define BOOST_THREAD_VERSION 2
#elif BOOST_THREAD_VERSION != 2
#error "The engine layer needs BOOST_THREAD_VERSION 2 (unique_future)"
#endif

#include "host/kvm/EventMgr.hpp"
#include "host/kvm/KVMID.hpp"
#include "host/kvm/usm.hpp"
#include "host/tesseldata/Array.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/thread/future.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

namespace kvm {

using RequestID = std::uint64_t;

// When the engine takes a queued request. Immediately requests are taken
// before every WhenIdle request that is still waiting; within each kind the
// order is first come, first served.
enum class WhenToDequeue : int {
    Immediately = 0,
    WhenIdle = 1,
};

struct RunOptions {
    RunOptions(WhenToDequeue when, std::optional<std::string> name = std::nullopt)
        : whenToDequeue(when), name(std::move(name)) {}

    WhenToDequeue whenToDequeue;
    std::optional<std::string> name;

    bool operator==(const RunOptions&) const = default;
};

// What the feval log keeps of one argument: its type, its extents and, for a
// real numeric or logical scalar, its value in decimal. Never the argument
// itself: it may hold a caller's objects (handle references, value objects),
// which the log must neither keep alive after the call is done with them nor
// destroy under the queue's lock (their destructors may queue requests).
struct ArgumentDescription {
    foundation::tesseldata::ArrayType type = foundation::tesseldata::ArrayType::UNKNOWN;
    foundation::tesseldata::ArrayDimensions dimensions;
    std::string scalar; // empty unless the argument is a numeric or logical scalar

    static ArgumentDescription of(const foundation::tesseldata::Array& argument);
    bool operator==(const ArgumentDescription&) const = default;
};

// What a feval call queued, as tests see it.
struct FevalRecord {
    std::string name;
    std::vector<ArgumentDescription> args;
    std::size_t nargout;
    RunOptions options;
    bool flag;
    RequestID requestID;
};

class KVM;

// A function's name as queued requests carry it: made once by a caller that
// queues the same function over and over, and shared by its requests, so
// that queuing one copies no text.
using FunctionName = std::shared_ptr<const std::string>;
FunctionName makeFunctionName(std::string name);
// A name that lives as long as the process, handed around without counting:
// for the names every request of a kind carries (a burst of posted count
// requests would otherwise write one shared count twice per request, from
// every thread that posts and from the engine that runs them).
FunctionName makeLastingFunctionName(std::string name);

// The arguments of one queued call. Most calls take one (every count
// request does): it stays inside the request, with no list of its own.
using Arguments = boost::container::small_vector<foundation::tesseldata::Array, 1>;

// Runs one request. Installed once per process by whoever knows how to call
// functions (the class system); its result or exception goes into the
// request's future.
using FevalDispatcher = std::function<std::vector<foundation::tesseldata::Array>(KVM&, const std::string& name,
                                                                                 Arguments& args, std::size_t nargout)>;
// Installs the dispatcher every engine runs its requests with from its next
// request on (null: none, and requests fail). A dispatcher once installed is
// kept, with what it captured, until the process ends, so that a request
// still running a replaced one finishes safely: install a few, not one per
// call.
void setFevalDispatcher(FevalDispatcher dispatcher);

class KVM : public std::enable_shared_from_this<KVM> {
    struct Passkey {};

public:
    using Result = std::vector<foundation::tesseldata::Array>;
    static constexpr std::size_t DefaultFevalLogCapacity = 1024;

    // A new engine with a random identity, entered in the process's engine map.
    static std::shared_ptr<KVM> create();
    // The same with a given identity; std::logic_error if a live engine has it.
    static std::shared_ptr<KVM> create(const KVMID& id);

    KVM(Passkey, const KVMID& id);
    KVM(const KVM&) = delete;
    KVM& operator=(const KVM&) = delete;
    ~KVM();

    const KVMID& getKVMID() const noexcept { return m_id; }
    // Unique in the process and increasing.
    RequestID createRequestID() noexcept;

    // Queues a call of the named function and returns its future, which the
    // caller may drop. The flag is recorded, not interpreted. After
    // shutdown() nothing is queued and the future holds std::logic_error;
    // an empty name throws std::invalid_argument.
    boost::unique_future<Result> feval(const std::string& name, std::vector<foundation::tesseldata::Array> args,
                                       std::size_t nargout, const RunOptions& options, bool flag, RequestID id);
    // Queues a call as feval does (and logs it alike) for a caller that
    // wants no future: what the call returns or raises is dropped. Whether
    // it was queued: after shutdown() nothing is. A null or empty name
    // throws std::invalid_argument.
    bool post(const FunctionName& name, Arguments args, std::size_t nargout, const RunOptions& options, bool flag,
              RequestID id);

    // Queues work to run as the engine's own, in the same queue as feval
    // requests (not in the feval log); the future gives its end or its
    // exception. After shutdown() the future holds std::logic_error.
    boost::unique_future<void> submit(std::function<void()> work, WhenToDequeue when = WhenToDequeue::WhenIdle);

    // The ID of the feval request that the calling thread is running, 0
    // outside one (and in submitted work).
    static RequestID runningRequestID() noexcept;

    // Runs queued requests on the calling thread, with this engine current
    // there, at most as many as were queued when called; returns how many
    // ran. Requests queued meanwhile may wait for the next call. Drains of one engine never
    // overlap: a second thread waits for the first (a request may drain
    // again on its own thread).
    std::size_t processPendingRequests();
    std::size_t pendingRequestCount() const;

    // A thread of the engine that drains the queue as requests arrive.
    // start() is idempotent; stop() waits for the current request to finish,
    // and leaves what is still queued for a later drain.
    void start();
    void stop();
    // The engine thread while one runs, otherwise a default id.
    std::thread::id engineThreadId() const;

    // The last requests queued (oldest first), at most the log capacity.
    std::vector<FevalRecord> fevalLog() const;
    void clearFevalLog();
    // 0 turns recording off; shrinking keeps the newest records.
    void setFevalLogCapacity(std::size_t capacity);

    msg_svc::eventmgr::EventMgr* getEventManager() noexcept { return &m_eventMgr; }

    // Announces PreShutdownEvent and waits for its handlers, then stops the
    // engine thread, fails the requests still queued, destroys the engine's
    // store slots (the store takes no new ones after that) and removes the
    // engine from the engine map. Later calls do nothing.
    void shutdown();
    bool isShutDown() const;

private:
    friend class usm::Detail<usm::scope::Kvm>;

    // What a request carries beyond a posted call: the promise of a feval
    // call, or the work submitted to run instead of a function.
    struct Completion {
        std::optional<boost::promise<Result>> promise;
        std::function<void()> work;
    };
    // Kept small: a burst of posted count requests (one per reference
    // dropped) is mostly these, written to memory the queue has just taken.
    struct Request {
        FunctionName name;
        Arguments args;
        std::size_t nargout = 0;
        RequestID id = 0;
        // None for a posted call: nobody waits for its result.
        std::unique_ptr<Completion> completion;
    };

    // Shared with the engine thread, which must not rely on the engine
    // object: the last owner may let go of the engine on that thread.
    struct Queue {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<Request> immediate;
        std::deque<Request> whenIdle;
        bool stopping = false;
        // Changed under the mutex; read without it by isShutDown, which every
        // posted count request asks first.
        std::atomic<bool> shutDown{false};
        std::thread::id threadId;
        std::deque<FevalRecord> log;
        // Changed under the mutex; read without it to skip describing the
        // arguments of a call when nothing is logged.
        std::atomic<std::size_t> logCapacity{DefaultFevalLogCapacity};

        std::size_t size() const noexcept { return immediate.size() + whenIdle.size(); }
    };
    static void engineThreadMain(std::shared_ptr<Queue> queue, std::weak_ptr<KVM> engine);
    // Logs and queues a call; false (nothing queued or logged) after shutdown.
    bool enqueue(Request& request, const RunOptions& options, bool flag);
    void runRequest(Request& request);

    using SlotKey = std::pair<std::size_t, std::type_index>;
    // By ID, then type; a slot's own type compares equal by address without
    // comparing the type names, which a lookup would otherwise do twice.
    struct SlotKeyLess {
        bool operator()(const SlotKey& a, const SlotKey& b) const noexcept {
            if (a.first != b.first) return a.first < b.first;
            return a.second != b.second && a.second < b.second;
        }
    };
    using Slots = std::map<SlotKey, std::unique_ptr<usm::HolderBase>, SlotKeyLess>;
    void* storeFind(std::size_t id, const std::type_info& type);
    void* storeFindOrInsert(std::size_t id, const std::type_info& type, std::unique_ptr<usm::HolderBase> object);
    std::shared_ptr<void> storeFindShared(std::size_t id, const std::type_info& type);
    std::shared_ptr<void> storeFindOrInsertShared(std::size_t id, const std::type_info& type,
                                                  std::unique_ptr<usm::HolderBase> object);
    void storeErase(std::size_t id, const std::type_info& type);
    // Destroys the slots and stores nothing more (shutdown, destruction).
    void storeClose();
    bool storeIsClosed();

    const KVMID m_id;
    // Before the store: slot objects may hold subscriptions and must go first.
    msg_svc::eventmgr::EventMgr m_eventMgr;
    std::shared_ptr<Queue> m_queue;
    std::recursive_mutex m_drainMutex;
    std::mutex m_threadMutex; // start, stop, shutdown
    std::thread m_thread;
    std::atomic<bool> m_shutdownStarted{false};
    std::mutex m_storeMutex;
    Slots m_slots;
    bool m_storeClosed = false; // under m_storeMutex
};

class Factory {
public:
    // The calling thread's current engine, or null.
    static std::shared_ptr<KVM> getCurrentLocalKVM();
    // The same without taking a count, for work that uses the engine only
    // within a call on this thread: the scope that made it current keeps it
    // alive that long.
    static KVM* peekCurrentLocalKVM() noexcept;
};

// Makes an engine (or none, with null) current on the calling thread for a
// scope; scopes nest and restore the previous engine.
class ScopedCurrentKVM {
public:
    explicit ScopedCurrentKVM(std::shared_ptr<KVM> engine) noexcept;
    ScopedCurrentKVM(const ScopedCurrentKVM&) = delete;
    ScopedCurrentKVM& operator=(const ScopedCurrentKVM&) = delete;
    ~ScopedCurrentKVM();

private:
    std::shared_ptr<KVM> m_engine;
    KVM* m_previous;
};

// The engine of a UUID while it lives and has not shut down, else nothing.
std::optional<std::weak_ptr<KVM>> getKvmPtrFromGuidMap(const boost::uuids::uuid& uuid);

} // namespace kvm
