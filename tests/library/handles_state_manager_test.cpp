// The per-engine server state manager: IDs, counts, erasure, shutdown reset,
// lookups and eraseState.
#include "HandleFixtures.hpp"

#include "errors/Exceptions.hpp"
#include "handles/KCOSElementReference.hpp"
#include "handles/ScalarMatrixElementReference.hpp"
#include "host/diag/DiagnosticLogger.hpp"
#include "host/kvm/PreShutdownEvent.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>

#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

namespace mdtest {
namespace {

using InvalidRef = foundation::core::except::Exception<TESSEL::tessel_data_array::invalidHandleObjectRef>;

class ServerStateManagerTest : public LiveHandleTest {
protected:
    // Builds an entry with the given ID and location key, a null second argument and the handle
    // class's interned name. It is not entered anywhere: tests pass it to insertElementReference
    // with the same key.
    std::shared_ptr<mh::KCOSElementReference> entry(std::int64_t id, std::uint64_t key) {
        return std::make_shared<mh::KCOSElementReference>(id, nullptr, handleClass->getInternedName(), key);
    }
};

// On a fresh engine IDs start at 1 and follow conversion order. Converting element 0 twice reuses
// its ID and raises its count, while element 1 gets the next ID.
TEST_F(ServerStateManagerTest, SameObjectGetsOneIdAndOneCountPerConversion) {
    OwnedQxArray objects = instances(handleClass, 2);
    td::HandleObjectRef a = convert(engine, objects.get(), 0);
    td::HandleObjectRef again = convert(engine, objects.get(), 0);
    td::HandleObjectRef b = convert(engine, objects.get(), 1);

    EXPECT_EQ(a.getObjectID(), 1);
    EXPECT_EQ(again.getObjectID(), 1);
    EXPECT_EQ(b.getObjectID(), 2);
    // Count 2 for ID 1 is one per conversion of element 0. ID 2 was converted once.
    EXPECT_EQ(manager(engine).referenceCount(1), 2);
    EXPECT_EQ(manager(engine).referenceCount(2), 1);
    EXPECT_EQ(a.getKVMID(), engine->getKVMID());
    EXPECT_EQ(a.getClassName(), handleClass->getName());
    // Counted at once: nothing went through the queue.
    EXPECT_TRUE(requests(engine, addName).empty());
}

// The cases imply that an entry starts at count zero when inserted. For {3,2}, three adds give 3,
// two releases leave 2 and then 1, and the last release reaches 0 and erases the entry. {0,0}
// shows that a release from zero erases it too.
TEST_F(ServerStateManagerTest, AnEntryIsErasedOnceItsCountIsNoLongerAboveZero) {
    struct Case {
        int adds;
        int releasesThatKeepIt;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{3, 2}}) {
        mh::ServerStateManager& m = manager(engine);
        const std::int64_t id = m.newObjectID();
        // The key is derived from the ID, so each case uses its own key. For example, ID 2 gives
        // 0x1000 + 32 = 0x1020.
        m.insertElementReference(entry(id, 0x1000 + 16 * static_cast<std::uint64_t>(id)), 0x1000 + 16 * id);
        for (int i = 0; i < c.adds; ++i) m.addReference(id);
        for (int i = 0; i < c.releasesThatKeepIt; ++i) {
            m.releaseReference(id);
            // referenceCount returns an optional, so this checks that the entry still exists, not
            // the count's value.
            EXPECT_TRUE(m.referenceCount(id)) << c.adds << " adds, release " << i;
        }
        m.releaseReference(id);
        EXPECT_FALSE(m.referenceCount(id)) << c.adds << " adds";
        EXPECT_EQ(m.findByLocationKey(0x1000 + 16 * id), nullptr);
    }
    // Every case ends in erasure, so both tables must be empty afterwards.
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
    EXPECT_EQ(manager(engine).locationKeyCount(), 0u);
}

// Two IDs share key 0x2000. The second insert takes over the key, but the first entry stays under
// its own ID.
TEST_F(ServerStateManagerTest, ReleaseLeavesAKeyThatAnotherEntryHasTakenOver) {
    mh::ServerStateManager& m = manager(engine);
    auto first = entry(m.newObjectID(), 0x2000);
    auto second = entry(m.newObjectID(), 0x2000);
    m.insertElementReference(first, 0x2000);
    m.insertElementReference(second, 0x2000); // replaces the key, not the first ID
    EXPECT_EQ(m.objectIDCount(), 2u);
    EXPECT_EQ(m.locationKeyCount(), 1u);
    // first has no adds, so this release erases it. The release must leave the key alone because
    // second now owns it.
    m.releaseReference(first->getObjectID());

    EXPECT_EQ(m.findByLocationKey(0x2000), second);
    EXPECT_EQ(m.objectIDCount(), 1u);
    EXPECT_EQ(m.locationKeyCount(), 1u);

    // The other way round: the entry that lost its key is found by ID only.
    auto third = entry(m.newObjectID(), 0x2000);
    // third takes the key from second, so second is reachable only by its ID.
    m.insertElementReference(third, 0x2000);
    // Erasing third removes the key it owned, which leaves locationKeyCount at 0 even though
    // second survives.
    m.releaseReference(third->getObjectID());
    EXPECT_EQ(m.findByLocationKey(0x2000), nullptr);
    EXPECT_TRUE(m.referenceCount(second->getObjectID())) << "still held under its ID";
    EXPECT_EQ(m.locationKeyCount(), 0u);
}

TEST_F(ServerStateManagerTest, AnInsertUnderAUsedIdReplacesThatEntryKeyAndAll) {
    mh::ServerStateManager& m = manager(engine);
    const std::int64_t id = m.newObjectID();
    auto first = entry(id, 0x3000);
    auto second = entry(id, 0x4000);
    m.insertElementReference(first, 0x3000);
    m.insertElementReference(second, 0x4000);

    // An ID names one entry: the first is gone from both lookups.
    EXPECT_EQ(m.findByLocationKey(0x3000), nullptr);
    EXPECT_EQ(m.findByLocationKey(0x4000), second);
    EXPECT_EQ(m.objectIDCount(), 1u);
    EXPECT_EQ(m.locationKeyCount(), 1u);
    // A use count of 1 means only the local first still owns the replaced entry.
    EXPECT_EQ(first.use_count(), 1) << "the manager let go of the replaced entry";
    m.releaseReference(id);
    EXPECT_EQ(m.objectIDCount(), 0u);
    EXPECT_EQ(m.locationKeyCount(), 0u);
}

TEST_F(ServerStateManagerTest, ThousandsOfEntriesStayFoundAsTheTablesGrowAndEmpty) {
    // Far more entries than the tables start with, entered, some erased and
    // more entered again: every live entry is found by its key and its ID,
    // no erased one is, and what the tables let go is freed.
    mh::ServerStateManager& m = manager(engine);
    constexpr std::int64_t count = 3000;
    // Keys are 48 apart: i = 0 gives 0x100000 and i = 2 gives 0x100060.
    const auto keyOf = [](std::int64_t i) { return 0x100000 + 48 * static_cast<std::uint64_t>(i); };
    // Weak pointers, so an expired one shows the manager held the last strong reference.
    std::vector<std::weak_ptr<mh::KCOSElementReference>> made;
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < count; ++i) {
        auto reference = entry(m.newObjectID(), keyOf(i));
        m.insertElementReference(reference, keyOf(i));
        // One add gives each entry count 1, so a single release is enough to erase it.
        m.addReference(reference->getObjectID());
        made.push_back(reference);
        ids.push_back(reference->getObjectID());
    }
    // Releases i = 0, 3, …, 2997, which is 1000 entries.
    for (std::int64_t i = 0; i < count; i += 3) m.releaseReference(ids[i]);
    for (std::int64_t i = 0; i < count; ++i) {
        const bool erased = i % 3 == 0;
        EXPECT_EQ(made[i].expired(), erased) << i;
        EXPECT_EQ(m.referenceCount(ids[i]).has_value(), !erased) << i;
        EXPECT_EQ(m.findByLocationKey(keyOf(i)), erased ? nullptr : made[i].lock()) << i;
    }
    // (count + 2) / 3 counts the multiples of 3 below count: (3000 + 2) / 3 = 1000 erased, so 2000
    // remain live.
    const std::size_t live = static_cast<std::size_t>(count - (count + 2) / 3);
    EXPECT_EQ(m.objectIDCount(), live);
    EXPECT_EQ(m.locationKeyCount(), live);

    // Dropping the maps lets every entry go.
    m.resetAllHandleMaps();
    EXPECT_EQ(m.objectIDCount(), 0u);
    for (std::int64_t i = 0; i < count; ++i) EXPECT_TRUE(made[i].expired()) << i;
}

TEST_F(ServerStateManagerTest, AReferenceEnteredInOneEngineIsRefusedByAnother) {
    makeSecondEngine();
    mh::ServerStateManager& first = manager(engine);
    mh::ServerStateManager& second = manager(engine2);
    auto reference = entry(first.newObjectID(), 0x5000);
    first.insertElementReference(reference, 0x5000);
    // The second manager refuses an entry already entered in the first one with logic_error, and
    // stores nothing.
    EXPECT_THROW(second.insertElementReference(reference, 0x6000), std::logic_error);
    EXPECT_EQ(second.objectIDCount(), 0u);
    EXPECT_EQ(first.findByLocationKey(0x5000), reference) << "the first manager keeps it";
    // Entered again where it is: one entry, under the new key.
    first.insertElementReference(reference, 0x6000);
    EXPECT_EQ(first.objectIDCount(), 1u);
    EXPECT_EQ(first.findByLocationKey(0x5000), nullptr);
    EXPECT_EQ(first.findByLocationKey(0x6000), reference);
}

// A PreShutdownEvent for this engine empties both maps and restarts IDs at 1.
TEST_F(ServerStateManagerTest, PreShutdownEmptiesTheMapsAndIdsStartAgain) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef before = convert(engine, objects.get());
    // publishAndWait returns after handling, so the counts below reflect the reset.
    engine->getEventManager()->publishAndWait(klutil::kvmshutdown::PreShutdownEvent(engine->getKVMID()));

    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
    EXPECT_EQ(manager(engine).locationKeyCount(), 0u);
    OwnedQxArray others = instances(handleClass, 1);
    td::HandleObjectRef after = convert(engine, others.get());
    EXPECT_EQ(after.getObjectID(), 1);
    // The reference from before names ID 1 of maps that are gone: it neither
    // resolves to the new object nor releases it.
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({before}); }), InvalidRef);
    // The log is cleared so that only requests caused by dropping before are seen.
    engine->clearFevalLog();
    before = {};
    EXPECT_TRUE(requests(engine, releaseName).empty());
    drain(engine);
    // The new ID 1 keeps count 1, so the stale reference released nothing even after the queue was
    // drained.
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
}

TEST_F(ServerStateManagerTest, AnotherEventKindIsABadCastAndChangesNothing) {
    // Impostor is a PreShutdownEvent that reports a different typeName. clone returns an Impostor,
    // so any copy made through clone keeps that name.
    struct Impostor : klutil::kvmshutdown::PreShutdownEvent {
        const char* typeName() const override { return "klutil::kvmshutdown::SomethingElse"; }
        std::unique_ptr<msg_svc::eventmgr::BaseEvent> clone() const override {
            return std::make_unique<Impostor>(*this);
        }
    };
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef reference = convert(engine, objects.get());
    // Clearing earlier exceptions means the single reported one belongs to this publish.
    engine->getEventManager()->clearProcessedExceptions();
    engine->getEventManager()->publishAndWait(Impostor());

    const auto reported = engine->getEventManager()->processedExceptions();
    ASSERT_EQ(reported.size(), 1u);
    // The mismatch surfaces as a bad_cast recorded by the event manager, and the count stays 1.
    EXPECT_THROW(std::rethrow_exception(reported[0]), std::bad_cast);
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
}

TEST_F(ServerStateManagerTest, LookupsOfAnotherEngineOrAnUnknownId) {
    makeSecondEngine();
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef foreign = convert(engine2, objects.get());
    mh::ServerStateManager& m = manager(engine);

    // For a reference from another engine, findElementReference returns null while
    // lookupCOSInterface throws.
    EXPECT_EQ(m.findElementReference(foreign), nullptr);
    EXPECT_THROW(m.lookupCOSInterface(foreign), InvalidRef);
    // ID 42 was never issued in this engine, so both lookups throw InvalidRef.
    td::HandleObjectRef unknown(td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(
        new mh::HandleObjectRefImpl(engine->getKVMID(), 42, "")));
    EXPECT_THROW(m.findElementReference(unknown), InvalidRef);
    EXPECT_THROW(m.lookupCOSInterface(unknown), InvalidRef);
}

TEST_F(ServerStateManagerTest, ClassSystemLookupOfAnotherKindOfHandleRaises) {
    OwnedQxArray function(qxCreateFunctionHandle("sin"));
    td::HandleObjectRef reference = convert(engine, function.get());
    // A function handle is not a class-system handle, so the lookup raises the type exception
    // rather than InvalidRef.
    EXPECT_THROW(manager(engine).lookupCOSInterface(reference), td::tessel::InvalidHandleObjectRefTypeException);
}

TEST_F(ServerStateManagerTest, EraseStateDropsTheManagerAndOldReleasesNeverReachTheNewOne) {
    // With no manager, eraseState does nothing, and findServerStateManager does not create one.
    in(engine, [] { md::detail::eraseState(); }); // no manager yet: nothing happens
    EXPECT_EQ(in(engine, [] { return mh::findServerStateManager(); }), nullptr);

    OwnedQxArray objects = instances(handleClass, 2);
    td::HandleObjectRef queuedBefore = convert(engine, objects.get(), 0);
    td::HandleObjectRef droppedAfter = convert(engine, objects.get(), 1);
    // Dropping the reference queues its release; the queue has not been drained yet.
    queuedBefore = {}; // its release waits in the queue
    in(engine, [] { md::detail::eraseState(); });
    EXPECT_EQ(in(engine, [] { return mh::findServerStateManager(); }), nullptr);

    OwnedQxArray fresh = instances(handleClass, 2);
    td::HandleObjectRef one = convert(engine, fresh.get(), 0);
    td::HandleObjectRef two = convert(engine, fresh.get(), 1);
    // The new manager restarts IDs, so the fresh objects reuse IDs 1 and 2 that the old references
    // also carry.
    ASSERT_EQ(one.getObjectID(), 1);
    ASSERT_EQ(two.getObjectID(), 2);
    engine->clearFevalLog();
    // Dropping this reference sends no release request because it belongs to the erased manager.
    droppedAfter = {}; // made before eraseState: sends nothing
    EXPECT_TRUE(requests(engine, releaseName).empty());
    drain(engine); // runs the release queued before eraseState
    // The stale queued release ran without lowering the new ID 1's count.
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
    EXPECT_EQ(manager(engine).referenceCount(2), 1);
}

TEST_F(ServerStateManagerTest, EachEngineHasItsManagerAndOneTheStoreLetGoIsNotKeptAlive) {
    makeSecondEngine();
    // holdServerStateManager returns the current engine's manager, or makes one, as the lines
    // below show.
    const auto hold = [] { return mh::holdServerStateManager(); };
    std::shared_ptr<mh::ServerStateManager> first = in(engine, hold);
    const std::shared_ptr<mh::ServerStateManager> second = in(engine2, hold);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Asked again in turn on one thread, each engine still gets its own.
    EXPECT_EQ(in(engine, hold), first);
    EXPECT_EQ(in(engine2, hold), second);
    EXPECT_EQ(in(engine, hold), first);

    const std::weak_ptr<mh::ServerStateManager> dropped = first;
    in(engine, [] { md::detail::eraseState(); });
    // Still alive (held here), but no longer the engine's.
    EXPECT_EQ(in(engine, [] { return mh::holdExistingServerStateManager(); }), nullptr);
    first.reset();
    // Once first is reset, nothing else still owns the erased manager.
    EXPECT_TRUE(dropped.expired()) << "the thread that used the manager last does not keep it";
    // A new manager is made on demand, and engine2's manager is untouched.
    const std::shared_ptr<mh::ServerStateManager> made = in(engine, hold);
    ASSERT_TRUE(made);
    EXPECT_EQ(in(engine, hold), made);
    EXPECT_EQ(in(engine2, hold), second);

    // Once the engine has shut down, none is made any more.
    engine->shutdown();
    // After shutdown, hold returns null instead of making a manager.
    EXPECT_EQ(in(engine, hold), nullptr);
}

// A log sink is the host's code: a sink that waits for another thread which
// converts or drops a reference of the same engine would never return if the
// registry wrote its records with the engine's ledger locked. This sink asks,
// for every record of the registry, whether another thread could take that
// lock at that moment.
class LedgerWatchingBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
public:
    explicit LedgerWatchingBackend(std::shared_ptr<mh::HandleLedger> ledger) : m_ledger(std::move(ledger)) {}
    // Runs for each log record. A message starting with one of PREFIXES triggers a try_lock of the
    // ledger mutex on a separate thread, and get() waits for the answer. The result is whether a
    // thread other than the logging one could take the lock at that moment.
    void consume(const boost::log::record_view& record) {
        const auto message = boost::log::extract<std::string>("Message", record);
        if (!message) return;
        for (const char* prefix : PREFIXES) {
            // rfind(prefix, 0) == 0 is a starts-with test.
            if (message->rfind(prefix, 0) != 0) continue;
            const bool free = std::async(std::launch::async, [this] {
                                  if (!m_ledger->mutex().try_lock()) return false;
                                  m_ledger->mutex().unlock();
                                  return true;
                              }).get();
            std::lock_guard lock(m_mutex);
            // The first record for a prefix sets its flag; later records can only clear it. So one
            // record written under the lock makes the flag false for good.
            m_ledgerFree[prefix] = m_ledgerFree.count(prefix) ? m_ledgerFree[prefix] && free : free;
        }
    }
    // Returns a copy under the lock so that callers never share the map with consume.
    std::map<std::string, bool> seen() const {
        std::lock_guard lock(m_mutex);
        return m_ledgerFree;
    }
    // The test requires at least one record for each prefix and that the ledger was free at every
    // one.
    static constexpr const char* PREFIXES[] = {"Insert into SSM", "Create KCOS handle - new handle",
                                               "Create KCOS handle - insert into map", "Erase from SSM",
                                               "Reset all handle maps"};

private:
    std::shared_ptr<mh::HandleLedger> m_ledger;
    // unlocked_sink does not serialise calls to consume, so this mutex guards m_ledgerFree.
    mutable std::mutex m_mutex;
    std::map<std::string, bool> m_ledgerFree; // prefix -> the ledger was free at every such record
};

TEST_F(ServerStateManagerTest, TheRegistryWritesNoRecordWithTheEnginesLedgerLocked) {
    using Frontend = boost::log::sinks::unlocked_sink<LedgerWatchingBackend>;
    // The backend watches this engine's ledger, the one the registry's work below uses.
    const auto backend = boost::make_shared<LedgerWatchingBackend>(manager(engine).ledger());
    const auto sink = boost::make_shared<Frontend>(backend);
    // The earlier logging state is restored after the scenario.
    const bool wasEnabled = foundation::diag::loggingEnabled();
    boost::log::core::get()->add_sink(sink);
    foundation::diag::setLoggingEnabled(true);
    {
        // Conversion, release after drain, a second conversion and a full reset, done inside this
        // scope; the assertions below require every prefix to appear among them.
        OwnedQxArray objects = instances(handleClass, 1);
        td::HandleObjectRef reference = convert(engine, objects.get(), 0); // entered
        reference = {};
        drain(engine); // released: the entry goes
        td::HandleObjectRef again = convert(engine, objects.get(), 0);
        in(engine, [] { mh::getServerStateManager()->resetAllHandleMaps(); });
    }
    // Logging is restored and the sink removed before the results are read, so no further records
    // arrive.
    foundation::diag::setLoggingEnabled(wasEnabled);
    boost::log::core::get()->remove_sink(sink);

    const std::map<std::string, bool> seen = backend->seen();
    for (const char* prefix : LedgerWatchingBackend::PREFIXES) {
        // ASSERT stops the loop if a prefix never appeared, since its flag would mean nothing.
        ASSERT_TRUE(seen.count(prefix)) << "no record \"" << prefix << "\" was written";
        // False means at least one such record was written while the ledger was locked.
        EXPECT_TRUE(seen.at(prefix)) << "\"" << prefix << "\" was written with the ledger locked";
    }
}

} // namespace
} // namespace mdtest
