// Save and load customization: the serialization object over a value
// object, element-mixin classes through slots 13 and 8, and array
// customization methods.
#include "support/TestSupport.hpp"

#include "conversions/ObjectArrayToValues.hpp"
#include "conversions/ValuesToObjectArray.hpp"
#include "errors/Exceptions.hpp"
#include "host/object_serialization/ArrayBasedContent.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/strings/StringLibrary.hpp"
#include "objects/PropertyAccess.hpp"
#include "serialization/KDASerializationObject.hpp"

#include <map>
#include <memory>
#include <optional>

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

namespace except = foundation::core::except;
namespace os = object_serialization;
using Args = std::vector<except::MessageArgument>;
using Body = kcos::COSFunctionMethod::Body;

// Runs call and returns the message arguments of an exception with the given Tag. If nothing is
// raised it returns the single argument "nothing raised", so comparisons fail visibly. Exceptions
// of other types pass through.
template <typename Tag>
Args argumentsOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const except::Exception<Tag>& e) {
        return e.getMessageID().arguments();
    }
    return {std::string("nothing raised")};
}

// Two arguments, the (name, class) shape that the loadsave errors below carry.
Args args(std::string a, std::string b) { return {std::move(a), std::move(b)}; }

double numberOf(const OwnedQxArray& a) { return qxGetScalar(a.get()); }

// Collects the identifier text of every property from it up to end, in iteration order.
std::vector<std::string> namesOf(td::PropertyIterator it, td::PropertyIterator end) {
    std::vector<std::string> names;
    for (; it != end; ++it) names.push_back((*it).getIdentifier().toString());
    return names;
}

// Reads a property's stored value straight from the object, not through the get path. The tests
// use this for dynamic properties and to reach the stored string array itself.
const qxArray* storedOf(const kcos::COSInterfacePtr& object, const char* name) {
    auto* obj = kcos::cosiToObject(object.get());
    return obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned(name))));
}

// A value object of class "Widget" with class-defined properties a and b,
// b under class "Base", and the dynamic property d.
struct Content {
    // Fields initialize in declaration order: values uses factory, and content points at values
    // and factory. Moving a field above what it uses would let it read an object not yet built.
    td::tessel::ServerArrayFactory factory = serverFactory();
    td::ArrayFactory arrays;
    td::ValueObject values = arrays.createValueObject(td::ClassInfo(factory.createClassInfo(
        TesselClassIdentifier("Widget"), {TesselPropertyIdentifier("a"), TesselPropertyIdentifier("Base.b")})));
    std::shared_ptr<md::KDASerializationObject> content =
        std::make_shared<md::KDASerializationObject>(&values, &factory);

    Content() {
        registeredService();
        // The class name set here is the one the errors report, so "Widget" appears in the
        // argument lists below.
        content->setClassName("Widget");
        values.getPropertyReference(TesselPropertyIdentifier("a")) = arrays.createScalar(1.0);
        values.getPropertyReference(TesselPropertyIdentifier("Base.b")) = arrays.createScalar(2.0);
        // d is dynamic, while a and Base.b are class-defined. The counts below depend on this
        // split.
        td::standalone::detail::addDynamicProperty(values, TesselPropertyIdentifier("d"), "double",
                                                   arrays.createScalar(3.0));
    }
    // Reads a property by identifier text and gives it as a double.
    double read(const char* name) const { return doubleOf(values.getProperty(TesselPropertyIdentifier(name))); }
};

} // namespace

// ---- the serialization object --------------------------------------------------
TEST(SerializationObject, AlternateNameIsReadUpdatedAndRemovedUnderItsOwnIdentifier) {
    Content c;
    // Both w properties are added as class-defined properties under two different classes.
    td::standalone::detail::addProperty(c.values, TesselPropertyIdentifier("Other.w"), c.arrays.createScalar(20.0));
    td::standalone::detail::addProperty(c.values, TesselPropertyIdentifier("Base.w"), c.arrays.createScalar(10.0));
    // "Other.w" exists too: the alternate name wins when it is present.
    EXPECT_EQ(numberOf(c.content->getValue("Other.w", "Base.w")), 10);
    // updateValue and remove make the same choice: only Base.w changes to 11 and is then removed,
    // while Other.w stays 20.
    c.content->updateValue("Other.w", scalar(11), "Base.w");
    EXPECT_EQ(c.read("Base.w"), 11);
    EXPECT_EQ(c.read("Other.w"), 20);
    c.content->remove("Other.w", "Base.w");
    EXPECT_FALSE(c.values.hasProperty(TesselPropertyIdentifier("Base.w")));
    EXPECT_EQ(c.read("Other.w"), 20);
    // An alternate name that is absent falls back to the name.
    EXPECT_EQ(numberOf(c.content->getValue("a", "Nowhere.a")), 1);
}

TEST(SerializationObject, MissingAndTakenNamesRaiseWithNameAndClassAndChangeNothing) {
    Content c;
    // A snapshot of the names, so the checks below can show that failed calls leave the value
    // object unchanged.
    const std::vector<std::string> before = namesOf(c.values.begin(), c.values.end());
    using NoSuch = TESSEL::loadsave::noSuchProperty;
    // Each call on a missing name raises noSuchProperty with that name and the content's class.
    EXPECT_EQ(argumentsOf<NoSuch>([&] { c.content->getValue("zz", ""); }), args("zz", "Widget"));
    EXPECT_EQ(argumentsOf<NoSuch>([&] { c.content->updateValue("zz", scalar(1), ""); }), args("zz", "Widget"));
    EXPECT_EQ(argumentsOf<NoSuch>([&] { c.content->remove("zz", ""); }), args("zz", "Widget"));
    EXPECT_EQ(argumentsOf<NoSuch>([&] { c.content->rename("zz", "yy", "", ""); }), args("zz", "Widget"));
    using Exists = TESSEL::loadsave::propertyExists;
    // A rename onto a taken name raises propertyExists naming the target ("d"). An add of a taken
    // name names the added one ("a").
    EXPECT_EQ(argumentsOf<Exists>([&] { c.content->rename("a", "d", "", ""); }), args("d", "Widget"));
    EXPECT_EQ(argumentsOf<Exists>([&] { c.content->addValue("a", scalar(9), {}, ""); }), args("a", "Widget"));
    EXPECT_EQ(namesOf(c.values.begin(), c.values.end()), before);
    EXPECT_EQ(c.read("a"), 1);
    EXPECT_EQ(c.read("d"), 3);

    // Equal names change nothing, even on an empty value object.
    td::ValueObject empty =
        c.arrays.createValueObject(td::ClassInfo(c.factory.createClassInfo(TesselClassIdentifier("E"))));
    // Renaming q to q returns at once, even though q does not exist and the object has no
    // properties.
    md::KDASerializationObject onEmpty(&empty, &c.factory);
    EXPECT_NO_THROW(onEmpty.rename("q", "q", "", ""));
    EXPECT_EQ(empty.numOfProperties(), 0u);
}

TEST(SerializationObject, CountsWhatIsThereAfterRemovalsAndRenames) {
    Content c;
    const auto counts = [&] {
        // Kinds 0, 1 and 2 count class-defined, dynamic and all properties: a and Base.b, then d,
        // then the three together.
        return std::vector<std::size_t>{c.content->getNumberOfProperties(0), c.content->getNumberOfProperties(1),
                                        c.content->getNumberOfProperties(2)};
    };
    EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 1, 3}));
    // Removing a class-defined property used to make the dynamic count wrap
    // below zero.
    c.content->remove("a", "");
    // Removing a lowers both the class-defined count and the total by one; the dynamic count stays
    // 1.
    EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 2}));
    c.content->addDynamicValue("e", scalar(4));
    c.content->rename("Base.b", "bb", "", "");
    // e raises the dynamic count to 2. The renamed bb stays in the class-defined group, so the
    // counts become 1, 2, 3.
    EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 2, 3}));
    // A kind that is not 0, 1 or 2 counts nothing.
    EXPECT_EQ(c.content->getNumberOfProperties(7), 0u);

    std::vector<std::pair<std::size_t, std::u16string>> seen;
    const auto record = [&](std::size_t i, const std::u16string& name) { seen.emplace_back(i, name); };
    c.content->forEachPropertyName(record, 2);
    using Seen = std::vector<std::pair<std::size_t, std::u16string>>;
    // Kind 2 visits class-defined names first, then dynamic ones, with one index running across
    // both groups.
    EXPECT_EQ(seen, (Seen{{0, u"bb"}, {1, u"d"}, {2, u"e"}}));
    seen.clear();
    c.content->forEachPropertyName(record, 1);
    // Kind 1 visits only the dynamic names, indexed from 0.
    EXPECT_EQ(seen, (Seen{{0, u"d"}, {1, u"e"}}));
    seen.clear();
    c.content->forEachPropertyName(record, 7); // unknown kinds visit both groups
    EXPECT_EQ(seen.size(), 3u);
    // An empty callback raises std::bad_function_call instead of being skipped.
    EXPECT_THROW(c.content->forEachPropertyName({}, 2), std::bad_function_call);
}

TEST(SerializationObject, DisplayKeysDynamicTypesAndQualifiedNames) {
    Content c;
    // addDynamicValue with and without the extra argument both give a property of type "any".
    c.content->addDynamicValue("p", scalar(5));
    c.content->addDynamicValue("q", scalar(6), {});
    for (const char* name : {"p", "q"}) {
        for (auto it = c.values.beginDynamic(); it != c.values.endDynamic(); ++it)
            if ((*it).getIdentifier().getPropertyName() == name) {
                EXPECT_EQ((*it).getDataTypeName(), "any") << name;
            }
    }
    // Own class or none: plain key; another class: the full identifier text.
    // A later property whose key collides replaces the earlier one.
    td::standalone::detail::addProperty(c.values, TesselPropertyIdentifier(TesselClassIdentifier("Other"), "k"),
                                        c.arrays.createScalar(8.0));
    // A dynamic property of the empty-named class whose name is the text "Other.k" gets the same
    // display key as Other's k. Added later, its 9 replaces the 8.
    td::standalone::detail::addDynamicProperty(c.values, TesselPropertyIdentifier(TesselClassIdentifier(""), "Other.k"),
                                               "double", c.arrays.createScalar(9.0));
    const std::map<std::string, OwnedQxArray> display = c.content->getPropertyValuesForDisplay();
    std::vector<std::string> keys;
    for (const auto& [key, value] : display) keys.push_back(key);
    // std::map orders the keys, so uppercase keys sort before lowercase ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"Base.b", "Other.k", "a", "d", "p", "q"}));
    EXPECT_EQ(numberOf(display.at("Other.k")), 9);

    // A renamed name takes the class and package of the class it names.
    c.content->setPkgSpecifier(td::TesselPackageSpecifier("pk", "1", "u"));
    c.content->rename("a", "Widget.z", "", "");
    std::optional<td::Property> renamed;
    for (auto it = c.values.begin(); it != c.values.end(); ++it)
        if ((*it).getIdentifier().getPropertyName() == "z") renamed = *it;
    ASSERT_TRUE(renamed);
    const auto& classId = (*renamed).getIdentifier().getTesselClassIdentifier();
    ASSERT_TRUE(classId && classId->getPackageSpecifier());
    EXPECT_EQ(classId->getPackageSpecifier()->getName(), "pk");
}

TEST(SerializationObject, UseAfterItsStepEndedRaisesInsteadOfReadingFreedMemory) {
    // The scope ends at the closing brace. After that, every content call raises
    // contentNoLongerValid with the class name instead of touching the value object.
    Content c;
    { const md::ContentScope scope(*c.content); }
    using Gone = TESSEL::loadsave::contentNoLongerValid;
    const Args widget{std::string("Widget")};
    EXPECT_EQ(argumentsOf<Gone>([&] { c.content->getValue("a", ""); }), widget);
    EXPECT_EQ(argumentsOf<Gone>([&] { c.content->hasValue("a"); }), widget);
    EXPECT_EQ(argumentsOf<Gone>([&] { c.content->getNumberOfProperties(2); }), widget);
    EXPECT_EQ(argumentsOf<Gone>([&] { c.content->addDynamicValue("x", scalar(1)); }), widget);
    EXPECT_EQ(argumentsOf<Gone>([&] { c.content->applyToObject({}); }), widget);
}

// ---- element-mixin classes through slots 13 and 8 ------------------------------------
namespace {

// A double property whose set access is private; its get access is whatever prop gives.
kcos::COSPropInfo::Definition privateSet(std::string name) {
    kcos::COSPropInfo::Definition d = prop(std::move(name), "double");
    d.setAccess = kcos::Access::Private;
    return d;
}

// Inserts a dynamic "double" property and then assigns it through the normal setter.
void addDynamicDouble(const kcos::COSInterfacePtr& object, const char* name, double v) {
    kcos::cosiToObject(object.get())
        ->insertDynamicProperty(
            kcos::COSGenericProp::createNewDynamicProp(makeInterned(name), makeInterned("double"), {}));
    setProperty(object, name, scalar(v));
}

// Version 2 of a class saves its private "secret" as "hidden" with a
// "version" value; on the way in it checks the version and renames it back.
struct Versioned {
    std::string baseName = uniqueName("VBase");
    // The base is defined in the member initializer, before the constructor's builder names it as
    // superclass.
    kcos::COSClass* base = kcos::ClassBuilder(baseName).property(prop("b", "double")).define();
    std::string name = uniqueName("Versioned");
    // Counts runs of the load method; each loaded element adds one.
    int incomingCalls = 0;
    kcos::COSClass* cls = nullptr;

    Versioned() {
        registeredService();
        // The save method is an instance method (its flag is false). It takes the element content
        // from its first input, renames secret to hidden and adds version 2.
        const Body outgoing = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                 std::vector<OwnedQxArray>&) {
            os::SerializationObject& content = os::elementContentOf(in.at(0));
            // During a save the first input must also give the object being saved.
            EXPECT_TRUE(os::savedObjectOf(in.at(0)));
            content.rename("secret", "hidden", "", "");
            content.addValue("version", scalar(2), {}, "");
        };
        const Body incoming = [this](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                     std::vector<OwnedQxArray>&) {
            ++incomingCalls;
            os::SerializationObject& content = os::elementContentOf(in.at(0));
            // A version other than 2 raises a user error. Otherwise version is removed and hidden
            // renamed back, so the loaded object has secret and no version.
            if (qxGetScalar(content.getValue("version", "").get()) != 2)
                throw except::UserException(except::MessageID("test:versioned", "badVersion"));
            content.remove("version", "");
            content.rename("hidden", "secret", "", "");
        };
        // The base comes before the element mixin. Save is an instance method and load a static
        // one, both with no outputs.
        cls = kcos::ClassBuilder(name)
                  .superclass(baseName)
                  .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                  .property(prop("x", "double"))
                  .property(privateSet("secret"))
                  .method(os::ELEMENT_SAVE_METHOD_NAME, false, 0, outgoing)
                  .method(os::ELEMENT_LOAD_METHOD_NAME, true, 0, incoming)
                  .define();
    }

    // Gives each element distinct values: x = i, secret = 100 + i, b = -i and a dynamic note 7 +
    // i. Element 1, for example, has x 1, secret 101, b -1 and note 8.
    OwnedQxArray make(std::size_t n) const {
        OwnedQxArray native = instances(cls, n);
        for (std::size_t i = 0; i < n; ++i) {
            const kcos::COSInterfacePtr object = omGetArrayElement(native.get(), i);
            setProperty(object, "x", scalar(double(i)));
            setProperty(object, "secret", scalar(100.0 + double(i)));
            setProperty(object, "b", scalar(-double(i)));
            addDynamicDouble(object, "note", 7.0 + double(i));
        }
        return native;
    }
};

} // namespace

TEST(ElementMixin, RenamedPrivatePropertyAndVersionRoundTripToTheOriginalState) {
    Versioned v;
    OwnedQxArray native = v.make(2);
    auto factory = serverFactory(false);
    // Saving runs the outgoing method once per element.
    td::ValueObjectArray values(factory.createArray(native.get()));
    ASSERT_EQ(values.getNumberOfElements(), 2u);
    const td::ValueObject& first = std::as_const(values)[0];
    // Own-class properties under plain keys, the superclass's under its full
    // identifier text; the outgoing method's edits are in.
    EXPECT_EQ(namesOf(first.begin(), first.end()),
              (std::vector<std::string>{v.baseName + ".b", "x", "hidden", "version"}));
    // The dynamic note stays dynamic and is not among the class-defined names.
    EXPECT_EQ(namesOf(first.beginDynamic(), first.endDynamic()), std::vector<std::string>{"note"});
    // hidden carries element 0's secret, 100.
    EXPECT_EQ(doubleOf(first.getProperty(TesselPropertyIdentifier("hidden"))), 100);

    // Loading builds new objects and runs the incoming method once per element: 2 runs.
    OwnedQxArray back = factory.createQxArray(values);
    EXPECT_EQ(v.incomingCalls, 2);
    ASSERT_EQ(qxGetNumberOfElements(back.get()), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), i);
        EXPECT_NE(loaded, omGetArrayElement(native.get(), i));
        EXPECT_EQ(readDouble(loaded, "x"), double(i));
        EXPECT_EQ(readDouble(loaded, "secret"), 100.0 + double(i));
        EXPECT_EQ(readDouble(loaded, "b"), -double(i));
        // note is read through storedOf because it is dynamic; element i gives 7 + i.
        EXPECT_EQ(qxGetScalar(storedOf(loaded, "note")), 7.0 + double(i));
        // The version value the save added does not come back as a property.
        EXPECT_FALSE(kcos::cosiToObject(loaded.get())->findProperty(makeInterned("version")));
    }
}

// A class under the element mixin with a property of the same name as its
// base's private one: both are saved, one under the plain name and one under
// the base's, and both come back to their own properties.
TEST(ElementMixin, ABasesPrivatePropertyOfTheSameNameIsSavedBesideTheOwnOne) {
    registeredService();
    const std::string baseName = uniqueName("SecretBase");
    kcos::COSPropInfo::Definition hidden = prop("secret", "double");
    hidden.getAccess = hidden.setAccess = kcos::Access::Private;
    kcos::ClassBuilder(baseName).property(hidden).define();
    // Empty save and load bodies, so the conversion alone decides how the two secrets are named.
    const Body nothing = [](const kcos::COSClient&, const std::vector<const qxArray*>&, int,
                            std::vector<OwnedQxArray>&) {};
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("SecretHolder"))
                              .superclass(baseName)
                              .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                              .property(prop("secret", "double"))
                              .method(os::ELEMENT_SAVE_METHOD_NAME, false, 0, nothing)
                              .method(os::ELEMENT_LOAD_METHOD_NAME, true, 0, nothing)
                              .define();
    OwnedQxArray native = instances(cls, 1);
    const kcos::COSInterfacePtr object = omGetArrayElement(native.get(), 0);
    const TesselPropertyIdentifier baseSecret(TesselClassIdentifier(baseName), "secret");
    // The base's private secret is written by naming the holder class and the base-qualified
    // identifier; the write must report Stored.
    ASSERT_EQ(md::setPropertyValue(object, cls->getName(), baseSecret, scalar(7).get(), "any", false),
              md::PropertyWrite::Stored);
    setProperty(object, "secret", scalar(9));

    auto factory = serverFactory(false);
    td::ValueObjectArray values(factory.createArray(native.get()));
    const td::ValueObject& saved = std::as_const(values)[0];
    // The base's secret is saved under its full identifier text and the own one under the plain
    // name.
    EXPECT_EQ(namesOf(saved.begin(), saved.end()), (std::vector<std::string>{baseName + ".secret", "secret"}));
    EXPECT_EQ(doubleOf(saved.getProperty(TesselPropertyIdentifier("secret"))), 9);
    EXPECT_EQ(doubleOf(saved.getProperty(baseSecret)), 7);

    OwnedQxArray back = factory.createQxArray(values);
    const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), 0);
    EXPECT_EQ(readDouble(loaded, "secret"), 9);
    // Reading with the base-qualified identifier shows 7 went back into the base's property.
    EXPECT_EQ(doubleOf(md::readPropertyValue(loaded, cls->getName(), baseSecret)), 7);
}

// An array handed over to slot 8 lets the incoming methods edit a value
// object in place only where nothing else holds it: one the caller kept, or
// one that stands at two places of the array, is edited as a copy, so the
// kept one is unchanged and the second place loads from the saved state.
TEST(ElementMixin, IncomingEditsReachNoValueObjectSomeoneElseHolds) {
    Versioned v;
    auto factory = serverFactory(false);
    // The array is moved into a td::Array so the load gets it with no other holder. The false
    // argument lets array customization run.
    const auto loadHandedOver = [&](td::ValueObjectArray values) {
        td::Array handedOver(std::move(values));
        return md::createQxArrayFromValueObjectArray(std::move(handedOver), &factory, false);
    };
    // Checks the element count and each loaded secret in order.
    const auto expectLoaded = [](const qxArray* back, std::vector<double> secrets) {
        ASSERT_EQ(qxGetNumberOfElements(back), secrets.size());
        for (std::size_t i = 0; i < secrets.size(); ++i)
            EXPECT_EQ(readDouble(omGetArrayElement(back, i), "secret"), secrets[i]) << i;
    };
    const std::vector<std::string> savedNames{v.baseName + ".b", "x", "hidden", "version"};

    td::ValueObjectArray saved(factory.createArray(v.make(2).get()));
    // kept copies element 0 out, so that value object has a second holder before the handover.
    const td::ValueObject kept = std::as_const(saved)[0];
    OwnedQxArray back = loadHandedOver(std::move(saved));
    // Both elements load. kept still has its saved names and version 2, because the incoming
    // remove and rename worked on a copy.
    expectLoaded(back.get(), {100, 101});
    EXPECT_EQ(namesOf(kept.begin(), kept.end()), savedNames);
    EXPECT_EQ(doubleOf(kept.getProperty(TesselPropertyIdentifier("version"))), 2);

    td::ArrayFactory arrays;
    // The same value object stands at both places: element 0 is a clone of kept, and element 1
    // copies element 0.
    td::ValueObjectArray twice = arrays.createValueObjectArray({1, 2}, kept.getClassInfo());
    twice.mutableElement(0) = kept.clone();
    twice.mutableElement(1) = std::as_const(twice)[0];
    OwnedQxArray both = loadHandedOver(std::move(twice));
    // Both places load secret 100. The incoming method ran twice more (4 in all), and kept is
    // again untouched.
    expectLoaded(both.get(), {100, 100});
    EXPECT_EQ(v.incomingCalls, 4);
    EXPECT_EQ(namesOf(kept.begin(), kept.end()), savedNames);

    // A pair the caller still holds, of a value object nobody else holds:
    // the incoming method's write into that pair does not reach it.
    const Body overwrite = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                              std::vector<OwnedQxArray>&) {
        // The load method writes -1 into x through the content.
        os::elementContentOf(in.at(0)).updateValue("x", scalar(-1), "");
    };
    kcos::COSClass* rewriting = kcos::ClassBuilder(uniqueName("Rewriting"))
                                    .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                                    .property(prop("x", "double"))
                                    .method(os::ELEMENT_LOAD_METHOD_NAME, true, 0, overwrite)
                                    .define();
    OwnedQxArray one = instances(rewriting, 1);
    setProperty(omGetArrayElement(one.get(), 0), "x", scalar(5));
    td::ValueObjectArray single(factory.createArray(one.get()));
    // A property taken from the element before the handover, so the caller still holds it.
    const td::Property heldPair = *std::as_const(single)[0].begin();
    ASSERT_EQ(heldPair.getIdentifier().getPropertyName(), "x");
    OwnedQxArray rewritten = loadHandedOver(std::move(single));
    // The loaded object gets the written -1, while the held property keeps the saved 5.
    EXPECT_EQ(readDouble(omGetArrayElement(rewritten.get(), 0), "x"), -1);
    EXPECT_EQ(doubleOf(heldPair.castToArray()), 5);
}

TEST(ElementMixin, ErrorsNameTheClassAndKeptContentCannotBeUsedLater) {
    registeredService();
    // Shared into the save body so that the kept content outlives the save step.
    auto kept = std::make_shared<OwnedQxArray>();
    const Body outgoing = [kept](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                 std::vector<OwnedQxArray>&) {
        *kept = do_shared_copy(in.at(0));
        os::elementContentOf(in.at(0)).getValue("absent", "");
    };
    const std::string name = uniqueName("Asking");
    kcos::COSClass* cls = kcos::ClassBuilder(name)
                              .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                              .property(prop("x", "double"))
                              .method(os::ELEMENT_SAVE_METHOD_NAME, true, 0, outgoing)
                              .define();
    OwnedQxArray native = instances(cls, 1);
    auto factory = serverFactory();
    // The noSuchProperty raised inside the method reaches the caller with the missing name and the
    // class.
    EXPECT_EQ(argumentsOf<TESSEL::loadsave::noSuchProperty>([&] { factory.createArray(native.get()); }),
              args("absent", name));
    ASSERT_TRUE(*kept);
    // Using the kept content after its step raises contentNoLongerValid naming the class.
    EXPECT_EQ(argumentsOf<TESSEL::loadsave::contentNoLongerValid>(
                  [&] { os::elementContentOf(kept->get()).getValue("x", ""); }),
              Args{name});
    // A plain scalar is not serialization content; the error's argument is "element".
    EXPECT_EQ(argumentsOf<TESSEL::loadsave::notSerializationContent>([&] { os::elementContentOf(scalar(1).get()); }),
              Args{std::string("element")});
}

// A nested object is saved once, whether or not the class holding it
// customizes its own save: its save hook may count or have other effects.
// Values kept unconverted while the class edits its content all leave
// converted.
TEST(ElementMixin, ANestedObjectIsSavedOnce) {
    registeredService();
    int innerSaves = 0;
    kcos::COSClass::Hooks hooks;
    // Counts saves of inner objects and returns 42 as the saved form.
    hooks.saveHook = [&](kcos::COSObject&) {
        ++innerSaves;
        return OwnedQxArray(qxCreateDoubleScalar(42));
    };
    kcos::COSClass* inner =
        kcos::ClassBuilder(uniqueName("SavedOnce")).property(prop("v", "double")).hooks(hooks).define();
    kcos::COSClass* outer = kcos::ClassBuilder(uniqueName("MixinOuter"))
                                .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                                .property(prop("inner"))
                                .define();
    OwnedQxArray native = instances(outer, 1);
    const kcos::COSInterfacePtr object = omGetArrayElement(native.get(), 0);
    // One inner object goes in the class-defined "inner" property. Another goes in the dynamic
    // "extra" below.
    setProperty(object, "inner", instances(inner, 1));
    // A dynamic property holding another one, and one holding text.
    for (const char* name : {"extra", "label"})
        kcos::cosiToObject(object.get())
            ->insertDynamicProperty(
                kcos::COSGenericProp::createNewDynamicProp(makeInterned(name), makeInterned("any"), {}));
    setProperty(object, "extra", instances(inner, 1));
    setProperty(object, "label", OwnedQxArray(qxCreateString("text")));

    auto factory = serverFactory(false);
    td::ValueObjectArray values(factory.createArray(native.get()));
    ASSERT_EQ(values.getNumberOfElements(), 1u);
    // Two inner objects, each saved once: 2.
    EXPECT_EQ(innerSaves, 2);
    // Every value leaves converted, the dynamic ones too.
    const td::ValueObject& saved = std::as_const(values)[0];
    // Objects come out as value objects, dynamic ones included, and the text comes out as char.
    EXPECT_EQ(saved.getProperty(TesselPropertyIdentifier("inner")).getType(), td::ArrayType::VALUE_OBJECT);
    EXPECT_EQ(saved.getProperty(TesselPropertyIdentifier("extra")).getType(), td::ArrayType::VALUE_OBJECT);
    EXPECT_EQ(saved.getProperty(TesselPropertyIdentifier("label")).getType(), td::ArrayType::CHAR);
}

TEST(ElementMixin, ConstructOnLoadRunsTheConstructorOncePerElementAndTheFinalizerApplies) {
    registeredService();
    int constructed = 0;
    kcos::COSClass::Hooks hooks;
    // Counts constructor runs.
    hooks.constructor = [&](kcos::COSObject&) { ++constructed; };
    // Static finalize method with one output. It applies the element content from the second input
    // to the object in the first, marks it finalized, and returns a copy of the first input when
    // an output is asked for.
    const Body finalize = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int nargout,
                             std::vector<OwnedQxArray>& out) {
        const kcos::COSInterfacePtr object = omGetArrayElement(in.at(0), 0);
        os::elementContentOf(in.at(1)).applyToObject(object);
        setProperty(object, "finalized", scalar(1));
        if (nargout > 0) out.push_back(do_shared_copy(in.at(0)));
    };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Constructed"))
                              .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                              .property(prop("x", "double"))
                              .property(prop("finalized", "double"))
                              .method(os::ELEMENT_FINALIZE_METHOD_NAME, true, 1, finalize)
                              .constructOnLoad()
                              .hooks(hooks)
                              .define();
    OwnedQxArray native = instances(cls, 3);
    for (std::size_t i = 0; i < 3; ++i) setProperty(omGetArrayElement(native.get(), i), "x", scalar(double(i) + 1));
    auto factory = serverFactory();
    td::ValueObjectArray values(factory.createArray(native.get()));
    // Reset so the count covers only the load.
    constructed = 0;
    OwnedQxArray back = factory.createQxArray(values);
    // One constructor run per loaded element: 3.
    EXPECT_EQ(constructed, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        const kcos::COSInterfacePtr loaded = omGetArrayElement(back.get(), i);
        EXPECT_EQ(readDouble(loaded, "x"), double(i) + 1);
        EXPECT_EQ(readDouble(loaded, "finalized"), 1);
    }
}

// ---- array customization methods -----------------------------------------------------
namespace {

// Fixture for classes under the array mixin. It records the source size seen by each save-method
// run.
struct ArrayWise {
    td::tessel::ServerArrayFactory factory = serverFactory();
    std::vector<std::size_t> sourceSizes; // what the save method saw as its second input

    // Defines a class with property v under the array mixin. A save or load method is attached
    // only when its body is non-empty, with the chosen static flags and save output count. The
    // load method is the before-reconstruct one.
    kcos::COSClass* define(Body save, Body load, bool saveStatic = true, std::size_t saveOutputs = 0,
                           bool loadStatic = true) {
        registeredService();
        kcos::ClassBuilder builder(uniqueName("ArrayWise"));
        builder.superclass(os::CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME).property(prop("v", "double"));
        if (save) builder.method(os::ARRAY_SAVE_METHOD_NAME, saveStatic, saveOutputs, save);
        if (load) builder.method(os::ARRAY_BEFORE_RECONSTRUCT_LOAD_METHOD_NAME, loadStatic, 0, load);
        return builder.define();
    }

    // Records the element count of the second input (the source array) and adds "stamp" 7 to the
    // array content. The tests below then find stamp on every element.
    Body stamping() {
        return [this](const kcos::COSClient&, const std::vector<const qxArray*>& in, int, std::vector<OwnedQxArray>&) {
            sourceSizes.push_back(qxGetNumberOfElements(in.at(1)));
            os::arrayContentOf(in.at(0)).addValue("stamp", td::ArrayFactory().createScalar(7.0));
        };
    }

    // Sets v to 10, 20, 30 and so on: v = 10 * (i + 1).
    static OwnedQxArray make(kcos::COSClass* cls, std::size_t n) {
        OwnedQxArray native = instances(cls, n);
        for (std::size_t i = 0; i < n; ++i)
            setProperty(omGetArrayElement(native.get(), i), "v", scalar(10.0 * double(i + 1)));
        return native;
    }

    // True only when the array is non-empty and every element has stamp, so an empty array counts
    // as unstamped.
    static bool stamped(const td::ValueObjectArray& values) {
        for (const td::ValueObject& e : values)
            if (!e.hasProperty(TesselPropertyIdentifier("stamp"))) return false;
        return values.getNumberOfElements() > 0;
    }
};

// A method body that ignores its inputs and runs raise.
Body raising(std::function<void()> raise) {
    return [raise](const kcos::COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&) {
        raise();
    };
}

} // namespace

TEST(ArrayCustomization, StaticSaveMethodAddsAValueToEveryElement) {
    ArrayWise a;
    kcos::COSClass* cls = a.define(a.stamping(), {});
    OwnedQxArray native = ArrayWise::make(cls, 3);
    td::ValueObjectArray values(a.factory.createArray(native.get()));
    EXPECT_TRUE(ArrayWise::stamped(values));
    // The save method ran once, with the 3-element source.
    EXPECT_EQ(a.sourceSizes, std::vector<std::size_t>{3});
    EXPECT_EQ(doubleOf(std::as_const(values)[2].getProperty(TesselPropertyIdentifier("stamp"))), 7);
    // The extra value is not a property of the class: loading skips it.
    OwnedQxArray back = a.factory.createQxArray(values);
    // Element 2 keeps v = 10 * 3 = 30.
    EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 2), "v"), 30);
}

TEST(ArrayCustomization, MethodsThatCannotRunWarnOncePerCallAndKeepTheElementResult) {
    struct Case {
        const char* what;
        bool saveStatic;
        std::size_t saveOutputs;
        bool loadStatic;
        const char* key;
    };
    // Each case makes one method unable to run: an instance save, a save with an output, or an
    // instance load. Each round trip must record exactly one warning, with the case's key.
    const Case cases[] = {
        {"instance save method", false, 0, true, "nonStaticObjectCustomizationMethod"},
        {"save method with an output", true, 1, true, "TooManyOutputs"},
        {"instance load method", true, 0, false, "nonStaticObjectCustomizationMethod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArrayWise a;
        const Body dropAll = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                std::vector<OwnedQxArray>&) {
            // Removes both elements, emptying the array.
            os::arrayContentOf(in.at(0)).removeElements({0, 1});
        };
        kcos::COSClass* cls = a.define(a.stamping(), dropAll, c.saveStatic, c.saveOutputs, c.loadStatic);
        OwnedQxArray native = ArrayWise::make(cls, 2);
        qx::clearRecordedWarnings();
        td::ValueObjectArray values(a.factory.createArray(native.get()));
        OwnedQxArray back = a.factory.createQxArray(values);
        const auto warnings = qx::recordedWarnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].key(), c.key);
        // When the save method cannot run there is no stamp and no recorded source, and the static
        // dropAll load still empties the result. When the load cannot run, the stamps are there
        // and both elements load.
        if (!c.saveStatic || c.saveOutputs) {
            EXPECT_FALSE(ArrayWise::stamped(values));
            EXPECT_TRUE(a.sourceSizes.empty());
            EXPECT_EQ(qxGetNumberOfElements(back.get()), 0u); // the static load method still runs
        } else {
            EXPECT_TRUE(ArrayWise::stamped(values));
            EXPECT_EQ(qxGetNumberOfElements(back.get()), 2u);
        }
    }
}

// Deserialization warnings belong to the load side: a factory that
// suppresses them loads without them, and its saves still warn.
TEST(ArrayCustomization, AFactoryThatSuppressesDeserializationWarningsLoadsWithoutThem) {
    // A load body that changes nothing.
    const Body keep = [](const kcos::COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&) {
    };
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress);
        ArrayWise a;
        kcos::COSClass* instanceLoad = a.define(a.stamping(), keep, true, 0, false);
        // Only the last argument changes between rounds: suppress is false in the first round and
        // true in the second.
        td::tessel::ServerArrayFactory factory(true, false, true, true, true, true, suppress);
        td::ValueObjectArray values(factory.createArray(ArrayWise::make(instanceLoad, 2).get()));
        qx::clearRecordedWarnings();
        OwnedQxArray back = factory.createQxArray(values);
        EXPECT_EQ(qxGetNumberOfElements(back.get()), 2u);
        // The instance load method warns once unless warnings are suppressed; both elements load
        // either way.
        EXPECT_EQ(qx::recordedWarnings().size(), suppress ? 0u : 1u);

        kcos::COSClass* instanceSave = a.define(a.stamping(), {}, false);
        qx::clearRecordedWarnings();
        td::ValueObjectArray saved(factory.createArray(ArrayWise::make(instanceSave, 1).get()));
        // An instance save method warns on save whether or not load warnings are suppressed.
        EXPECT_EQ(qx::recordedWarnings().size(), 1u);
    }
}

TEST(ArrayCustomization, UserErrorsAndInterruptionsInsideArrayMethodsAreTranslated) {
    const auto userError = [] {
        throw except::UserException(except::MessageID("test:arrays", "refused", {std::string("no")}));
    };
    const auto interrupt = [] { throw Orrery::System::InterruptException(); };
    // The expected text comes from the same message ID.
    const std::string refusedText = except::MessageID("test:arrays", "refused", {std::string("no")}).text();
    for (bool onSave : {true, false}) {
        SCOPED_TRACE(onSave ? "save" : "load");
        ArrayWise a;
        // Each class raises on the side under test and has no method on the other side.
        kcos::COSClass* refusing = onSave ? a.define(raising(userError), {}) : a.define({}, raising(userError));
        kcos::COSClass* interrupted = onSave ? a.define(raising(interrupt), {}) : a.define({}, raising(interrupt));
        for (kcos::COSClass* cls : {refusing, interrupted}) {
            OwnedQxArray native = ArrayWise::make(cls, 2);
            const auto run = [&] {
                td::ValueObjectArray values(a.factory.createArray(native.get()));
                a.factory.createQxArray(values);
            };
            // A user error comes out as CustomizationUserException with the joined identifier and
            // the message's text. An interruption comes out as the loadsave interruption error
            // with no arguments.
            if (cls == refusing) {
                try {
                    run();
                    ADD_FAILURE() << "nothing raised";
                } catch (const td::tessel::CustomizationUserException& e) {
                    EXPECT_EQ(e.identifier(), "test:arrays:refused");
                    EXPECT_EQ(std::string(e.what()), refusedText);
                }
            } else {
                EXPECT_EQ(argumentsOf<TESSEL::loadsave::interruption>(run), Args{});
            }
        }
    }
}

TEST(ArrayCustomization, IncomingMethodThatDropsAnElementGivesTheShorterArray) {
    ArrayWise a;
    const Body dropMiddle = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                               std::vector<OwnedQxArray>&) { os::arrayContentOf(in.at(0)).removeElements({1}); };
    kcos::COSClass* cls = a.define({}, dropMiddle);
    OwnedQxArray native = ArrayWise::make(cls, 3);
    td::ValueObjectArray values(a.factory.createArray(native.get()));
    OwnedQxArray back = a.factory.createQxArray(values);
    ASSERT_EQ(qxGetNumberOfElements(back.get()), 2u);
    // The result is a 1-by-2 row holding v 10 and 30.
    EXPECT_EQ(qxGetDimensions(back.get())[1], 2u);
    EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 0), "v"), 10);
    EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 1), "v"), 30);
    // The values array passed in still has its 3 elements.
    EXPECT_EQ(values.getNumberOfElements(), 3u); // the method worked on a copy
}

TEST(ArrayCustomization, SkippingKeepsTheElementByElementResultBothWays) {
    ArrayWise a;
    const Body dropAll = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                            std::vector<OwnedQxArray>&) {
        os::arrayContentOf(in.at(0)).removeElements({0, 1});
    };
    kcos::COSClass* cls = a.define(a.stamping(), dropAll);
    OwnedQxArray native = ArrayWise::make(cls, 2);
    td::ArrayFactory arrays;
    td::TypedArray<td::ValueObject> destination = arrays.createValueObjectArray({1, 2});
    td::tessel::detail::ObjectIDSet passThrough;
    td::SerializationContext context;
    // Saving with skip set to true runs no array method, so there is no stamp and no recorded
    // source size.
    md::fillValueObjectsFromQxArray(destination, native.get(), &a.factory, arrays, true, passThrough, context);
    EXPECT_FALSE(ArrayWise::stamped(td::ValueObjectArray(destination)));
    EXPECT_TRUE(a.sourceSizes.empty());
    // Loading with skip set to true also leaves dropAll unrun, so both elements load and element 1
    // keeps v = 20.
    OwnedQxArray back = md::createQxArrayFromValueObjectArray(td::Array(destination), &a.factory, true);
    ASSERT_EQ(qxGetNumberOfElements(back.get()), 2u);
    EXPECT_EQ(readDouble(omGetArrayElement(back.get(), 1), "v"), 20);
}

// A value-object array sized by a client and only partly filled has unset
// elements. Slot 8 refuses it, naming the first unset element, before any
// array method runs and whatever kind the class is: the incoming-array
// method used to copy the unset element and crash.
TEST(ArrayCustomization, UnsetElementsAreRefusedBeforeAnyMethodRuns) {
    ArrayWise a;
    int loadRuns = 0;
    const Body counting = [&](const kcos::COSClient&, const std::vector<const qxArray*>&, int,
                              std::vector<OwnedQxArray>&) { ++loadRuns; };
    kcos::COSClass* arrayWise = a.define({}, counting);
    kcos::COSClass* plain = kcos::ClassBuilder(uniqueName("Plain")).property(prop("v", "double")).define();
    struct Case {
        const char* what;
        kcos::COSClass* cls;
        bool skipArrayCustomization;
        bool heterogeneous;
        std::size_t unset;
    };
    const Case cases[] = {
        {"array mixin with an incoming method", arrayWise, false, false, 1},
        {"array mixin, customization skipped", arrayWise, true, false, 1},
        {"plain class", plain, false, false, 1},
        {"first element of a heterogeneous array", plain, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One saved element of the case's class.
        td::ValueObjectArray saved(a.factory.createArray(ArrayWise::make(c.cls, 1).get()));
        // A 1-by-2 array of which only one place is filled; c.unset names the other.
        td::ValueObjectArray sized = td::ArrayFactory().createValueObjectArray({1, 2}, saved.getClassInfo());
        if (c.heterogeneous) static_cast<td::ValueObjectArrayImpl*>(sized.impl())->setHeterogeneous(true);
        // With unset 1 the filled place is 0, and with unset 0 it is 1.
        sized.mutableElement(1 - c.unset) = std::as_const(saved)[0];
        // The unsetElement error carries the index of the first unset element as text.
        EXPECT_EQ(argumentsOf<TESSEL::tessel_data_array::unsetElement>([&] {
                      md::createQxArrayFromValueObjectArray(td::Array(sized), &a.factory, c.skipArrayCustomization);
                  }),
                  Args{std::to_string(c.unset)});
    }
    // The counting load method never ran in any case.
    EXPECT_EQ(loadRuns, 0);
}

// An empty destination converts no element, yet the array is still marked
// for its subscript overload and its array save method still runs (on the
// empty result, with the whole native array as its source). A destination
// of any other wrong size is refused (ObjectArrays tests).
TEST(ArrayCustomization, EmptyDestinationStillRunsTheArrayStepsButSavesNoElement) {
    ArrayWise a;
    registeredService();
    int elementSaves = 0;
    kcos::COSClass::Hooks hooks;
    // Counts element saves and gives an empty array as the saved form.
    hooks.saveHook = [&](kcos::COSObject&) {
        ++elementSaves;
        return OwnedQxArray();
    };
    const Body noop = [](const kcos::COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&) {
    };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("ArrayWiseIndexed"))
                              .superclass(os::CUSTOM_ARRAY_SERIALIZATION_MIXIN_NAME)
                              .property(prop("v", "double"))
                              .method(os::ARRAY_SAVE_METHOD_NAME, true, 0, a.stamping())
                              .method("subsasgn", false, 0, noop)
                              .hooks(hooks)
                              .define();
    OwnedQxArray native = ArrayWise::make(cls, 2);
    // Two empty shapes, 0-by-0 and 1-by-0.
    for (const std::vector<std::size_t>& dims : {std::vector<std::size_t>{0, 0}, {1, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(dims));
        a.sourceSizes.clear();
        td::ArrayFactory arrays;
        td::TypedArray<td::ValueObject> destination = arrays.createValueObjectArray(dims);
        td::tessel::detail::ObjectIDSet passThrough;
        td::SerializationContext context;
        // With skip set to false the array steps run, though no element is converted.
        md::fillValueObjectsFromQxArray(destination, native.get(), &a.factory, arrays, false, passThrough, context);
        EXPECT_EQ(destination.getNumberOfElements(), 0u);
        ASSERT_TRUE(destination.impl());
        EXPECT_TRUE(destination.impl()->hasSubscriptOverload());
        // The save method saw the whole 2-element native array as its source.
        EXPECT_EQ(a.sourceSizes, std::vector<std::size_t>{2});
    }
    // No element was saved in either shape.
    EXPECT_EQ(elementSaves, 0);
}

// Loading through the element mixin stores each value as an ordinary load
// does: the loaded object's string array may stand for the saved value's, so
// an in-place writer on it changes neither the saved value, the object it
// was saved from, nor another load of it.
TEST(ElementMixin, InPlaceWritesToALoadedValueReachNeitherTheSavedValueNorAnotherLoad) {
    auto& service = registeredService();
    // Saving renames tags to labels (an instance method); the static load method renames labels
    // back.
    const Body out = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                        std::vector<OwnedQxArray>&) {
        os::elementContentOf(in.at(0)).rename("tags", "labels", "", "");
    };
    const Body back = [](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                         std::vector<OwnedQxArray>&) {
        os::elementContentOf(in.at(0)).rename("labels", "tags", "", "");
    };
    kcos::COSClass* cls = kcos::ClassBuilder(uniqueName("Tagged"))
                              .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                              .property(prop("tags", "string"))
                              .method(os::ELEMENT_SAVE_METHOD_NAME, false, 0, out)
                              .method(os::ELEMENT_LOAD_METHOD_NAME, true, 0, back)
                              .define();
    OwnedQxArray original = instances(cls, 1);
    td::ArrayFactory arrays;
    td::StringArray texts = arrays.createStringArray({1, 2});
    texts.mutableElement(0) = td::TesselString(u"first tag, longer than inline");
    texts.mutableElement(1) = td::TesselString(u"b");
    // Stored on the object as a native string array built from the two strings.
    setProperty(omGetArrayElement(original.get(), 0), "tags",
                service.createQxArrayFromStringArray(texts, texts.getDimensions()));
    const auto firstTag = [](const qxArray* objects) {
        return Orrery::String::getElement(storedOf(omGetArrayElement(objects, 0), "tags"), 0);
    };

    auto factory = serverFactory(false);
    const td::ValueObjectArray saved(factory.createArray(original.get()));
    // Two loads from the same saved array.
    OwnedQxArray loaded = factory.createQxArray(saved);
    OwnedQxArray other = factory.createQxArray(saved);
    ASSERT_EQ(firstTag(loaded.get()), u"first tag, longer than inline");

    // const_cast gives a writable handle on the first load's stored string array, so the two
    // writers below can try to change it in place.
    auto* stored = const_cast<qxArray*>(storedOf(omGetArrayElement(loaded.get(), 0), "tags"));
    try {
        service.setStringArrayElement(stored, 0, td::TesselString(u"edited"));
        service.fillStringArrayWithEmptyStrings(stored);
    } catch (const std::exception&) {
        // Refused while shared: nothing was written anywhere.
    }
    // The original object, the second load, a third load and the saved labels all still hold the
    // first tag.
    EXPECT_EQ(firstTag(original.get()), u"first tag, longer than inline");
    EXPECT_EQ(firstTag(other.get()), u"first tag, longer than inline");
    OwnedQxArray again = factory.createQxArray(saved);
    EXPECT_EQ(firstTag(again.get()), u"first tag, longer than inline");
    const td::StringArray savedTags(std::as_const(saved)[0].getProperty(TesselPropertyIdentifier("labels")));
    EXPECT_EQ(savedTags[0].value(), u"first tag, longer than inline");
}

// An element-mixin save method asks the content for a property that holds
// objects (getValue, or getPropertyValuesForDisplay) and changes the objects
// in what it got, storing nothing back. What it got is its own: the object
// being saved and what is saved keep their values.
TEST(ElementMixin, AMethodChangingObjectsInItsCopyOfAValueReachesNoOtherHolder) {
    registeredService();
    kcos::COSClass* inner = kcos::ClassBuilder(uniqueName("Inner")).property(prop("v", "double")).define();
    // Gives the first object in holder, looking inside cell 0 when the holder is a cell.
    const auto objectIn = [](const qxArray* holder) {
        const qxArray* objects = qxGetClassID(holder) == qxCELL_CLASS ? qxGetCell(holder, 0) : holder;
        return omGetArrayElement(objects, 0);
    };
    struct Case {
        const char* how;
        bool inCell;
        std::function<OwnedQxArray(os::SerializationObject&)> take;
    };
    // Three ways to take the child value: getValue on plain objects, getValue on a cell holding
    // them, and the display map's entry.
    const Case cases[] = {
        {"getValue", false, [](os::SerializationObject& c) { return c.getValue("child", ""); }},
        {"getValue of a cell", true, [](os::SerializationObject& c) { return c.getValue("child", ""); }},
        {"getPropertyValuesForDisplay", false,
         [](os::SerializationObject& c) { return std::move(c.getPropertyValuesForDisplay().at("child")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const Body outgoing = [&](const kcos::COSClient&, const std::vector<const qxArray*>& in, int,
                                  std::vector<OwnedQxArray>&) {
            // The method sets v to 99 in the value it got and stores nothing back into the
            // content.
            OwnedQxArray mine = c.take(os::elementContentOf(in.at(0)));
            const kcos::COSInterfacePtr child = objectIn(mine.get());
            setProperty(child, "v", scalar(99));
        };
        kcos::COSClass* outer = kcos::ClassBuilder(uniqueName("Outer"))
                                    .superclass(os::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                                    .property(prop("child"))
                                    .method(os::ELEMENT_SAVE_METHOD_NAME, true, 0, outgoing)
                                    .define();
        OwnedQxArray source = instances(outer, 1);
        OwnedQxArray children = instances(inner, 1);
        const kcos::COSInterfacePtr child = omGetArrayElement(children.get(), 0);
        setProperty(child, "v", scalar(1));
        // The holder is either the objects themselves or a 1-by-1 cell containing them; release
        // hands their ownership to the cell.
        OwnedQxArray holder = std::move(children);
        if (c.inCell) {
            OwnedQxArray cell(qxCreateCellArray(2, std::vector<std::size_t>{1, 1}.data()));
            qxSetCell(cell.get(), 0, holder.release());
            holder = std::move(cell);
        }
        const kcos::COSInterfacePtr object = omGetArrayElement(source.get(), 0);
        setProperty(object, "child", std::move(holder));

        auto factory = serverFactory(false);
        const td::ValueObjectArray saved(factory.createArray(source.get()));
        // The object being saved keeps v = 1.
        EXPECT_EQ(readDouble(child, "v"), 1) << "saving changed the object being saved";
        td::Array savedChild = std::as_const(saved)[0]["child"];
        if (c.inCell) {
            const td::CellArray cell(savedChild);
            savedChild = cell[0];
        }
        const td::ValueObjectArray savedObjects(savedChild);
        // The saved child also keeps 1, taken out of the cell first when the case used one.
        EXPECT_EQ(doubleOf(savedObjects[0]["v"]), 1) << "a change the method made to its own copy was saved";
    }
}
