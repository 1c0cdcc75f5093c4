// Native object arrays to value objects and back (slots 13, 8 and 11).
#include "support/TestSupport.hpp"

#include "conversions/ObjectArrayToValues.hpp"
#include "conversions/ValuesToObjectArray.hpp"
#include "errors/Exceptions.hpp"
#include "host/kcos/TaskContext.hpp"
#include "objects/ClientClassInfo.hpp"
#include "objects/PropertyAccess.hpp"

#include <thread>

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

namespace except = foundation::core::except;

// Copies the native array's dimension list into a vector, reading qxGetNumberOfDimensions entries
// from qxGetDimensions, so a test can compare it with the dimensions it asked for in one
// EXPECT_EQ.
std::vector<std::size_t> dimsOf(const qxArray* a) {
    return std::vector<std::size_t>(qxGetDimensions(a), qxGetDimensions(a) + qxGetNumberOfDimensions(a));
}

// A class with one numeric property, and arrays of its instances in which
// element i holds i.
struct Counted {
    // Each Counted makes a fresh name, so every test that builds one defines its own class and
    // never meets a class another test already defined.
    std::string name = uniqueName("Counted");
    // The class is defined once, when the Counted is built, with the single double property "n"
    // that array() fills in.
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("n", "double")).define();

    // Makes each element with newInstance, prepareNewInstance and constructNewInstance in that
    // order before setting "n" to the element's linear index. For dims {2, 3} the six elements
    // hold 0 to 5; for {0, 3} the loop never runs and an empty array of the class comes back.
    OwnedQxArray array(const std::vector<std::size_t>& dims) const {
        OwnedQxArray a(omCreateKCOSArray(dims.size(), dims.data(), cls->getInternedName()));
        for (std::size_t i = 0; i < qxGetNumberOfElements(a.get()); ++i) {
            kcos::COSInterfacePtr object = cls->newInstance();
            cls->prepareNewInstance(object.get());
            cls->constructNewInstance(object.get());
            setProperty(object, "n", scalar(static_cast<double>(i)));
            omSetArrayElement(a.get(), i, object);
        }
        return a;
    }
};

// Saves a native object array through the factory and views the result as a value object array.
td::ValueObjectArray toValues(td::tessel::ServerArrayFactory& factory, const qxArray* native) {
    return td::ValueObjectArray(factory.createArray(native));
}

// Runs the call and returns the message key of the first Exception<Tag> it raises. If nothing is
// raised it returns "nothing raised", so the caller's EXPECT_EQ fails with a readable value.
// Exceptions of any other type pass through and fail the test.
template <typename Tag>
std::string messageKeyOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const except::Exception<Tag>& e) {
        return e.getMessageID().key();
    }
    return "nothing raised";
}

} // namespace

// Round trip for an empty, a 1-by-1 and a three-dimensional array. Because element i holds i,
// reading "n" at each index checks that linear order survives both ways.
TEST(ObjectArrays, ElementIOfEitherSideIsElementIOfTheOther) {
    registeredService();
    Counted counted;
    for (const std::vector<std::size_t>& dims : {std::vector<std::size_t>{0, 3}, {1, 1}, {2, 3, 4}}) {
        SCOPED_TRACE(::testing::PrintToString(dims));
        OwnedQxArray native = counted.array(dims);
        auto factory = serverFactory();
        td::ValueObjectArray values = toValues(factory, native.get());
        ASSERT_EQ(values.getDimensions(), dims);
        for (std::size_t i = 0; i < values.getNumberOfElements(); ++i)
            EXPECT_EQ(doubleOf(std::as_const(values)[i]["n"]), i);

        // Loading back must restore the dimensions, the class name and each element's value.
        OwnedQxArray back = factory.createQxArray(values);
        EXPECT_EQ(dimsOf(back.get()), dims);
        EXPECT_STREQ(qxGetClassName(back.get()), counted.name.c_str());
        for (std::size_t i = 0; i < qxGetNumberOfElements(back.get()); ++i) {
            const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), i);
            // Pointer comparison: loading makes new objects rather than handing back the
            // originals.
            EXPECT_NE(loaded, omGetArrayElement(native.get(), i));
            EXPECT_EQ(readDouble(loaded, "n"), i);
        }
    }
}

// Slot 8 lets go of the value objects of an array handed over to it as it
// loads them; an array that someone else still holds stays as it was. The
// class's load hook sees, while each element loads, who holds element 0.
TEST(ObjectArrays, OnlyAnArrayHandedOverIsLetGoOfWhileLoading) {
    registeredService();
    // Stays null until first exists below, and the hook dereferences it, so it must be set before
    // any conversion loads an element.
    const td::ValueObject* watched = nullptr;
    std::vector<std::int64_t> sharesSeen;
    kcos::COSClass::Hooks hooks;
    // Called once per element as it loads. It records how many holders element 0's value object
    // has at that moment and returns an empty pointer.
    hooks.loadHook = [&](const kcos::COSInterfacePtr&, const qxArray*) {
        sharesSeen.push_back(watched->impl()->refCount());
        return kcos::COSInterfacePtr();
    };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Watched")).property(prop("n")).hooks(hooks).define();
    auto factory = serverFactory();
    td::ValueObjectArray kept = toValues(factory, instances(cls, 3).get());
    // The copy adds one holder of its own, so held counts kept's element 0 and this copy together.
    const td::ValueObject first = std::as_const(kept)[0];
    watched = &first;
    const std::int64_t held = first.impl()->refCount();

    // td::Array(kept) is a copy, so kept still holds every element while they load. Each of the
    // three samples therefore equals held, and all of kept's elements stay non-empty afterwards.
    OwnedQxArray back = md::createQxArrayFromValueObjectArray(td::Array(kept), &factory, false);
    EXPECT_EQ(qxGetNumberOfElements(back.get()), 3u);
    EXPECT_EQ(sharesSeen, (std::vector<std::int64_t>{held, held, held}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(std::as_const(kept)[i]) << i;

    // Handed over: element 0 is gone from the array before element 1 loads.
    sharesSeen.clear();
    // After kept is reset, handedOver is the only array that holds the elements, and it is moved
    // into the call.
    td::Array handedOver(kept);
    kept = td::ValueObjectArray();
    OwnedQxArray again = md::createQxArrayFromValueObjectArray(std::move(handedOver), &factory, false);
    EXPECT_EQ(qxGetNumberOfElements(again.get()), 3u);
    // The first sample is taken while element 0 loads, before it is let go. Elements 1 and 2 load
    // after it is gone, so they see held - 1.
    EXPECT_EQ(sharesSeen, (std::vector<std::int64_t>{held, held - 1, held - 1}));
}

// Element 1 is changed to 99 after the save, yet its value object still reads 1, its index, so the
// save took a copy of the data.
TEST(ObjectArrays, ValuesAreCopiedNotViewed) {
    registeredService();
    Counted counted;
    OwnedQxArray native = counted.array({1, 2});
    auto factory = serverFactory();
    td::ValueObjectArray values = toValues(factory, native.get());
    setProperty(omGetArrayElement(native.get(), 1), "n", scalar(99));
    EXPECT_EQ(doubleOf(std::as_const(values)[1]["n"]), 1);
}

TEST(ObjectArrays, DestinationOfAnotherSizeStoresNothing) {
    registeredService();
    Counted counted;
    OwnedQxArray native = counted.array({1, 2});
    auto factory = serverFactory();
    // The native array has two elements, so destinations of one and of three elements both
    // mismatch. After sizeMismatch is raised, every destination element stays empty: nothing is
    // partly written.
    for (std::size_t size : {1u, 3u}) {
        td::ArrayFactory arrays;
        td::TypedArray<td::ValueObject> destination = arrays.createValueObjectArray({1, size});
        // Made fresh on each pass, so the two sizes never share pass-through IDs or serialization
        // state.
        td::tessel::detail::ObjectIDSet passThrough;
        td::SerializationContext context;
        EXPECT_EQ(messageKeyOf<TESSEL::tessel_data_array::sizeMismatch>([&] {
                      md::fillValueObjectsFromQxArray(destination, native.get(), &factory, arrays, false, passThrough,
                                                      context);
                  }),
                  "sizeMismatch");
        for (const td::ValueObject& v : std::as_const(destination)) EXPECT_FALSE(v);
    }
}

TEST(ObjectArrays, ElementsAndArraysWithoutAKnownClassAreRefused) {
    registeredService();
    Counted counted;
    auto factory = serverFactory();
    OwnedQxArray holey = counted.array({1, 2});
    // Element 1 becomes an empty pointer, which has no class, so saving the array is refused as a
    // whole.
    omSetArrayElement(holey.get(), 1, {});
    EXPECT_THROW(factory.createArray(holey.get()), td::tessel::EInvalidKCOSClassName);

    const std::string name = uniqueName("Forgotten");
    kcos::COSClass* forgotten = kcos::ClassBuilder(name).define();
    OwnedQxArray orphans = instances(forgotten, 1);
    // The instances outlive their class: orphans refers to a class the class system no longer
    // knows.
    kcos::undefineClass(name);
    td::ArrayFactory arrays;
    td::TypedArray<td::ValueObject> destination = arrays.createValueObjectArray({1, 1});
    td::tessel::detail::ObjectIDSet passThrough;
    td::SerializationContext context;
    EXPECT_THROW(
        md::fillValueObjectsFromQxArray(destination, orphans.get(), &factory, arrays, false, passThrough, context),
        td::tessel::EInvalidKCOSClassName);
    // The refusal leaves the one destination element empty.
    EXPECT_FALSE(std::as_const(destination)[0]);
}

// Only a class that defines subsasgn or subsref marks its arrays as overloading subscripts; disp
// does not. Both an empty and a two-element array are checked, so the flag comes from the class
// and not from any element.
TEST(ObjectArrays, SubscriptOverloadFlagFollowsTheClass) {
    registeredService();
    const auto noop = [](const kcos::COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&) {
    };
    struct Case {
        const char* method;
        bool overloaded;
    };
    for (const Case& c : {Case{"subsasgn", true}, Case{"subsref", true}, Case{"disp", false}}) {
        SCOPED_TRACE(c.method);
        // Each case defines a fresh class that has only the one method under test.
        kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Indexed")).method(c.method, false, 0, noop).define();
        for (std::size_t n : {0u, 2u}) {
            OwnedQxArray native = instances(cls, n);
            auto factory = serverFactory();
            EXPECT_EQ(factory.createArray(native.get()).impl()->hasSubscriptOverload(), c.overloaded);
        }
    }
}

TEST(ObjectArrays, EmptyArraysAskTheClassForItsEmptyArray) {
    registeredService();
    auto factory = serverFactory();
    td::ArrayFactory arrays;
    // Builds the class info through the factory, makes an empty value object array of the
    // requested dimensions with that info, and loads it back to a native array.
    const auto emptyOf = [&](kcos::COSClass* cls, std::vector<std::size_t> dims) {
        td::ClassInfo info = md::createClientClassInfoFromClassName(cls->getName().c_str(), &factory);
        return factory.createQxArray(arrays.createValueObjectArray(std::move(dims), info));
    };

    // Inherited: an empty object array of the class.
    Counted counted;
    OwnedQxArray inherited = emptyOf(counted.cls, {0, 4, 2});
    EXPECT_STREQ(qxGetClassName(inherited.get()), counted.name.c_str());
    EXPECT_EQ(dimsOf(inherited.get()), (std::vector<std::size_t>{0, 4, 2}));

    // Its own: whatever the method answers.
    kcos::COSClass* own = kcos::ClassBuilder(uniqueName("OwnEmpty"))
                              .method("empty", true, 1,
                                      [](const kcos::COSClient&, const std::vector<const qxArray*>&, int,
                                         std::vector<OwnedQxArray>& out) { out.push_back(scalar(42)); })
                              .define();
    // The class's static "empty" returns a double scalar, and the loaded result is exactly that
    // scalar rather than an object array.
    EXPECT_EQ(qxGetScalar(emptyOf(own, {0, 0}).get()), 42);

    // Failing: a double array of the dimensions.
    kcos::COSClass* failing =
        kcos::ClassBuilder(uniqueName("NoEmpty"))
            .method("empty", true, 1,
                    [](const kcos::COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&) {
                        // When the class's "empty" throws, the conversion still succeeds, falling
                        // back to the array checked below.
                        throw std::runtime_error("no empty arrays of this class");
                    })
            .define();
    // The fallback keeps the requested dimensions, {3, 0}, even though its class is double.
    OwnedQxArray fallback = emptyOf(failing, {3, 0});
    EXPECT_EQ(qxGetClassID(fallback.get()), qxDOUBLE_CLASS);
    EXPECT_EQ(dimsOf(fallback.get()), (std::vector<std::size_t>{3, 0}));
}

TEST(ObjectArrays, DimensionVectorsNeedTwoExtents) {
    registeredService();
    Counted counted;
    auto factory = serverFactory();
    td::ArrayFactory arrays;
    td::ClassInfo info = md::createClientClassInfoFromClassName(counted.name.c_str(), &factory);
    const auto key = [](const std::function<void()>& call) {
        return messageKeyOf<TESSEL::tessel_data_array::tooFewDimensions>(call);
    };
    // One extent, as in {2}, or none is refused before any class lookup. A class that was never
    // defined is refused with EInvalidKCOSClassName.
    EXPECT_EQ(key([&] { md::createObjectArrayForClass(counted.name, {2}); }), "tooFewDimensions");
    EXPECT_EQ(key([&] { md::createObjectQxArrayFromClassInfo(info, {}); }), "tooFewDimensions");
    EXPECT_THROW(md::createObjectArrayForClass(uniqueName("Nowhere"), {1, 1}), td::tessel::EInvalidKCOSClassName);

    // Three extents pass through unchanged for an ordinary class.
    OwnedQxArray made = md::createObjectQxArrayFromClassInfo(info, {2, 1, 3});
    EXPECT_STREQ(qxGetClassName(made.get()), counted.name.c_str());
    EXPECT_EQ(dimsOf(made.get()), (std::vector<std::size_t>{2, 1, 3}));
}

TEST(ObjectArrays, BuiltinBasedClassesGetTwoDimensions) {
    // A class derived from int32 keeps only the first two of the three extents asked for: {2, 3,
    // 4} gives {2, 3}.
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Level")).superclass("int32").define();
    OwnedQxArray made = md::createObjectArrayForClass(cls->getName(), {2, 3, 4});
    EXPECT_EQ(dimsOf(made.get()), (std::vector<std::size_t>{2, 3}));
}

// ---- heterogeneous arrays ---------------------------------------------------------
namespace {

// Two heterogeneous hierarchies, one rooted at root with circle and square and one at otherRoot
// with dog, plus one class outside both. The names are fresh for each Shapes.
struct Shapes {
    std::string root = uniqueName("Shape");
    std::string circle = uniqueName("Circle");
    std::string square = uniqueName("Square");
    std::string otherRoot = uniqueName("Animal");
    std::string dog = uniqueName("Dog");
    std::string plain = uniqueName("Plain");

    Shapes() {
        kcos::ClassBuilder(root).superclass(kcos::HETEROGENEOUS_MIXIN_NAME).property(prop("area", "double")).define();
        kcos::ClassBuilder(circle).superclass(root).property(prop("r", "double")).define();
        kcos::ClassBuilder(square).superclass(root).property(prop("side", "double")).define();
        kcos::ClassBuilder(otherRoot).superclass(kcos::HETEROGENEOUS_MIXIN_NAME).define();
        kcos::ClassBuilder(dog).superclass(otherRoot).define();
        kcos::ClassBuilder(plain).define();
    }

    // A default value object of the class, whose class info is built through the factory.
    td::ValueObject value(const std::string& cls, td::tessel::ServerArrayFactory& factory) const {
        return td::ArrayFactory().createValueObject(md::createClientClassInfoFromClassName(cls.c_str(), &factory));
    }

    // A 1-by-n row in which element i is a default object of classes[i].
    td::ValueObjectArray array(const std::vector<std::string>& classes, td::tessel::ServerArrayFactory& factory) const {
        td::ValueObjectArray a = td::ArrayFactory().createValueObjectArray({1, classes.size()});
        for (std::size_t i = 0; i < classes.size(); ++i) a.mutableElement(i) = value(classes[i], factory);
        return a;
    }
};

} // namespace

TEST(ObjectArrays, HeterogeneousArraysSettleToTheirCommonRoot) {
    registeredService();
    Shapes shapes;
    auto factory = serverFactory();
    // Circle, square and circle together load as an array of their shared root, while element 1
    // stays a square.
    OwnedQxArray mixed = factory.createQxArray(shapes.array({shapes.circle, shapes.square, shapes.circle}, factory));
    EXPECT_STREQ(qxGetClassName(mixed.get()), shapes.root.c_str());
    EXPECT_STREQ(kcos::cosiToObject(omGetArrayElement(mixed.get(), 1).get())->getClass()->getName().c_str(),
                 shapes.square.c_str());

    // And back: each element keeps its own class.
    td::ValueObjectArray again = toValues(factory, mixed.get());
    // Saving the loaded array marks it heterogeneous, and each element keeps its own class.
    EXPECT_TRUE(again.isHeterogeneousArray());
    EXPECT_EQ(std::as_const(again)[1].getClassInfo().getClassIdentifier().getClassName(), shapes.square);
    EXPECT_EQ(std::as_const(again)[2].getClassInfo().getClassIdentifier().getClassName(), shapes.circle);
}

// A factory makes the class info of nested object arrays once per class:
// arrays of another class, and of a class defined again under the same
// name, get their own.
TEST(ObjectArrays, NestedArraysShareTheClassInfoOfTheirOwnClassOnly) {
    registeredService();
    const std::string first = uniqueName("Nested");
    // Two calls with the same stem give two distinct class names.
    const std::string second = uniqueName("Nested");
    kcos::COSClass* a = kcos::ClassBuilder(first).property(prop("a")).define();
    kcos::COSClass* b = kcos::ClassBuilder(second).property(prop("b")).define();
    // Gives "className:firstProperty" for one converted element, for example first + ":a", or a
    // bare "className:" when the class lists no properties.
    auto propertiesOf = [](const td::Array& converted) {
        std::vector<std::string> names;
        const td::ClassInfo info = td::ValueObjectArray(converted).getClassInfo();
        for (auto it = info.begin(), end = info.end(); !(it == end); ++it) names.push_back((*it).getPropertyName());
        return info.getClassIdentifier().getClassName() + ":" + (names.empty() ? "" : names[0]);
    };

    auto factory = serverFactory();
    const std::size_t three[2] = {1, 3};
    // Elements 0 and 2 are of the same class, so they should get the same info, while b between
    // them gets its own.
    OwnedQxArray cells(qxCreateCellArray(2, three));
    // release() hands the array's ownership to the cell.
    qxSetCell(cells.get(), 0, instances(a).release());
    qxSetCell(cells.get(), 1, instances(b).release());
    qxSetCell(cells.get(), 2, instances(a).release());
    const td::CellArray converted(factory.createArray(cells.get()));
    EXPECT_EQ(propertiesOf(converted[0]), first + ":a");
    EXPECT_EQ(propertiesOf(converted[1]), second + ":b");
    EXPECT_EQ(propertiesOf(converted[2]), first + ":a");

    // Made before the redefinition, so this instance belongs to the old definition with property
    // "a".
    OwnedQxArray old = instances(a);
    kcos::undefineClass(first);
    // Redefined under the same name with property "c". The same factory must give the new instance
    // "c" and the old one "a", so its per-class info is not confused across the two definitions.
    kcos::COSClass* again = kcos::ClassBuilder(first).property(prop("c")).define();
    OwnedQxArray cellsAgain(qxCreateCellArray(2, three));
    qxSetCell(cellsAgain.get(), 0, instances(again).release());
    qxSetCell(cellsAgain.get(), 1, old.release());
    const td::CellArray convertedAgain(factory.createArray(cellsAgain.get()));
    EXPECT_EQ(propertiesOf(convertedAgain[0]), first + ":c");
    EXPECT_EQ(propertiesOf(convertedAgain[1]), first + ":a");
}

// The value objects a save makes for the objects held in properties (a
// nested 1-by-1 array per element) share one info per class in a factory;
// each names its own class, also past the few classes a factory keeps.
TEST(ObjectArrays, SavedObjectsInPropertiesShareOneInfoPerClassAndEachNamesItsOwn) {
    registeredService();
    constexpr std::size_t classes = 12; // more than a factory keeps
    std::vector<std::string> names;
    std::vector<kcos::COSClass*> inner;
    for (std::size_t i = 0; i < classes; ++i) {
        names.push_back(uniqueName("Held"));
        inner.push_back(kcos::ClassBuilder(names.back()).property(prop("v")).define());
    }
    kcos::COSClass* outer = kcos::ClassBuilder(uniqueName("Holder")).property(prop("held")).define();
    // Element i holds an object of class i % classes: each class twice.
    OwnedQxArray holders = instances(outer, 2 * classes);
    for (std::size_t i = 0; i < 2 * classes; ++i)
        setProperty(omGetArrayElement(holders.get(), i), "held", instances(inner[i % classes]));

    auto factory = serverFactory();
    // Saving each holder turns its "held" object into a nested 1-by-1 value object array.
    const td::ValueObjectArray saved(factory.createArray(holders.get()));
    // Class info of the nested array saved from element i's "held" property.
    const auto heldInfo = [&](std::size_t i) {
        return td::ValueObjectArray(std::as_const(saved)[i].getProperty(TesselPropertyIdentifier("held")))
            .getClassInfo();
    };
    for (std::size_t i = 0; i < 2 * classes; ++i)
        EXPECT_EQ(heldInfo(i).getClassIdentifier().getClassName(), names[i % classes]) << i;
    // Elements 0 and 12 hold the same class and share one info object; elements 0 and 1 hold
    // different classes and do not.
    EXPECT_EQ(heldInfo(0).impl(), heldInfo(classes).impl()) << "one info for one class";
    EXPECT_NE(heldInfo(0).impl(), heldInfo(1).impl());

    // Loading back gives each holder a 1-by-1 native array whose element 0 is of class i %
    // classes. Holder 13, for example, holds an object of class 1.
    OwnedQxArray back = factory.createQxArray(saved);
    for (std::size_t i = 0; i < 2 * classes; ++i) {
        const kcos::COSInterfacePtr holder = omGetArrayElement(back.get(), i);
        const kcos::COSObject* object = kcos::cosiToObject(holder.get());
        // Finds "held" by its interned name and reads the native array stored in that property.
        const qxArray* stored = object->storedValue(kcos::cosiToProp(object->findProperty(makeInterned("held"))));
        const kcos::COSInterfacePtr held = omGetArrayElement(stored, 0);
        EXPECT_EQ(kcos::cosiToObject(held.get())->getClass(), inner[i % classes]) << i;
    }
}

TEST(ObjectArrays, HeterogeneousArraysOutsideOneHierarchyAreRefused) {
    registeredService();
    Shapes shapes;
    auto factory = serverFactory();
    // Plain belongs to no heterogeneous hierarchy, so it is refused with
    // EKCOSClassNotHeterogeneous. Circle and dog each belong to one but have different roots, so
    // they raise EInvalidHetClass instead.
    EXPECT_THROW(factory.createQxArray(shapes.array({shapes.plain, shapes.circle}, factory)),
                 td::tessel::EKCOSClassNotHeterogeneous);
    EXPECT_THROW(factory.createQxArray(shapes.array({shapes.circle, shapes.dog}, factory)),
                 td::tessel::EInvalidHetClass);

    td::ValueObjectArray none = td::ArrayFactory().createValueObjectArray({0, 1});
    // An empty array is flagged heterogeneous through its impl; with no elements it is refused
    // with emptyHeterogeneousArray.
    static_cast<td::ValueObjectArrayImpl*>(none.impl())->setHeterogeneous(true);
    EXPECT_EQ(messageKeyOf<TESSEL::tessel_data_array::emptyHeterogeneousArray>([&] { factory.createQxArray(none); }),
              "emptyHeterogeneousArray");
}

// ---- task context ------------------------------------------------------------------
TEST(ObjectArrays, NonConcurrentClassOnAPoolThreadIsDisallowed) {
    registeredService();
    // Saving the instances on the engine thread works; only loading them on a pool thread is
    // refused.
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Serial")).nonConcurrent().property("v").define();
    OwnedQxArray native = instances(cls, 2);
    auto factory = serverFactory();
    td::ValueObjectArray values = toValues(factory, native.get());

    std::string errorId;
    std::thread worker([&] {
        // While this scope lives, the worker counts as a pool thread, and that is what the
        // conversion checks for a non-concurrent class.
        kcos::tasks::PoolThreadScope pool;
        try {
            factory.createQxArray(values);
        } catch (const except::Exception<TESSEL::ktasks::constraints::DisallowedClass>& e) {
            errorId = e.getErrorID();
        }
    });
    // Joining before reading errorId makes the worker's write visible to this thread.
    worker.join();
    EXPECT_EQ(errorId, "parallel:threadpool:DisallowedClass");
    // On the engine thread the same conversion works.
    EXPECT_EQ(qxGetNumberOfElements(factory.createQxArray(values).get()), 2u);
}
