// Data-array API: value-object arrays keep their class and their
// heterogeneous flag.
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

namespace td = foundation::tesseldata;

TEST(ValueObjectArrays, EmptyArraysKeepTheirClassAndDeclaredFlag) {
    td::ArrayFactory arrays;
    td::ClassInfo info = arrays.createClassInfo(td::TesselClassIdentifier("Shape"));
    td::ValueObjectArray none = arrays.createValueObjectArray({0, 2}, info);
    EXPECT_EQ(none.getClassInfo().getClassIdentifier().getClassName(), "Shape");
    EXPECT_FALSE(none.isHeterogeneousArray());
    static_cast<td::ValueObjectArrayImpl*>(none.impl())->setHeterogeneous(true);
    EXPECT_TRUE(none.isHeterogeneousArray());

    // Without a class info an empty array has nothing to name its class.
    EXPECT_THROW(arrays.createValueObjectArray({0, 2}).getClassInfo(), td::TypeMismatchException);

    // Elements of two classes make an array heterogeneous by themselves.
    td::ValueObjectArray two = arrays.createValueObjectArray({1, 2}, info);
    two.mutableElement(0) = arrays.createValueObject(arrays.createClassInfo(td::TesselClassIdentifier("Circle")));
    two.mutableElement(1) = arrays.createValueObject(arrays.createClassInfo(td::TesselClassIdentifier("Square")));
    EXPECT_TRUE(two.isHeterogeneousArray());
}
