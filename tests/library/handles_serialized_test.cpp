// Handles in serialized values: one object per identity, cycles, empty
// elements and deleted handles, function and legacy handles, the rebuilt
// kinds of slot 4, and values that move from one engine to another.
#include "HandleFixtures.hpp"

#include "errors/Exceptions.hpp"
#include "host/diag/DiagnosticLogger.hpp"
#include "host/diag/Sinks.hpp"
#include "host/kcos/TaskContext.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/startup/LegacyClasses.hpp"
#include "host/tesseldata/HandleTransport.hpp"

#include <set>
#include <string>

namespace mdtest {
namespace {

using foundation::core::except::Exception;

// A class-system handle of a node class: "v" a number, "next" any value.
class SerializedHandleTest : public LiveHandleTest {
protected:
    // Runs the base fixture's setup first, so the engine and the class registry exist before the
    // two classes below are defined. The holder class is built without handle(), so its instances
    // are the value objects that the save tests hold peers in; its "n" property takes a double.
    void SetUp() override {
        LiveHandleTest::SetUp();
        nodeClass = defineNode("SerialNode", false);
        holderClass =
            classes.define(kcos::ClassBuilder(uniqueName("SerialHolder")).property("peer").property("n", "double"));
    }

    // `replacing`: the load hook keeps a copy of the object, not the object.
    kcos::COSClass* defineNode(const std::string& base, bool replacing) {
        // Each call of the load hook adds one to `loads`; the tests check it to see how many
        // objects a load rebuilt. With `replacing` set, the hook hands back a copy, so the loader
        // must use the hook's result rather than the object it passed in.
        kcos::COSClass::Hooks hooks;
        hooks.loadHook = [this, replacing](const kcos::COSInterfacePtr& object, const qxArray*) {
            ++loads;
            return replacing ? kcos::cosiToObject(object.get())->copy() : object;
        };
        return classes.define(
            kcos::ClassBuilder(uniqueName(base)).handle().property("v", "double").property("next").hooks(hooks));
    }

    // Conversions as the data-array API makes them while it serializes.
    td::Array save(const std::shared_ptr<kvm::KVM>& e, const qxArray* native) {
        // The conversion runs inside `in` for the given engine, so a test can save in one engine
        // and load in another.
        return in(e, [&] { return serverFactory().createArray(native); });
    }
    OwnedQxArray load(const std::shared_ptr<kvm::KVM>& e, const td::Array& value) {
        return in(e, [&] { return serverFactory().createQxArray(value); });
    }

    // The array made by instances goes away at return; from then on the returned pointer is the
    // caller's only hold on the object.
    static kcos::COSInterfacePtr node(kcos::COSClass* cls, double v) {
        OwnedQxArray one = instances(cls, 1);
        kcos::COSInterfacePtr object = omGetArrayElement(one.get(), 0);
        setProperty(object, "v", scalar(v));
        return object;
    }
    static OwnedQxArray arrayOf(const kcos::COSInterfacePtr& object) {
        return OwnedQxArray(omCreateKCOSScalar(object));
    }
    // The first object of an object-valued property.
    static kcos::COSInterfacePtr objectIn(const kcos::COSInterfacePtr& object, const char* name) {
        // Looks the property up by its interned name and returns element 0 of its stored value;
        // callers use it on object-valued properties such as "peer" and "next".
        auto* obj = kcos::cosiToObject(object.get());
        return omGetArrayElement(obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned(name)))), 0);
    }
    // Handle objects that refer to each other keep each other alive.
    static void unlink(const kcos::COSInterfacePtr& object) {
        // Storing a 0-by-0 double matrix in "next" breaks a cycle, so objects that point at each
        // other can be freed once the test lets them go.
        setProperty(object, "next", OwnedQxArray(qxCreateDoubleMatrix(0, 0)));
    }
    static td::HandleObjectRef firstReference(const td::Array& references) {
        // Reads `references` as a typed array of handle references and takes element 0, so the
        // value must hold at least one reference.
        return td::TypedArray<td::HandleObjectRef>(references)[0];
    }
    // Every element of `loaded` holds, under "peer", one new object (not
    // `original`) with the original's state, loaded once.
    void expectOneNewSharedPeer(const qxArray* loaded, const kcos::COSInterfacePtr& original) {
        // Uses element 0 as the model and compares the other elements to it by pointer; the checks
        // of v == 7 and loads == 1 mean callers must make the peer with v = 7 and load exactly
        // once.
        const kcos::COSInterfacePtr newPeer = objectIn(omGetArrayElement(loaded, 0), "peer");
        ASSERT_TRUE(newPeer);
        EXPECT_NE(newPeer.get(), original.get());
        for (std::size_t i = 1; i < qxGetNumberOfElements(loaded); ++i)
            EXPECT_EQ(objectIn(omGetArrayElement(loaded, i), "peer").get(), newPeer.get()) << i;
        EXPECT_EQ(readDouble(newPeer, "v"), 7.0);
        EXPECT_EQ(loads, 1);
    }
    static bool marked(const td::HandleObjectRef& reference, const char* marker) {
        // The serialized form is a value object array, and element 0 carries the markers; an
        // absent marker counts as unmarked, and a present one must be the string "true".
        const td::ValueObjectArray data(reference.impl()->getSerializedData());
        if (!td::standalone::detail::hasProperty(data[0], marker)) return false;
        return td::StringArray(data[0][marker])[0] == td::TesselString(u"true");
    }

    // Both class pointers are set in SetUp and stay owned by `classes`.
    kcos::COSClass* nodeClass = nullptr;
    kcos::COSClass* holderClass = nullptr;
    // Reset by tests that load more than once, such as the cycle test, which runs two passes.
    int loads = 0;
};

// ---- class-system handles ----------------------------------------------------------

TEST_F(SerializedHandleTest, ValueObjectsThatShareAPeerComeBackSharingOneNewPeer) {
    // One node with v = 7 is set as the peer of all three holders, so the save meets the same
    // handle three times.
    const kcos::COSInterfacePtr peer = node(nodeClass, 7);
    OwnedQxArray holders = instances(holderClass, 3);
    for (std::size_t i = 0; i < 3; ++i) setProperty(omGetArrayElement(holders.get(), i), "peer", arrayOf(peer));

    td::Array saved = save(engine, holders.get());
    const td::ValueObjectArray values(saved);
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        const td::HandleObjectRef reference = firstReference(values[i]["peer"]);
        ids.insert(reference.getObjectID());
        EXPECT_TRUE(reference.impl()->hasSerializedInfo());
        // Kind 3 is the serialized kind that class-system handles carry; function handles carry 1
        // and legacy handles 2, as later tests show.
        EXPECT_EQ(reference.impl()->getSerializedKind(), 3);
    }
    // All three references name one object ID: the save gives each identity one ID, however many
    // elements refer to it.
    EXPECT_EQ(ids.size(), 1u);

    OwnedQxArray loaded = load(engine, saved);
    ASSERT_EQ(qxGetNumberOfElements(loaded.get()), 3u);
    expectOneNewSharedPeer(loaded.get(), peer);

    // Serialized references neither count nor give counts back, and never
    // enter the engine's maps.
    saved = {};
    // With both the saved value and the loaded array gone, an empty log shows that no add or
    // release request was queued.
    loaded.reset();
    EXPECT_TRUE(engine->fevalLog().empty());
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
}

// A class that customizes its own save and load keeps a handle under a
// name of its choosing: the handle still travels once per value, shared by
// every element that refers to it, and comes back as one new object.
TEST_F(SerializedHandleTest, ElementsThatCustomizeTheirSaveShareOneHandleAsTheRestDo) {
    namespace os = object_serialization;
    // Counting the calls of the save and load methods shows that each of the three elements runs
    // its own customization once.
    int outgoing = 0, incoming = 0;
    const kcos::COSFunctionMethod::Body out = [&](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                                  std::vector<OwnedQxArray>&) {
        ++outgoing;
        // Renaming "peer" to "link" on the way out, and back again on load, moves the handle under
        // another name; the checks below then read "link".
        os::elementContentOf(in.at(0)).rename("peer", "link", "", "");
    };
    const kcos::COSFunctionMethod::Body back = [&](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                                   std::vector<OwnedQxArray>&) {
        ++incoming;
        os::elementContentOf(in.at(0)).rename("link", "peer", "", "");
    };
    // Deriving from the custom-serialization mixin is what makes the save and load call the
    // element methods defined here.
    kcos::COSClass* custom = classes.define(kcos::ClassBuilder(uniqueName("CustomHolder"))
                                                .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                                                .property("peer")
                                                .method(os::ELEMENT_SAVE_METHOD_NAME, false, 0, out)
                                                .method(os::ELEMENT_LOAD_METHOD_NAME, true, 0, back));
    const kcos::COSInterfacePtr peer = node(nodeClass, 7);
    OwnedQxArray holders = instances(custom, 3);
    for (std::size_t i = 0; i < 3; ++i) setProperty(omGetArrayElement(holders.get(), i), "peer", arrayOf(peer));

    td::Array saved = save(engine, holders.get());
    EXPECT_EQ(outgoing, 3);
    const td::ValueObjectArray values(saved);
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        // std::as_const makes this a read-only element access.
        const td::ValueObject& value = std::as_const(values)[i];
        ASSERT_TRUE(td::standalone::detail::hasProperty(value, "link")) << i;
        const td::HandleObjectRef reference = firstReference(value["link"]);
        EXPECT_TRUE(reference.impl()->hasSerializedInfo()) << i;
        ids.insert(reference.getObjectID());
    }
    EXPECT_EQ(ids.size(), 1u);

    OwnedQxArray loaded = load(engine, saved);
    EXPECT_EQ(incoming, 3);
    ASSERT_EQ(qxGetNumberOfElements(loaded.get()), 3u);
    expectOneNewSharedPeer(loaded.get(), peer);

    saved = {};
    loaded.reset();
    EXPECT_TRUE(engine->fevalLog().empty());
    EXPECT_EQ(manager(engine).objectIDCount(), 0u);
}

TEST_F(SerializedHandleTest, ACycleThroughHandlesComesBackAsACycle) {
    // The same cycle is checked once with a hook that keeps the object and once with a hook that
    // returns a copy; `loads` is reset so each pass counts only its own loads.
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "load hook keeps another object" : "load hook keeps the object");
        kcos::COSClass* cls = replacing ? defineNode("ReplacingNode", true) : nodeClass;
        loads = 0;
        const kcos::COSInterfacePtr n1 = node(cls, 1), n2 = node(cls, 2);
        // n1 and n2 point at each other through "next", so the save must stop at a handle it has
        // already met instead of recursing forever.
        setProperty(n1, "next", arrayOf(n2));
        setProperty(n2, "next", arrayOf(n1));

        OwnedQxArray start = arrayOf(n1);
        const td::Array saved = save(engine, start.get());
        OwnedQxArray loaded = load(engine, saved);
        const kcos::COSInterfacePtr a = omGetArrayElement(loaded.get(), 0);
        const kcos::COSInterfacePtr b = objectIn(a, "next");
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), n1.get());
        // The inner reference must close on `a`, the object the caller got back, which with the
        // replacing hook is the copy and not the object first built.
        EXPECT_EQ(objectIn(b, "next").get(), a.get()); // closes on the object the caller received
        EXPECT_EQ(readDouble(a, "v"), 1.0);
        EXPECT_EQ(readDouble(b, "v"), 2.0);
        // Two loads, one per node, even though n1 is reached twice.
        EXPECT_EQ(loads, 2);
        // Breaks both the original and the loaded cycles, so the objects can be freed after each
        // pass.
        for (const auto& object : {n1, n2, a, b}) unlink(object);
    }
}

TEST_F(SerializedHandleTest, EmptyElementsAndDeletedHandlesCarryTheirMarkers) {
    // Element 1 is never set, so it stays empty, while element 2 gets a deleted handle of the same
    // class.
    OwnedQxArray mixed(omCreateKCOSMatrix(1, 3, nodeClass->getInternedName()));
    omSetArrayElement(mixed.get(), 0, node(nodeClass, 3));
    omSetArrayElement(mixed.get(), 2, omCreateDeletedHandle(nodeClass->getInternedName()));

    const td::Array saved = save(engine, mixed.get());
    const td::TypedArray<td::HandleObjectRef> references(saved);
    // A live element carries neither marker; each of the other two carries only the marker of its
    // own case.
    EXPECT_FALSE(marked(references[0], "__COSINullIndicator") || marked(references[0], "__COSIDeletedHandle"));
    EXPECT_TRUE(marked(references[1], "__COSINullIndicator"));
    EXPECT_TRUE(marked(references[2], "__COSIDeletedHandle"));

    OwnedQxArray loaded = load(engine, saved);
    EXPECT_EQ(omGetCOSClassID(loaded.get()), nodeClass->getInternedName());
    EXPECT_EQ(qxGetNumberOfElements(loaded.get()), 3u);
    EXPECT_EQ(readDouble(omGetArrayElement(loaded.get(), 0), "v"), 3.0);
    // The empty element comes back empty, and the deleted one as a deleted object of the node
    // class.
    EXPECT_FALSE(omGetArrayElement(loaded.get(), 1));
    const kcos::COSObject* deleted = kcos::cosiToObject(omGetArrayElement(loaded.get(), 2).get());
    ASSERT_NE(deleted, nullptr);
    EXPECT_TRUE(deleted->isDeleted());
    EXPECT_EQ(deleted->getClass(), nodeClass);
    EXPECT_EQ(loads, 1); // the deleted handle is not loaded
}

// Class code run by a nested save (the save hook of an object a dynamic
// property holds) deletes the handle whose dynamic property is being saved,
// which drops that property: the save must not read it afterwards (ASan
// reports the read of the freed property otherwise).
TEST_F(SerializedHandleTest, ASaveHookThatDeletesTheHandleBeingSavedLeavesNothingDangling) {
    // Captured by reference, so the hook sees the parent assigned further down.
    kcos::COSInterfacePtr parent;
    int saves = 0;
    kcos::COSClass::Hooks hooks;
    // The child's save hook marks the parent deleted while the parent's dynamic property "d" is
    // being saved, then returns an array holding the child itself.
    hooks.saveHook = [&](kcos::COSObject& child) {
        ++saves;
        kcos::cosiToObject(parent.get())->markDeleted();
        return OwnedQxArray(omCreateKCOSScalar(kcos::COSInterfacePtr(&child)));
    };
    kcos::COSClass* childClass =
        classes.define(kcos::ClassBuilder(uniqueName("DeletingChild")).property("x", "double").hooks(hooks));
    OwnedQxArray parents = instances(nodeClass, 1);
    parent = omGetArrayElement(parents.get(), 0);
    // "d" is added as a dynamic property of type "any", so that deleting the parent drops it
    // during the save.
    kcos::cosiToObject(parent.get())
        ->insertDynamicProperty(kcos::COSGenericProp::createNewDynamicProp(makeInterned("d"), makeInterned("any"), {}));
    setProperty(parent, "d", instances(childClass, 1));

    const td::Array saved = save(engine, parents.get());
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(kcos::cosiToObject(parent.get())->isDeleted());
    // The save still yields one element, and the hook ran once.
    EXPECT_EQ(saved.getNumberOfElements(), 1u);
}

TEST_F(SerializedHandleTest, AnObjectOfAClassThatCannotRunConcurrentlyIsRefusedOnAPoolThread) {
    kcos::COSClass* guarded = classes.define(
        kcos::ClassBuilder(uniqueName("SerialGuarded")).handle().nonConcurrent().property("v", "double"));
    OwnedQxArray objects = instances(guarded, 1);
    const td::Array saved = save(engine, objects.get());

    // Logging is switched on for the capture sink and set back to its former state at the end of
    // the test.
    const bool wasEnabled = foundation::diag::loggingEnabled();
    foundation::diag::setLoggingEnabled(true);
    foundation::diag::CaptureSink sink;
    // Loads the saved value inside a pool-thread scope; it returns true only for the
    // DisallowedClass error with the pool error ID, and false when nothing is thrown or the ID
    // differs.
    const auto refused = [&](tdt::DeserializedInfoCache& cache) {
        kcos::tasks::PoolThreadScope pool;
        auto factory = serverFactory();
        td::SerializationContext context;
        try {
            in(engine,
               [&] { return registeredService().createQxArrayFromHandleObjectRefs(&factory, saved, context, cache); });
        } catch (const Exception<TESSEL::ktasks::constraints::DisallowedClass>& e) {
            return e.getErrorID() == "parallel:threadpool:DisallowedClass";
        }
        return false;
    };
    const auto logged = [&](const std::string& text) {
        for (const auto& record : sink.records())
            if (record.message == text) return true;
        return false;
    };
    // Rebuilt on the pool thread, and found in a cache that the engine
    // thread filled: each stretch names the class in its own log line.
    tdt::DeserializedInfoCache fresh;
    // With an empty cache, the handle is rebuilt on the pool thread, and the log line names the
    // class with the "DisallowedClass2" prefix.
    EXPECT_TRUE(refused(fresh));
    EXPECT_TRUE(logged("DisallowedClass2: " + guarded->getName()));
    tdt::DeserializedInfoCache filled;
    // Filling the cache on the engine thread first, without a pool scope, means the second attempt
    // finds the handle in the cache rather than rebuilding it.
    in(engine, [&] {
        auto factory = serverFactory();
        td::SerializationContext context;
        return registeredService().createQxArrayFromHandleObjectRefs(&factory, saved, context, filled);
    });
    EXPECT_TRUE(refused(filled));
    // That cached path logs under the "DisallowedClass" prefix, so both log lines must appear.
    EXPECT_TRUE(logged("DisallowedClass: " + guarded->getName()));
    foundation::diag::setLoggingEnabled(wasEnabled);
}

TEST_F(SerializedHandleTest, ACloneThatOutlivesItsOriginalLosesTheSerializedFormAndSendsNothing) {
    OwnedQxArray objects = instances(nodeClass, 1);
    td::HandleObjectRef original = firstReference(save(engine, objects.get()));
    td::HandleObjectRef clone(original.impl()->cloneHandle());
    // While the original lives, the clone reads the original's serialized form.
    EXPECT_EQ(clone.impl()->getSerializedKind(), 3);
    original = {};
    // Once the original goes, the clone's weak hold expires, and both reads must throw
    // runtime_error with the message checked below.
    EXPECT_FALSE(clone.impl()->hasSerializedInfo());
    for (const auto& read : {std::function<void()>([&] { clone.impl()->getSerializedKind(); }),
                             std::function<void()>([&] { clone.impl()->getSerializedData(); })}) {
        try {
            read();
            // Reached only if the read did not throw.
            ADD_FAILURE() << "read without a serialized form";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "serialized info not available");
        }
    }
    clone = {};
    // Neither the original nor the clone took a count, so releasing them queues nothing.
    EXPECT_TRUE(engine->fevalLog().empty());
}

// ---- function handles and legacy handles -------------------------------------------

TEST_F(SerializedHandleTest, AFunctionHandleReferredToTwiceComesBackAsOneHandle) {
    OwnedQxArray handle(qxCreateFunctionHandle("kt.serial.twice"));
    const std::size_t dims[] = {1, 2};
    OwnedQxArray cell(qxCreateCellArray(2, dims));
    // Both cells hold shared copies of one function handle, so the save sees one identity twice.
    for (std::size_t i = 0; i < 2; ++i) qxSetCell(cell.get(), i, do_shared_copy(handle.get()).release());

    const td::Array saved = save(engine, cell.get());
    const td::CellArray cells(saved);
    const td::HandleObjectRef first = firstReference(cells[0]), second = firstReference(cells[1]);
    EXPECT_EQ(first.getObjectID(), second.getObjectID());
    EXPECT_EQ(first.impl()->getSerializedKind(), 1);

    OwnedQxArray loaded = load(engine, saved);
    const qxArray* back = qxGetCell(loaded.get(), 0);
    // Both cells come back as the same array, but the handle inside is a new one, not the handle
    // saved.
    EXPECT_EQ(back, qxGetCell(loaded.get(), 1));
    EXPECT_EQ(qxGetFunctionHandleName(back), "kt.serial.twice");
    EXPECT_NE(qxGetFunctionHandle(back), qxGetFunctionHandle(handle.get())); // a new handle
}

// A function handle comes back alone from the first reference of its run,
// so every other reference of the run must name that same handle: a run
// that also names a class-system handle, or another function handle, used
// to come back as the first handle with the rest dropped.
TEST_F(SerializedHandleTest, ARunOfSerializedReferencesMustNameOneHandleOfOneKind) {
    OwnedQxArray first(qxCreateFunctionHandle("kt.serial.first"));
    OwnedQxArray other(qxCreateFunctionHandle("kt.serial.other"));
    OwnedQxArray objects = instances(nodeClass, 1);
    const td::HandleObjectRef function = firstReference(save(engine, first.get()));
    const td::HandleObjectRef otherFunction = firstReference(save(engine, other.get()));
    const td::HandleObjectRef object = firstReference(save(engine, objects.get()));
    ASSERT_EQ(function.impl()->getSerializedKind(), 1);
    ASSERT_EQ(object.impl()->getSerializedKind(), 3);
    // Each run names either two kinds of handle or two different function handles, and each must
    // be refused.
    const std::pair<const char*, std::vector<td::HandleObjectRef>> runs[] = {
        {"function handle, then class-system handle", {function, object}},
        {"class-system handle, then function handle", {object, function}},
        {"two function handles", {function, otherFunction}},
    };
    for (const auto& [what, run] : runs)
        EXPECT_THROW(in(engine, [&] { return conversions.toNative(run); }),
                     td::tessel::InvalidHandleObjectRefTypeException)
            << what;

    // A run that names one function handle twice is accepted and yields that handle.
    OwnedQxArray same = in(engine, [&] { return conversions.toNative({function, function}); });
    EXPECT_EQ(qxGetFunctionHandleName(same.get()), "kt.serial.first");
}

// An opaque legacy array of one element holding a text.
OwnedQxArray legacyArray(const char* className, qxClassID cls, const std::string& blob) {
    // Assumes the data of an opaque array made this way is a std::string, and overwrites it with
    // `blob`.
    const std::size_t one[] = {1, 1};
    OwnedQxArray array(qxCreateOpaqueArray(2, one, className, cls));
    *static_cast<std::string*>(qxGetData(array.get())) = blob;
    return array;
}

std::string blobOf(const qxArray* array) { return *static_cast<const std::string*>(qxGetData(array)); }

TEST_F(SerializedHandleTest, LegacyHandlesTravelAsTheBytesOfTheirPreparedArrayAndRunTheirLoadHooks) {
    const std::string legacyName = uniqueName("kt.serial.Legacy");
    int legacyLoads = 0;
    // The first callback builds the array that is actually saved (blob "prepared"); the second is
    // the load hook, which counts only arrays whose blob is "prepared".
    foundation::startup::defineLegacyClass(
        legacyName, {[&](const qxArray*) { return legacyArray(legacyName.c_str(), qxOBJECT_CLASS, "prepared"); },
                     [&](qxArray* array) { legacyLoads += blobOf(array) == "prepared"; }});
    OwnedQxArray legacy = legacyArray(legacyName.c_str(), qxOBJECT_CLASS, "as made");
    const td::Array saved = save(engine, legacy.get());
    // Legacy handles carry kind 2.
    EXPECT_EQ(firstReference(saved).impl()->getSerializedKind(), 2);
    OwnedQxArray loaded = load(engine, saved);
    EXPECT_EQ(qxGetClassName(loaded.get()), legacyName);
    // The loaded blob is "prepared", not "as made": the bytes of the prepared array travel, not
    // the array the test built.
    EXPECT_EQ(blobOf(loaded.get()), "prepared");
    EXPECT_EQ(legacyLoads, 1);
    // Removes the class again.
    foundation::startup::undefineLegacyClass(legacyName);
}

TEST_F(SerializedHandleTest, AJavaObjectIsRefusedWhileJavaIsSupportedAtLevelOne) {
    OwnedQxArray java = legacyArray("java", qxOPAQUE_CLASS, "java payload");
    const td::Array saved = save(engine, java.get());
    // At support level 1 a Java payload is refused on load; at level 2 it loads. The level is set
    // to 0 once both loads are done.
    svJavaSetSupport(1);
    EXPECT_THROW(load(engine, saved), td::tessel::JavaNotSupportedException);
    svJavaSetSupport(2);
    OwnedQxArray loaded = load(engine, saved);
    svJavaSetSupport(0);
    EXPECT_TRUE(qxIsA(loaded.get(), "java"));
    EXPECT_EQ(blobOf(loaded.get()), "java payload");
}

// ---- slot 4 and the way between engines ----------------------------------------------

TEST_F(SerializedHandleTest, SlotFourRebuildsEveryKindFromItsDataWithoutCounting) {
    OwnedQxArray function(qxCreateFunctionHandle("kt.serial.rebuilt"));
    OwnedQxArray legacy = legacyArray("kt.serial.Plain", qxOBJECT_CLASS, "plain");
    OwnedQxArray object = arrayOf(node(nodeClass, 5));
    // One value of each serialized kind goes through a save and then through a slot-4 rebuild from
    // its ID, data and kind.
    for (const qxArray* native : {function.get(), legacy.get(), object.get()}) {
        const td::HandleObjectRef saved = firstReference(save(engine, native));
        const std::int32_t kind = saved.impl()->getSerializedKind();
        SCOPED_TRACE(kind);
        // The rebuild is given the saved reference's engine ID, object ID, data and kind.
        td::HandleObjectRef rebuilt(registeredService().createHandleObjectRefFromSerializedData(
            saved.getKVMID(), saved.getObjectID(), saved.impl()->getSerializedData(), kind));
        EXPECT_TRUE(rebuilt.impl()->hasSerializedInfo());
        EXPECT_EQ(rebuilt.impl()->getSerializedKind(), kind);
        OwnedQxArray back = in(engine, [&] { return conversions.toNative({rebuilt}); });
        switch (kind) {
        case 1: EXPECT_EQ(qxGetFunctionHandleName(back.get()), "kt.serial.rebuilt"); break;
        case 2: EXPECT_EQ(blobOf(back.get()), "plain"); break;
        case 3: EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 0), "v"), 5.0); break;
        default: ADD_FAILURE() << "unexpected kind";
        }
    }
    // No rebuild queued an add or a release, so slot 4 takes no counts for serialized kinds.
    EXPECT_TRUE(engine->fevalLog().empty());
}

TEST_F(SerializedHandleTest, AGraphLeavesOneEngineAndIsRebuiltInAnother) {
    const kcos::COSInterfacePtr peer = node(nodeClass, 7), other = node(nodeClass, 8);
    setProperty(peer, "next", arrayOf(other));
    setProperty(other, "next", arrayOf(peer));
    OwnedQxArray holders = instances(holderClass, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        setProperty(omGetArrayElement(holders.get(), i), "peer", arrayOf(peer));
        setProperty(omGetArrayElement(holders.get(), i), "n", scalar(static_cast<double>(i)));
    }
    // The value is carried out while the first engine still runs; afterwards the original peer is
    // unlinked and the engine shut down, so the load below can rely only on the carried data.
    td::Array carried = td::carryOut(save(engine, holders.get()));
    unlink(peer);
    engine->shutdown();

    makeSecondEngine();
    // carryIn runs inside the second engine, which then loads the value.
    const td::Array arrived = in(engine2, [&] { return td::carryIn(carried); });
    carried = {};
    OwnedQxArray loaded = load(engine2, arrived);
    const kcos::COSInterfacePtr newPeer = objectIn(omGetArrayElement(loaded.get(), 0), "peer");
    ASSERT_TRUE(newPeer);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(readDouble(omGetArrayElement(loaded.get(), i), "n"), static_cast<double>(i));
        EXPECT_EQ(objectIn(omGetArrayElement(loaded.get(), i), "peer").get(), newPeer.get());
    }
    const kcos::COSInterfacePtr newOther = objectIn(newPeer, "next");
    EXPECT_EQ(readDouble(newPeer, "v"), 7.0);
    EXPECT_EQ(readDouble(newOther, "v"), 8.0);
    EXPECT_EQ(objectIn(newOther, "next").get(), newPeer.get());
    // Two loads, one each for the peer and its "next" node, although three holders refer to the
    // peer.
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(engine2->fevalLog().empty());
    // Breaks the rebuilt cycle so the new objects can be freed.
    unlink(newPeer);
}

TEST_F(SerializedHandleTest, ALiveReferenceCannotBeCarriedOut) {
    OwnedQxArray objects = instances(nodeClass, 1);
    td::TypedArray<td::HandleObjectRef> live =
        td::standalone::ClientArrayFactory().createArray<td::HandleObjectRef>({1, 1});
    // The element is a live, counted reference rather than a serialized one.
    live.mutableElement(0) = convert(engine, objects.get());
    // Carrying out needs a serialized form, so a live reference makes carryOut throw.
    EXPECT_THROW(td::carryOut(live), std::runtime_error);
}

// ---- refused data and runs ----------------------------------------------------------

TEST_F(SerializedHandleTest, DataOfAClassSystemHandleMustBeOneValueObject) {
    td::standalone::ClientArrayFactory client;
    td::ValueObjectArray two = client.createValueObjectArray({1, 2});
    td::ValueObjectArray hollow = client.createValueObjectArray({1, 1});
    using Refused = Exception<TESSEL::tessel_data_array::badSerializedHandleData>;
    // Each candidate must be refused for kind 3: empty data, a double scalar, two value objects,
    // or a single value object as the factory makes it.
    for (const td::Array& data :
         {td::Array(), td::Array(client.createScalar<double>(1)), td::Array(two), td::Array(hollow)})
        EXPECT_THROW(registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 1, data, 3),
                     Refused);

    OwnedQxArray objects = instances(nodeClass, 1);
    const td::HandleObjectRef saved = firstReference(save(engine, objects.get()));
    EXPECT_THROW(saved.impl()->setSerializedData(client.createScalar<double>(1), 3), Refused);
    // The refused set leaves the earlier serialized data in place.
    EXPECT_EQ(saved.impl()->getSerializedData().getType(), td::ArrayType::VALUE_OBJECT); // kept

    // A reference that only names a handle takes a form of any of the kinds.
    td::HandleObjectRef named(
        registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 1, {}, 9));
    named.impl()->setSerializedData(saved.impl()->getSerializedData(), 3);
    EXPECT_EQ(named.impl()->getSerializedKind(), 3);
    // Once it holds kind-3 data, empty data for kind 3 is refused like any other bad form.
    EXPECT_THROW(named.impl()->setSerializedData({}, 3), Refused);
    td::HandleObjectRef other(
        registeredService().createHandleObjectRefFromSerializedData(engine->getKVMID(), 2, {}, 9));
    // Kind 7 is refused on a reference that only names a handle, with the invalid-type error
    // rather than the bad-data one.
    EXPECT_THROW(other.impl()->setSerializedData({}, 7), td::tessel::InvalidHandleObjectRefTypeException);
}

TEST_F(SerializedHandleTest, ARunThatMixesSerializedAndLiveReferencesIsRefused) {
    OwnedQxArray objects = instances(nodeClass, 1);
    const td::HandleObjectRef saved = firstReference(save(engine, objects.get()));
    const td::HandleObjectRef live = convert(engine, objects.get());
    using Refused = Exception<TESSEL::tessel_data_array::mixedHandleRun>;
    // Mixing serialized and live references is refused whichever one comes first.
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({saved, live}); }), Refused);
    EXPECT_THROW(in(engine, [&] { return conversions.toNative({live, saved}); }), Refused);
}

} // namespace
} // namespace mdtest
