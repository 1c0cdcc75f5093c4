// The service at any nesting depth: a property that holds cells or structs
// nested far beyond any stack is refused with the catalogue's error when it
// is read through a value object (slot 14), saved by the property visitor or
// written through a property reference (slot 20), and nothing is lost.
#include "support/TestSupport.hpp"

#include "serialization/PropertyAccess.hpp"

using namespace mdtest;
using kcostest::raisedBy;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;

namespace {

constexpr std::size_t DEEP = 100000;
const std::size_t ONE_BY_ONE[2] = {1, 1};
constexpr const char* TOO_DEEP = "TESSEL:tessel_data_array:nestingTooDeep";

// A native chain of 1x1 cells or structs, built from the inside out.
OwnedQxArray nativeChain(bool structs) {
    OwnedQxArray current(qxCreateDoubleScalar(3));
    for (std::size_t level = 0; level < DEEP; ++level) {
        OwnedQxArray wrapper(structs ? qxCreateStructArray(2, ONE_BY_ONE, {"inner"}) : qxCreateCellArray(2, ONE_BY_ONE));
        if (structs)
            qxSetField(wrapper.get(), 0, "inner", current.release());
        else
            qxSetCell(wrapper.get(), 0, current.release());
        current = std::move(wrapper);
    }
    return current;
}

// One object whose "payload" holds the deep chain.
struct Holder {
    std::string name = uniqueName("DeepHolder");
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("payload")).define();
    OwnedQxArray objects = instances(cls);
    kcos::COSInterfacePtr object = omGetArrayElement(objects.get(), 0);
};

class DeepProperty : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        registeredService();
        chain = nativeChain(GetParam());
        setProperty(holder.object, "payload", do_shared_copy(chain.get()));
    }
    Holder holder;
    OwnedQxArray chain;
};

TEST_P(DeepProperty, ReadThroughAValueObjectIsRefused) {
    td::ValueObject view(registeredService().createValueObjectFromQxArrayElement(holder.objects.get(), 0));
    EXPECT_EQ(raisedBy([&] { view["payload"]; }).id, TOO_DEEP);
    EXPECT_EQ(raisedBy([&] { view.getProperty(TesselPropertyIdentifier("payload")); }).id, TOO_DEEP);
    // The object still holds the chain, and shallow properties read as before.
    setProperty(holder.object, "payload", scalar(5));
    EXPECT_EQ(doubleOf(view["payload"]), 5);
}

TEST_P(DeepProperty, SaveByTheVisitorIsRefusedAndTheCounterRecovers) {
    td::ArrayFactory arrays;
    td::ValueObject saved = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(holder.name)));
    auto factory = serverFactory(true);
    td::tessel::detail::ObjectIDSet pass;
    td::SerializationContext context;
    md::tessel_array_helpers::CreateClientPropVisitor visitor(&saved, holder.object, &factory, pass, context);
    EXPECT_EQ(raisedBy([&] { holder.cls->accept(visitor); }).id, TOO_DEEP);
    EXPECT_EQ(md::saveRecursionDepth(), 0u);
}

TEST_P(DeepProperty, WriteOfADeepDataArrayValueThroughSlot20IsRefused) {
    // The data-array value: the native chain converted by hand, level by
    // level, so that no conversion is asked to go deep.
    td::standalone::ClientArrayFactory f;
    td::Array value = f.createScalar(1.0);
    for (std::size_t level = 0; level < DEEP; ++level) {
        if (GetParam()) {
            td::StructArray wrapper = f.createStructArray({1, 1}, {"inner"});
            wrapper.setField(0, "inner", std::move(value));
            value = std::move(wrapper);
        } else {
            td::CellArray wrapper = f.createCellArray({1, 1});
            wrapper.mutableElement(0) = std::move(value);
            value = std::move(wrapper);
        }
    }
    auto reference = tessel::data::detail::adoptShared(
        registeredService().createPropertyReference(holder.objects.get(), 0, TesselPropertyIdentifier("payload")));
    td::Reference<td::Array> ref(reference);
    EXPECT_EQ(raisedBy([&] { ref = value; }).id, TOO_DEEP);

    // Nothing was set: the object still holds the native chain.
    auto* obj = kcos::cosiToObject(holder.object.get());
    EXPECT_EQ(obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned("payload")))), chain.get());
}

INSTANTIATE_TEST_SUITE_P(CellsAndStructs, DeepProperty, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Structs" : "Cells"; });

} // namespace
