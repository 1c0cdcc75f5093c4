// Class-system data types: the type repository, typed properties, conversions and numeric rounding.
#include "KcosObjects.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// Every builtin name, including the "scalar" forms, resolves to a type whose name gives back the
// same text.
TEST(KcosTypes, RepositoryKnowsBuiltinTypesAndDefinedClasses) {
    for (const char* name : {"any", "double", "single", "int8", "uint64", "logical", "char", "cell", "struct", "string",
                             "double scalar", "uint64 scalar"}) {
        COSDataTypePtr type = COSTypeRepository::getType(makeInterned(name));
        ASSERT_TRUE(type) << name;
        EXPECT_EQ(type->getName().str(), name);
    }
    EXPECT_TRUE(COSTypeRepository::getType(makeInterned("uint64 scalar"))->isScalar());
    EXPECT_FALSE(COSTypeRepository::getType(makeInterned("kt.types.Nothing")));
    // An empty interned name resolves to no type at all.
    EXPECT_FALSE(COSTypeRepository::getType(COSInternedBase()));

    const COSInternedBase name = makeInterned("kt.types.Defined");
    {
        // The Classes holder removes its classes when it goes out of scope, so the type for
        // "kt.types.Defined" lives only inside this block.
        Classes classes;
        classes.define(ClassBuilder("kt.types.Defined"));
        ASSERT_TRUE(COSTypeRepository::getType(name));
        // The type of a user-defined class reports the opaque native class.
        EXPECT_EQ(COSTypeRepository::getType(name)->nativeClass(), qxOPAQUE_CLASS);
        // Asked twice: the second answer comes from what the thread kept.
        const COSConversion* toDefined = COSTypeRepository::getConversion(makeInterned("any"), name);
        ASSERT_NE(toDefined, nullptr);
        EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), name), toDefined);
    }
    // Once the class is gone, so is its type, and no thread keeps its
    // conversion.
    EXPECT_FALSE(COSTypeRepository::getType(name));
    // Asked twice after the class is gone, and null both times: nothing remembered from the
    // lookups inside the block survives the class.
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), name), nullptr);
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), name), nullptr);
    {
        Classes classes;
        classes.define(ClassBuilder("kt.types.Defined"));
        // Redefining the same name brings a conversion back. The next lookup, after this scope
        // closes, shows it goes again.
        EXPECT_NE(COSTypeRepository::getConversion(makeInterned("any"), name), nullptr);
    }
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), name), nullptr);
    // Declaring a property typed by a class that no longer exists fails at define() with
    // undefinedClass.
    EXPECT_EQ(raisedBy([] { ClassBuilder("kt.types.User").property("p", "kt.types.Defined").define(); }).id,
              "TESSEL:kcos:undefinedClass");
}

// Each case sets one property from outside the class and checks the error id, the class that was
// stored and, for numbers, the values stored.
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

    // Each case names a property, a factory for a fresh value, and the expected error id, where ""
    // means accepted. For accepted cases it also gives the class expected in storage and, when
    // non-empty, the stored values read as doubles.
    struct Case {
        const char* prop;
        std::function<OwnedQxArray()> value;
        const char* error; // "" when accepted
        qxClassID storedClass;
        std::vector<double> storedAsDouble; // checked for double results
    };
    const Case cases[] = {
        {"d", [] { return OwnedQxArray(qxCreateString("ab")); }, "TESSEL:kcos:incompatibleType", {}, {}},
        {"d",
         [] {
             // int32 [1 -2 3] goes into a "double" property as double [1 -2 3]; signs and values
             // survive the conversion.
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
             // A 1-by-2 array breaks the scalar rule of "double scalar", even though its class
             // converts.
             return doubles({1, 2});
         },
         "TESSEL:kcos:incompatibleType",
         {},
         {}},
        {"s", [] { return int32s({7}); }, "", qxDOUBLE_CLASS, {7}},
        {"l",
         [] {
             // double [0 2] stored as logical becomes [false true]; the check after the loop reads
             // the two elements.
             return doubles({0, 2});
         },
         "",
         qxLOGICAL_CLASS,
         {}},
        {"c", [] { return doubles({1}); }, "TESSEL:kcos:incompatibleType", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prop) + " expecting " + (*c.error ? c.error : "acceptance"));
        COSInterface* member = obj->findProperty(makeInterned(c.prop));
        // The old stored pointer is taken first, so a refused set can be shown to leave storage
        // untouched.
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
        // When the value already has the target class, the stored array is the caller's array
        // itself, with no copy made.
        if (c.storedClass == qxGetClassID(value.get())) {
            EXPECT_EQ(stored, value.get()) << "same class is not copied";
        }
        if (!c.storedAsDouble.empty()) {
            EXPECT_EQ(doublesOf(stored), c.storedAsDouble);
        }
    }
    // Reads the logical result of the "l" case, the last accepted write to that property.
    const bool* logical = static_cast<const bool*>(qxGetData(obj->storedValue(propOf(cls, "l"))));
    EXPECT_FALSE(logical[0]);
    EXPECT_TRUE(logical[1]);

    OwnedQxArray chars(qxCreateString("ab"));
    // The same refusal made through the system client carries this exact readable text, naming
    // both the value's class and the target type.
    EXPECT_EQ(
        raisedBy([&] { obj->setProperty(obj->findProperty(makeInterned("d")), chars.get(), getSystemClient()); }).text,
        "A value of class 'char' cannot be converted to type 'double'.");
}

// A property typed by a class takes arrays of that class or of any subclass, including an empty
// one. An unrelated class, an object array with no class, or a number is refused.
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
    // The values are built once and owned by the table, so accepted cases can be compared by
    // pointer with what was stored.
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
            // An accepted object array is stored as the same array, not a copy.
            EXPECT_EQ(obj->storedValue(cosiToProp(member)), c.value.get()) << c.what;
        }
    }
}

// The repository hands back the same conversion object on repeated lookups; a target that names no
// type gives null.
TEST(KcosTypes, ConversionsProduceValuesOfTheTargetType) {
    const COSConversion* toInt32 = COSTypeRepository::getConversion(makeInterned("any"), makeInterned("int32"));
    ASSERT_NE(toInt32, nullptr);
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), makeInterned("int32")), toInt32);
    EXPECT_EQ(COSTypeRepository::getConversion(makeInterned("any"), makeInterned("kt.conv.None")), nullptr);

    OwnedQxArray source = doubles({1, 2});
    // Converting double [1 2] to int32 returns a non-zero value handle whose native array is int32
    // [1 2].
    const COSValueHandle value = toInt32->nativeToValue(source.get());
    ASSERT_NE(value, 0u);
    ASSERT_EQ(qxGetClassID(nativeOfValue(value)), qxINT32_CLASS);
    EXPECT_EQ(static_cast<const std::int32_t*>(qxGetData(nativeOfValue(value)))[1], 2);

    const COSConversion* toDouble = COSTypeRepository::getConversion(makeInterned("int32"), makeInterned("double"));
    // The int32-to-double conversion turns the handle back into double [1 2]; a zero handle turns
    // into null.
    OwnedQxArray back(toDouble->valueToNative(value));
    EXPECT_EQ(doublesOf(back.get()), (std::vector<double>{1, 2}));
    EXPECT_EQ(toDouble->valueToNative(0), nullptr);
    // Each handle from nativeToValue is released once the test is done with it.
    releaseValue(value);

    OwnedQxArray chars(qxCreateString("x"));
    // A char array is refused with incompatibleType before any handle exists, so the releaseValue
    // around it is never reached.
    EXPECT_EQ(raisedBy([&] { releaseValue(toDouble->nativeToValue(chars.get())); }).id, "TESSEL:kcos:incompatibleType");
}

// A one-element native array of class `cls` holding `value`.
template <typename T>
OwnedQxArray numberOf(qxClassID cls, T value) {
    // Copies the raw bytes of `value` into the single element, so T must have the element size of
    // `cls`.
    OwnedQxArray a(qxCreateNumericMatrix(1, 1, cls));
    std::memcpy(qxGetData(a.get()), &value, sizeof value);
    return a;
}

// Element 0 of a numeric array, whatever its class, exactly (long double
// holds every 64-bit integer).
long double firstNumberOf(const qxArray* a) {
    // Widens element 0 to long double by the array's own class. Any other class records a test
    // failure and yields 0.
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
    // The 64-bit cases are cast explicitly because the implicit conversion to the long double
    // return is what the comment above relies on being exact.
    case qxINT64_CLASS: return static_cast<long double>(*static_cast<const std::int64_t*>(d));
    case qxUINT64_CLASS: return static_cast<long double>(*static_cast<const std::uint64_t*>(d));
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
    // Each helper returns a factory, not an array, so every case can build its source twice: once
    // for the conversion path and once to hand over.
    const auto d = [](double v) { return [v] { return doubles({v}); }; };
    const auto i64 = [](std::int64_t v) { return [v] { return numberOf(qxINT64_CLASS, v); }; };
    const auto u64 = [](std::uint64_t v) { return [v] { return numberOf(qxUINT64_CLASS, v); }; };
    // Worked limits: 127.4 rounds to 127 and 128 saturates to 127. 2.5 goes to 3 and -2.5 to -3,
    // away from zero. 9223372036854774784 is the largest double below 2^63 and survives;
    // 9223372036854775808 is 2^63 and saturates to INT64_MAX. Likewise 18446744073709549568 is the
    // largest double below 2^64. INT64_MAX converted to double rounds up to 2^63.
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
        // Every listed type has a conversion from "any".
        const COSConversion* to = COSTypeRepository::getConversion(makeInterned("any"), makeInterned(c.type));
        ASSERT_NE(to, nullptr) << c.type;
        OwnedQxArray source = c.value();
        // The first path goes through a value handle; the class name of the native array must
        // equal the type name.
        const COSValueHandle value = to->nativeToValue(source.get());
        EXPECT_STREQ(qxGetClassName(nativeOfValue(value)), c.type);
        EXPECT_EQ(firstNumberOf(nativeOfValue(value)), c.expected)
            << c.type << " from " << qxGetClassName(source.get()) << " " << firstNumberOf(source.get());
        releaseValue(value);
        // Handed over, a value may be converted where it stands: the same
        // numbers either way.
        OwnedQxArray converted = COSTypeRepository::getType(makeInterned(c.type))->accept(c.value());
        EXPECT_STREQ(qxGetClassName(converted.get()), c.type);
        EXPECT_EQ(firstNumberOf(converted.get()), c.expected) << c.type << " handed over";
    }
}

// A value handed over is converted in place only when nothing else holds it:
// an array someone kept, or a process-wide empty array, keeps its class and
// its numbers.
TEST(KcosTypes, AHandedOverValueIsConvertedInPlaceOnlyWhenNothingElseHoldsIt) {
    const COSDataTypePtr toUint64 = COSTypeRepository::getType(makeInterned("uint64"));
    // The source is int64 [-5 7], which becomes uint64 [0 7]: -5 saturates to 0 and 7 is kept.
    const auto int64s = [] {
        const std::int64_t values[] = {-5, 7};
        OwnedQxArray a(qxCreateNumericMatrix(1, 2, qxINT64_CLASS));
        std::memcpy(qxGetData(a.get()), values, sizeof values);
        return a;
    };
    const auto uint64sOf = [](const qxArray* a) {
        const auto* d = static_cast<const std::uint64_t*>(qxGetData(a));
        return std::vector<std::uint64_t>(d, d + qxGetNumberOfElements(a));
    };

    OwnedQxArray alone = int64s();
    const qxArray* place = alone.get();
    // Moved in with no other holder, the result is the very same array, now uint64.
    OwnedQxArray converted = toUint64->accept(std::move(alone));
    EXPECT_EQ(converted.get(), place);
    EXPECT_STREQ(qxGetClassName(converted.get()), "uint64");
    EXPECT_EQ(uint64sOf(converted.get()), (std::vector<std::uint64_t>{0, 7}));

    OwnedQxArray shared = int64s();
    // do_shared_copy gives the array a second holder, so accept() must build a new array. The kept
    // one stays int64 with -5 in its first element.
    OwnedQxArray kept(do_shared_copy(shared.get()));
    OwnedQxArray copy = toUint64->accept(std::move(shared));
    EXPECT_NE(copy.get(), kept.get());
    EXPECT_EQ(uint64sOf(copy.get()), (std::vector<std::uint64_t>{0, 7}));
    EXPECT_EQ(qxGetClassID(kept.get()), qxINT64_CLASS);
    EXPECT_EQ(static_cast<const std::int64_t*>(qxGetData(kept.get()))[0], -5);

    // The process-wide empty int64 array is handed over, yet the result is uint64 while a fresh
    // request for the shared array still yields int64.
    OwnedQxArray empty = toUint64->accept(qx::detail::sharedEmptyArray(qxINT64_CLASS));
    EXPECT_EQ(qxGetClassID(empty.get()), qxUINT64_CLASS);
    EXPECT_EQ(qxGetClassID(qx::detail::sharedEmptyArray(qxINT64_CLASS).get()), qxINT64_CLASS);
}

} // namespace
