// The save and load paths through whole round trips: nested objects,
// enumerations, strings, dynamic properties, save and load methods, the
// structure fallback and the nesting limit.
#include "support/TestSupport.hpp"

#include "errors/Exceptions.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/strings/StringLibrary.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ClientClassInfo.hpp"
#include "serialization/LoadPath.hpp"
#include "serialization/PropertyAccess.hpp"
#include "serialization/SavePath.hpp"

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

namespace except = foundation::core::except;

const kcos::COSPropInfo* propertyOf(const kcos::COSInterfacePtr& object, const char* name) {
    return kcos::cosiToProp(kcos::cosiToObject(object.get())->findProperty(makeInterned(name)));
}

const qxArray* valueOf(const kcos::COSInterfacePtr& object, const char* name) {
    const kcos::COSPropInfo* p = propertyOf(object, name);
    return p ? kcos::cosiToObject(object.get())->storedValue(p) : nullptr;
}

void addDynamic(const kcos::COSInterfacePtr& object, const char* name, const char* type, OwnedQxArray value) {
    kcos::cosiToObject(object.get())
        ->insertDynamicProperty(kcos::COSGenericProp::createNewDynamicProp(makeInterned(name), makeInterned(type), {}));
    setProperty(object, name, std::move(value));
}

std::size_t countOf(td::PropertyIterator begin, td::PropertyIterator end) {
    std::size_t n = 0;
    for (; begin != end; ++begin) ++n;
    return n;
}

OwnedQxArray roundTrip(const qxArray* native, td::tessel::ServerArrayFactory& factory) {
    return factory.createQxArray(factory.createArray(native));
}

// A class-system value object made by a client, for the load path alone.
td::ValueObject clientValueObject(const std::string& className, td::tessel::ServerArrayFactory& factory) {
    return td::ArrayFactory().createValueObject(
        td::ClassInfo(factory.createClassInfo(md::fromHostClassName(makeInterned(className)))));
}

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
        td::ArrayFactory arrays;
        td::StringArray strings = arrays.createStringArray({1, texts.size()});
        for (std::size_t i = 0; i < texts.size(); ++i)
            strings.mutableElement(i) = td::TesselString(std::u16string(texts[i].begin(), texts[i].end()));
        return registeredService().createQxArrayFromStringArray(strings, strings.getDimensions());
    }

    kcos::COSInterfacePtr make(int n, const char* member) const {
        kcos::COSInterfacePtr origin = omGetArrayElement(instances(pointClass).get(), 0);
        setProperty(origin, "x", scalar(n));
        setProperty(origin, "y", scalar(-n));
        kcos::COSInterfacePtr object = omGetArrayElement(instances(itemClass).get(), 0);
        setProperty(object, "label", OwnedQxArray(qxCreateString("item " + std::to_string(n))));
        setProperty(object, "tags", tags({"a", "b" + std::to_string(n)}));
        setProperty(object, "origin", OwnedQxArray(omCreateKCOSScalar(origin)));
        OwnedQxArray shade(omCreateKCOSMatrix(1, 1, colorClass->getInternedName()));
        omSetEnumerationElement(shade.get(), 0, makeInterned(member));
        setProperty(object, "color", std::move(shade));
        setProperty(object, "weight", scalar(n * 10));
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
        EXPECT_EQ(Orrery::String::getElement(valueOf(loaded, "tags"), 1),
                  u"b" + std::u16string(1, char16_t(u'0' + i + 1)));
        EXPECT_EQ(qxGetScalar(valueOf(loaded, "weight")), (i + 1) * 10);

        const kcos::COSInterfacePtr origin = omGetArrayElement(valueOf(loaded, "origin"), 0);
        EXPECT_NE(origin, omGetArrayElement(valueOf(omGetArrayElement(native.get(), i), "origin"), 0));
        EXPECT_EQ(readDouble(origin, "x"), i + 1);
        EXPECT_EQ(readDouble(origin, "y"), -(i + 1));

        // The enumeration comes back as the class's own member object.
        EXPECT_EQ(omGetArrayElement(valueOf(loaded, "color"), 0),
                  item.colorClass->findEnumerationMember(makeInterned(members[i])));

        const kcos::COSPropInfo* note = propertyOf(loaded, "note");
        ASSERT_TRUE(note && note->isDynamic());
        EXPECT_EQ(note->getDataTypeId().str(), "int32");
        EXPECT_EQ(qxGetClassID(valueOf(loaded, "note")), qxINT32_CLASS);
        EXPECT_EQ(*static_cast<const std::int32_t*>(qxGetData(valueOf(loaded, "note"))), i + 101);
    }
}

// A string array read from a native one stands for it until written: it
// converts back into that same array, and a written copy into a new one
// while the native array keeps its texts.
TEST(SaveLoad, StringArraysConvertBackIntoTheirNativeArrayUntilWritten) {
    registeredService();
    const std::size_t dims[] = {1, 2};
    Orrery::String::StringArrayPtr object = Orrery::String::make_String(2, dims);
    (*object)[0] = Orrery::String::makeStringElement(u"first label, longer than inline");
    (*object)[1] = Orrery::String::makeStringElement(u"b");
    OwnedQxArray native = Orrery::String::createStringArray(std::move(object));

    auto factory = serverFactory(false);
    td::StringArray strings(factory.createArray(native.get()));
    ASSERT_EQ(strings.getNumberOfElements(), 2u);
    OwnedQxArray same = factory.createQxArray(strings);
    EXPECT_EQ(same.get(), native.get());

    td::StringArray written = strings;
    written.mutableElement(1) = td::TesselString(u"changed");
    OwnedQxArray fresh = factory.createQxArray(written);
    EXPECT_NE(fresh.get(), native.get());
    EXPECT_EQ(Orrery::String::getElement(fresh.get(), 1), u"changed");
    EXPECT_EQ(Orrery::String::getElement(fresh.get(), 0), u"first label, longer than inline");
    EXPECT_EQ(Orrery::String::getElement(native.get(), 1), u"b");
    EXPECT_EQ(factory.createQxArray(strings).get(), native.get()) << "the unwritten array still stands for it";
}

TEST(SaveLoad, SaveMethodOfAnotherTypeSavesOnlyCustomSave) {
    registeredService();
    std::vector<bool> loadInputs; // true: the input was the saved structure
    int completions = 0;
    kcos::COSClass::Hooks hooks;
    hooks.saveHook = [](kcos::COSObject&) {
        OwnedQxArray s = do_create_struct({1, 1}, {"packed"});
        qxSetField(s.get(), 0, "packed", qxCreateDoubleScalar(7));
        return s;
    };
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
    ASSERT_EQ(countOf(saved.begin(), saved.end()), 1u);
    EXPECT_EQ((*saved.begin()).getIdentifier().getPropertyName(), "__CustomSave");

    OwnedQxArray back = factory.createQxArray(values);
    EXPECT_EQ(loadInputs, std::vector<bool>{true});
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 0), "a"), 7);

    // Class-defined properties after "__CustomSave" are not written; the
    // dynamic ones are.
    td::ValueObject crafted = clientValueObject(cls->getName(), factory);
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
    std::vector<bool> structInputs;
    kcos::COSClass* cls;

    Refusing(const std::string& component, const std::string& key) {
        kcos::COSPropInfo::Definition v = prop("v", "double");
        v.validator = [component, key](kcos::COSObject&, const qxArray*) {
            throw except::UserException(except::MessageID(component, key));
        };
        kcos::COSClass::Hooks hooks;
        hooks.loadHook = [this](const kcos::COSInterfacePtr&, const qxArray* input) {
            structInputs.push_back(qxGetClassID(input) == qxSTRUCT_CLASS);
            return kcos::COSInterfacePtr();
        };
        cls =
            kcos::ClassBuilder(uniqueName("Refusing")).property(v).property(prop("w", "double")).hooks(hooks).define();
    }

    td::ValueObject saved(td::tessel::ServerArrayFactory& factory, bool withDynamic) const {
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
        Refusing refusing("TESSEL:test", "refused");
        // A later successful dynamic property must not hide the failure.
        md::deserializeElement(refusing.saved(factory, withDynamic), &factory);
        EXPECT_EQ(refusing.structInputs, std::vector<bool>{true});
    }
}

TEST(SaveLoad, PropertyRefusedAsDisallowedClassAbortsTheLoad) {
    registeredService();
    auto factory = serverFactory();
    Refusing refusing("parallel:threadpool", "DisallowedClass");
    EXPECT_THROW(md::deserializeElement(refusing.saved(factory, false), &factory),
                 except::Exception<TESSEL::tessel_data_array::classError>);
    EXPECT_TRUE(refusing.structInputs.empty());
}

TEST(SaveLoad, StructureFallbackReadsClientBuiltValues) {
    registeredService();
    auto factory = serverFactory();
    Refusing refusing("TESSEL:test", "refused");
    OwnedQxArray fields = md::valueObjectToStruct(refusing.saved(factory, true), &factory);
    EXPECT_EQ(qxGetNumberOfFields(fields.get()), 2);
    EXPECT_EQ(qxGetScalar(qxGetField(fields.get(), 0, "v")), 1);
    EXPECT_EQ(qxGetScalar(qxGetField(fields.get(), 0, "w")), 2);
}

TEST(SaveLoad, LoadMethodFailuresOtherThanUserErrorsAreReportedAsSuch) {
    registeredService();
    kcos::COSClass::Hooks hooks;
    hooks.loadHook = [](const kcos::COSInterfacePtr&, const qxArray*) -> kcos::COSInterfacePtr {
        throw std::out_of_range("broken load method");
    };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("BrokenLoad")).hooks(hooks).define();
    auto factory = serverFactory();
    try {
        md::deserializeElement(clientValueObject(cls->getName(), factory), &factory);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "customLoad failed");
    }
}

TEST(SaveLoad, ConstructOnLoadRunsTheConstructorAndBareInstancesDoNot) {
    registeredService();
    auto factory = serverFactory();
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
    EXPECT_THROW(md::createObjectForLoad(uniqueName("Nowhere"), false), td::tessel::EInvalidKCOSClassName);
}

TEST(SaveLoad, EnumerationValueObjectLoadsAsTheNamedMember) {
    registeredService();
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Suit")).enumeration({"hearts", "spades"}).define();
    auto factory = serverFactory();
    td::ArrayFactory arrays;
    td::ClassInfo info(factory.createClassInfo(TesselClassIdentifier(cls->getName())));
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
            for (const qxArray* child = valueOf(node, "child"); omIsKCOS(child); child = valueOf(node, "child")) {
                node = omGetArrayElement(child, 0);
                ++depth;
            }
            EXPECT_EQ(depth, limit);
            EXPECT_EQ(readDouble(node, "level"), static_cast<double>(limit));

            OwnedQxArray tooDeep = chain(cls, limit + 1);
            EXPECT_THROW(factory.createArray(tooDeep.get()), td::tessel::EInfiniteRecursionInSerializationOfClass);
            EXPECT_EQ(md::saveRecursionDepth(), 0u);
            OwnedQxArray shallow = chain(cls, 2);
            EXPECT_EQ(readDouble(omGetArrayElement(roundTrip(shallow.get(), factory).get(), 0), "level"), 1);
        });
    }
}
