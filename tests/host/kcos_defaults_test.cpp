// Class system: the value a property without a default of its own starts
// with is one shared empty array of its type, which no object can change for
// the others.
#include "support/TestSupport.hpp"
#include "host/kcos/COS.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/qx/qxArray.hpp"
#include "host/strings/StringLibrary.hpp"

#include <gtest/gtest.h>

using namespace kcos;
using kcos::internal::makeInterned;

TEST(KcosDefaults, PropertiesWithoutDefaultShareAnEmptyArrayNoOneCanChange) {
    kcostest::Classes classes;
    COSClass* cls = classes.define(ClassBuilder("defaults.Plain").property("p", "any").property("q", "double"));
    COSInterfacePtr a = cls->newInstance();
    cls->prepareNewInstance(a.get());
    COSInterfacePtr b = cls->newInstance();
    cls->prepareNewInstance(b.get());
    COSObject* first = cosiToObject(a.get());
    COSObject* second = cosiToObject(b.get());
    auto* p = cosiToProp(cls->findProperty(makeInterned("p")));

    const qxArray* empty = first->storedValue(p);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(qxGetClassID(empty), qxDOUBLE_CLASS);
    EXPECT_EQ(qxGetNumberOfElements(empty), 0u);
    EXPECT_EQ(qxGetDimensions(empty)[0], 0u);
    EXPECT_EQ(qxGetDimensions(empty)[1], 0u);
    EXPECT_EQ(second->storedValue(p), empty);

    // Shared, so no one may reshape it in place.
    const std::size_t dims[] = {1, 1};
    EXPECT_EQ(kcostest::raisedBy([&] { qxSetDimensions(const_cast<qxArray*>(empty), dims, 2); }).id,
              "TESSEL:qx:invalidArgument");
    EXPECT_EQ(qxGetNumberOfElements(second->storedValue(p)), 0u);

    // Setting one object's property leaves the other's empty.
    OwnedQxArray five(qxCreateDoubleScalar(5));
    first->setProperty(p, five.get(), getSystemClient());
    EXPECT_EQ(qxGetScalar(first->storedValue(p)), 5.0);
    EXPECT_EQ(second->storedValue(p), empty);
    EXPECT_EQ(qxGetNumberOfElements(second->storedValue(p)), 0u);
}

// A typed property without a default starts as an empty value its type
// accepts: the 0x0 array of its class, one immortal array shared by every
// object; a scalar type starts as its zero, an object of its own.
TEST(KcosDefaults, TypedPropertiesStartAsEmptiesOfTheirType) {
    kcostest::Classes classes;
    COSClass* cls = classes.define(ClassBuilder("defaults.Typed")
                                       .property("c", "char")
                                       .property("k", "cell")
                                       .property("s", "struct")
                                       .property("n", "int16")
                                       .property("z", "double scalar"));
    COSInterfacePtr a = cls->newInstance();
    cls->prepareNewInstance(a.get());
    COSInterfacePtr b = cls->newInstance();
    cls->prepareNewInstance(b.get());
    const auto stored = [&](const COSInterfacePtr& object, const char* name) {
        return cosiToObject(object.get())->storedValue(cosiToProp(cls->findProperty(makeInterned(name))));
    };
    const std::pair<const char*, qxClassID> empties[] = {
        {"c", qxCHAR_CLASS}, {"k", qxCELL_CLASS}, {"s", qxSTRUCT_CLASS}, {"n", qxINT16_CLASS}};
    for (const auto& [name, classId] : empties) {
        SCOPED_TRACE(name);
        const qxArray* value = stored(a, name);
        EXPECT_EQ(qxGetClassID(value), classId);
        EXPECT_EQ(qxGetNumberOfElements(value), 0u);
        EXPECT_EQ(stored(b, name), value);
        const std::size_t dims[] = {1, 1};
        EXPECT_EQ(kcostest::raisedBy([&] { qxSetDimensions(const_cast<qxArray*>(value), dims, 2); }).id,
                  "TESSEL:qx:invalidArgument");
    }
    EXPECT_EQ(qxGetNumberOfFields(stored(a, "s")), 0);
    EXPECT_EQ(qxGetClassID(stored(a, "z")), qxDOUBLE_CLASS);
    EXPECT_EQ(qxGetScalar(stored(a, "z")), 0.0);
    EXPECT_NE(stored(a, "z"), stored(b, "z"));
}

// A "string" property starts as the one shared 0x0 string array. The string
// library's writer refuses it as held by others, its string object cannot be
// swapped, and a copy taken to write into reaches no other object.
TEST(KcosDefaults, StringPropertiesShareOneEmptyStringArrayThatWritersCopy) {
    kcostest::Classes classes;
    COSClass* cls = classes.define(ClassBuilder("defaults.Text").property("t", "string"));
    COSInterfacePtr a = cls->newInstance();
    cls->prepareNewInstance(a.get());
    COSInterfacePtr b = cls->newInstance();
    cls->prepareNewInstance(b.get());
    auto* t = cosiToProp(cls->findProperty(makeInterned("t")));
    const qxArray* empty = cosiToObject(a.get())->storedValue(t);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(qxGetClassName(empty), "string");
    EXPECT_EQ(qxGetNumberOfElements(empty), 0u);
    EXPECT_EQ(cosiToObject(b.get())->storedValue(t), empty);

    qxArray* shared = const_cast<qxArray*>(empty);
    EXPECT_EQ(kcostest::raisedBy([&] { Orrery::String::getWritableString(shared); }).id, "TESSEL:string:sharedArray");
    EXPECT_EQ(kcostest::raisedBy([&] { qx::detail::replaceStringObject(shared, Orrery::String::make_String(0, nullptr)); })
                  .id,
              "TESSEL:qx:invalidArgument");
    const std::size_t dims[] = {1, 1};
    EXPECT_EQ(kcostest::raisedBy([&] { qxSetDimensions(shared, dims, 2); }).id, "TESSEL:qx:invalidArgument");

    OwnedQxArray own(qxDuplicateArray(empty));
    Orrery::String::StringArray* writable = Orrery::String::getWritableString(own.get());
    writable->resize({dims, 2});
    EXPECT_EQ(qxGetNumberOfElements(own.get()), 1u);
    EXPECT_EQ(qxGetNumberOfElements(cosiToObject(a.get())->storedValue(t)), 0u);
    EXPECT_EQ(qxGetNumberOfElements(cosiToObject(b.get())->storedValue(t)), 0u);
    EXPECT_EQ(qxGetNumberOfElements(Orrery::String::sharedEmptyStringArray().get()), 0u);
}
