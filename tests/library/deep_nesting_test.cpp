// The service at any nesting depth: a property that holds cells or structs
// nested far beyond any stack is refused with the catalogue's error when it
// is read through a value object (slot 14), saved by the property visitor or
// written through a property reference (slot 20), and nothing is lost; every
// path that nests through objects is refused before a small stack runs out;
// chains of handles save exactly as deep as they load.
#include "HandleFixtures.hpp"

#include "host/object_serialization/Names.hpp"
#include "objects/PropertyAccess.hpp"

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

// ---- nesting that the thread's stack decides ------------------------------------------
// Every path that nests conversions through objects, run on the smallest
// stack conversions support: the guard refuses with "nestingTooDeep" before
// the stack runs out, whatever the build, and the thread carries on.
namespace mdtest {
namespace {

namespace tdt = td::tessel::detail;
using td::tessel::MAX_CONVERSION_NESTING;

// The levels a refusal says the thread held: the number in its text.
std::size_t levelsHeld(const kcostest::Raised& raised) {
    const std::size_t digits = raised.text.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::stoul(raised.text.substr(digits));
}

// Node classes: "level" a number, "child" the next node. One saved through
// its properties, one through the element mixin, one a handle class.
class StackDepth : public LiveHandleTest {
public:
    void SetUp() override {
        LiveHandleTest::SetUp();
        plain = classes.define(kcos::ClassBuilder(uniqueName("StackNode")).property("level").property("child"));
        mixin = classes.define(kcos::ClassBuilder(uniqueName("StackMixinNode"))
                                   .superclass(object_serialization::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
                                   .property("level")
                                   .property("child"));
        node = classes.define(
            kcos::ClassBuilder(uniqueName("StackHandleNode")).handle().property("level").property("child"));
    }

    // A native chain of `levels` objects, built from the inside out.
    static OwnedQxArray nativeChain(kcos::COSClass* cls, std::size_t levels, kcos::COSInterfacePtr* deepest = nullptr) {
        OwnedQxArray next;
        for (std::size_t level = levels; level >= 1; --level) {
            kcos::COSInterfacePtr object = md::createPreparedInstance(*cls);
            if (deepest && level == levels) *deepest = object;
            setProperty(object, "level", scalar(static_cast<double>(level)));
            if (next) setProperty(object, "child", std::move(next));
            next.reset(omCreateKCOSScalar(object));
        }
        return next;
    }

    // One saved node of a class: its "level", and the next node under
    // "child" when there is one.
    static td::ValueObjectArray savedNode(kcos::COSClass* cls, std::size_t level, td::Array child) {
        td::standalone::ClientArrayFactory f;
        const td::ClassInfo info = f.createClassInfo(td::TesselClassIdentifier(cls->getName()));
        td::ValueObject value = f.createValueObject(info);
        td::standalone::detail::addProperty(value, td::TesselPropertyIdentifier("level"),
                                            f.createScalar(static_cast<double>(level)));
        if (child) td::standalone::detail::addProperty(value, td::TesselPropertyIdentifier("child"), std::move(child));
        td::ValueObjectArray holder = f.createValueObjectArray({1, 1}, info);
        holder.mutableElement(0) = std::move(value);
        return holder;
    }

    // The saved form of a chain of objects, value objects nested in "child",
    // made directly: nothing deep is converted to make it.
    static td::ValueObjectArray valueChain(kcos::COSClass* cls, std::size_t levels) {
        td::ValueObjectArray next;
        for (std::size_t level = levels; level >= 1; --level) next = savedNode(cls, level, std::move(next));
        return next;
    }

    // The serialized form of a chain of `levels` handles, each one's saved
    // object holding the next under "child": what slot 4 rebuilds from data
    // carried out of an engine, made here without saving anything.
    td::HandleObjectRef handleChain(std::size_t levels) {
        td::HandleObjectRef next;
        for (std::size_t level = levels; level >= 1; --level) {
            td::TypedArray<td::HandleObjectRef> child;
            if (next) {
                child = td::standalone::ClientArrayFactory().createArray<td::HandleObjectRef>({1, 1});
                child.mutableElement(0) = std::move(next);
            }
            next = td::HandleObjectRef(registeredService().createHandleObjectRefFromSerializedData(
                engine->getKVMID(), static_cast<std::int64_t>(level), savedNode(node, level, std::move(child)), 3));
        }
        return next;
    }

    // The number of objects down "child" from `object`, and the deepest one.
    static std::pair<std::size_t, kcos::COSInterfacePtr> walk(kcos::COSInterfacePtr object) {
        std::size_t depth = 1;
        for (;;) {
            auto* obj = kcos::cosiToObject(object.get());
            const qxArray* child = obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned("child"))));
            if (!child || !omIsKCOS(child) || qxGetNumberOfElements(child) == 0) break;
            object = omGetArrayElement(child, 0);
            ++depth;
        }
        return {depth, object};
    }

    kcos::COSClass* plain = nullptr;
    kcos::COSClass* mixin = nullptr;
    kcos::COSClass* node = nullptr;
};

// One deep path: `prepare` makes its input `levels` deep on the test's
// thread, `run` converts it on the thread under test.
struct DeepPath {
    const char* name;
    std::function<std::function<void()>(StackDepth&, std::size_t levels)> prepare;
};

void PrintTo(const DeepPath& path, std::ostream* out) { *out << path.name; }

class StackDepthPaths : public StackDepth, public testing::WithParamInterface<DeepPath> {};

TEST_P(StackDepthPaths, AreRefusedOnTheSmallestStackBeforeItRunsOutAndTheThreadGoesOn) {
    const std::function<void()> deep = GetParam().prepare(*this, MAX_CONVERSION_NESTING);
    const std::function<void()> shallow = GetParam().prepare(*this, 3);
    onStackOf(td::tessel::SMALLEST_SUPPORTED_STACK, [&] {
        kvm::ScopedCurrentKVM current(engine);
        const kcostest::Raised raised = raisedBy(deep);
        EXPECT_EQ(raised.id, TOO_DEEP) << raised.text;
        // The stack, not the count, stopped it, and only once the stack
        // beyond the reserve was used: a level costs a fraction of it.
        EXPECT_LT(levelsHeld(raised), MAX_CONVERSION_NESTING) << raised.text;
        EXPECT_GE(levelsHeld(raised), 16u) << raised.text;
        EXPECT_EQ(md::saveRecursionDepth(), 0u);
        EXPECT_EQ(tdt::conversionNesting(), 0u);
        // The thread is fine and converts shallow input as before.
        EXPECT_NO_THROW(shallow());
    });
}

const DeepPath deepPaths[] = {
    {"ObjectChainLoad", // slot 8
     [](StackDepth& t, std::size_t levels) -> std::function<void()> {
         auto chain = std::make_shared<td::ValueObjectArray>(StackDepth::valueChain(t.plain, levels));
         return [chain] { serverFactory().createQxArray(*chain); };
     }},
    {"ObjectChainSave", // slot 13; the save counter would allow 500
     [](StackDepth& t, std::size_t levels) -> std::function<void()> {
         auto chain = std::make_shared<OwnedQxArray>(
             StackDepth::nativeChain(t.plain, std::min<std::size_t>(levels, md::SAVE_RECURSION_LIMIT)));
         return [chain] { serverFactory().createArray(chain->get()); };
     }},
    {"PropertyWrite", // slot 20
     [](StackDepth& t, std::size_t levels) -> std::function<void()> {
         auto chain = std::make_shared<td::ValueObjectArray>(StackDepth::valueChain(t.plain, levels));
         auto holder = std::make_shared<OwnedQxArray>(instances(t.plain));
         return [chain, holder] {
             td::Reference<td::Array> reference(tessel::data::detail::adoptShared(
                 registeredService().createPropertyReference(holder->get(), 0, td::TesselPropertyIdentifier("child"))));
             reference = *chain;
         };
     }},
    {"ElementMixinSave",
     [](StackDepth& t, std::size_t levels) -> std::function<void()> {
         auto chain = std::make_shared<OwnedQxArray>(
             StackDepth::nativeChain(t.mixin, std::min<std::size_t>(levels, md::SAVE_RECURSION_LIMIT)));
         return [chain] { serverFactory().createArray(chain->get()); };
     }},
    {"ElementMixinLoad",
     [](StackDepth& t, std::size_t levels) -> std::function<void()> {
         auto chain = std::make_shared<td::ValueObjectArray>(StackDepth::valueChain(t.mixin, levels));
         return [chain] { serverFactory().createQxArray(*chain); };
     }},
    {"HandleChainLoad",
     [](StackDepth& t, std::size_t levels) -> std::function<void()> {
         auto chain = std::make_shared<td::HandleObjectRef>(t.handleChain(levels));
         return [chain] {
             td::standalone::ClientArrayFactory f;
             td::TypedArray<td::HandleObjectRef> references = f.createArray<td::HandleObjectRef>({1, 1});
             references.mutableElement(0) = *chain;
             serverFactory().createQxArray(references);
         };
     }},
};

INSTANTIATE_TEST_SUITE_P(Paths, StackDepthPaths, testing::ValuesIn(deepPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Handle chains: what a save produces, a load accepts, and the deepest
// chain a load refuses is refused by the save with the same error. Loading
// rebuilds a handle where it meets the first reference to it, inside the
// handle that refers to it, so the depth that counts is that of the value
// walked in order, not that of the reference the save met first.
TEST_F(StackDepth, HandleChainsSaveExactlyWhatLoadsAccept) {
    // A chain of n handles loads n + 1 levels deep: the handle arrays, and
    // the innermost one's "level".
    const std::size_t longest = MAX_CONVERSION_NESTING - 1;
    // Room for the deepest chain in sanitizer builds too.
    onStackOf(512u << 20, [&] {
        kvm::ScopedCurrentKVM current(engine);
        // Hand-made data: the longest chain loads, one handle more does not.
        td::standalone::ClientArrayFactory f;
        for (const std::size_t levels : {longest, longest + 1}) {
            SCOPED_TRACE(levels);
            td::TypedArray<td::HandleObjectRef> references = f.createArray<td::HandleObjectRef>({1, 1});
            references.mutableElement(0) = handleChain(levels);
            if (levels == longest) {
                OwnedQxArray loaded = serverFactory().createQxArray(references);
                const auto [depth, deepest] = walk(omGetArrayElement(loaded.get(), 0));
                EXPECT_EQ(depth, levels);
                EXPECT_EQ(readDouble(deepest, "level"), static_cast<double>(levels));
            } else {
                EXPECT_EQ(raisedBy([&] { serverFactory().createQxArray(references); }).id, TOO_DEEP);
            }
        }

        // Live handles: the first element of the saved array is the head of
        // the chain, the second its deepest handle. Saved head first, the
        // deepest handle is rebuilt inside the whole chain; saved deepest
        // first, it is rebuilt at the top and the chain's last link finds it.
        for (const std::size_t levels : {longest, longest + 1}) {
            for (const bool headFirst : {true, false}) {
                SCOPED_TRACE(std::to_string(levels) + (headFirst ? " head first" : " deepest first"));
                kcos::COSInterfacePtr deepest;
                OwnedQxArray chain = nativeChain(node, levels, &deepest);
                OwnedQxArray both(omCreateKCOSMatrix(1, 2, node->getInternedName()));
                omSetArrayElement(both.get(), headFirst ? 0 : 1, omGetArrayElement(chain.get(), 0));
                omSetArrayElement(both.get(), headFirst ? 1 : 0, deepest);

                td::Array saved;
                const kcostest::Raised raised = raisedBy([&] { saved = serverFactory().createArray(both.get()); });
                if (levels > longest && headFirst) {
                    EXPECT_EQ(raised.id, TOO_DEEP) << raised.text;
                    EXPECT_EQ(levelsHeld(raised), MAX_CONVERSION_NESTING);
                    continue;
                }
                ASSERT_EQ(raised.id, "") << raised.text;
                OwnedQxArray loaded = serverFactory().createQxArray(saved);
                const auto [depth, last] = walk(omGetArrayElement(loaded.get(), headFirst ? 0 : 1));
                EXPECT_EQ(depth, levels);
                EXPECT_EQ(readDouble(last, "level"), static_cast<double>(levels));
                // One object per handle: the chain ends in the other element.
                EXPECT_EQ(last.get(), omGetArrayElement(loaded.get(), headFirst ? 1 : 0).get());
            }
        }
    });
}

} // namespace
} // namespace mdtest
