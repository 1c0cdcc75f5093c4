// Class system: data types and conversions, objects and their properties,
// object arrays, enumerations, methods and save/load customization.
#include "support/TestSupport.hpp"
#include "host/except/Exception.hpp"
#include "host/kcos/COS.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/qx/qxArray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace kcos;
using foundation::core::except::IUserException;
using foundation::core::except::MessageID;
using foundation::core::except::UserException;
using kcos::internal::makeInterned;

using kcostest::Classes;
using kcostest::Raised;
using kcostest::raisedBy;

namespace {

// Runs the three steps a new object needs, in order: allocation, preparation (which stores
// property defaults) and the class's constructor. The instance tests show an object stays invalid
// until the constructor step.
COSInterfacePtr preparedInstance(const COSClass* cls) {
    COSInterfacePtr object = cls->newInstance();
    cls->prepareNewInstance(object.get());
    cls->constructNewInstance(object.get());
    return object;
}

COSObject* asObject(const COSInterfacePtr& p) { return cosiToObject(p.get()); }

// Finds a property on the class itself, so only class-defined properties are returned; dynamic
// ones live on objects.
COSPropInfo* propOf(const COSClass* cls, const char* name) { return cosiToProp(cls->findProperty(makeInterned(name))); }

// Builds a 1-by-N double row. The copy is skipped for an empty vector, whose data pointer may be
// null.
OwnedQxArray doubles(std::vector<double> values) {
    OwnedQxArray a(qxCreateDoubleMatrix(1, values.size()));
    if (!values.empty()) std::memcpy(qxGetData(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

// Builds a 1-by-N int32 row by copying the raw bytes of the values.
OwnedQxArray int32s(std::vector<std::int32_t> values) {
    OwnedQxArray a(qxCreateNumericMatrix(1, values.size(), qxINT32_CLASS));
    std::memcpy(qxGetData(a.get()), values.data(), values.size() * sizeof(std::int32_t));
    return a;
}

// Reinterprets the array's data as doubles, so it is used only on arrays whose class is double.
std::vector<double> doublesOf(const qxArray* a) {
    const double* d = static_cast<const double*>(qxGetData(a));
    return std::vector<double>(d, d + qxGetNumberOfElements(a));
}

OwnedQxArray scalarOf(const COSInterfacePtr& object) { return OwnedQxArray(omCreateKCOSScalar(object)); }

// The value a property holds, read as the system.
OwnedQxArray valueOf(COSObject* obj, const char* name) {
    // Reads as the system client, so private get access does not stop the read. A null handle
    // yields an empty OwnedQxArray. The native value is taken with do_shared_copy before
    // releaseProperty is called on the handle.
    COSValueHandle h = obj->getProperty(obj->findProperty(makeInterned(name)), getSystemClient());
    OwnedQxArray value = h ? do_shared_copy(nativeOfValue(h)) : OwnedQxArray();
    obj->releaseProperty(h, getSystemClient());
    return value;
}

// Left at its default, the type is "any", which the type tests show accepts any value unchanged.
COSPropInfo::Definition definition(std::string name, std::string type = "any") {
    COSPropInfo::Definition d;
    d.name = std::move(name);
    d.type = std::move(type);
    return d;
}

// ---- data types -----------------------------------------------------------------

TEST(KcosTypes, RepositoryKnowsBuiltinTypesAndDefinedClasses) {
    // The list includes the scalar-qualified names "double scalar" and "uint64 scalar", which the
    // repository also resolves by their full name.
    for (const char* name : {"any", "double", "single", "int8", "uint64", "logical", "char", "cell", "struct", "string",
                             "double scalar", "uint64 scalar"}) {
        COSDataTypePtr type = COSTypeRepository::getType(makeInterned(name));
        ASSERT_TRUE(type) << name;
        EXPECT_EQ(type->getName().str(), name);
    }
    EXPECT_TRUE(COSTypeRepository::getType(makeInterned("uint64 scalar"))->isScalar());
    // Both an undefined class name and an empty interned name look up to no type.
    EXPECT_FALSE(COSTypeRepository::getType(makeInterned("kt.types.Nothing")));
    EXPECT_FALSE(COSTypeRepository::getType(COSInternedBase()));

    const COSInternedBase name = makeInterned("kt.types.Defined");
    {
        Classes classes;
        classes.define(ClassBuilder("kt.types.Defined"));
        ASSERT_TRUE(COSTypeRepository::getType(name));
        // The type of a defined class reports the opaque native class, not a numeric or cell
        // class.
        EXPECT_EQ(COSTypeRepository::getType(name)->nativeClass(), qxOPAQUE_CLASS);
    }
    // Once the class is gone, so is its type.
    EXPECT_FALSE(COSTypeRepository::getType(name));
    // With the class gone, no conversion from "any" to its name is found either.
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), name), nullptr);
    // Defining a property typed by the undefined class fails when define() runs and raises
    // undefinedClass.
    EXPECT_EQ(raisedBy([] { ClassBuilder("kt.types.User").property("p", "kt.types.Defined").define(); }).id,
              "TESSEL:kcos:undefinedClass");
}

TEST(KcosTypes, PropertiesConvertOrRefuseValuesByTheirType) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.types.Holder")
                                       .property("d", "double")
                                       .property("a", "any")
                                       .property("s", "double scalar")
                                       .property("l", "logical")
                                       .property("c", "char"));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);

    struct Case {
        const char* prop;
        std::function<OwnedQxArray()> value;
        const char* error; // "" when accepted
        qxClassID storedClass;
        std::vector<double> storedAsDouble; // checked for double results
    };
    // Traced cases: int32 [1, -2, 3] into "d" is stored as double [1, -2, 3], and logical true as
    // double 1. A 1-by-2 double is refused by "double scalar", which accepts int32 7 as double 7.
    // Double [0, 2] into "l" becomes logical, and is checked after the loop. A cell array is
    // refused by "double" but kept as is by "any".
    const Case cases[] = {
        {"d", [] { return OwnedQxArray(qxCreateString("ab")); }, "TESSEL:kcos:incompatibleType", {}, {}},
        {"d",
         [] {
             return int32s({1, -2, 3});
         },
         "",
         qxDOUBLE_CLASS,
         {1, -2, 3}},
        {"d", [] { return OwnedQxArray(qxCreateLogicalScalar(true)); }, "", qxDOUBLE_CLASS, {1}},
        {"d", [] { return OwnedQxArray(qxCreateCellArray(0, nullptr)); }, "TESSEL:kcos:incompatibleType", {}, {}},
        {"a", [] { return OwnedQxArray(qxCreateString("ab")); }, "", qxCHAR_CLASS, {}},
        {"a", [] { return OwnedQxArray(qxCreateCellArray(0, nullptr)); }, "", qxCELL_CLASS, {}},
        {"s",
         [] {
             return doubles({1, 2});
         },
         "TESSEL:kcos:incompatibleType",
         {},
         {}},
        {"s", [] { return int32s({7}); }, "", qxDOUBLE_CLASS, {7}},
        {"l",
         [] {
             return doubles({0, 2});
         },
         "",
         qxLOGICAL_CLASS,
         {}},
        {"c", [] { return doubles({1}); }, "TESSEL:kcos:incompatibleType", {}, {}},
    };
    for (const Case& c : cases) {
        // An empty error string marks a case that is expected to be accepted; the trace names the
        // property and the outcome expected.
        SCOPED_TRACE(std::string(c.prop) + " expecting " + (*c.error ? c.error : "acceptance"));
        COSInterface* member = obj->findProperty(makeInterned(c.prop));
        // The stored pointer is captured first, so a refused write can be shown to leave the very
        // same array in place.
        const qxArray* before = obj->storedValue(cosiToProp(member));
        OwnedQxArray value = c.value();
        const Raised raised = raisedBy([&] { obj->setProperty(member, value.get(), COSClient::outside()); });
        EXPECT_EQ(raised.id, c.error);
        const qxArray* stored = obj->storedValue(cosiToProp(member));
        if (*c.error) {
            EXPECT_EQ(stored, before);
            continue;
        }
        EXPECT_EQ(qxGetClassID(stored), c.storedClass);
        // When the value already has the target class, the stored pointer must be the array passed
        // in, which shows no converted copy was made.
        if (c.storedClass == qxGetClassID(value.get())) {
            EXPECT_EQ(stored, value.get()) << "same class is not copied";
        }
        if (!c.storedAsDouble.empty()) {
            EXPECT_EQ(doublesOf(stored), c.storedAsDouble);
        }
    }
    // The last write to "l" stored double [0, 2] as logical: 0 reads false and the nonzero 2 reads
    // true.
    const bool* logical = static_cast<const bool*>(qxGetData(obj->storedValue(propOf(cls, "l"))));
    EXPECT_FALSE(logical[0]);
    EXPECT_TRUE(logical[1]);

    OwnedQxArray chars(qxCreateString("ab"));
    // Even the system client's write goes through the type's conversion. The message names the
    // value's class and the property's type.
    EXPECT_EQ(
        raisedBy([&] { obj->setProperty(obj->findProperty(makeInterned("d")), chars.get(), getSystemClient()); }).text,
        "A value of class 'char' cannot be converted to type 'double'.");
}

TEST(KcosTypes, ClassTypedPropertiesTakeArraysOfTheClassAndItsSubclasses) {
    Classes classes;
    COSClass* shape = classes.define(ClassBuilder("kt.ctype.Shape"));
    COSClass* circle = classes.define(ClassBuilder("kt.ctype.Circle").superclass("kt.ctype.Shape"));
    COSClass* other = classes.define(ClassBuilder("kt.ctype.Other"));
    COSClass* holder = classes.define(ClassBuilder("kt.ctype.Holder").property("shape", "kt.ctype.Shape"));
    COSInterfacePtr object = preparedInstance(holder);
    COSObject* obj = asObject(object);
    COSInterface* member = obj->findProperty(makeInterned("shape"));

    struct Case {
        const char* what;
        OwnedQxArray value;
        bool accepted;
    };
    // Every case is tried on the same property, one after another, so each accepted case replaces
    // the value stored by the one before.
    Case cases[] = {
        {"class", scalarOf(preparedInstance(shape)), true},
        {"subclass", scalarOf(preparedInstance(circle)), true},
        {"empty array of the class", OwnedQxArray(omCreateKCOSMatrix(0, 0, shape->getInternedName())), true},
        {"unrelated class", scalarOf(preparedInstance(other)), false},
        {"array of no class", OwnedQxArray(omCreateKCOSMatrix(1, 1, COSInternedBase())), false},
        {"double", doubles({1}), false},
    };
    for (Case& c : cases) {
        const Raised raised = raisedBy([&] { obj->setProperty(member, c.value.get(), COSClient::outside()); });
        EXPECT_EQ(raised.id, c.accepted ? "" : "TESSEL:kcos:incompatibleType") << c.what;
        if (c.accepted) {
            // An accepted object array is stored as the array passed in, without conversion, for
            // subclass elements as well.
            EXPECT_EQ(obj->storedValue(cosiToProp(member)), c.value.get()) << c.what;
        }
    }
}

TEST(KcosTypes, ConversionsProduceValuesOfTheTargetType) {
    const COSConversion* toInt32 = COSTypeRepository::getConversion(makeInterned("any"), makeInterned("int32"));
    ASSERT_NE(toInt32, nullptr);
    // A second lookup of the same pair of types returns the same conversion object.
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), makeInterned("int32")), toInt32);
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), makeInterned("kt.conv.None")), nullptr);

    OwnedQxArray source = doubles({1, 2});
    const COSValueHandle value = toInt32->nativeToValue(source.get());
    // A zero handle stands for no value, as valueToNative(0) returning null shows below.
    ASSERT_NE(value, 0u);
    ASSERT_EQ(qxGetClassID(nativeOfValue(value)), qxINT32_CLASS);
    EXPECT_EQ(static_cast<const std::int32_t*>(qxGetData(nativeOfValue(value)))[1], 2);

    // The handle made by the int32 conversion is turned back into a native array by a separate
    // int32-to-double conversion.
    const COSConversion* toDouble = COSTypeRepository::getConversion(makeInterned("int32"), makeInterned("double"));
    OwnedQxArray back(toDouble->valueToNative(value));
    EXPECT_EQ(doublesOf(back.get()), (std::vector<double>{1, 2}));
    EXPECT_EQ(toDouble->valueToNative(0), nullptr);
    // The handle is released only after back has taken the converted native array.
    releaseValue(value);

    OwnedQxArray chars(qxCreateString("x"));
    // nativeToValue raises for char before any handle exists, so releaseValue is never reached.
    EXPECT_EQ(raisedBy([&] { releaseValue(toDouble->nativeToValue(chars.get())); }).id, "TESSEL:kcos:incompatibleType");
}

// A one-element native array of class `cls` holding `value`.
template <typename T>
OwnedQxArray numberOf(qxClassID cls, T value) {
    OwnedQxArray a(qxCreateNumericMatrix(1, 1, cls));
    std::memcpy(qxGetData(a.get()), &value, sizeof value);
    return a;
}

// Element 0 of a numeric array, whatever its class, exactly (long double
// holds every 64-bit integer).
long double firstNumberOf(const qxArray* a) {
    const void* d = qxGetData(a);
    switch (qxGetClassID(a)) {
    case qxDOUBLE_CLASS: return *static_cast<const double*>(d);
    case qxSINGLE_CLASS: return *static_cast<const float*>(d);
    case qxINT8_CLASS: return *static_cast<const std::int8_t*>(d);
    case qxUINT8_CLASS: return *static_cast<const std::uint8_t*>(d);
    case qxINT16_CLASS: return *static_cast<const std::int16_t*>(d);
    case qxUINT16_CLASS: return *static_cast<const std::uint16_t*>(d);
    case qxINT32_CLASS: return *static_cast<const std::int32_t*>(d);
    case qxUINT32_CLASS: return *static_cast<const std::uint32_t*>(d);
    case qxINT64_CLASS: return static_cast<long double>(*static_cast<const std::int64_t*>(d));
    case qxUINT64_CLASS: return static_cast<long double>(*static_cast<const std::uint64_t*>(d));
    // An unknown class records a test failure and returns 0, so the comparison after the call
    // still runs.
    default: ADD_FAILURE() << "not a number: " << qxGetClassName(a); return 0;
    }
}

// Numbers stored in a typed property convert as numerical hosts convert
// them: to the nearest integer (halves away from zero), saturated at the
// type's limits, NaN to 0; a double too large for single is infinite. A
// plain cast stored 44 for uint8 300 and INT32_MIN for NaN.
TEST(KcosTypes, NumbersConvertRoundedAndSaturated) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
    constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* type;
        std::function<OwnedQxArray()> value;
        long double expected;
    };
    // Each helper returns a factory rather than an array, so every case builds a fresh source
    // inside the loop.
    const auto d = [](double v) { return [v] { return doubles({v}); }; };
    const auto i64 = [](std::int64_t v) { return [v] { return numberOf(qxINT64_CLASS, v); }; };
    const auto u64 = [](std::uint64_t v) { return [v] { return numberOf(qxUINT64_CLASS, v); }; };
    // Traced limits: 9223372036854775808.0 is 2^63, one past the int64 maximum, so it saturates to
    // i64max. 9223372036854774784.0 is the largest double below 2^63 and is kept exactly. Going
    // the other way, i64max as double rounds up to 2^63.
    const Case cases[] = {
        // every integer type at and past both limits, from double
        {"int8", d(127.4), 127}, {"int8", d(128), 127}, {"int8", d(-128.4), -128}, {"int8", d(-129), -128},
        {"uint8", d(255.4), 255}, {"uint8", d(300), 255}, {"uint8", d(-1), 0}, {"uint8", d(1e10), 255},
        {"int16", d(32767), 32767}, {"int16", d(32768), 32767}, {"int16", d(-32768), -32768}, {"int16", d(-4e4), -32768},
        {"uint16", d(65535), 65535}, {"uint16", d(65536), 65535}, {"uint16", d(-0.4), 0}, {"uint16", d(-7), 0},
        {"int32", d(2147483647), 2147483647}, {"int32", d(3e9), 2147483647},
        {"int32", d(-2147483648.0), -2147483648.0L}, {"int32", d(-3e9), -2147483648.0L},
        {"uint32", d(4294967295.0), 4294967295.0L}, {"uint32", d(5e9), 4294967295.0L}, {"uint32", d(-1), 0},
        {"int64", d(9223372036854774784.0), 9223372036854774784.0L}, {"int64", d(9223372036854775808.0), i64max},
        {"int64", d(-9223372036854775808.0), i64min}, {"int64", d(-1e19), i64min},
        {"uint64", d(18446744073709549568.0), 18446744073709549568.0L}, {"uint64", d(18446744073709551616.0), u64max},
        {"uint64", d(-1), 0},
        // rounding, NaN and infinities
        {"int8", d(2.5), 3}, {"int8", d(-2.5), -3}, {"int8", d(2.4999), 2}, {"uint8", d(0.5), 1},
        {"int32", d(nan), 0}, {"uint64", d(nan), 0}, {"int16", d(inf), 32767}, {"int16", d(-inf), -32768},
        {"uint32", d(-inf), 0}, {"int64", d(inf), i64max},
        // between integer types
        {"uint8", i64(300), 255}, {"uint8", i64(-1), 0}, {"int8", u64(u64max), 127}, {"int64", u64(u64max), i64max},
        {"uint64", i64(i64min), 0}, {"uint64", i64(i64max), static_cast<long double>(i64max)},
        {"int32", i64(-5), -5},
        // floating point
        {"single", d(1e300), std::numeric_limits<float>::infinity()},
        {"single", d(-1e300), -std::numeric_limits<float>::infinity()}, {"double", i64(i64max), 9223372036854775808.0L},
    };
    for (const Case& c : cases) {
        const COSConversion* to = COSTypeRepository::getConversion(makeInterned("any"), makeInterned(c.type));
        ASSERT_NE(to, nullptr) << c.type;
        OwnedQxArray source = c.value();
        const COSValueHandle value = to->nativeToValue(source.get());
        // The stored class name must equal the type name, for example "uint8" for the uint8 cases.
        EXPECT_STREQ(qxGetClassName(nativeOfValue(value)), c.type);
        // Both sides are long double, so 64-bit limits such as u64max compare exactly.
        EXPECT_EQ(firstNumberOf(nativeOfValue(value)), c.expected)
            << c.type << " from " << qxGetClassName(source.get()) << " " << firstNumberOf(source.get());
        releaseValue(value);
    }
}

// ---- properties of objects ----------------------------------------------------------

TEST(KcosProperties, ConstantAndDependentPropertiesAreNotWritable) {
    Classes classes;
    COSPropInfo::Definition constant = definition("limit");
    constant.constant = true;
    // The constant's value, 10, comes only from its default; writes are refused below.
    constant.defaultValue = [] { return OwnedQxArray(qxCreateDoubleScalar(10)); };
    COSPropInfo::Definition dependent = definition("twice");
    dependent.dependent = true;
    // The getter reads the stored "limit" on each read and doubles it, 10 giving 20. Nothing is
    // stored for "twice" itself.
    dependent.getter = [](COSObject& o) {
        const qxArray* limit = o.storedValue(cosiToProp(o.findProperty(makeInterned("limit"))));
        return OwnedQxArray(qxCreateDoubleScalar(2 * qxGetScalar(limit)));
    };
    COSClass* cls = classes.define(ClassBuilder("kt.props.Fixed").property(constant).property(dependent));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);

    EXPECT_EQ(qxGetScalar(valueOf(obj, "twice").get()), 20);
    EXPECT_EQ(obj->storedValue(propOf(cls, "twice")), nullptr);
    OwnedQxArray v(qxCreateDoubleScalar(1));
    // Both writes raise noAccess even for the system client, which passes other access checks.
    for (const char* name : {"limit", "twice"})
        EXPECT_EQ(
            raisedBy([&] { obj->setProperty(obj->findProperty(makeInterned(name)), v.get(), getSystemClient()); }).id,
            "TESSEL:kcos:noAccess")
            << name;
    // The refused write of 1 left the constant at its default of 10.
    EXPECT_EQ(qxGetScalar(valueOf(obj, "limit").get()), 10);
}

TEST(KcosDynamicProperties, AreCreatedOnDemandAndInsertedOnce) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.dyn.Holder").property("fixed"));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);

    // A dynamic property is made on its own, with no defining class, before any object holds it.
    COSInterfacePtr extra = COSGenericProp::createNewDynamicProp(makeInterned("extra"), makeInterned("double"), {});
    COSPropInfo* info = cosiToProp(extra.get());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isDynamic());
    EXPECT_EQ(info->getDefiningClass(), nullptr);
    EXPECT_STREQ(info->getName(), "extra");
    EXPECT_EQ(info->getDataTypeId().str(), "double");
    // An unknown type name falls back to "any" instead of raising.
    EXPECT_EQ(
        cosiToProp(COSGenericProp::createNewDynamicProp(makeInterned("loose"), makeInterned("kt.dyn.NoType"), {}).get())
            ->getDataTypeId()
            .str(),
        "any");
    // An empty name is the one input refused at creation, with invalidArgument.
    EXPECT_EQ(raisedBy([] { COSGenericProp::createNewDynamicProp({}, makeInterned("double"), {}); }).id,
              "TESSEL:kcos:invalidArgument");

    obj->insertDynamicProperty(extra);
    COSInterfacePtr more = COSGenericProp::createNewDynamicProp(makeInterned("more"), makeInterned("any"), {});
    obj->insertDynamicProperty(more);
    EXPECT_EQ(obj->findProperty(makeInterned("extra")), extra.get());
    EXPECT_EQ(cls->findProperty(makeInterned("extra")), nullptr) << "dynamic properties belong to the object";
    // A freshly inserted dynamic property holds an empty array, not null.
    EXPECT_TRUE(qxIsEmpty(obj->storedValue(info)));

    // Everyone may write them, through the property's type.
    OwnedQxArray ints = int32s({4, 5});
    // An outside client may write it, and int32 [4, 5] is converted by the property's double type
    // to [4, 5].
    obj->setProperty(extra.get(), ints.get(), COSClient::outside());
    EXPECT_EQ(doublesOf(valueOf(obj, "extra").get()), (std::vector<double>{4, 5}));
    EXPECT_TRUE(qxIsEmpty(valueOf(obj, "fixed").get()));

    // The object refuses four insertions: the same property again, a second property named
    // "extra", a property taking the class property's name "fixed", and the class property itself.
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
    // Iterating the object lists only its dynamic properties, in insertion order; the class
    // property "fixed" is not listed.
    for (COSIterator it(*obj); !it.done(); it.next()) order.emplace_back(cosiToProp(it.current())->getName());
    EXPECT_EQ(order, (std::vector<std::string>{"extra", "more"}));
}

// Base declares "x" with private get and set access, and "positive" with private set access and a
// validator refusing negatives. Derived adds its own public "x", so each object holds two
// properties named x.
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
    // Clears any interrupt a test left pending, so it cannot stop a write in the next test.
    void TearDown() override { Orrery::System::consumeInterrupt(); }

    // Reads the raw stored scalar of the property defined by definingClass, bypassing access
    // checks and getters.
    double stored(COSClass* definingClass, const char* name) {
        return qxGetScalar(asObject(object)->storedValue(propOf(definingClass, name)));
    }
    // An empty definingClass lets omSetPropertyWithNoPermissionCheck pick the property by name
    // alone. With "x", the tests show this selects Derived's x.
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
    // Writing Base's private x left Derived's x empty, so the two properties named x are kept
    // apart.
    EXPECT_EQ(stored(base, "x"), 5);
    EXPECT_TRUE(qxIsEmpty(asObject(object)->storedValue(propOf(derived, "x"))));
    set({}, "x", 6);
    // With no class named, 6 goes to the object's own class's x. Naming Derived then writes 7
    // there, and Base's x keeps 5.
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
    // Skipping permission checks does not skip the validator: -1 is refused with the validator's
    // own id, and the stored 1 remains.
    EXPECT_EQ(raisedBy([&] { set({}, "positive", -1); }).id, "kt:validator:negative");
    EXPECT_EQ(stored(base, "positive"), 1);

    OwnedQxArray chars(qxCreateString("no"));
    EXPECT_EQ(
        raisedBy([&] { omSetPropertyWithNoPermissionCheck(object, {}, makeInterned("positive"), chars.get()); }).id,
        "TESSEL:kcos:incompatibleType");
    EXPECT_EQ(raisedBy([&] { set({}, "missing", 1); }).id, "TESSEL:kcos:noSuchProperty");
    // An unknown defining class is reported like an unknown property name, with noSuchProperty.
    EXPECT_EQ(raisedBy([&] { set(makeInterned("kt.noperm.Unknown"), "x", 1); }).id, "TESSEL:kcos:noSuchProperty");
    EXPECT_EQ(raisedBy([&] {
                  // A class pointer in place of an object is refused with invalidArgument before
                  // the property is looked up.
                  omSetPropertyWithNoPermissionCheck(COSInterfacePtr(derived), {}, makeInterned("x"), chars.get());
              }).id,
              "TESSEL:kcos:invalidArgument");
}

TEST_F(NoPermissionSetTest, APendingInterruptionStopsOneWrite) {
    set({}, "x", 1);
    // The pending interrupt is taken by the next write, which throws and stores nothing. The write
    // after that stores 3.
    Orrery::System::requestInterrupt();
    EXPECT_THROW(set({}, "x", 2), Orrery::System::InterruptException);
    EXPECT_EQ(stored(derived, "x"), 1);
    set({}, "x", 3);
    EXPECT_EQ(stored(derived, "x"), 3);
}

// ---- instances ----------------------------------------------------------------------

TEST(KcosInstances, CopiesAreIndependent) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.copy.Point").property("x").property("y"));
    COSInterfacePtr original = preparedInstance(cls);
    COSObject* obj = asObject(original);
    OwnedQxArray one(qxCreateDoubleScalar(1));
    obj->setProperty(obj->findProperty(makeInterned("x")), one.get(), COSClient::outside());
    COSInterfacePtr extra = COSGenericProp::createNewDynamicProp(makeInterned("note"), makeInterned("any"), {});
    obj->insertDynamicProperty(extra);
    obj->setProperty(extra.get(), one.get(), COSClient::outside());

    // The copy carries the class properties and the dynamic property "note" with their values: x
    // and note both read 1.
    COSInterfacePtr copy = omCopyInstance(original);
    COSObject* dup = asObject(copy);
    ASSERT_NE(dup, obj);
    EXPECT_EQ(dup->getClass(), cls);
    EXPECT_FALSE(dup->isInvalid());
    EXPECT_EQ(qxGetScalar(valueOf(dup, "x").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(dup, "note").get()), 1);

    OwnedQxArray two(qxCreateDoubleScalar(2));
    OwnedQxArray three(qxCreateDoubleScalar(3));
    // Writes made after copying, to either side, are not seen by the other: the original keeps 1,
    // and the copy's y stays empty.
    dup->setProperty(dup->findProperty(makeInterned("x")), two.get(), COSClient::outside());
    dup->setProperty(dup->findProperty(makeInterned("note")), two.get(), COSClient::outside());
    obj->setProperty(obj->findProperty(makeInterned("y")), three.get(), COSClient::outside());
    EXPECT_EQ(qxGetScalar(valueOf(obj, "x").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(obj, "note").get()), 1);
    EXPECT_TRUE(qxIsEmpty(valueOf(dup, "y").get()));

    // Releasing the original leaves the copy's dynamic property readable with the 2 written to the
    // copy.
    original.reset(); // the copy outlives its source
    EXPECT_EQ(qxGetScalar(valueOf(dup, "note").get()), 2);
    // Only objects can be copied; a class pointer raises invalidArgument.
    EXPECT_EQ(raisedBy([&] { omCopyInstance(COSInterfacePtr(cls)); }).id, "TESSEL:kcos:invalidArgument");
}

TEST(KcosInstances, NewInstancesGetDefaultsThenTheirConstructor) {
    Classes classes;
    COSPropInfo::Definition size = definition("size");
    size.defaultValue = [] { return OwnedQxArray(qxCreateDoubleScalar(3)); };
    std::vector<double> seenByConstructor;
    COSClass::Hooks hooks;
    // The constructor sees the default already stored (3) and writes "label" as the system client.
    hooks.constructor = [&](COSObject& o) {
        seenByConstructor.push_back(qxGetScalar(o.storedValue(cosiToProp(o.findProperty(makeInterned("size"))))));
        OwnedQxArray label(qxCreateString("made"));
        o.setProperty(o.findProperty(makeInterned("label")), label.get(), getSystemClient());
    };
    COSClass* cls = classes.define(ClassBuilder("kt.new.Box").property(size).property("label").hooks(hooks));

    COSInterfacePtr object = cls->newInstance();
    COSObject* obj = asObject(object);
    // Right after newInstance the defaults are absent (null, not empty) and the object reads as
    // invalid.
    EXPECT_EQ(obj->storedValue(propOf(cls, "size")), nullptr) << "no defaults before preparation";
    EXPECT_TRUE(obj->isInvalid());
    cls->prepareNewInstance(object.get());
    EXPECT_EQ(qxGetScalar(obj->storedValue(propOf(cls, "size"))), 3);
    EXPECT_TRUE(qxIsEmpty(obj->storedValue(propOf(cls, "label"))));
    // Preparation alone does not run the constructor.
    EXPECT_TRUE(seenByConstructor.empty());
    cls->constructNewInstance(object.get());
    EXPECT_EQ(seenByConstructor, (std::vector<double>{3}));
    EXPECT_EQ(qxArrayToString(obj->storedValue(propOf(cls, "label"))), "made");
    EXPECT_FALSE(obj->isInvalid());

    // A bare instance is set up with defaults but never constructed.
    COSInterfacePtr bare = cls->bareInstance();
    // A bare instance gets defaults from setupBareInstance, but no constructor run.
    cls->setupBareInstance(bare.get());
    EXPECT_EQ(qxGetScalar(asObject(bare)->storedValue(propOf(cls, "size"))), 3);
    EXPECT_TRUE(asObject(bare)->isInvalid());
    // The class completes only an object that made its own set-up call.
    EXPECT_EQ(raisedBy([&] { cls->completeBareInstance(bare.get()); }).id, "TESSEL:kcos:invalidArgument");
    asObject(bare)->setupForLoad();
    cls->completeBareInstance(bare.get());
    EXPECT_FALSE(asObject(bare)->isInvalid());
    // Completion makes the object valid without running the constructor: the count stays 1 and
    // "label" stays empty.
    EXPECT_EQ(seenByConstructor.size(), 1u);
    EXPECT_TRUE(qxIsEmpty(asObject(bare)->storedValue(propOf(cls, "label"))));
}

TEST(KcosInstances, ConstructObjectWithClientRunsTheConstructor) {
    Classes classes;
    COSClass::Hooks hooks;
    int constructed = 0;
    hooks.constructor = [&](COSObject&) { ++constructed; };
    COSClass* cls = classes.define(ClassBuilder("kt.construct.Thing").property("p").hooks(hooks));
    COSClass* colour = classes.define(ClassBuilder("kt.construct.Colour").enumeration({"Red"}));

    // With no arguments, the call returns a 1-element array of the class whose single object was
    // constructed exactly once.
    OwnedQxArray made(omConstructObjectWithClient(cls->getInternedName(), 0, nullptr, COSClient::outside()));
    ASSERT_TRUE(made);
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(qxGetNumberOfElements(made.get()), 1u);
    EXPECT_EQ(omGetCOSClassID(made.get()), cls->getInternedName());
    COSInterfacePtr element = omGetArrayElement(made.get(), 0);
    EXPECT_FALSE(asObject(element)->isInvalid());
    EXPECT_TRUE(qxIsEmpty(asObject(element)->storedValue(propOf(cls, "p"))));

    // An enumeration class and the heterogeneous mixin yield null instead of an object, while an
    // unknown class raises undefinedClass.
    EXPECT_EQ(omConstructObjectWithClient(colour->getInternedName(), 0, nullptr, COSClient::outside()), nullptr);
    EXPECT_EQ(omConstructObjectWithClient(makeInterned(HETEROGENEOUS_MIXIN_NAME), 0, nullptr, COSClient::outside()),
              nullptr);
    EXPECT_EQ(raisedBy([] {
                  omConstructObjectWithClient(makeInterned("kt.construct.None"), 0, nullptr, COSClient::outside());
              }).id,
              "TESSEL:kcos:undefinedClass");
}

TEST(KcosInstances, DeletedHandlesReadAsEmptyLiveElements) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.deleted.Handle").handle().property("p"));
    EXPECT_TRUE(cls->isHandle());
    // A deleted handle is still an object of its class, just marked deleted.
    COSInterfacePtr deleted = omCreateDeletedHandle(cls->getInternedName());
    EXPECT_TRUE(asObject(deleted)->isDeleted());
    EXPECT_EQ(asObject(deleted)->getClass(), cls);

    OwnedQxArray a(omCreateKCOSMatrix(1, 2, cls->getInternedName()));
    omSetArrayElement(a.get(), 0, deleted);
    omSetArrayElement(a.get(), 1, preparedInstance(cls));
    EXPECT_EQ(omGetArrayElement(a.get(), 0), deleted);
    // omGetArrayElement returns the deleted handle, but omGetLiveArrayElement reads it as empty;
    // the live element 1 is returned.
    EXPECT_FALSE(omGetLiveArrayElement(a.get(), 0));
    EXPECT_TRUE(omGetLiveArrayElement(a.get(), 1));
    EXPECT_EQ(raisedBy([] { omCreateDeletedHandle(makeInterned("kt.deleted.None")); }).id,
              "TESSEL:kcos:undefinedClass");
}

TEST(KcosInstances, WrappedDataIsReachableThroughTheWrappingClass) {
    Classes classes;
    COSClass* wrapper = classes.define(ClassBuilder("kt.wrap.Wrapper"));
    COSClass* special = classes.define(ClassBuilder("kt.wrap.Special").superclass("kt.wrap.Wrapper"));
    COSClass* other = classes.define(ClassBuilder("kt.wrap.Other"));
    auto payload = std::make_shared<int>(42);
    std::weak_ptr<int> watch = payload;

    COSInterfacePtr object = omWrapData(special->getInternedName(), payload);
    // After this reset, the object holds the only reference to the payload.
    payload.reset();
    COSObject* obj = asObject(object);
    EXPECT_EQ(obj->getClass(), special);
    EXPECT_FALSE(obj->isInvalid());
    ASSERT_NE(obj->getWrappedData(special), nullptr);
    EXPECT_EQ(*static_cast<int*>(obj->getWrappedData(special)), 42);
    // Asking through the superclass Wrapper gives the same data pointer as asking through Special.
    EXPECT_EQ(obj->getWrappedData(wrapper), obj->getWrappedData(special));
    // An unrelated class, or no class, gives null instead of raising.
    EXPECT_EQ(obj->getWrappedData(other), nullptr);
    EXPECT_EQ(obj->getWrappedData(nullptr), nullptr);

    object.reset(); // the object owns the data
    // Releasing the object released the payload, which watch now reports as expired.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(raisedBy([] { omWrapData(makeInterned("kt.wrap.None"), nullptr); }).id, "TESSEL:kcos:undefinedClass");
}

// ---- arrays ---------------------------------------------------------------------------

TEST(KcosArrays, ElementsMustBelongToTheArraysClass) {
    Classes classes;
    COSClass* base = classes.define(ClassBuilder("kt.arr.Base"));
    COSClass* derived = classes.define(ClassBuilder("kt.arr.Derived").superclass("kt.arr.Base"));
    COSClass* other = classes.define(ClassBuilder("kt.arr.Other"));
    OwnedQxArray a(omCreateKCOSMatrix(1, 3, base->getInternedName()));
    EXPECT_TRUE(omIsKCOS(a.get()));
    EXPECT_EQ(std::string(qxGetClassName(a.get())), "kt.arr.Base");
    // A new 1-by-3 object array holds three empty elements.
    EXPECT_FALSE(omGetArrayElement(a.get(), 2)) << "new arrays hold empty elements";

    omSetArrayElement(a.get(), 0, preparedInstance(base));
    omSetArrayElement(a.get(), 1, preparedInstance(derived));
    EXPECT_EQ(asObject(omGetArrayElement(a.get(), 1))->getClass(), derived);
    const COSInterfacePtr kept = omGetArrayElement(a.get(), 0);
    // An unrelated class's object is refused with incompatibleType, and element 0 keeps the object
    // that was stored.
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 0, preparedInstance(other)); }).id,
              "TESSEL:kcos:incompatibleType");
    EXPECT_EQ(omGetArrayElement(a.get(), 0), kept);
    // A class pointer in place of an object is refused with invalidArgument.
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 0, COSInterfacePtr(base)); }).id,
              "TESSEL:kcos:invalidArgument");
    // With three elements, the valid indices are 0 to 2, so index 3 is refused for reading and
    // writing alike.
    EXPECT_EQ(raisedBy([&] { omSetArrayElement(a.get(), 3, preparedInstance(base)); }).id,
              "TESSEL:kcos:indexOutOfRange");
    EXPECT_EQ(raisedBy([&] { omGetArrayElement(a.get(), 3); }).id, "TESSEL:kcos:indexOutOfRange");
    // Storing null empties an element again.
    omSetArrayElement(a.get(), 0, nullptr);
    EXPECT_FALSE(omGetArrayElement(a.get(), 0));

    // An array of no class takes any object; a native array is no object array.
    OwnedQxArray loose(omCreateKCOSMatrix(1, 1, COSInternedBase()));
    omSetArrayElement(loose.get(), 0, preparedInstance(other));
    // Storing an Other object in the array of no class does not give the array a class.
    EXPECT_FALSE(omGetCOSClassID(loose.get()));
    OwnedQxArray numbers = doubles({1});
    EXPECT_FALSE(omIsKCOS(numbers.get()));
    // A native double array is refused as an object array with invalidArgument.
    EXPECT_EQ(raisedBy([&] { omGetArrayElement(numbers.get(), 0); }).id, "TESSEL:kcos:invalidArgument");
    EXPECT_EQ(raisedBy([] { omCreateKCOSMatrix(1, 1, makeInterned("kt.arr.None")); }).id, "TESSEL:kcos:undefinedClass");
}

TEST(KcosArrays, HeterogeneousArraysSettleOnTheirCommonHeterogeneousClass) {
    Classes classes;
    classes.define(ClassBuilder("kt.het.Root").superclass(HETEROGENEOUS_MIXIN_NAME));
    COSClass* left = classes.define(ClassBuilder("kt.het.Left").superclass("kt.het.Root"));
    COSClass* right = classes.define(ClassBuilder("kt.het.Right").superclass("kt.het.Root"));
    COSClass* deep = classes.define(ClassBuilder("kt.het.Deep").superclass("kt.het.Left"));
    classes.define(ClassBuilder("kt.het.PlainBase"));
    COSClass* plainA = classes.define(ClassBuilder("kt.het.PlainA").superclass("kt.het.PlainBase"));
    COSClass* plainB = classes.define(ClassBuilder("kt.het.PlainB").superclass("kt.het.PlainBase"));
    COSClass* loner = classes.define(ClassBuilder("kt.het.Loner"));

    struct Case {
        const char* what;
        std::vector<COSClass*> elements;
        const char* settled; // null: an error
    };
    // Traced: Left with Right settle on Root, their nearest common superclass below the mixin, and
    // so do Deep, Right and Left. Left with Deep settle on Left, since Deep derives from Left.
    // PlainA with PlainB share PlainBase, but PlainBase is outside a heterogeneous hierarchy, so
    // the call raises notHeterogeneous.
    const Case cases[] = {
        {"one class", {left, left}, "kt.het.Left"},
        {"siblings", {left, right}, "kt.het.Root"},
        {"subclass and sibling", {deep, right, left}, "kt.het.Root"},
        {"class and its subclass", {left, deep}, "kt.het.Left"},
        {"siblings outside a heterogeneous hierarchy", {plainA, plainB}, nullptr},
        {"unrelated classes", {left, loner}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each array starts with no class, so elements of any class are accepted before the class
        // is settled.
        OwnedQxArray a(omCreateKCOSMatrix(1, c.elements.size(), COSInternedBase()));
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            omSetArrayElement(a.get(), i, preparedInstance(c.elements[i]));
        const Raised raised = raisedBy([&] { omSetClassOfHeterogeneousArray(a.get()); });
        if (c.settled) {
            EXPECT_EQ(raised.id, "");
            EXPECT_EQ(omGetCOSClassID(a.get()).str(), c.settled);
            EXPECT_EQ(std::string(qxGetClassName(a.get())), c.settled);
        } else {
            EXPECT_EQ(raised.id, "TESSEL:kcos:notHeterogeneous");
            // A refused settle leaves the array with no class.
            EXPECT_FALSE(omGetCOSClassID(a.get()));
        }
    }

    // An array of one heterogeneous class takes its siblings until it settles.
    OwnedQxArray grown(omCreateKCOSMatrix(1, 2, left->getInternedName()));
    omSetArrayElement(grown.get(), 0, preparedInstance(left));
    // The array typed Left accepted Right, a sibling in the heterogeneous hierarchy; settling then
    // moves its class up to Root.
    omSetArrayElement(grown.get(), 1, preparedInstance(right));
    omSetClassOfHeterogeneousArray(grown.get());
    EXPECT_EQ(omGetCOSClassID(grown.get()).str(), "kt.het.Root");
}

// ---- enumerations ---------------------------------------------------------------------

TEST(KcosEnumerations, MembersAreNamedElementsOfTheirClass) {
    Classes classes;
    COSClass* colour = classes.define(ClassBuilder("kt.enum.Colour").enumeration({"Red", "Green", "Blue"}));
    COSClass* plain = classes.define(ClassBuilder("kt.enum.Plain"));
    EXPECT_TRUE(colour->isEnumeration());
    EXPECT_FALSE(plain->isEnumeration());
    ASSERT_EQ(colour->enumerationMembers().size(), 3u);

    COSInterfacePtr green = colour->findEnumerationMember(makeInterned("Green"));
    ASSERT_TRUE(green);
    EXPECT_STREQ(cosiToEnum(green.get())->getName(), "Green");
    // Ordinals follow declaration order from 0: Red is 0, Green 1, Blue 2.
    EXPECT_EQ(cosiToEnum(green.get())->ordinal(), 1u);
    EXPECT_EQ(asObject(green)->getClass(), colour);
    EXPECT_EQ(colour->findEnumerationMember(makeInterned("Green")), green) << "members are singletons";
    EXPECT_FALSE(colour->findEnumerationMember(makeInterned("Purple")));
    EXPECT_FALSE(colour->findEnumerationMember(COSInternedBase()));
    // Neither an object of a plain class nor the enumeration class itself reads as a member.
    EXPECT_EQ(cosiToEnum(preparedInstance(plain).get()), nullptr);
    EXPECT_EQ(cosiToEnum(colour), nullptr);

    OwnedQxArray a(omCreateKCOSMatrix(2, 1, colour->getInternedName()));
    // Elements are set by member name; element 1 of the 2-by-1 array then holds Blue's singleton
    // object.
    omSetEnumerationElement(a.get(), 1, makeInterned("Blue"));
    EXPECT_EQ(omGetEnumerationID(a.get(), 1), makeInterned("Blue"));
    // Element 0 was never set, so it yields an empty ID instead of raising.
    EXPECT_FALSE(omGetEnumerationID(a.get(), 0)) << "an empty element names no member";
    EXPECT_EQ(omGetArrayElement(a.get(), 1), colour->findEnumerationMember(makeInterned("Blue")));

    // An unknown member name raises noSuchMember; the text names both the member and the class,
    // and element 0 stays empty.
    const Raised unknown = raisedBy([&] { omSetEnumerationElement(a.get(), 0, makeInterned("Purple")); });
    EXPECT_EQ(unknown.id, "TESSEL:kcos:noSuchMember");
    EXPECT_NE(unknown.text.find("Purple"), std::string::npos);
    EXPECT_NE(unknown.text.find("kt.enum.Colour"), std::string::npos);
    EXPECT_FALSE(omGetEnumerationID(a.get(), 0));
    // The array has two elements, so index 2 is out of range.
    EXPECT_EQ(raisedBy([&] { omSetEnumerationElement(a.get(), 2, makeInterned("Red")); }).id,
              "TESSEL:kcos:indexOutOfRange");
    EXPECT_EQ(raisedBy([&] { omGetEnumerationID(a.get(), 2); }).id, "TESSEL:kcos:indexOutOfRange");

    // A scalar made from a member names it too.
    OwnedQxArray scalar = scalarOf(green);
    EXPECT_EQ(omGetEnumerationID(scalar.get(), 0), makeInterned("Green"));
}

TEST(KcosEnumerations, AMemberKeepsItsClassAliveWhileReferenced) {
    const std::string name = "kt.enum.Fleeting";
    COSInterfacePtr member;
    {
        Classes classes;
        classes.define(ClassBuilder(name).enumeration({"Only"}));
        // The member is taken out of the block, so it outlives the class's definition.
        member = COSClass::getClass(makeInterned(name))->findEnumerationMember(makeInterned("Only"));
    } // the class is undefined here; nothing but the member refers to it
    ASSERT_EQ(COSClass::getClass(makeInterned(name)), nullptr);
    // The registry no longer knows the name, yet the member's class is still usable as an
    // enumeration and still names its member.
    const COSClass* cls = asObject(member)->getClass();
    EXPECT_EQ(cls->getName(), name);
    EXPECT_TRUE(cls->isEnumeration());
    OwnedQxArray scalar = scalarOf(member);
    EXPECT_EQ(omGetEnumerationID(scalar.get(), 0), makeInterned("Only"));
}

// ---- strictness -----------------------------------------------------------------------

TEST(KcosStrictness, TypedPropertiesRefuseNoValue) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.strict.Typed").property("d", "double").property("a", "any"));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);
    const auto set = [&](const char* name) {
        // Passes null as the value, meaning no value at all.
        obj->setProperty(obj->findProperty(makeInterned(name)), nullptr, getSystemClient());
    };
    EXPECT_EQ(raisedBy([&] { set("d"); }).id, "TESSEL:kcos:noValue");
    // The refused null left a value stored in the double-typed property.
    EXPECT_NE(obj->storedValue(cosiToProp(obj->findProperty(makeInterned("d")))), nullptr);
    EXPECT_EQ(raisedBy([&] { set("a"); }).id, "");
    // Only the "any" property takes no value; it then stores null.
    EXPECT_EQ(obj->storedValue(cosiToProp(obj->findProperty(makeInterned("a")))), nullptr);
}

TEST(KcosStrictness, MembersOfAnotherClassAreNotAnObjectsToReadOrWrite) {
    Classes classes;
    COSClass* mine = classes.define(ClassBuilder("kt.strict.Mine").property("v", "double"));
    COSClass* theirs = classes.define(ClassBuilder("kt.strict.Theirs").property("v", "double"));
    COSInterfacePtr object = preparedInstance(mine);
    // The property has the same name and type as Mine's "v" but belongs to Theirs, so Mine's
    // objects refuse it for reading and writing.
    COSInterface* foreign = theirs->findProperty(makeInterned("v"));
    EXPECT_EQ(raisedBy([&] { releaseValue(asObject(object)->getProperty(foreign, getSystemClient())); }).id,
              "TESSEL:kcos:noSuchProperty");
    OwnedQxArray one(qxCreateDoubleScalar(1));
    EXPECT_EQ(raisedBy([&] { asObject(object)->setProperty(foreign, one.get(), getSystemClient()); }).id,
              "TESSEL:kcos:noSuchProperty");
}

// An element of an array made without objects (omCreateKCOSArray, the
// service's createObjectQxArray) holds nothing. Every operation that needs an
// object says which operation and which argument it was, and what to do.
TEST(KcosStrictness, AnEmptyElementNamesTheOperationThatNeededAnObject) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.strict.Empty").property("v", "double"));
    OwnedQxArray array(omCreateKCOSMatrix(1, 1, cls->getInternedName()));
    // Every element of a new object array is empty, so this pointer holds no object.
    const COSInterfacePtr empty = omGetArrayElement(array.get(), 0);
    ASSERT_FALSE(empty);
    OwnedQxArray one(qxCreateDoubleScalar(1));
    const struct {
        const char* operation;
        std::function<void()> call;
    } cases[] = {
        {"omSetPropertyWithNoPermissionCheck",
         [&] { omSetPropertyWithNoPermissionCheck(empty, {}, makeInterned("v"), one.get()); }},
        {"omCreateKCOSScalar", [&] { OwnedQxArray made(omCreateKCOSScalar(empty)); }},
        {"omCopyInstance", [&] { omCopyInstance(empty); }},
        {"omSetArrayElement", [&] { omSetArrayElement(array.get(), 0, COSInterfacePtr(cls->findProperty(makeInterned("v")))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const Raised raised = raisedBy(c.call);
        EXPECT_EQ(raised.id, "TESSEL:kcos:invalidArgument");
        EXPECT_NE(raised.text.find(c.operation), std::string::npos) << raised.text;
        EXPECT_NE(raised.text.find("object"), std::string::npos) << raised.text;
    }
    // The empty element's text says where its object should come from.
    EXPECT_NE(raisedBy(cases[0].call).text.find("store an object"), std::string::npos);
}

TEST(KcosStrictness, VisitingReachesPropertiesThenMethodsAndEvents) {
    Classes classes;
    classes.define(ClassBuilder("kt.strict.Base").property("b", "any").method("run", true, 0, {}).event("ready"));
    COSClass* cls = classes.define(ClassBuilder("kt.strict.Derived")
                                       .superclass("kt.strict.Base")
                                       .property("d", "any")
                                       .method("stop", true, 0, {}));
    // Records the kind and name of each member in the order accept visits them.
    struct Collector : COSVisitor<COSInterface*> {
        std::vector<std::pair<COSInterface::Kind, std::string>> seen;
        void visit(COSInterface* member) override {
            // Every visited member here is a property, method or event, so each is cast to
            // COSMemberInfo to read its name.
            seen.emplace_back(member->kind(), static_cast<COSMemberInfo*>(member)->getName());
        }
    } collector;
    cls->accept(collector);
    using K = COSInterface::Kind;
    // Properties come first: the base's b, then the derived class's d. Methods and events follow
    // class by class, the base's run and ready before the derived class's stop.
    EXPECT_EQ(
        collector.seen,
        (std::vector<std::pair<K, std::string>>{
            {K::Property, "b"}, {K::Property, "d"}, {K::Method, "run"}, {K::Event, "ready"}, {K::Method, "stop"}}));
}

TEST(KcosArrays, AWrappedArrayIsTheUnderlyingArrayOfItsScalar) {
    Classes classes;
    COSClass* wrapper = classes.define(ClassBuilder("kt.wrap.ArrayWrapper"));
    OwnedQxArray data(qxCreateDoubleScalar(5));
    const qxArray* dataAddress = data.get();
    // The data is moved into the wrapper, so the address taken above identifies the array the
    // wrapper holds.
    OwnedQxArray wrapped = scalarOf(omWrapArray(wrapper->getInternedName(), std::move(data)));
    // For a wrapped array, omGetUnderlyingArray returns the held data array, not the scalar.
    EXPECT_EQ(omGetUnderlyingArray(wrapped.get()), dataAddress);
    OwnedQxArray plain = scalarOf(preparedInstance(wrapper));
    // A scalar of a plain object is its own underlying array.
    EXPECT_EQ(omGetUnderlyingArray(plain.get()), plain.get());
}

// ---- methods --------------------------------------------------------------------------

TEST(KcosMethods, CallMethodRunsAccessibleStaticMethodsOnly) {
    // Calls static methods through omCallMethod on kt.call.Base and its subclass, and checks which
    // calls are refused: instance, missing and private methods, an unknown class, and a method
    // whose outputs fall short.
    Classes classes;
    // The method receives its inputs as a vector and fills out; with one input of 41 it yields 42
    // and 1.
    const auto plusOne = [](const COSClient&, const std::vector<const qxArray*>& in, int,
                            std::vector<OwnedQxArray>& out) {
        out.emplace_back(qxCreateDoubleScalar(qxGetScalar(in.at(0)) + 1));
        out.emplace_back(qxCreateDoubleScalar(static_cast<double>(in.size())));
    };
    // Must stay zero, because instance methods are never run through omCallMethod, even for the
    // system client.
    int instanceCalls = 0;
    classes.define(ClassBuilder("kt.call.Base")
                       .method("next", true, 2, plusOne)
                       .method("secret", true, 2, plusOne, Access::Private)
                       .method("instance", false, 0,
                               [&](const COSClient&, const std::vector<const qxArray*>&, int,
                                   std::vector<OwnedQxArray>&) { ++instanceCalls; })
                       .method("silent", true, 1, {}));
    COSClass* derived = classes.define(ClassBuilder("kt.call.Derived").superclass("kt.call.Base"));
    const COSInternedBase base = makeInterned("kt.call.Base");

    OwnedQxArray input(qxCreateDoubleScalar(41));
    const qxArray* inputs[] = {input.get()};
    // Null slots show afterwards which outputs the call actually wrote.
    qxArray* outputs[2] = {nullptr, nullptr};
    ASSERT_TRUE(omCallMethod(base, makeInterned("next"), COSClient::outside(), 2, outputs, 1, inputs, false));
    // Each output is wrapped right away so it is released on every path.
    OwnedQxArray first(outputs[0]), second(outputs[1]);
    EXPECT_EQ(qxGetScalar(first.get()), 42);
    EXPECT_EQ(qxGetScalar(second.get()), 1);

    // Inherited static methods are found through the subclass.
    qxArray* inherited = nullptr;
    // The method is looked up through Derived, which declares none; one output is asked for, so
    // only 42 arrives.
    ASSERT_TRUE(omCallMethod(derived->getInternedName(), makeInterned("next"), COSClient::outside(), 1, &inherited, 1,
                             inputs, false));
    OwnedQxArray inheritedOwned(inherited);
    EXPECT_EQ(qxGetScalar(inherited), 42);

    // Reused by every case below and checked to be null after each one.
    qxArray* untouched = nullptr;
    struct Case {
        const char* what;
        COSInternedBase cls;
        const char* method;
        COSClient client;
        int nargout;
        bool runs;
    };
    // The private method runs only for the system client. "silent" has no body, so asking it for
    // one output yields false.
    const Case cases[] = {
        {"instance method", base, "instance", getSystemClient(), 0, false},
        {"no such method", base, "missing", getSystemClient(), 0, false},
        {"no such class", makeInterned("kt.call.None"), "next", getSystemClient(), 0, false},
        {"private method from outside", base, "secret", COSClient::outside(), 1, false},
        {"private method as the system", base, "secret", getSystemClient(), 1, true},
        {"fewer outputs than asked", base, "silent", getSystemClient(), 1, false},
    };
    for (const Case& c : cases) {
        const bool ran = omCallMethod(c.cls, makeInterned(c.method), c.client, c.nargout, &untouched, 1, inputs, false);
        EXPECT_EQ(ran, c.runs) << c.what;
        // std::exchange also resets untouched to null before the next case.
        if (ran) from_tessel(std::exchange(untouched, nullptr));
        EXPECT_EQ(untouched, nullptr) << c.what;
    }
    EXPECT_EQ(instanceCalls, 0);
}

// ---- save and load customization ------------------------------------------------------

TEST(KcosCustomization, WithoutHooksSaveGivesNothingAndLoadRestoresNamedProperties) {
    // With no hooks, saving produces nothing, and loading copies struct fields into the properties
    // of the same name.
    Classes classes;
    COSPropInfo::Definition hidden = definition("secret");
    hidden.setAccess = Access::Private;
    COSClass* cls = classes.define(ClassBuilder("kt.custom.Plain").property("x").property(hidden));
    COSInterfacePtr object = preparedInstance(cls);

    // Starting from 99 and the "any" type shows that run overwrites both: output becomes 0 and
    // type becomes empty.
    COSValueHandle output = 99;
    COSDataTypePtr type = COSTypeRepository::getType(makeInterned("any"));
    EXPECT_FALSE(cls->getSaveCustomization().run(object.get(), output, type));
    EXPECT_EQ(output, 0u);
    EXPECT_FALSE(type);

    COSInterfacePtr loaded = cls->bareInstance();
    cls->setupBareInstance(loaded.get());
    const COSInterface* before = loaded.get();
    // The struct carries a field for each property plus an "unknown" field that matches no
    // property.
    OwnedQxArray saved = do_create_struct({1, 1}, {"x", "secret", "unknown"});
    qxSetField(saved.get(), 0, "x", qxCreateDoubleScalar(1));
    qxSetField(saved.get(), 0, "secret", qxCreateDoubleScalar(2));
    qxSetField(saved.get(), 0, "unknown", qxCreateDoubleScalar(3));
    // Loading writes "secret" too, despite its private set access; the field without a property is
    // passed over without an error.
    cls->getLoadCustomization().run(loaded, saved.get(), makeInterned("any"));
    // Without a load hook the object is not replaced.
    EXPECT_EQ(loaded.get(), before);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(loaded), "x").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(loaded), "secret").get()), 2);
    // Loading values does not complete the object; it stays invalid until complete is called.
    EXPECT_TRUE(asObject(loaded)->isInvalid());
    cls->getLoadCustomization().complete(loaded, 0);
    EXPECT_FALSE(asObject(loaded)->isInvalid());
}

TEST(KcosCustomization, SaveHooksReportWhetherTheTypeChanged) {
    Classes classes;
    COSClass::Hooks asStruct;
    // Saving as a struct changes the saved type; run reports true and sets type to "struct".
    asStruct.saveHook = [](COSObject&) {
        OwnedQxArray s = do_create_struct({1, 1}, {"v"});
        qxSetField(s.get(), 0, "v", qxCreateDoubleScalar(5));
        return s;
    };
    COSClass::Hooks asObjectCopy;
    // Saving as a copy of the same class keeps the type; run reports false, but the output still
    // holds the copy.
    asObjectCopy.saveHook = [](COSObject& o) {
        return OwnedQxArray(omCreateKCOSScalar(omCopyInstance(COSInterfacePtr(&o))));
    };
    COSClass* structured = classes.define(ClassBuilder("kt.save.Structured").hooks(asStruct));
    COSClass* copying = classes.define(ClassBuilder("kt.save.Copying").hooks(asObjectCopy));

    // One handle and one type pointer are reused by all three runs.
    COSValueHandle output = 0;
    COSDataTypePtr type;
    COSInterfacePtr a = preparedInstance(structured);
    EXPECT_TRUE(structured->getSaveCustomization().run(a.get(), output, type));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getName().str(), "struct");
    ASSERT_NE(output, 0u);
    EXPECT_EQ(qxGetScalar(qxGetField(nativeOfValue(output), 0, "v")), 5);
    releaseValue(output);

    COSInterfacePtr b = preparedInstance(copying);
    EXPECT_FALSE(copying->getSaveCustomization().run(b.get(), output, type));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getName(), copying->getInternedName());
    const COSInterfacePtr saved = omGetArrayElement(nativeOfValue(output), 0);
    // The saved element is a new object of the same class, not the one saved.
    EXPECT_NE(saved, b);
    EXPECT_EQ(asObject(saved)->getClass(), copying);
    releaseValue(output);

    // Given a class pointer instead of an object, run reports false and leaves output at 0.
    EXPECT_FALSE(structured->getSaveCustomization().run(COSInterfacePtr(structured).get(), output, type));
    EXPECT_EQ(output, 0u);
}

TEST(KcosCustomization, LoadHooksMayReplaceTheObjectAndCompleteIt) {
    Classes classes;
    std::vector<std::string> events;
    COSClass::Hooks hooks;
    // The hook returns a copy whose x is set to the loaded number; the caller's pointer then
    // refers to the copy.
    hooks.loadHook = [&](const COSInterfacePtr& object, const qxArray* input) {
        events.push_back("load " + std::to_string(qxGetScalar(input)));
        COSInterfacePtr replacement = omCopyInstance(object);
        OwnedQxArray v(qxCreateDoubleScalar(qxGetScalar(input)));
        asObject(replacement)
            ->setProperty(asObject(replacement)->findProperty(makeInterned("x")), v.get(), getSystemClient());
        return replacement;
    };
    // Records whether the object handed to loadComplete is already valid.
    hooks.loadComplete = [&](COSObject& o) { events.push_back(o.isInvalid() ? "complete invalid" : "complete valid"); };
    COSClass* cls = classes.define(ClassBuilder("kt.load.Hooked").property("x").hooks(hooks));

    COSInterfacePtr object = cls->bareInstance();
    cls->setupBareInstance(object.get());
    const COSInterfacePtr original = object;
    OwnedQxArray input(qxCreateDoubleScalar(8));
    // run takes object by reference and replaces it with the hook's result.
    cls->getLoadCustomization().run(object, input.get(), makeInterned("any"));
    // The pointer now refers to the replacement, whose x is 8, while the original's x stays empty.
    EXPECT_NE(object, original);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(object), "x").get()), 8);
    EXPECT_TRUE(qxIsEmpty(valueOf(asObject(original), "x").get()));
    cls->getLoadCustomization().complete(object, 0);
    // std::to_string(8.0) gives "8.000000". The replacement, a copy, was already valid when
    // loadComplete ran.
    EXPECT_EQ(events, (std::vector<std::string>{"load 8.000000", "complete valid"}));
}

} // namespace
