// Serialization-customization library: array-based content edits copies of
// a value-object array, and content arguments are recognised by their class.
#include "host/except/Exception.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ArrayBasedContent.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

namespace td = foundation::tesseldata;
namespace except = foundation::core::except;
namespace os = object_serialization;

namespace {

// Builds a value-object array of class "Shape" with the single property "r", where element i holds
// the scalar double i in linear order. For example, dims {1, 3} gives r values 0, 1 and 2. The
// tests use these values to tell which elements survived an edit and in which order.
td::ValueObjectArray shapes(td::ArrayDimensions dims) {
    td::ArrayFactory arrays;
    td::ClassInfo info =
        arrays.createClassInfo(td::TesselClassIdentifier("Shape"), {td::TesselPropertyIdentifier("r")});
    td::ValueObjectArray values = arrays.createValueObjectArray(dims, info);
    for (std::size_t i = 0; i < values.getNumberOfElements(); ++i) {
        td::ValueObject v = arrays.createValueObject(info);
        v.getPropertyReference(td::TesselPropertyIdentifier("r")) = arrays.createScalar(double(i));
        values.mutableElement(i) = v;
    }
    return values;
}

// Reads the named property of element i and returns its first double. It only suits properties
// holding double arrays, such as the scalars that shapes and the tests store.
double valueAt(const td::TypedArray<td::ValueObject>& values, std::size_t i, const char* name) {
    return td::TypedArray<double>(values[i].getProperty(td::TesselPropertyIdentifier(name)))[0];
}

// Runs call and returns the message key of an Exception tagged Tag. An exception with another tag
// escapes and fails the test. A call that raises nothing yields "nothing raised", which never
// equals an expected key.
template <typename Tag>
std::string keyOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const except::Exception<Tag>& e) {
        return e.getMessageID().key();
    }
    return "nothing raised";
}

} // namespace

TEST(ArrayBasedContent, EditsPropertiesAcrossElementsOnCopies) {
    const td::ValueObjectArray original = shapes({1, 3});
    os::ArrayBasedContent content(original);
    td::ArrayFactory arrays;
    // The added value goes on every element, which is why element 2, untouched otherwise, later
    // reads version 2.
    content.addValue("version", arrays.createScalar(2.0));
    // Renaming moves the values, so the later setValue and the reads must use "radius", not "r".
    content.rename("r", "radius");
    content.setValue(1, "radius", arrays.createScalar(9.0));
    EXPECT_EQ(content.getPropertyNames(), (std::vector<std::string>{"radius", "version"}));

    // The edited copy keeps the 1x3 shape and the "Shape" class of the array the content was made
    // from.
    const td::TypedArray<td::ValueObject> edited = content.getValueObjectArray();
    EXPECT_EQ(edited.getDimensions(), (td::ArrayDimensions{1, 3}));
    EXPECT_EQ(valueAt(edited, 1, "radius"), 9);
    EXPECT_EQ(valueAt(edited, 2, "version"), 2);
    EXPECT_EQ(td::ValueObjectArray(edited).getClassInfo().getClassIdentifier().getClassName(), "Shape");
    // The array it was made from is untouched.
    EXPECT_EQ(valueAt(original, 1, "r"), 1);
    // The original elements never gained the added property, so edits went to copies, not shared
    // elements.
    EXPECT_FALSE(original[0].hasProperty(td::TesselPropertyIdentifier("version")));

    // Removing a property drops it from every element, so hasValue is false even for element 0.
    content.remove("version");
    EXPECT_FALSE(content.hasValue(0, "version"));
}

// Each refused call is identified by its message key. The last three checks confirm the content
// still has two elements, the names "r" and "s", and the original r values.
TEST(ArrayBasedContent, RefusedEditsRaiseAndChangeNothing) {
    os::ArrayBasedContent content(shapes({1, 2}));
    td::ArrayFactory arrays;
    content.addValue("s", arrays.createScalar(1.0));
    EXPECT_EQ(keyOf<TESSEL::loadsave::noSuchProperty>([&] { content.rename("zz", "yy"); }), "noSuchProperty");
    EXPECT_EQ(keyOf<TESSEL::loadsave::noSuchProperty>([&] { content.remove("zz"); }), "noSuchProperty");
    EXPECT_EQ(keyOf<TESSEL::loadsave::noSuchProperty>([&] { content.getValue(0, "zz"); }), "noSuchProperty");
    EXPECT_EQ(keyOf<TESSEL::loadsave::propertyExists>([&] { content.rename("r", "s"); }), "propertyExists");
    EXPECT_EQ(keyOf<TESSEL::loadsave::propertyExists>([&] { content.addValue("r", arrays.createScalar(5.0)); }),
              "propertyExists");
    // Index 2 is past the end of a two-element content, so the whole removal is refused, valid
    // index 0 included.
    EXPECT_EQ(keyOf<TESSEL::loadsave::elementIndexOutOfRange>([&] {
                  content.removeElements({0, 2});
              }),
              "elementIndexOutOfRange");
    // One value for a two-element content does not match the element count and is reported as an
    // index out of range. As the name check below shows, "t" is not added.
    EXPECT_EQ(keyOf<TESSEL::loadsave::elementIndexOutOfRange>(
                  [&] { content.addValue("t", std::vector<td::Array>{arrays.createScalar(1.0)}); }),
              "elementIndexOutOfRange");
    EXPECT_EQ(content.getNumberOfElements(), 2u);
    EXPECT_EQ(content.getPropertyNames(), (std::vector<std::string>{"r", "s"}));
    EXPECT_EQ(valueAt(content.getValueObjectArray(), 1, "r"), 1);
}

TEST(ArrayBasedContent, DroppedElementsKeepOrderAndShape) {
    struct Case {
        td::ArrayDimensions dims;
        std::vector<std::size_t> drop;
        td::ArrayDimensions expected;
        std::vector<double> kept;
    };
    // Worked cases: a 1x3 dropping index 1 keeps r 0 and 2 as 1x2. A 3x1 given index 0 twice drops
    // it once and stays a 2x1 column. A 2x2 dropping 3 and 0, unordered, becomes a 1x2 row holding
    // 1 and 2. No indices leaves a 1x2 unchanged. Dropping both elements of a 1x2 leaves 1x0.
    const Case cases[] = {
        {{1, 3}, {1}, {1, 2}, {0, 2}}, {{3, 1}, {0, 0}, {2, 1}, {1, 2}}, {{2, 2}, {3, 0}, {1, 2}, {1, 2}},
        {{1, 2}, {}, {1, 2}, {0, 1}},  {{1, 2}, {0, 1}, {1, 0}, {}},
    };
    for (const Case& c : cases) {
        os::ArrayBasedContent content(shapes(c.dims));
        content.removeElements(c.drop);
        const td::TypedArray<td::ValueObject> result = content.getValueObjectArray();
        EXPECT_EQ(result.getDimensions(), c.expected);
        ASSERT_EQ(result.getNumberOfElements(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(valueAt(result, i, "r"), c.kept[i]);
    }
}

// Both lookups refuse a plain double scalar and a null pointer with notSerializationContent rather
// than failing some other way.
TEST(SerializationContent, ArgumentsOfAnotherClassAreRefused) {
    OwnedQxArray number(qxCreateDoubleScalar(1));
    EXPECT_EQ(keyOf<TESSEL::loadsave::notSerializationContent>([&] { os::arrayContentOf(number.get()); }),
              "notSerializationContent");
    EXPECT_EQ(keyOf<TESSEL::loadsave::notSerializationContent>([&] { os::elementContentOf(nullptr); }),
              "notSerializationContent");
    // An array content object is no element content, and the other way round.
    const kcos::COSInterfacePtr arrayContent =
        omWrapData(kcos::internal::makeInterned(os::ARRAY_SERIALIZATION_CONTENT_CLASS_NAME),
                   std::make_shared<os::ArrayBasedContent>(shapes({1, 1})));
    // The class-system scalar is tagged with the array-content class name. arrayContentOf
    // therefore reaches the one-element ArrayBasedContent inside it, while elementContentOf
    // refuses the same argument.
    OwnedQxArray wrapped(omCreateKCOSScalar(arrayContent));
    EXPECT_EQ(os::arrayContentOf(wrapped.get()).getNumberOfElements(), 1u);
    EXPECT_EQ(keyOf<TESSEL::loadsave::notSerializationContent>([&] { os::elementContentOf(wrapped.get()); }),
              "notSerializationContent");
}
