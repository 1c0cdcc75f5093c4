// Handle references through the service: conversions both ways (slots 23
// and 2), the kinds of handle, the checks of every element, clones, and
// references rebuilt from their parts (slot 4).
#include "HandleFixtures.hpp"

#include "errors/Exceptions.hpp"
#include "host/qx/qxArray.hpp"
#include "host/startup/LegacyObjects.hpp"
#include "support/Watchdog.hpp"

namespace mdtest {
namespace {

using InvalidRef = foundation::core::except::Exception<TESSEL::tessel_data_array::invalidHandleObjectRef>;
using InvalidType = td::tessel::InvalidHandleObjectRefTypeException;

using HandleReferenceTest = LiveHandleTest;

// Slot 4's rebuild of a transferred reference: kind 0, engine and ID alone.
td::HandleObjectRef rebuildTransferred(const std::shared_ptr<kvm::KVM>& engine, std::int64_t objectId) {
    return td::HandleObjectRef(
        registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), objectId, td::Array(), 0));
}

TEST_F(HandleReferenceTest, DroppedReferencesQueueOneReleaseEachAndFreeTheEntry) {
    OwnedQxArray objects = instances(handleClass, 1);
    const kcos::COSInterfacePtr object = omGetArrayElement(objects.get(), 0);
    objects.reset();
    const std::int64_t testShare = object->useCount();
    {
        OwnedQxArray holder(omCreateKCOSScalar(object));
        std::vector<td::HandleObjectRef> references;
        for (int i = 0; i < 3; ++i) references.push_back(convert(engine, holder.get()));
        EXPECT_EQ(manager(engine).referenceCount(1), 3);
    }
    const auto releases = requests(engine, releaseName);
    ASSERT_EQ(releases.size(), 3u);
    for (const auto& release : releases) {
        ASSERT_EQ(release.args.size(), 1u);
        EXPECT_EQ(release.args[0].type, td::ArrayType::INT64);
        EXPECT_EQ(release.args[0].dimensions, (td::ArrayDimensions{1, 1}));
        EXPECT_EQ(release.args[0].scalar, "1");
        EXPECT_EQ(release.nargout, 0u);
        EXPECT_EQ(release.options, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle));
        EXPECT_FALSE(release.flag);
    }
    EXPECT_GT(object->useCount(), testShare); // the engine's entry still holds it
    EXPECT_EQ(drain(engine), 3u);
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
    EXPECT_EQ(manager(engine).locationKeyCount(), 0u);
    EXPECT_EQ(object->useCount(), testShare);
}

TEST_F(HandleReferenceTest, LiveReferencesComeBackAsTheirObjects) {
    OwnedQxArray objects = instances(handleClass, 3);
    std::vector<td::HandleObjectRef> references;
    for (std::size_t i : {2u, 0u, 2u}) references.push_back(convert(engine, objects.get(), i));
    OwnedQxArray back = in(engine, [&] { return conversions.toNative(references); });

    ASSERT_EQ(qxGetNumberOfElements(back.get()), 3u);
    EXPECT_EQ(omGetCOSClassID(back.get()), handleClass->getInternedName());
    EXPECT_EQ(omGetArrayElement(back.get(), 0), omGetArrayElement(objects.get(), 2));
    EXPECT_EQ(omGetArrayElement(back.get(), 1), omGetArrayElement(objects.get(), 0));
    EXPECT_EQ(omGetArrayElement(back.get(), 2), omGetArrayElement(objects.get(), 2));
    EXPECT_EQ(in(engine, [&] { return conversions.toNative(td::Array()); }), nullptr);
}

TEST_F(HandleReferenceTest, EmptyElementsKeepTheirClasses) {
    kcos::COSClass* other = classes.define(kcos::ClassBuilder(uniqueName("OtherHandle")).handle());
    const std::size_t dims[2] = {1, 2};
    OwnedQxArray emptyA(omCreateKCOSArray(2, dims, handleClass->getInternedName()));
    OwnedQxArray emptyB(omCreateKCOSArray(2, dims, other->getInternedName()));
    td::HandleObjectRef a0 = convert(engine, emptyA.get(), 0);
    td::HandleObjectRef a1 = convert(engine, emptyA.get(), 1);
    td::HandleObjectRef b0 = convert(engine, emptyB.get(), 0);

    EXPECT_EQ(a0.getObjectID(), a1.getObjectID());
    EXPECT_NE(a0.getObjectID(), b0.getObjectID());
    EXPECT_EQ(b0.getClassName(), other->getName());
    OwnedQxArray back = in(engine, [&] { return conversions.toNative({b0, b0}); });
    EXPECT_EQ(omGetCOSClassID(back.get()), other->getInternedName());
    EXPECT_EQ(omGetArrayElement(back.get(), 1), nullptr);
}

TEST_F(HandleReferenceTest, FunctionHandlesAndObjectArraysAreTheirOwnHandles) {
    OwnedQxArray function(qxCreateFunctionHandle("sin"));
    const std::size_t dims[2] = {1, 1};
    OwnedQxArray javaLike(qxCreateOpaqueArray(2, dims, "java.lang.Object", qxOBJECT_CLASS));
    for (const qxArray* handle : {function.get(), javaLike.get()}) {
        td::HandleObjectRef first = convert(engine, handle);
        td::HandleObjectRef second = convert(engine, handle);
        EXPECT_EQ(first.getObjectID(), second.getObjectID()) << qxGetClassName(handle);
        OwnedQxArray back = in(engine, [&] { return conversions.toNative({first, second, first}); });
        EXPECT_EQ(back.get(), handle) << "the stored array itself, not copies";
    }
}

TEST_F(HandleReferenceTest, LegacyObjectsComeBackAsTheirElements) {
    OwnedQxArray legacy(foundation::startup::legacy::createLegacyHandles("hg.figure", 2));
    td::HandleObjectRef second = convert(engine, legacy.get(), 1);
    td::HandleObjectRef secondAgain = convert(engine, legacy.get(), 1);
    td::HandleObjectRef first = convert(engine, legacy.get(), 0);
    EXPECT_EQ(second.getObjectID(), secondAgain.getObjectID());
    EXPECT_NE(second.getObjectID(), first.getObjectID());

    OwnedQxArray back = in(engine, [&] { return conversions.toNative({second, first}); });
    EXPECT_STREQ(qxGetClassName(back.get()), "handle.handle");
    const auto& original = qx::detail::opaqueElements(legacy.get());
    EXPECT_EQ(qx::detail::opaqueElements(back.get()), (std::vector<std::string>{original[1], original[0]}));

    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef object = convert(engine, objects.get());
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({second, object}); }), InvalidType);
}

TEST_F(HandleReferenceTest, ArraysThatHoldNoHandleAreRefused) {
    OwnedQxArray number = scalar(1);
    const std::size_t none[2] = {0, 0};
    OwnedQxArray empty(omCreateKCOSArray(2, none, handleClass->getInternedName()));
    const std::size_t one[2] = {1, 1};
    OwnedQxArray plainOpaque(qxCreateOpaqueArray(2, one, "opaque.thing"));
    for (const qxArray* array : std::vector<const qxArray*>{nullptr, number.get(), empty.get(), plainOpaque.get()})
        EXPECT_THROW(convert(engine, array), InvalidType);
    OwnedQxArray objects = instances(handleClass, 1);
    EXPECT_THROW(convert(engine, objects.get(), 1), td::EArrayIndexOutOfRange);
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
}

TEST_F(HandleReferenceTest, EveryElementOfARunIsChecked) {
    makeSecondEngine();
    OwnedQxArray objects = instances(handleClass, 1);
    OwnedQxArray functionA(qxCreateFunctionHandle("sin"));
    OwnedQxArray functionB(qxCreateFunctionHandle("cos"));
    td::HandleObjectRef object = convert(engine, objects.get());
    td::HandleObjectRef sine = convert(engine, functionA.get());
    td::HandleObjectRef cosine = convert(engine, functionB.get());
    td::HandleObjectRef foreign = convert(engine2, objects.get());

    EXPECT_THROW(in(engine, [&] { return conversions.toNative({object, sine}); }), InvalidType);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({sine, cosine}); }), InvalidType);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({object, foreign}); }), InvalidRef);
    // The first element that fails decides the error.
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({object, foreign, sine}); }), InvalidRef);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({object, sine, foreign}); }), InvalidType);
    td::HandleObjectRef unknown(td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(
        new mh::HandleObjectRefImpl(engine->getKVMID(), 4242, "")));
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({object, unknown, sine}); }), InvalidRef);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({foreign}); }), InvalidRef);
    td::TypedArray<double> notHandles = td::ArrayFactory().createArray<double>({1, 1});
    EXPECT_THROW(in(engine, [&] { return conversions.toNative(notHandles); }), InvalidType);
    std::vector<td::HandleObjectRef> withHole{object, td::HandleObjectRef()};
    EXPECT_THROW(in(engine, [&] { return conversions.toNative(withHole); }), InvalidType);
}

TEST_F(HandleReferenceTest, AnEngineReferenceUsedInAnotherEngineRaises) {
    makeSecondEngine();
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef fromEngine1 = convert(engine, objects.get());
    EXPECT_THROW(in(engine2, [&] { return conversions.toNative({fromEngine1}); }), InvalidRef);
}

TEST_F(HandleReferenceTest, AReferenceWhoseEngineIsGoneSendsNothing) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef reference = convert(engine, objects.get());
    td::HandleObjectRef clone(reference.impl()->cloneHandle());
    engine->shutdown();
    engine->clearFevalLog();
    reference = {};
    clone = {};
    EXPECT_TRUE(engine->fevalLog().empty());
}

TEST_F(HandleReferenceTest, ACloneCountsItsOwnReferenceThroughTheOwningEngine) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef original = convert(engine, objects.get());
    td::HandleObjectRef clone(original.impl()->cloneHandle());
    EXPECT_EQ(requests(engine, addName).size(), 1u);
    original = {};
    EXPECT_EQ(requests(engine, releaseName).size(), 1u);
    drain(engine); // the clone's add runs before the original's release
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
    EXPECT_NE(in(engine, [&] { return conversions.toNative({clone}); }), nullptr);
    clone = {};
    drain(engine);
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
}

TEST_F(HandleReferenceTest, AReferenceThatTookNoCountGivesNoneBack) {
    std::shared_ptr<tdt::SerializedInfo> info = std::make_shared<PlaceholderSerializedInfo>();
    td::HandleObjectRef serialized(td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(
        new mh::HandleObjectRefImpl(engine->getKVMID(), 7, info, "C")));
    info.reset();
    td::HandleObjectRef clone(serialized.impl()->cloneHandle());
    EXPECT_TRUE(clone.impl()->hasSerializedInfo());
    serialized = {};
    EXPECT_FALSE(clone.impl()->hasSerializedInfo()); // the weak holder has expired
    clone = {};
    EXPECT_TRUE(engine->fevalLog().empty());
}

TEST_F(HandleReferenceTest, ATransferRaisesTheCountByOneUntilTheRebuiltReferenceGoes) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef sent = convert(engine, objects.get());
    registeredService().addHandleObjectRef(sent);
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 2);

    auto rebuiltImpl =
        registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 1, td::Array(), 0);
    td::HandleObjectRef rebuilt(rebuiltImpl);
    rebuiltImpl.reset();
    EXPECT_EQ(rebuilt.getClassName(), "");
    // A converted reference holds an empty serialized info, which stored data
    // does not fill; the rebuilt one holds none and would make one.
    EXPECT_NO_THROW(sent.impl()->setSerializedData(td::Array(), 9));
    EXPECT_FALSE(sent.impl()->hasSerializedInfo());
    EXPECT_THROW(rebuilt.impl()->setSerializedData(td::Array(), 9), InvalidType);
    sent = {}; // the sender's own count goes; the transferred one keeps the object
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
    EXPECT_NE(in(engine, [&] { return conversions.toNative({rebuilt}); }), nullptr);
    rebuilt = {};
    drain(engine);
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
}

// The stored form of a transfer names the object ID alone, and IDs start
// again once the handle maps are dropped: a rebuild whose add was taken
// before that must neither name the new holder of its ID nor give back a
// count of it.
TEST_F(HandleReferenceTest, ATransferSpanningDroppedMapsRebuildsAStaleReference) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef sent = convert(engine, objects.get());
    ASSERT_EQ(sent.getObjectID(), 1);
    registeredService().addHandleObjectRef(sent);
    sent = {};
    in(engine, [] { md::detail::eraseState(); });
    drain(engine); // the add and the release, both of the dropped maps

    OwnedQxArray others = instances(handleClass, 1);
    td::HandleObjectRef holder = convert(engine, others.get());
    ASSERT_EQ(holder.getObjectID(), 1);
    td::HandleObjectRef rebuilt(
        registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 1, td::Array(), 0));
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({rebuilt}); }), InvalidRef);
    engine->clearFevalLog();
    rebuilt = {};
    EXPECT_TRUE(requests(engine, releaseName).empty());
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
    EXPECT_EQ(omGetArrayElement(in(engine, [&] { return conversions.toNative({holder}); }).get(), 0),
              omGetArrayElement(others.get(), 0));
}

// An engine call that takes a reference may hold the last owner of it once
// the caller lets go. Letting it go must neither block (its release is a
// request like any other) nor wait for the call's log entry to be pushed out.
TEST_F(HandleReferenceTest, AReferenceAnEngineCallTookIsLetGoWithoutBlocking) {
    OwnedQxArray objects = instances(handleClass, 1);
    const kcos::COSInterfacePtr object = omGetArrayElement(objects.get(), 0);
    objects.reset();
    const std::int64_t testShare = object->useCount();
    engine->setFevalLogCapacity(1);
    testsupport::finishesWithin(std::chrono::seconds(20), "dropping a reference an engine call took", [&] {
        {
            OwnedQxArray holder(omCreateKCOSScalar(object));
            td::TypedArray<td::HandleObjectRef> argument =
                td::standalone::ClientArrayFactory().createArray<td::HandleObjectRef>({1, 1});
            argument.mutableElement(0) = convert(engine, holder.get());
            engine->feval("takesAHandle", {std::move(argument)}, 0, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle),
                          false, engine->createRequestID());
        }
        drain(engine); // the call runs and lets its arguments go; the release follows
        EXPECT_EQ(manager(engine).objectIDCount(), 0u) << "the log must not keep the reference alive";
        // Push the call's entry out of the log.
        engine->feval("next", {}, 0, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle), false, engine->createRequestID());
        drain(engine);
    });
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
    EXPECT_EQ(object->useCount(), testShare);
    const auto log = engine->fevalLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "next");
}

// Kind-0 rebuilds arrive in the order their transfers were sent; each must
// take over its own transfer, also when the handle maps were dropped in
// between and the ID now names another object.
TEST_F(HandleReferenceTest, RebuildsTakeOverTransfersInTheOrderTheyWereSent) {
    OwnedQxArray first = instances(handleClass, 1);
    td::HandleObjectRef sent = convert(engine, first.get());
    registeredService().addHandleObjectRef(sent);
    sent = {};
    in(engine, [] { md::detail::eraseState(); });
    drain(engine);

    OwnedQxArray second = instances(handleClass, 1);
    td::HandleObjectRef holder = convert(engine, second.get());
    ASSERT_EQ(holder.getObjectID(), 1);
    registeredService().addHandleObjectRef(holder);
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 2);

    td::HandleObjectRef olderRebuild = rebuildTransferred(engine, 1);
    td::HandleObjectRef newerRebuild = rebuildTransferred(engine, 1);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({olderRebuild}); }), InvalidRef);
    EXPECT_EQ(omGetArrayElement(in(engine, [&] { return conversions.toNative({newerRebuild}); }).get(), 0),
              omGetArrayElement(second.get(), 0));
    holder = {};
    olderRebuild = {};
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 1) << "the newer rebuild keeps the object";
    newerRebuild = {};
    drain(engine);
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
}

// A slot-3 call that is never rebuilt leaves its count with the object; the
// ledger keeps no record per call, and dropping the maps keeps at most one
// per object ID (so that a late rebuild is still recognised as stale).
TEST_F(HandleReferenceTest, TransfersNeverRebuiltKeepNoRecordPerCall) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef sent = convert(engine, objects.get());
    for (int i = 0; i < 1000; ++i) registeredService().addHandleObjectRef(sent);
    const std::shared_ptr<mh::HandleLedger> ledger = manager(engine).ledger();
    const auto records = [&] {
        std::lock_guard lock(ledger->mutex());
        return ledger->transferRecordCount();
    };
    EXPECT_EQ(records(), 1u);
    sent = {};
    in(engine, [] { md::detail::eraseState(); });
    EXPECT_EQ(records(), 1u);
    td::HandleObjectRef late = rebuildTransferred(engine, 1);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({late}); }), InvalidRef);
}

// A rebuild that finds no outstanding transfer (a second rebuild of one
// slot-3 call, or one without slot 3) takes a count of its own, so giving it
// back never costs a live reference its object.
TEST_F(HandleReferenceTest, ARebuildWithNoOutstandingTransferTakesItsOwnCount) {
    OwnedQxArray objects = instances(handleClass, 1);
    td::HandleObjectRef live = convert(engine, objects.get());
    registeredService().addHandleObjectRef(live);
    td::HandleObjectRef transferred = rebuildTransferred(engine, 1);
    td::HandleObjectRef twice = rebuildTransferred(engine, 1);
    td::HandleObjectRef withoutSlotThree = rebuildTransferred(engine, 1);
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 4);
    transferred = {};
    twice = {};
    withoutSlotThree = {};
    drain(engine);
    EXPECT_EQ(manager(engine).referenceCount(1), 1);
    EXPECT_EQ(omGetArrayElement(in(engine, [&] { return conversions.toNative({live}); }).get(), 0),
              omGetArrayElement(objects.get(), 0));
}

TEST_F(HandleReferenceTest, RebuildingFromDataOfOtherKinds) {
    // Kinds 1 to 3 carry a serialized form: no count is taken or given back.
    for (std::int32_t kind : {1, 2}) {
        td::HandleObjectRef carried(
            registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 1, td::Array(), kind));
        EXPECT_EQ(carried.impl()->getSerializedKind(), kind);
    }
    // An unknown kind only names the handle: it holds no count and gives none back.
    td::HandleObjectRef named(
        registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 1, td::Array(), 9));
    EXPECT_FALSE(named.impl()->hasSerializedInfo());
    EXPECT_THROW(named.impl()->getSerializedData(), std::runtime_error);
    named = {};
    EXPECT_TRUE(engine->fevalLog().empty());
}

TEST_F(HandleReferenceTest, SlotThreeRefusesReferencesItDidNotMake) {
    class Foreign final : public td::standalone::HandleObjectRefImpl {
    public:
        using td::standalone::HandleObjectRefImpl::HandleObjectRefImpl;
        std::string getClassName() const override { return {}; }
        void requestAddReference() override {}
        td::Array getSerializedData() const override { return {}; }
        std::int32_t getSerializedKind() const override { return 0; }
        bool hasSerializedInfo() const override { return false; }
        void setSerializedData(td::Array, std::int32_t) override {}
        std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> cloneHandle() const override { return nullptr; }
    };
    td::HandleObjectRef foreign(
        td::Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(new Foreign(engine->getKVMID(), 1)));
    EXPECT_THROW(registeredService().addHandleObjectRef(foreign), InvalidType);
    EXPECT_THROW(registeredService().addHandleObjectRef(td::HandleObjectRef()), InvalidType);
}

} // namespace
} // namespace mdtest
