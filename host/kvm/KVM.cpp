// Engines: creation and lookup by identity, the feval queue, the current engine of a thread.
#include "host/kvm/KVM.hpp"

#include "host/kvm/PreShutdownEvent.hpp"

#include <boost/exception_ptr.hpp>
#include <boost/uuid/random_generator.hpp>

#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace kvm {

namespace {

// Process-wide objects are never destroyed: engines held by other static
// objects may still be torn down after this unit's statics would be.
struct GuidMap {
    std::mutex mutex;
    std::map<boost::uuids::uuid, std::weak_ptr<KVM>> engines;
};
GuidMap& guidMap() {
    static auto* map = new GuidMap;
    return *map;
}

struct DispatcherSlot {
    std::mutex mutex;
    std::shared_ptr<const FevalDispatcher> dispatcher;
    // Every dispatcher ever installed (see currentDispatcher).
    std::vector<std::unique_ptr<const FevalDispatcher>> installed;
    // Bumped under the mutex with every installation.
    std::atomic<std::uint64_t> generation{1};
};
DispatcherSlot& dispatcherSlot() {
    static auto* slot = new DispatcherSlot;
    return *slot;
}
// Every request asks for the dispatcher: a thread keeps the one it found
// and takes the lock again only after another was installed. Installed
// dispatchers are kept for the life of the process (there are a few), so a
// replaced one stays alive for a request that is still running it, and the
// pointers handed out share ownership of nothing: running a request writes
// no count that every engine's thread would share.
std::shared_ptr<const FevalDispatcher> currentDispatcher() {
    auto& slot = dispatcherSlot();
    struct Kept {
        std::uint64_t generation = 0; // no installation has generation 0
        std::shared_ptr<const FevalDispatcher> dispatcher;
    };
    thread_local Kept kept;
    if (slot.generation.load(std::memory_order_acquire) != kept.generation) {
        std::lock_guard lock(slot.mutex);
        kept.dispatcher = slot.dispatcher;
        kept.generation = slot.generation.load(std::memory_order_relaxed);
    }
    return kept.dispatcher;
}

std::atomic<RequestID> g_lastRequestID{0};
// usm::Detail<usm::scope::Kvm>::generation: bumped under a store's lock.
std::atomic<std::uint64_t> g_storeGeneration{0};
void storeChanged() noexcept { g_storeGeneration.fetch_add(1, std::memory_order_release); }

thread_local KVM* t_currentEngine = nullptr;
thread_local RequestID t_runningRequest = 0;

// Boost futures carry boost::exception_ptr. Wrapping the std::exception_ptr
// whole (Boost's own wrapper, which rethrow_exception unwraps) keeps the
// exact dynamic type; boost::current_exception would slice anything derived
// from a standard exception to that standard type.
boost::exception_ptr toBoostException(std::exception_ptr exception) {
    return boost::copy_exception(boost::exception_detail::std_exception_ptr_wrapper(std::move(exception)));
}

template <typename Exception>
boost::exception_ptr makeBoostException(const Exception& exception) {
    return toBoostException(std::make_exception_ptr(exception));
}

bool sameOwner(const std::weak_ptr<KVM>& a, const std::weak_ptr<KVM>& b) noexcept {
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

namespace {

template <typename T>
std::string decimalOf(const foundation::tesseldata::Array& scalar) {
    const T value = foundation::tesseldata::TypedArray<T>(scalar)[0];
    if constexpr (std::is_same_v<T, bool>)
        return value ? "1" : "0";
    else if constexpr (std::is_floating_point_v<T>) {
        std::ostringstream text;
        text << std::setprecision(std::numeric_limits<T>::max_digits10) << value;
        return text.str();
    } else
        return std::to_string(value);
}

} // namespace

ArgumentDescription ArgumentDescription::of(const foundation::tesseldata::Array& argument) {
    using foundation::tesseldata::ArrayType;
    ArgumentDescription description{argument.getType(), argument.getDimensions(), {}};
    if (argument.getNumberOfElements() != 1) return description;
    switch (description.type) {
    case ArrayType::LOGICAL: description.scalar = decimalOf<bool>(argument); break;
    case ArrayType::DOUBLE: description.scalar = decimalOf<double>(argument); break;
    case ArrayType::SINGLE: description.scalar = decimalOf<float>(argument); break;
    case ArrayType::INT8: description.scalar = decimalOf<std::int8_t>(argument); break;
    case ArrayType::UINT8: description.scalar = decimalOf<std::uint8_t>(argument); break;
    case ArrayType::INT16: description.scalar = decimalOf<std::int16_t>(argument); break;
    case ArrayType::UINT16: description.scalar = decimalOf<std::uint16_t>(argument); break;
    case ArrayType::INT32: description.scalar = decimalOf<std::int32_t>(argument); break;
    case ArrayType::UINT32: description.scalar = decimalOf<std::uint32_t>(argument); break;
    case ArrayType::INT64: description.scalar = decimalOf<std::int64_t>(argument); break;
    case ArrayType::UINT64: description.scalar = decimalOf<std::uint64_t>(argument); break;
    default: break; // text, containers, objects and handles: type and extents only
    }
    return description;
}

void setFevalDispatcher(FevalDispatcher dispatcher) {
    // Made before the lock: moving the function moves what it captured.
    auto made = dispatcher ? std::make_unique<const FevalDispatcher>(std::move(dispatcher)) : nullptr;
    const std::shared_ptr<const FevalDispatcher> lasting(std::shared_ptr<void>(), made.get());
    auto& slot = dispatcherSlot();
    std::lock_guard lock(slot.mutex);
    if (made) slot.installed.push_back(std::move(made));
    slot.dispatcher = lasting;
    slot.generation.fetch_add(1, std::memory_order_release);
}

// ---------------------------------------------------------------------------

std::shared_ptr<KVM> KVM::create() {
    thread_local boost::uuids::random_generator generate;
    return create(KVMID(generate()));
}

std::shared_ptr<KVM> KVM::create(const KVMID& id) {
    auto& map = guidMap();
    std::lock_guard lock(map.mutex);
    auto it = map.engines.find(id.uuid());
    if (it != map.engines.end() && !it->second.expired())
        throw std::logic_error("KVM::create: an engine with the identity " + id.toString() + " exists");
    auto engine = std::make_shared<KVM>(Passkey{}, id);
    map.engines.insert_or_assign(id.uuid(), engine);
    return engine;
}

KVM::KVM(Passkey, const KVMID& id) : m_id(id), m_queue(std::make_shared<Queue>()) {}

KVM::~KVM() {
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
    if (m_thread.joinable()) {
        // The engine thread may hold the last owner; it cannot join itself and
        // touches only the shared queue from here on.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    storeClose();
    auto& map = guidMap();
    std::lock_guard lock(map.mutex);
    auto it = map.engines.find(m_id.uuid());
    // A live entry belongs to a newer engine with this identity.
    if (it != map.engines.end() && it->second.expired()) map.engines.erase(it);
}

RequestID KVM::createRequestID() noexcept { return g_lastRequestID.fetch_add(1, std::memory_order_relaxed) + 1; }

FunctionName makeFunctionName(std::string name) { return std::make_shared<const std::string>(std::move(name)); }

FunctionName makeLastingFunctionName(std::string name) {
    // Never freed; a pointer that shares ownership of nothing, so that its
    // copies have no count to write.
    const auto* text = new const std::string(std::move(name));
    return FunctionName(std::shared_ptr<void>(), text);
}

namespace {

void checkCall(const FunctionName& name, const RunOptions& options) {
    if (!name || name->empty()) throw std::invalid_argument("KVM::feval: the function name is empty");
    if (options.whenToDequeue != WhenToDequeue::Immediately && options.whenToDequeue != WhenToDequeue::WhenIdle)
        throw std::invalid_argument("KVM::feval: unknown WhenToDequeue value " +
                                    std::to_string(static_cast<int>(options.whenToDequeue)));
}

} // namespace

bool KVM::enqueue(Request& request, const RunOptions& options, bool flag) {
    // Built before the lock, and only while calls are logged.
    std::optional<FevalRecord> record;
    if (m_queue->logCapacity.load(std::memory_order_relaxed) > 0) {
        record.emplace(FevalRecord{*request.name, {}, request.nargout, options, flag, request.id});
        record->args.reserve(request.args.size());
        for (const auto& argument : request.args) record->args.push_back(ArgumentDescription::of(argument));
    }
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->shutDown) return false;
        const std::size_t capacity = m_queue->logCapacity.load(std::memory_order_relaxed);
        // Logging turned on since the check above misses this one call.
        if (record && capacity > 0) {
            if (m_queue->log.size() >= capacity) m_queue->log.pop_front();
            m_queue->log.push_back(std::move(*record));
        }
        auto& lane = options.whenToDequeue == WhenToDequeue::Immediately ? m_queue->immediate : m_queue->whenIdle;
        lane.push_back(std::move(request));
    }
    m_queue->wake.notify_one();
    return true;
}

boost::unique_future<KVM::Result> KVM::feval(const std::string& name, std::vector<foundation::tesseldata::Array> args,
                                             std::size_t nargout, const RunOptions& options, bool flag, RequestID id) {
    // Declared before the queue's lock is taken: a request that is not queued
    // and its arguments, which may hold a caller's objects, are destroyed
    // after the lock is let go.
    Request request{makeFunctionName(name),
                    Arguments(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end())), nargout, id,
                    std::make_unique<Completion>()};
    checkCall(request.name, options);
    auto& promise = request.completion->promise.emplace();
    auto future = promise.get_future();
    if (!enqueue(request, options, flag))
        promise.set_exception(makeBoostException(std::logic_error("KVM::feval: engine " + m_id.toString() +
                                                                  " has shut down; \"" + name + "\" was not queued")));
    return future;
}

bool KVM::post(const FunctionName& name, Arguments args, std::size_t nargout, const RunOptions& options, bool flag,
               RequestID id) {
    checkCall(name, options);
    Request request{name, std::move(args), nargout, id, nullptr};
    return enqueue(request, options, flag);
}

boost::unique_future<void> KVM::submit(std::function<void()> work, WhenToDequeue when) {
    if (!work) throw std::invalid_argument("KVM::submit: no work");
    boost::promise<void> done;
    boost::unique_future<void> future = done.get_future();
    // The request's own promise carries the work's end to the caller.
    auto finished = std::make_shared<boost::promise<void>>(std::move(done));
    // Declared before the lock: work that is not queued, and whatever it
    // captured, goes after the lock is let go.
    Request request{nullptr, {}, 0, 0, std::make_unique<Completion>()};
    request.completion->work = [work = std::move(work), finished] {
        try {
            work();
            finished->set_value();
        } catch (...) {
            finished->set_exception(toBoostException(std::current_exception()));
        }
    };
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->shutDown) {
            finished->set_exception(makeBoostException(std::logic_error("KVM::submit: engine " + m_id.toString() +
                                                                        " has shut down; the work was not queued")));
            return future;
        }
        auto& lane = when == WhenToDequeue::Immediately ? m_queue->immediate : m_queue->whenIdle;
        lane.push_back(std::move(request));
    }
    m_queue->wake.notify_one();
    return future;
}

RequestID KVM::runningRequestID() noexcept { return t_runningRequest; }

std::size_t KVM::processPendingRequests() {
    std::lock_guard drain(m_drainMutex);
    ScopedCurrentKVM current(shared_from_this());
    const bool onEngineThread = std::this_thread::get_id() == engineThreadId();

    std::size_t budget;
    {
        std::lock_guard lock(m_queue->mutex);
        budget = m_queue->size();
    }
    std::size_t ran = 0;
    while (ran < budget) {
        std::optional<Request> request;
        {
            std::lock_guard lock(m_queue->mutex);
            if (m_queue->shutDown || (onEngineThread && m_queue->stopping)) break;
            auto& lane = m_queue->immediate.empty() ? m_queue->whenIdle : m_queue->immediate;
            if (lane.empty()) break;
            request.emplace(std::move(lane.front()));
            lane.pop_front();
        }
        runRequest(*request);
        ++ran;
    }
    return ran;
}

void KVM::runRequest(Request& request) {
    struct RunningID {
        explicit RunningID(RequestID id) noexcept : previous(std::exchange(t_runningRequest, id)) {}
        ~RunningID() { t_runningRequest = previous; }
        RequestID previous;
    } running(request.id);
    boost::promise<Result>* const promise =
        request.completion && request.completion->promise ? &*request.completion->promise : nullptr;
    if (request.completion && request.completion->work) {
        // Submitted work reports through its own promise and never throws.
        request.completion->work();
        return;
    }
    const std::string& name = *request.name;
    try {
        const auto dispatcher = currentDispatcher();
        if (!dispatcher)
            throw std::runtime_error("KVM::feval: no feval dispatcher is installed; \"" + name + "\" cannot run");
        Result outputs = (*dispatcher)(*this, name, request.args, request.nargout);
        if (outputs.size() < request.nargout)
            throw std::runtime_error("KVM::feval: \"" + name + "\" returned " + std::to_string(outputs.size()) +
                                     " outputs, " + std::to_string(request.nargout) + " requested");
        if (promise) promise->set_value(std::move(outputs));
    } catch (...) {
        // A posted call's result and error go nowhere.
        if (!promise) return;
        try {
            promise->set_exception(toBoostException(std::current_exception()));
        } catch (...) {
            // Out of memory while storing the error: the future reports a
            // broken promise instead.
        }
    }
}

std::size_t KVM::pendingRequestCount() const {
    std::lock_guard lock(m_queue->mutex);
    return m_queue->size();
}

void KVM::engineThreadMain(std::shared_ptr<Queue> queue, std::weak_ptr<KVM> engine) {
    std::unique_lock lock(queue->mutex);
    for (;;) {
        queue->wake.wait(lock, [&] { return queue->stopping || queue->size() > 0; });
        if (queue->stopping) return;
        lock.unlock();
        if (auto self = engine.lock()) {
            try {
                self->processPendingRequests();
            } catch (...) {
                // Requests keep their exceptions; nothing else is expected
                // here, and the thread must go on serving.
            }
        } else {
            return;
        }
        lock.lock();
    }
}

void KVM::start() {
    std::lock_guard threadLock(m_threadMutex);
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_queue->mutex);
            if (!m_queue->stopping) return;
        }
        // Stopped from a request on the engine thread, not yet joined.
        if (m_thread.get_id() == std::this_thread::get_id())
            throw std::logic_error("KVM::start: cannot restart the engine thread from itself");
        m_thread.join();
    }
    std::lock_guard lock(m_queue->mutex);
    if (m_queue->shutDown) throw std::logic_error("KVM::start: engine " + m_id.toString() + " has shut down");
    m_queue->stopping = false;
    // Started under the queue lock, which the thread takes first: it sees its
    // own id in place before it runs anything.
    m_thread = std::thread(&KVM::engineThreadMain, m_queue, weak_from_this());
    m_queue->threadId = m_thread.get_id();
}

void KVM::stop() {
    std::lock_guard threadLock(m_threadMutex);
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    m_thread.join();
    std::lock_guard lock(m_queue->mutex);
    m_queue->threadId = {};
}

std::thread::id KVM::engineThreadId() const {
    std::lock_guard lock(m_queue->mutex);
    return m_queue->threadId;
}

std::vector<FevalRecord> KVM::fevalLog() const {
    std::lock_guard lock(m_queue->mutex);
    return {m_queue->log.begin(), m_queue->log.end()};
}

void KVM::clearFevalLog() {
    std::deque<FevalRecord> dropped;
    std::lock_guard lock(m_queue->mutex);
    dropped.swap(m_queue->log);
}

void KVM::setFevalLogCapacity(std::size_t capacity) {
    std::deque<FevalRecord> dropped;
    std::lock_guard lock(m_queue->mutex);
    m_queue->logCapacity = capacity;
    const auto excess = m_queue->log.size() > capacity ? m_queue->log.size() - capacity : 0;
    dropped.insert(dropped.end(), std::make_move_iterator(m_queue->log.begin()),
                   std::make_move_iterator(m_queue->log.begin() + static_cast<std::ptrdiff_t>(excess)));
    m_queue->log.erase(m_queue->log.begin(), m_queue->log.begin() + static_cast<std::ptrdiff_t>(excess));
}

void KVM::shutdown() {
    if (m_shutdownStarted.exchange(true)) return;

    m_eventMgr.publishAndWait(klutil::kvmshutdown::PreShutdownEvent(m_id));

    std::deque<Request> abandoned;
    {
        std::lock_guard threadLock(m_threadMutex);
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->shutDown = true;
            m_queue->stopping = true;
            abandoned.swap(m_queue->immediate);
            abandoned.insert(abandoned.end(), std::make_move_iterator(m_queue->whenIdle.begin()),
                             std::make_move_iterator(m_queue->whenIdle.end()));
            m_queue->whenIdle.clear();
        }
        m_queue->wake.notify_all();
        // From a request on the engine thread the thread ends after that
        // request; the destructor collects it.
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
            m_thread.join();
            std::lock_guard lock(m_queue->mutex);
            m_queue->threadId = {};
        }
    }
    for (auto& request : abandoned) {
        if (!request.completion || !request.completion->promise) continue;
        try {
            request.completion->promise->set_exception(makeBoostException(std::logic_error(
                "KVM: engine " + m_id.toString() + " shut down before \"" + *request.name + "\" ran")));
        } catch (...) {}
    }

    storeClose();

    auto& map = guidMap();
    std::lock_guard lock(map.mutex);
    auto it = map.engines.find(m_id.uuid());
    if (it != map.engines.end() && sameOwner(it->second, weak_from_this())) map.engines.erase(it);
}

bool KVM::isShutDown() const { return m_queue->shutDown.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Per-engine store. Objects leave the map under the lock but are destroyed
// after it: their destructors may use the store again.

void* KVM::storeFind(std::size_t id, const std::type_info& type) {
    std::lock_guard lock(m_storeMutex);
    auto it = m_slots.find(SlotKey(id, type));
    return it == m_slots.end() ? nullptr : it->second->get();
}

void* KVM::storeFindOrInsert(std::size_t id, const std::type_info& type, std::unique_ptr<usm::HolderBase> object) {
    if (!object || !object->get())
        throw std::invalid_argument("usm::Detail<scope::Kvm>::findOrInsert: the holder holds no object");
    void* stored;
    {
        std::lock_guard lock(m_storeMutex);
        if (m_storeClosed) return nullptr;
        auto [it, inserted] = m_slots.try_emplace(SlotKey(id, type));
        if (inserted) {
            it->second = std::move(object);
            storeChanged();
        }
        stored = it->second->get();
    }
    return stored; // a losing holder goes with the parameter, after the lock
}

std::shared_ptr<void> KVM::storeFindShared(std::size_t id, const std::type_info& type) {
    std::lock_guard lock(m_storeMutex);
    auto it = m_slots.find(SlotKey(id, type));
    return it == m_slots.end() ? nullptr : it->second->share();
}

std::shared_ptr<void> KVM::storeFindOrInsertShared(std::size_t id, const std::type_info& type,
                                                   std::unique_ptr<usm::HolderBase> object) {
    if (!object || !object->share())
        throw std::invalid_argument("usm::Detail<scope::Kvm>::findOrMakeShared: the holder shares no object");
    std::shared_ptr<void> stored;
    {
        std::lock_guard lock(m_storeMutex);
        if (m_storeClosed) return nullptr;
        auto [it, inserted] = m_slots.try_emplace(SlotKey(id, type));
        if (inserted) {
            it->second = std::move(object);
            storeChanged();
        }
        stored = it->second->share();
    }
    return stored;
}

void KVM::storeErase(std::size_t id, const std::type_info& type) {
    std::unique_ptr<usm::HolderBase> removed;
    std::lock_guard lock(m_storeMutex);
    auto it = m_slots.find(SlotKey(id, type));
    if (it == m_slots.end()) return;
    removed = std::move(it->second);
    m_slots.erase(it);
    storeChanged();
}

void KVM::storeClose() {
    Slots removed;
    std::lock_guard lock(m_storeMutex);
    m_storeClosed = true;
    removed.swap(m_slots);
    storeChanged();
}

} // namespace kvm

std::uint64_t usm::Detail<usm::scope::Kvm>::generation() noexcept {
    return kvm::g_storeGeneration.load(std::memory_order_acquire);
}

namespace kvm {

bool KVM::storeIsClosed() {
    std::lock_guard lock(m_storeMutex);
    return m_storeClosed;
}

// ---------------------------------------------------------------------------

std::shared_ptr<KVM> Factory::getCurrentLocalKVM() {
    return t_currentEngine ? t_currentEngine->weak_from_this().lock() : nullptr;
}

KVM* Factory::peekCurrentLocalKVM() noexcept { return t_currentEngine; }

ScopedCurrentKVM::ScopedCurrentKVM(std::shared_ptr<KVM> engine) noexcept
    : m_engine(std::move(engine)), m_previous(std::exchange(t_currentEngine, m_engine.get())) {}

ScopedCurrentKVM::~ScopedCurrentKVM() { t_currentEngine = m_previous; }

std::optional<std::weak_ptr<KVM>> getKvmPtrFromGuidMap(const boost::uuids::uuid& uuid) {
    auto& map = guidMap();
    std::lock_guard lock(map.mutex);
    auto it = map.engines.find(uuid);
    if (it == map.engines.end()) return std::nullopt;
    return it->second;
}

} // namespace kvm
