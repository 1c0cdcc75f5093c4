// The save and load paths through whole round trips: nested objects,
// enumerations, strings, dynamic properties, save and load methods, the
// structure fallback and the nesting limit.
#include "support/TestSupport.hpp"

#include "errors/Exceptions.hpp"
#include "host/diag/DiagnosticLogger.hpp"
#include "host/diag/Sinks.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/strings/StringLibrary.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ClientClassInfo.hpp"
#include "objects/PropertyAccess.hpp"
#include "serialization/LoadPath.hpp"
#include "serialization/SavePath.hpp"

#include <atomic>
#include <thread>
#include <vector>

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

namespace except = foundation::core::except;

const kcos::COSPropInfo* propertyOf(const kcos::COSInterfacePtr& object, const char* name) {
    return kcos::cosiToProp(kcos::cosiToObject(object.get())->findProperty(makeInterned(name)));
}

// Finds the property by its interned name on the object behind the interface and narrows the
// lookup result to property info; valueOf treats a null result as a property the class doesn't
// have.
const qxArray* valueOf(const kcos::COSInterfacePtr& object, const char* name) {
    const kcos::COSPropInfo* p = propertyOf(object, name);
    // Reads the value the object itself stores for the property found by propertyOf, and gives
    // null instead of looking up a property that wasn't found.
    return p ? kcos::cosiToObject(object.get())->storedValue(p) : nullptr;
}

void addDynamic(const kcos::COSInterfacePtr& object, const char* name, const char* type, OwnedQxArray value) {
    // The dynamic property must be inserted before setProperty runs, since setting by name needs
    // the property to exist on the object; ownership of value then moves into setProperty.
    kcos::cosiToObject(object.get())
        ->insertDynamicProperty(kcos::COSGenericProp::createNewDynamicProp(makeInterned(name), makeInterned(type), {}));
    setProperty(object, name, std::move(value));
}

std::size_t countOf(td::PropertyIterator begin, td::PropertyIterator end) {
    std::size_t n = 0;
    // Steps begin forward until it equals end, so an empty value object counts 0 and each pair
    // counts once.
    for (; begin != end; ++begin) ++n;
    return n;
}

OwnedQxArray roundTrip(const qxArray* native, td::tessel::ServerArrayFactory& factory) {
    // Saves native into a data array through the factory and loads that straight back, so the
    // result is a new native array built only from the saved form; the data array in between lasts
    // just for the call.
    return factory.createQxArray(factory.createArray(native));
}

// A class-system value object made by a client, for the load path alone.
td::ValueObject clientValueObject(const std::string& className, td::tessel::ServerArrayFactory& factory) {
    // Wraps class info made from the host class name in a value object from a plain client
    // ArrayFactory, so the value has no properties until a test adds them; this drives the load
    // path with no save before it.
    return td::ArrayFactory().createValueObject(
        td::ClassInfo(factory.createClassInfo(md::fromHostClassName(makeInterned(className)))));
}

// Each Item defines fresh classes under unique names, so building several never clashes: a point
// with x and y, a three-member enumeration, and an item with char, string, point, enumeration and
// double properties. Members initialize in declaration order, so each name string exists before
// the builder that uses it.
struct Item {
    std::string point = uniqueName("Point");
    std::string color = uniqueName("Color");
    std::string item = uniqueName("Item");
    kcos::COSClass* pointClass =
        kcos::ClassBuilder(point).property(prop("x", "double")).property(prop("y", "double")).define();
    kcos::COSClass* colorClass = kcos::ClassBuilder(color).enumeration({"red", "green", "blue"}).define();
    kcos::COSClass* itemClass = kcos::ClassBuilder(item)
                                    .property(prop("label", "char"))
                                    .property(prop("tags", "string"))
                                    .property(prop("origin", point))
                                    .property(prop("color", color))
                                    .property(prop("weight", "double"))
                                    .define();

    OwnedQxArray tags(std::vector<std::string> texts) const {
        // Each char is widened to one char16_t, so the texts passed here are plain ASCII; the
        // result is a 1-by-N string array made native through the registered service.
        td::ArrayFactory arrays;
        td::StringArray strings = arrays.createStringArray({1, texts.size()});
        for (std::size_t i = 0; i < texts.size(); ++i)
            strings.mutableElement(i) = td::TesselString(std::u16string(texts[i].begin(), texts[i].end()));
        return registeredService().createQxArrayFromStringArray(strings, strings.getDimensions());
    }

    kcos::COSInterfacePtr make(int n, const char* member) const {
        // Every value is derived from n so a check can recompute it: for n = 3 the item gets label
        // "item 3", tags {"a", "b3"}, an origin point at (3, -3), weight 30 and a dynamic int32
        // note of 103, with color set to the member named by member.
        kcos::COSInterfacePtr origin = omGetArrayElement(instances(pointClass).get(), 0);
        setProperty(origin, "x", scalar(n));
        setProperty(origin, "y", scalar(-n));
        kcos::COSInterfacePtr object = omGetArrayElement(instances(itemClass).get(), 0);
        setProperty(object, "label", OwnedQxArray(qxCreateString("item " + std::to_string(n))));
        setProperty(object, "tags", tags({"a", "b" + std::to_string(n)}));
        setProperty(object, "origin", OwnedQxArray(omCreateKCOSScalar(origin)));
        // The color is a 1-by-1 matrix of the enumeration class whose single element is then set
        // by member name.
        OwnedQxArray shade(omCreateKCOSMatrix(1, 1, colorClass->getInternedName()));
        omSetEnumerationElement(shade.get(), 0, makeInterned(member));
        setProperty(object, "color", std::move(shade));
        setProperty(object, "weight", scalar(n * 10));
        // note is a 1-by-1 int32 matrix written through its raw data pointer, then attached as a
        // dynamic property declared as "int32".
        OwnedQxArray note(qxCreateNumericMatrix(1, 1, qxINT32_CLASS));
        *static_cast<std::int32_t*>(qxGetData(note.get())) = n + 100;
        addDynamic(object, "note", "int32", std::move(note));
        return object;
    }
};

} // namespace

TEST(SaveLoad, ObjectsOfEveryPartRoundTripWithNothingLost) {
    registeredService();
    Item item;
    // Two items, n = 1 with blue and n = 2 with red, go through one save and load; each check
    // below recomputes its expected value from i + 1.
    const char* members[] = {"blue", "red"};
    OwnedQxArray native(omCreateKCOSMatrix(1, 2, item.itemClass->getInternedName()));
    for (int i = 0; i < 2; ++i) omSetArrayElement(native.get(), i, item.make(i + 1, members[i]));

    auto factory = serverFactory(false);
    OwnedQxArray back = roundTrip(native.get(), factory);
    ASSERT_EQ(qxGetNumberOfElements(back.get()), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), i);
        EXPECT_EQ(qxArrayToString(valueOf(loaded, "label")), "item " + std::to_string(i + 1));
        // The expected second tag is "b" followed by the digit of n, built as u'0' + i + 1, which
        // holds while n stays one digit, as it does for n = 1 and 2.
        EXPECT_EQ(Orrery::String::getElement(valueOf(loaded, "tags"), 1),
                  u"b" + std::u16string(1, char16_t(u'0' + i + 1)));
        EXPECT_EQ(qxGetScalar(valueOf(loaded, "weight")), (i + 1) * 10);

        const kcos::COSInterfacePtr origin = omGetArrayElement(valueOf(loaded, "origin"), 0);
        // The loaded origin must be a different object from the one the native item holds, so a
        // load builds nested objects anew instead of pointing at the saved ones.
        EXPECT_NE(origin, omGetArrayElement(valueOf(omGetArrayElement(native.get(), i), "origin"), 0));
        EXPECT_EQ(readDouble(origin, "x"), i + 1);
        EXPECT_EQ(readDouble(origin, "y"), -(i + 1));

        // The enumeration comes back as the class's own member object.
        EXPECT_EQ(omGetArrayElement(valueOf(loaded, "color"), 0),
                  item.colorClass->findEnumerationMember(makeInterned(members[i])));

        // The note must come back as a dynamic property with its declared type and its int32
        // class, holding 101 for the first item and 102 for the second.
        const kcos::COSPropInfo* note = propertyOf(loaded, "note");
        ASSERT_TRUE(note && note->isDynamic());
        EXPECT_EQ(note->getDataTypeId().str(), "int32");
        EXPECT_EQ(qxGetClassID(valueOf(loaded, "note")), qxINT32_CLASS);
        EXPECT_EQ(*static_cast<const std::int32_t*>(qxGetData(valueOf(loaded, "note"))), i + 101);
    }
}

// Threads that round-trip objects of the same classes at once, each through
// a factory and objects of its own (as engines serving the data-array API
// do), get every object back whole: the classes, their interned names and
// the shared empties they all read are safe to share.
TEST(SaveLoad, ThreadsRoundTripObjectsOfTheSameClassesAtOnce) {
    registeredService();
    // One Item serves all threads; its classes are defined here, before any worker starts, and the
    // workers only read them.
    const Item item;
    constexpr int threads = 4;
    constexpr int objects = 20;
    constexpr int rounds = 10;
    const char* const members[] = {"red", "green", "blue"};
    std::vector<OwnedQxArray> natives;
    // Each thread owns a native array of 20 items numbered n = t * 20 + i, so no two threads share
    // an n, and colors cycle red, green, blue by i % 3.
    for (int t = 0; t < threads; ++t) {
        natives.emplace_back(omCreateKCOSMatrix(1, objects, item.itemClass->getInternedName()));
        for (int i = 0; i < objects; ++i)
            omSetArrayElement(natives.back().get(), i, item.make(t * objects + i, members[i % 3]));
    }
    // Counts wrong objects and thrown exceptions from every worker; it is atomic because workers
    // increment it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop variable moves on; everything else by reference,
        // which stays valid because all workers are joined before the test ends.
        workers.emplace_back([&, t] {
            try {
                // The factory is made inside the worker, so no factory is ever shared between
                // threads.
                auto factory = serverFactory(false);
                for (int r = 0; r < rounds; ++r) {
                    OwnedQxArray back = roundTrip(natives[t].get(), factory);
                    for (int i = 0; i < objects; ++i) {
                        const int n = t * objects + i;
                        const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), i);
                        const kcos::COSInterfacePtr origin = omGetArrayElement(valueOf(loaded, "origin"), 0);
                        // For t = 1 and i = 4, n = 24: the item must read "item 24", weight 240,
                        // origin x 24, the green member itself and a note of 124.
                        const bool whole =
                            qxArrayToString(valueOf(loaded, "label")) == "item " + std::to_string(n) &&
                            qxGetScalar(valueOf(loaded, "weight")) == n * 10 && readDouble(origin, "x") == n &&
                            omGetArrayElement(valueOf(loaded, "color"), 0) ==
                                item.colorClass->findEnumerationMember(makeInterned(members[i % 3])) &&
                            *static_cast<const std::int32_t*>(qxGetData(valueOf(loaded, "note"))) == n + 100;
                        if (!whole) ++wrong;
                    }
                }
            } catch (...) {
                // An exception leaving a std::thread body would call std::terminate, so any throw
                // is caught here and counted as a failure instead.
                ++wrong;
            }
        });
    }
    // Every worker is joined before wrong is read, so all increments are seen.
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A string array read from a native one stands for it until written: it
// converts back into an array of the caller's own over the same strings (no
// string made again), and a written copy into a new one while the native
// array keeps its texts.
TEST(SaveLoad, StringArraysConvertBackIntoTheirNativeArrayUntilWritten) {
    registeredService();
    const std::size_t dims[] = {1, 2};
    Orrery::String::StringArrayPtr object = Orrery::String::make_String(2, dims);
    (*object)[0] = Orrery::String::makeStringElement(u"first label, longer than inline");
    (*object)[1] = Orrery::String::makeStringElement(u"b");
    // Ownership of the element array moves into the native string array.
    OwnedQxArray native = Orrery::String::createStringArray(std::move(object));

    auto factory = serverFactory(false);
    // strings reads the native array and is never written, so it keeps standing for it through
    // every conversion below.
    td::StringArray strings(factory.createArray(native.get()));
    ASSERT_EQ(strings.getNumberOfElements(), 2u);
    OwnedQxArray same = factory.createQxArray(strings);
    // Each conversion hands back a distinct array with share count 1, owned by the caller alone,
    // while its text equals the native one.
    EXPECT_NE(same.get(), native.get()) << "the caller owns what it is handed";
    EXPECT_EQ(qxGetShareCount(same.get()), 1);
    EXPECT_EQ(Orrery::String::getString(same.get()), Orrery::String::getString(native.get()));

    // written starts as a copy of strings; writing its element 1 must leave strings unchanged,
    // which the last check confirms by converting strings again.
    td::StringArray written = strings;
    written.mutableElement(1) = td::TesselString(u"changed");
    OwnedQxArray fresh = factory.createQxArray(written);
    EXPECT_NE(fresh.get(), native.get());
    EXPECT_EQ(Orrery::String::getElement(fresh.get(), 1), u"changed");
    EXPECT_EQ(Orrery::String::getElement(fresh.get(), 0), u"first label, longer than inline");
    // The native array keeps "b" after the copy was written.
    EXPECT_EQ(Orrery::String::getElement(native.get(), 1), u"b");
    EXPECT_EQ(Orrery::String::getString(factory.createQxArray(strings).get()), Orrery::String::getString(native.get()))
        << "the unwritten array still stands for it";
}

// What a conversion hands over is the caller's own to write: a string value
// saved from A (slot 13), loaded into B (slot 8), converted back and written
// through slots 36 and 35 changes neither A, B, the saved value nor a later
// load of it.
TEST(SaveLoad, WritingAConvertedBackSavedValueReachesNoObjectAndNoOtherLoad) {
    // service is kept to write the converted native string arrays directly, as a caller would.
    auto& service = registeredService();
    Item item;
    OwnedQxArray a(omCreateKCOSMatrix(1, 1, item.itemClass->getInternedName()));
    omSetArrayElement(a.get(), 0, item.make(1, "red"));
    // Reads both tags of the first object in a native object array.
    const auto tagsOf = [&](const qxArray* objects) {
        const qxArray* tags = valueOf(omGetArrayElement(objects, 0), "tags");
        return std::vector<std::u16string>{Orrery::String::getElement(tags, 0), Orrery::String::getElement(tags, 1)};
    };
    // What item.make(1, "red") set as tags: "a" and "b" followed by 1.
    const std::vector<std::u16string> original{u"a", u"b1"};

    auto factory = serverFactory(false);
    // A is saved once; B is loaded from that saved value, and savedTags is the tags array taken
    // out of it.
    const td::ValueObjectArray saved(factory.createArray(a.get()));
    OwnedQxArray b = factory.createQxArray(saved);
    const td::Array savedTags = std::as_const(saved)[0]["tags"];

    // Two conversions of the same saved tags: one has element 1 written, the other is filled with
    // empty strings, and each shows only its own change.
    OwnedQxArray written = factory.createQxArray(savedTags);
    service.setStringArrayElement(written.get(), 1, td::TesselString(u"edited"));
    EXPECT_EQ(Orrery::String::getElement(written.get(), 1), u"edited");
    OwnedQxArray emptied = factory.createQxArray(savedTags);
    service.fillStringArrayWithEmptyStrings(emptied.get());
    EXPECT_EQ(Orrery::String::getElement(emptied.get(), 0), u"");

    // After both writes, A, B, a fresh load of saved and the saved tags themselves all still hold
    // the original texts.
    EXPECT_EQ(tagsOf(a.get()), original);
    EXPECT_EQ(tagsOf(b.get()), original);
    OwnedQxArray again = factory.createQxArray(saved);
    EXPECT_EQ(tagsOf(again.get()), original);
    const td::StringArray savedNow(std::as_const(saved)[0]["tags"]);
    EXPECT_EQ(savedNow[1].value(), u"b1");
}

// A base's private property and the subclass's own of the same name are two
// pairs of the saved value: a plain name reads the own one, a name qualified
// by the base the base's, whichever of them comes first, and the load writes
// each back into its own property.
TEST(SaveLoad, AShadowedPrivatePropertyKeepsItsOwnValue) {
    registeredService();
    const std::string baseName = uniqueName("Vault");
    // The base's secret is private for both get and set, so the values are written with the
    // no-permission setter.
    kcos::COSPropInfo::Definition hidden = prop("secret", "double");
    hidden.getAccess = hidden.setAccess = kcos::Access::Private;
    kcos::ClassBuilder(baseName).property(hidden).define();
    kcos::COSClass* cls =
        kcos::ClassBuilder(uniqueName("Safe")).superclass(baseName).property(prop("secret", "double")).define();
    OwnedQxArray native = instances(cls, 1);
    const kcos::COSInterfacePtr object = omGetArrayElement(native.get(), 0);
    // The base-qualified write sets the base's secret to 1; the unqualified write sets 2, which
    // every check below reads as the subclass's own.
    omSetPropertyWithNoPermissionCheck(object, makeInterned(baseName), makeInterned("secret"), scalar(1).get());
    omSetPropertyWithNoPermissionCheck(object, {}, makeInterned("secret"), scalar(2).get());

    auto factory = serverFactory(false);
    const td::ValueObjectArray saved(factory.createArray(native.get()));
    const td::ValueObject& value = std::as_const(saved)[0];
    // The saved value holds two secret pairs: only the base-qualified identifier picks 1, while
    // the plain identifier, operator[] and the subclass-qualified identifier all pick 2.
    const TesselPropertyIdentifier inBase(TesselClassIdentifier(baseName), "secret");
    EXPECT_EQ(doubleOf(value.getProperty(inBase)), 1);
    EXPECT_EQ(doubleOf(value.getProperty(TesselPropertyIdentifier("secret"))), 2);
    EXPECT_EQ(doubleOf(value["secret"]), 2);
    EXPECT_EQ(doubleOf(value.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(cls->getName()), "secret"))),
              2);

    OwnedQxArray back = factory.createQxArray(saved);
    const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), 0);
    auto* obj = kcos::cosiToObject(loaded.get());
    // Reads what the loaded object stores through the property info of the named defining class,
    // so each class's secret is checked on its own.
    const auto stored = [&](const std::string& defining) {
        return qxGetScalar(obj->storedValue(
            kcos::cosiToProp(kcos::COSClass::getClass(makeInterned(defining))->findProperty(makeInterned("secret")))));
    };
    EXPECT_EQ(stored(baseName), 1);
    EXPECT_EQ(stored(cls->getName()), 2);
}

TEST(SaveLoad, SaveMethodOfAnotherTypeSavesOnlyCustomSave) {
    registeredService();
    // One entry per load-method call, true when that call was given a struct.
    std::vector<bool> loadInputs; // true: the input was the saved structure
    int completions = 0;
    kcos::COSClass::Hooks hooks;
    // The save method returns a struct instead of an object of the class, so the saved value holds
    // a single "__CustomSave" pair and neither a nor b.
    hooks.saveHook = [](kcos::COSObject&) {
        OwnedQxArray s = do_create_struct({1, 1}, {"packed"});
        qxSetField(s.get(), 0, "packed", qxCreateDoubleScalar(7));
        return s;
    };
    // The load method copies "packed" into a only when its input is a struct, and returns an empty
    // pointer.
    hooks.loadHook = [&](const kcos::COSInterfacePtr& object, const qxArray* input) {
        loadInputs.push_back(qxGetClassID(input) == qxSTRUCT_CLASS);
        if (qxGetClassID(input) == qxSTRUCT_CLASS)
            setProperty(object, "a", do_shared_copy(qxGetField(input, 0, "packed")));
        return kcos::COSInterfacePtr();
    };
    hooks.loadComplete = [&](kcos::COSObject&) { ++completions; };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Packed"))
                              .property(prop("a", "double"))
                              .property(prop("b", "double"))
                              .hooks(hooks)
                              .define();
    OwnedQxArray native = instances(cls, 1);
    auto factory = serverFactory();
    td::ValueObjectArray values(factory.createArray(native.get()));
    const td::ValueObject& saved = std::as_const(values)[0];
    // Exactly one pair is saved, and its property name is "__CustomSave".
    ASSERT_EQ(countOf(saved.begin(), saved.end()), 1u);
    EXPECT_EQ((*saved.begin()).getIdentifier().getPropertyName(), "__CustomSave");

    OwnedQxArray back = factory.createQxArray(values);
    // One load-method call, given the struct, then one load completion, and a ends up 7 from
    // "packed".
    EXPECT_EQ(loadInputs, std::vector<bool>{true});
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 0), "a"), 7);

    // Class-defined properties after "__CustomSave" are not written; the
    // dynamic ones are.
    td::ValueObject crafted = clientValueObject(cls->getName(), factory);
    // The crafted value lists "__CustomSave" first, then b = 5 and a dynamic extra = 6; loading it
    // leaves b empty with 0 elements but sets extra to 6.
    td::ArrayFactory arrays;
    td::standalone::detail::addProperty(crafted, TesselPropertyIdentifier("__CustomSave"),
                                        saved.getProperty(TesselPropertyIdentifier("__CustomSave")));
    td::standalone::detail::addProperty(crafted, TesselPropertyIdentifier("b"), arrays.createScalar(5.0));
    td::standalone::detail::addDynamicProperty(crafted, TesselPropertyIdentifier("extra"), "double",
                                               arrays.createScalar(6.0));
    kcos::COSInterfacePtr loaded = md::deserializeElement(crafted, &factory);
    EXPECT_EQ(readDouble(loaded, "a"), 7);
    EXPECT_EQ(qxGetNumberOfElements(valueOf(loaded, "b")), 0u);
    EXPECT_EQ(qxGetScalar(valueOf(loaded, "extra")), 6);
}

TEST(SaveLoad, SaveMethodKeepingTheTypeSavesWhatItReturns) {
    registeredService();
    kcos::COSClass::Hooks hooks;
    kcos::COSClass* cls = nullptr;
    // The save method bumps v on a copy of the object and returns an object of the same class, so
    // the saved v is 2 while the native object keeps 1.
    hooks.saveHook = [&](kcos::COSObject& self) {
        kcos::COSInterfacePtr copy = self.copy();
        setProperty(copy, "v", scalar(readDouble(kcos::COSInterfacePtr(&self), "v") + 1));
        return OwnedQxArray(omCreateKCOSScalar(copy));
    };
    cls = kcos::ClassBuilder(uniqueName("Bumped")).property(prop("v", "double")).hooks(hooks).define();
    OwnedQxArray native = instances(cls, 1);
    setProperty(omGetArrayElement(native.get(), 0), "v", scalar(1));
    auto factory = serverFactory();
    td::ValueObjectArray values(factory.createArray(native.get()));
    EXPECT_EQ(doubleOf(std::as_const(values)[0]["v"]), 2);
    EXPECT_EQ(readDouble(omGetArrayElement(native.get(), 0), "v"), 1);
}

// ---- the load path's failures ---------------------------------------------------
namespace {

// A class whose property "v" refuses every value with the given message ID,
// and whose load method records what it was given.
struct Refusing {
    // One entry per load-method call, true when the input was a struct.
    std::vector<bool> structInputs;
    kcos::COSClass* cls;

    Refusing(const std::string& component, const std::string& key) {
        kcos::COSPropInfo::Definition v = prop("v", "double");
        // The validator refuses every value of v with a message ID built from component and key,
        // so each test chooses the message; w has no validator.
        v.validator = [component, key](kcos::COSObject&, const qxArray*) {
            throw except::UserException(except::MessageID(component, key));
        };
        kcos::COSClass::Hooks hooks;
        // The load method captures this, so a Refusing must stay where it was constructed for as
        // long as the class can still call it.
        hooks.loadHook = [this](const kcos::COSInterfacePtr&, const qxArray* input) {
            structInputs.push_back(qxGetClassID(input) == qxSTRUCT_CLASS);
            return kcos::COSInterfacePtr();
        };
        cls =
            kcos::ClassBuilder(uniqueName("Refusing")).property(v).property(prop("w", "double")).hooks(hooks).define();
    }

    td::ValueObject saved(td::tessel::ServerArrayFactory& factory, bool withDynamic) const {
        // Builds v = 1, w = 2 and optionally a dynamic d = 3 as a client would, without any save.
        td::ValueObject value = clientValueObject(cls->getName(), factory);
        td::ArrayFactory arrays;
        td::standalone::detail::addProperty(value, TesselPropertyIdentifier("v"), arrays.createScalar(1.0));
        td::standalone::detail::addProperty(value, TesselPropertyIdentifier("w"), arrays.createScalar(2.0));
        if (withDynamic)
            td::standalone::detail::addDynamicProperty(value, TesselPropertyIdentifier("d"), "double",
                                                       arrays.createScalar(3.0));
        return value;
    }
};

} // namespace

TEST(SaveLoad, RefusedPropertyTakesTheStructureFallback) {
    registeredService();
    auto factory = serverFactory();
    for (bool withDynamic : {false, true}) {
        SCOPED_TRACE(withDynamic);
        // A new Refusing per case, so structInputs starts empty and must end with exactly one
        // struct input.
        Refusing refusing("TESSEL:test", "refused");
        // A later successful dynamic property must not hide the failure.
        md::deserializeElement(refusing.saved(factory, withDynamic), &factory);
        EXPECT_EQ(refusing.structInputs, std::vector<bool>{true});
    }
}

TEST(SaveLoad, PropertyRefusedAsDisallowedClassAbortsTheLoad) {
    registeredService();
    auto factory = serverFactory();
    // A refusal with this message ID doesn't fall back: the load throws a class error and the load
    // method is never called.
    Refusing refusing("parallel:threadpool", "DisallowedClass");
    EXPECT_THROW(md::deserializeElement(refusing.saved(factory, false), &factory),
                 except::Exception<TESSEL::tessel_data_array::classError>);
    EXPECT_TRUE(refusing.structInputs.empty());
}

TEST(SaveLoad, StructureFallbackReadsClientBuiltValues) {
    registeredService();
    auto factory = serverFactory();
    Refusing refusing("TESSEL:test", "refused");
    // The fallback struct has exactly two fields, v = 1 and w = 2; the dynamic d is not one of
    // them.
    OwnedQxArray fields = md::valueObjectToStruct(refusing.saved(factory, true), &factory);
    EXPECT_EQ(qxGetNumberOfFields(fields.get()), 2);
    EXPECT_EQ(qxGetScalar(qxGetField(fields.get(), 0, "v")), 1);
    EXPECT_EQ(qxGetScalar(qxGetField(fields.get(), 0, "w")), 2);
}

TEST(SaveLoad, LoadMethodFailuresOtherThanUserErrorsAreReportedAsSuch) {
    registeredService();
    kcos::COSClass::Hooks hooks;
    hooks.loadHook = [](const kcos::COSInterfacePtr&, const qxArray*) -> kcos::COSInterfacePtr {
        // std::out_of_range is a logic_error, not a runtime_error, so catching runtime_error below
        // shows the failure is reported as a different exception with its own text.
        throw std::out_of_range("broken load method");
    };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("BrokenLoad")).hooks(hooks).define();
    auto factory = serverFactory();
    try {
        md::deserializeElement(clientValueObject(cls->getName(), factory), &factory);
        // Reached only if the load returns without throwing, which fails the test.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "customLoad failed");
    }
}

TEST(SaveLoad, ConstructOnLoadRunsTheConstructorAndBareInstancesDoNot) {
    registeredService();
    auto factory = serverFactory();
    // Each case defines its own class with a counting constructor: construct-on-load gives one
    // call, otherwise none, and the loaded object is valid in both cases.
    for (bool constructOnLoad : {true, false}) {
        SCOPED_TRACE(constructOnLoad);
        int constructed = 0;
        kcos::COSClass::Hooks hooks;
        hooks.constructor = [&](kcos::COSObject&) { ++constructed; };
        kcos::COSClass* cls =
            kcos::ClassBuilder(uniqueName("Built")).constructOnLoad(constructOnLoad).hooks(hooks).define();
        kcos::COSInterfacePtr loaded = md::deserializeElement(clientValueObject(cls->getName(), factory), &factory);
        EXPECT_EQ(constructed, constructOnLoad ? 1 : 0);
        EXPECT_FALSE(kcos::cosiToObject(loaded.get())->isInvalid());
    }
    // An unknown class name throws instead of giving an object.
    EXPECT_THROW(md::createObjectForLoad(uniqueName("Nowhere"), false), td::tessel::EInvalidKCOSClassName);
}

TEST(SaveLoad, EnumerationValueObjectLoadsAsTheNamedMember) {
    registeredService();
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Suit")).enumeration({"hearts", "spades"}).define();
    auto factory = serverFactory();
    td::ArrayFactory arrays;
    td::ClassInfo info(factory.createClassInfo(TesselClassIdentifier(cls->getName())));
    // The loaded enumeration is the class's own "spades" member object; "clubs" is not a member
    // and throws.
    EXPECT_EQ(md::deserializeElement(arrays.createEnumerationObject(info, "spades"), &factory),
              cls->findEnumerationMember(makeInterned("spades")));
    EXPECT_THROW(md::deserializeElement(arrays.createEnumerationObject(info, "clubs"), &factory),
                 td::tessel::EInvalidEnumerationName);
}

// ---- nesting ----------------------------------------------------------------------
namespace {

// A chain of `depth` objects, each holding the next in "child".
OwnedQxArray chain(kcos::COSClass* cls, std::size_t depth) {
    kcos::COSInterfacePtr next;
    // Builds from the innermost node outward: level counts down from depth to 1 and each node
    // takes the one built before as its child, so for depth 3 node 3 has no child, node 2 holds
    // node 3 and the returned top node 1 holds node 2. Depth 0 returns a scalar over an empty
    // pointer.
    for (std::size_t level = depth; level >= 1; --level) {
        kcos::COSInterfacePtr node = omGetArrayElement(instances(cls).get(), 0);
        setProperty(node, "level", scalar(static_cast<double>(level)));
        if (next) setProperty(node, "child", OwnedQxArray(omCreateKCOSScalar(next)));
        next = node;
    }
    return OwnedQxArray(omCreateKCOSScalar(next));
}

} // namespace

// Objects saved through their properties and objects of a class with the
// element mixin count against the same limit.
TEST(SaveLoad, NestingUpToTheLimitRoundTripsAndOneMoreLevelIsRefused) {
    registeredService();
    // Both classes declare untyped level and child properties; mixin also derives from the element
    // mixin.
    kcos::COSClass* plain = kcos::ClassBuilder(uniqueName("Node")).property("level").property("child").define();
    kcos::COSClass* mixin = kcos::ClassBuilder(uniqueName("MixinNode"))
                                .superclass(object_serialization::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                                .property("level")
                                .property("child")
                                .define();
    const std::size_t limit = md::SAVE_RECURSION_LIMIT;
    for (kcos::COSClass* cls : {plain, mixin}) {
        SCOPED_TRACE(cls->getName());
        // Room for deep nesting in sanitizer builds too.
        onStackOf(512u << 20, [&] {
            auto factory = serverFactory(false);
            OwnedQxArray deepest = chain(cls, limit);
            OwnedQxArray back = roundTrip(deepest.get(), factory);
            kcos::COSInterfacePtr node = omGetArrayElement(back.get(), 0);
            std::size_t depth = 1;
            // Follows child while it holds an object, so a chain of limit nodes must give depth
            // equal to limit and an innermost level of limit.
            for (const qxArray* child = valueOf(node, "child"); omIsKCOS(child); child = valueOf(node, "child")) {
                node = omGetArrayElement(child, 0);
                ++depth;
            }
            EXPECT_EQ(depth, limit);
            EXPECT_EQ(readDouble(node, "level"), static_cast<double>(limit));

            // One level more throws on save; afterwards the recursion depth is back to 0 and a
            // 2-node chain still round-trips with its top at level 1, so a refused save leaves no
            // depth behind.
            OwnedQxArray tooDeep = chain(cls, limit + 1);
            EXPECT_THROW(factory.createArray(tooDeep.get()), td::tessel::EInfiniteRecursionInSerializationOfClass);
            EXPECT_EQ(md::saveRecursionDepth(), 0u);
            OwnedQxArray shallow = chain(cls, 2);
            EXPECT_EQ(readDouble(omGetArrayElement(roundTrip(shallow.get(), factory).get(), 0), "level"), 1);
        });
    }
}

// A new object whose typed properties were never set saves and loads back,
// through a factory that tolerates no error: each property starts as an
// empty value of its own type (a scalar type as zero), where it used to
// start as the empty double, which char, cell and struct refused.
TEST(SaveLoad, NeverSetTypedPropertiesSaveAndLoadBackAsEmptiesOfTheirType) {
    registeredService();
    struct Typed {
        const char* type;
        const char* className;
        std::size_t elements;
    };
    // Each row gives the declared type, the class of the never-set value and its element count:
    // unsized types start empty, "scalar" types start as one zero element, and "any" starts as an
    // empty double.
    const Typed types[] = {
        {"any", "double", 0},
        {"double", "double", 0},
        {"single", "single", 0},
        {"int8", "int8", 0},
        {"uint64", "uint64", 0},
        {"int32", "int32", 0},
        {"logical", "logical", 0},
        {"char", "char", 0},
        {"cell", "cell", 0},
        {"struct", "struct", 0},
        {"string", "string", 0},
        {"double scalar", "double", 1},
        {"logical scalar", "logical", 1},
        {"uint64 scalar", "uint64", 1},
    };
    kcos::ClassBuilder builder(uniqueName("Fresh"));
    for (std::size_t i = 0; i < std::size(types); ++i) builder.property(prop("p" + std::to_string(i), types[i].type));
    kcos::COSClass* cls = builder.define();
    // Element 1 of two new instances is checked both before saving and after loading, so the
    // empties must survive the round trip unchanged.
    OwnedQxArray fresh = instances(cls, 2);
    auto factory = serverFactory(false);
    OwnedQxArray back = roundTrip(fresh.get(), factory);
    ASSERT_EQ(qxGetNumberOfElements(back.get()), 2u);
    for (std::size_t i = 0; i < std::size(types); ++i) {
        SCOPED_TRACE(types[i].type);
        const std::string name = "p" + std::to_string(i);
        for (const qxArray* array : {fresh.get(), back.get()}) {
            const qxArray* value = valueOf(omGetArrayElement(array, 1), name.c_str());
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(qxGetClassName(value), types[i].className);
            EXPECT_EQ(qxGetNumberOfElements(value), types[i].elements);
            // The zero check runs only for one-element values whose class is known.
            if (types[i].elements == 1 && qxGetClassID(value) != qxUNKNOWN_CLASS) {
                EXPECT_EQ(qxGetScalar(value), 0);
            }
        }
    }
}

// Loading an object of a class without a load method still writes the
// record of the last load step; that record is part of what the load says.
TEST(SaveLoad, TheFinalLoadStepIsLoggedWithOrWithoutALoadMethod) {
    registeredService();
    kcos::COSClass::Hooks hooks;
    // The load method returns the object it was given.
    hooks.loadHook = [](const kcos::COSInterfacePtr& object, const qxArray*) { return object; };
    kcos::COSClass* withMethod = kcos::ClassBuilder(uniqueName("Hooked")).hooks(hooks).define();
    kcos::COSClass* without = kcos::ClassBuilder(uniqueName("Hookless")).define();
    // Logging is switched on for the loads and the earlier setting restored at the end.
    const bool wasEnabled = foundation::diag::loggingEnabled();
    foundation::diag::setLoggingEnabled(true);
    auto factory = serverFactory();
    for (kcos::COSClass* cls : {withMethod, without}) {
        SCOPED_TRACE(cls->getName());
        // A new sink per class, so each one holds only the records of that single load.
        foundation::diag::CaptureSink sink;
        md::deserializeElement(clientValueObject(cls->getName(), factory), &factory);
        std::size_t found = 0;
        // Counts records whose message matches exactly; each load, with or without a load method,
        // must write it exactly once.
        for (const auto& record : sink.records())
            found += record.message == "Invoke loadobj with struct if not already done, for class: " + cls->getName();
        EXPECT_EQ(found, 1u);
    }
    foundation::diag::setLoggingEnabled(wasEnabled);
}
