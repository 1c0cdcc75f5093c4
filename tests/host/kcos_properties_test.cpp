// Properties of objects: what cannot be written, dynamic properties, writes without access checks.
#include "KcosObjects.hpp"

using namespace kcos;
using namespace kcostest;
using foundation::core::except::MessageID;
using foundation::core::except::UserException;
using kcos::internal::makeInterned;

namespace {

TEST(KcosProperties, ConstantAndDependentPropertiesAreNotWritable) {
    Classes classes;
    COSPropInfo::Definition constant = definition("limit");
    constant.constant = true;
    constant.defaultValue = [] { return OwnedQxArray(qxCreateDoubleScalar(10)); };
    COSPropInfo::Definition dependent = definition("twice");
    dependent.dependent = true;
    // The getter reads limit's stored value rather than going through a property read, so the
    // expected 20 depends on the default 10 already being stored in the prepared instance (2 * 10
    // = 20).
    dependent.getter = [](COSObject& o) {
        const qxArray* limit = o.storedValue(cosiToProp(o.findProperty(makeInterned("limit"))));
        return OwnedQxArray(qxCreateDoubleScalar(2 * qxGetScalar(limit)));
    };
    COSClass* cls = classes.define(ClassBuilder("kt.props.Fixed").property(constant).property(dependent));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);

    EXPECT_EQ(qxGetScalar(valueOf(obj, "twice").get()), 20);
    // A dependent property keeps no stored value of its own; its value exists only through the
    // getter.
    EXPECT_EQ(obj->storedValue(propOf(cls, "twice")), nullptr);
    OwnedQxArray v(qxCreateDoubleScalar(1));
    // Both writes use the system client, so the refusal comes from the property being constant or
    // dependent rather than from the caller's access; streaming the name shows which property was
    // wrongly accepted.
    for (const char* name : {"limit", "twice"})
        EXPECT_EQ(
            raisedBy([&] { obj->setProperty(obj->findProperty(makeInterned(name)), v.get(), getSystemClient()); }).id,
            "TESSEL:kcos:noAccess")
            << name;
    // The refused write must leave limit at its default of 10, not 1.
    EXPECT_EQ(qxGetScalar(valueOf(obj, "limit").get()), 10);
}

TEST(KcosDynamicProperties, AreCreatedOnDemandAndInsertedOnce) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.dyn.Holder").property("fixed"));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);

    // A dynamic property is created without a defining class; the third argument is left empty in
    // every call here.
    COSInterfacePtr extra = COSGenericProp::createNewDynamicProp(makeInterned("extra"), makeInterned("double"), {});
    COSPropInfo* info = cosiToProp(extra.get());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isDynamic());
    EXPECT_EQ(info->getDefiningClass(), nullptr);
    EXPECT_STREQ(info->getName(), "extra");
    EXPECT_EQ(info->getDataTypeId().str(), "double");
    // An unknown type name does not fail creation; the property falls back to the type "any".
    EXPECT_EQ(
        cosiToProp(COSGenericProp::createNewDynamicProp(makeInterned("loose"), makeInterned("kt.dyn.NoType"), {}).get())
            ->getDataTypeId()
            .str(),
        "any");
    // An empty name is refused with invalidArgument.
    EXPECT_EQ(raisedBy([] { COSGenericProp::createNewDynamicProp({}, makeInterned("double"), {}); }).id,
              "TESSEL:kcos:invalidArgument");

    // Insertion order is extra, then more, and the iteration at the end checks this order.
    obj->insertDynamicProperty(extra);
    COSInterfacePtr more = COSGenericProp::createNewDynamicProp(makeInterned("more"), makeInterned("any"), {});
    obj->insertDynamicProperty(more);
    EXPECT_EQ(obj->findProperty(makeInterned("extra")), extra.get());
    EXPECT_EQ(cls->findProperty(makeInterned("extra")), nullptr) << "dynamic properties belong to the object";
    // A newly inserted dynamic property stores an empty value, not a null one.
    EXPECT_TRUE(qxIsEmpty(obj->storedValue(info)));

    // Everyone may write them, through the property's type.
    OwnedQxArray ints = int32s({4, 5});
    // The int32 values 4 and 5 are written by an outside client and read back as the doubles 4 and
    // 5, so the write goes through the property's double type; the class property fixed stays
    // empty.
    obj->setProperty(extra.get(), ints.get(), COSClient::outside());
    EXPECT_EQ(doublesOf(valueOf(obj, "extra").get()), (std::vector<double>{4, 5}));
    EXPECT_TRUE(qxIsEmpty(valueOf(obj, "fixed").get()));

    // Each entry clashes with something the object already has: the same extra property, a new
    // property also named extra, a property named like the class property fixed, and the class's
    // own fixed property, which is not dynamic.
    const std::vector<std::pair<const char*, COSInterfacePtr>> refused = {
        {"the same property again", extra},
        {"a second property of a dynamic name",
         COSGenericProp::createNewDynamicProp(makeInterned("extra"), makeInterned("any"), {})},
        {"a property of a class property's name",
         COSGenericProp::createNewDynamicProp(makeInterned("fixed"), makeInterned("any"), {})},
        {"a class property", COSInterfacePtr(cls->findProperty(makeInterned("fixed")))},
    };
    for (const auto& entry : refused)
        EXPECT_EQ(raisedBy([&] { obj->insertDynamicProperty(entry.second); }).id, "TESSEL:kcos:invalidArgument")
            << entry.first;

    std::vector<std::string> order;
    // Iterating the object yields only its dynamic properties, in insertion order; the class
    // property fixed does not appear.
    for (COSIterator it(*obj); !it.done(); it.next()) order.emplace_back(cosiToProp(it.current())->getName());
    EXPECT_EQ(order, (std::vector<std::string>{"extra", "more"}));
}

// Base holds a private x and a double "positive" with a private setter and a validator that
// rejects negatives; Derived declares its own x, so each Derived instance holds two properties
// named x.
class NoPermissionSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        COSPropInfo::Definition hidden = definition("x");
        hidden.getAccess = hidden.setAccess = Access::Private;
        COSPropInfo::Definition positive = definition("positive", "double");
        positive.setAccess = Access::Private;
        positive.validator = [](COSObject&, const qxArray* v) {
            if (qxGetScalar(v) < 0) throw UserException(MessageID("kt:validator", "negative"));
        };
        base = classes.define(ClassBuilder("kt.noperm.Base").property(hidden).property(positive));
        derived = classes.define(ClassBuilder("kt.noperm.Derived").superclass("kt.noperm.Base").property("x"));
        object = preparedInstance(derived);
    }
    // Consumes any interrupt still pending, so a test that requests one cannot leak it into the
    // next test.
    void TearDown() override { Orrery::System::consumeInterrupt(); }

    double stored(COSClass* definingClass, const char* name) {
        return qxGetScalar(asObject(object)->storedValue(propOf(definingClass, name)));
    }
    // Writes through omSetPropertyWithNoPermissionCheck; the defining class name chooses among
    // properties of the same name, and an empty name resolves from the object's own class.
    void set(const COSInternedBase& definingClass, const char* name, double value) {
        OwnedQxArray v(qxCreateDoubleScalar(value));
        omSetPropertyWithNoPermissionCheck(object, definingClass, makeInterned(name), v.get());
    }

    Classes classes;
    COSClass* base = nullptr;
    COSClass* derived = nullptr;
    COSInterfacePtr object;
};

TEST_F(NoPermissionSetTest, TheDefiningClassSelectsWhichPropertyIsSet) {
    set(base->getInternedName(), "x", 5);
    EXPECT_EQ(stored(base, "x"), 5);
    EXPECT_TRUE(qxIsEmpty(asObject(object)->storedValue(propOf(derived, "x"))));
    set({}, "x", 6);
    EXPECT_EQ(stored(derived, "x"), 6);
    set(derived->getInternedName(), "x", 7);
    EXPECT_EQ(stored(derived, "x"), 7);
    EXPECT_EQ(stored(base, "x"), 5);
    // The private set access that stops everyone else is not checked.
    set({}, "positive", 1);
    EXPECT_EQ(stored(base, "positive"), 1);
}

TEST_F(NoPermissionSetTest, ClassAndTypeErrorsPassUnchanged) {
    set({}, "positive", 1);
    // The validator still runs even though permission checks are skipped: -1 is refused with the
    // validator's own id, and the stored 1 is kept.
    EXPECT_EQ(raisedBy([&] { set({}, "positive", -1); }).id, "kt:validator:negative");
    EXPECT_EQ(stored(base, "positive"), 1);

    OwnedQxArray chars(qxCreateString("no"));
    // A string is refused by the property's double type.
    EXPECT_EQ(
        raisedBy([&] { omSetPropertyWithNoPermissionCheck(object, {}, makeInterned("positive"), chars.get()); }).id,
        "TESSEL:kcos:incompatibleType");
    // An unknown property name and an unknown defining class both give noSuchProperty.
    EXPECT_EQ(raisedBy([&] { set({}, "missing", 1); }).id, "TESSEL:kcos:noSuchProperty");
    EXPECT_EQ(raisedBy([&] { set(makeInterned("kt.noperm.Unknown"), "x", 1); }).id, "TESSEL:kcos:noSuchProperty");
    // Passing the class itself instead of an instance is refused with invalidArgument.
    EXPECT_EQ(raisedBy([&] {
                  omSetPropertyWithNoPermissionCheck(COSInterfacePtr(derived), {}, makeInterned("x"), chars.get());
              }).id,
              "TESSEL:kcos:invalidArgument");
}

TEST_F(NoPermissionSetTest, APendingInterruptionStopsOneWrite) {
    set({}, "x", 1);
    // The pending interrupt makes the next write throw and store nothing, so x stays at 1; the
    // throw consumes the interrupt, and the following write of 3 succeeds.
    Orrery::System::requestInterrupt();
    EXPECT_THROW(set({}, "x", 2), Orrery::System::InterruptException);
    EXPECT_EQ(stored(derived, "x"), 1);
    set({}, "x", 3);
    EXPECT_EQ(stored(derived, "x"), 3);
}

} // namespace
