// Host components at any nesting depth: deep chains of cells, structs,
// objects and data-array values are destroyed without recursion, converted
// up to a named limit, and cycles of cells are refused where they are made.
#include "host/except/Exception.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/qx/qxArray.hpp"
#include "host/qx/qxStorage.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/HandleTransport.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace td = foundation::tesseldata;
using foundation::core::except::UserException;
using kcostest::raisedBy;

namespace {

// Far beyond any stack: a recursive walk of this many levels overflows.
constexpr std::size_t DEEP = 100000;

const std::size_t ONE_BY_ONE[2] = {1, 1};

// A 1x1 cell or struct chain DEEP levels deep, built from the inside out
// without recursion; the innermost value is a double that the caller keeps
// one share of, so it can tell when the whole chain is gone.
struct NativeChain {
    OwnedQxArray outer;
    OwnedQxArray innermost;
};

NativeChain nativeChain(bool structs, std::size_t levels = DEEP) {
    NativeChain chain;
    chain.innermost.reset(qxCreateDoubleScalar(42));
    OwnedQxArray current = do_shared_copy(chain.innermost.get());
    for (std::size_t level = 0; level < levels; ++level) {
        OwnedQxArray wrapper(structs ? qxCreateStructArray(2, ONE_BY_ONE, {"inner"}) : qxCreateCellArray(2, ONE_BY_ONE));
        if (structs)
            qxSetField(wrapper.get(), 0, "inner", current.release());
        else
            qxSetCell(wrapper.get(), 0, current.release());
        current = std::move(wrapper);
    }
    chain.outer = std::move(current);
    return chain;
}

td::tessel::ServerArrayFactory serverFactory() {
    return td::tessel::ServerArrayFactory(true, false, true, true, true, true, true);
}

class NativeChains : public testing::TestWithParam<bool> {};

TEST_P(NativeChains, AreDestroyedWithoutRecursionAndRefusedByConversions) {
    NativeChain chain = nativeChain(GetParam());
    EXPECT_EQ(qxGetShareCount(chain.innermost.get()), 2);

    auto factory = serverFactory();
    EXPECT_EQ(raisedBy([&] { factory.createArray(chain.outer.get()); }).id, "TESSEL:tessel_data_array:nestingTooDeep");
    EXPECT_EQ(raisedBy([&] { OwnedQxArray copy(qxDuplicateArray(chain.outer.get())); }).id,
              "TESSEL:qx:invalidArgument");
    EXPECT_EQ(raisedBy([&] { OwnedQxArray bytes(qxSerialize(chain.outer.get())); }).id, "TESSEL:qx:invalidArgument");

    chain.outer.reset();
    EXPECT_EQ(qxGetShareCount(chain.innermost.get()), 1) << "the chain was not destroyed";
}

// The byte format writes and reads its MAX_NESTING levels with a list of
// open containers, not by recursion: a handle's bytes are made and read at
// the bottom of nested conversions, where little stack is left. Here on a
// stack far below one level of recursion per nesting level.
TEST_P(NativeChains, TheByteFormatTakesNoStackForItsNestingLimit) {
    constexpr std::size_t SMALL_STACK = 64 * 1024;
    const std::size_t limit = static_cast<std::size_t>(qx::storage::MAX_NESTING);
    NativeChain atLimit = nativeChain(GetParam(), limit);
    NativeChain beyond = nativeChain(GetParam(), limit + 1);
    mdtest::onStackOf(SMALL_STACK, [&] {
        OwnedQxArray bytes(qxSerialize(atLimit.outer.get()));
        OwnedQxArray back(qxDeserialize(qxGetData(bytes.get()), qxGetNumberOfElements(bytes.get())));
        const qxArray* level = back.get();
        for (std::size_t i = 0; i < limit; ++i) {
            ASSERT_EQ(qxGetNumberOfElements(level), 1u) << "level " << i;
            level = GetParam() ? qxGetField(level, 0, "inner") : qxGetCell(level, 0);
            ASSERT_NE(level, nullptr) << "level " << i;
        }
        EXPECT_EQ(qxGetScalar(level), 42);
        EXPECT_EQ(raisedBy([&] { OwnedQxArray tooDeep(qxSerialize(beyond.outer.get())); }).id,
                  "TESSEL:qx:invalidArgument");
        // Bytes one level deeper than any writer makes: the same bytes with one
        // more container record in front.
        std::vector<unsigned char> deeper(static_cast<const unsigned char*>(qxGetData(bytes.get())),
                                          static_cast<const unsigned char*>(qxGetData(bytes.get())) +
                                              qxGetNumberOfElements(bytes.get()));
        OwnedQxArray wrapper(GetParam() ? qxCreateStructArray(2, ONE_BY_ONE, {"inner"})
                                        : qxCreateCellArray(2, ONE_BY_ONE));
        OwnedQxArray wrapperBytes(qxSerialize(wrapper.get()));
        // An empty 1x1 container ends in one absent slot (0); present (1) the
        // record of the chain follows it, after the chain's own header.
        std::vector<unsigned char> outer(static_cast<const unsigned char*>(qxGetData(wrapperBytes.get())),
                                         static_cast<const unsigned char*>(qxGetData(wrapperBytes.get())) +
                                             qxGetNumberOfElements(wrapperBytes.get()));
        ASSERT_EQ(outer.back(), 0);
        outer.back() = 1;
        constexpr std::size_t HEADER = sizeof(std::uint32_t) + sizeof(std::uint8_t);
        outer.insert(outer.end(), deeper.begin() + HEADER, deeper.end());
        EXPECT_EQ(raisedBy([&] { OwnedQxArray tooDeep(qxDeserialize(outer.data(), outer.size())); }).id,
                  "TESSEL:qx:invalidArgument");
    });
}

INSTANTIATE_TEST_SUITE_P(CellsAndStructs, NativeChains, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Structs" : "Cells"; });

TEST(DeepNesting, ConversionsStopExactlyAtTheLimit) {
    // A chain exactly at the limit converts, one level more does not.
    auto chainOf = [](std::size_t levels) {
        OwnedQxArray current(qxCreateDoubleScalar(1));
        for (std::size_t i = 1; i < levels; ++i) {
            OwnedQxArray wrapper(qxCreateCellArray(2, ONE_BY_ONE));
            qxSetCell(wrapper.get(), 0, current.release());
            current = std::move(wrapper);
        }
        return current;
    };
    auto factory = serverFactory();
    OwnedQxArray atLimit = chainOf(td::tessel::MAX_CONVERSION_NESTING);
    td::Array converted = factory.createArray(atLimit.get());
    EXPECT_EQ(converted.getType(), td::ArrayType::CELL);
    // The converted value goes back to a native array: the same depth again.
    EXPECT_TRUE(factory.createQxArray(converted));

    OwnedQxArray beyond = chainOf(td::tessel::MAX_CONVERSION_NESTING + 1);
    const auto raised = raisedBy([&] { factory.createArray(beyond.get()); });
    EXPECT_EQ(raised.id, "TESSEL:tessel_data_array:nestingTooDeep");
    EXPECT_NE(raised.text.find(std::to_string(td::tessel::MAX_CONVERSION_NESTING)), std::string::npos) << raised.text;
    // The counter came back down: a shallow conversion works afterwards.
    EXPECT_TRUE(factory.createArray(atLimit.get()));
}

TEST(DeepNesting, DataArrayCellChainIsRefusedAndDestroyedWithoutRecursion) {
    td::standalone::ClientArrayFactory f;
    td::TypedArray<double> innermost = f.createArray<double>({1, 1});
    td::Array current = innermost;
    for (std::size_t level = 0; level < DEEP; ++level) {
        td::CellArray wrapper = f.createCellArray({1, 1});
        wrapper.mutableElement(0) = std::move(current);
        current = std::move(wrapper);
    }
    EXPECT_EQ(innermost.impl()->refCount(), 2);

    auto factory = serverFactory();
    EXPECT_EQ(raisedBy([&] { factory.createQxArray(current); }).id, "TESSEL:tessel_data_array:nestingTooDeep");
    // Carrying a value to another engine walks it as a conversion does.
    EXPECT_EQ(raisedBy([&] { td::carryOut(current); }).id, "TESSEL:tessel_data_array:nestingTooDeep");
    EXPECT_EQ(raisedBy([&] { td::carryIn(current); }).id, "TESSEL:tessel_data_array:nestingTooDeep");

    current = td::Array();
    EXPECT_EQ(innermost.impl()->refCount(), 1) << "the chain was not destroyed";
}

// A value as deep as conversions make it is carried out and in whole on an
// engine's stack; on the smallest supported stack it is carried or refused
// with "nestingTooDeep", and never followed until the stack runs out.
TEST(DeepNesting, CarryingAValueStopsAtTheConversionLimit) {
    td::standalone::ClientArrayFactory f;
    td::Array value = f.createScalar(1.0);
    for (std::size_t level = 1; level < td::tessel::MAX_CONVERSION_NESTING; ++level) {
        td::CellArray wrapper = f.createCellArray({1, 1});
        wrapper.mutableElement(0) = std::move(value);
        value = std::move(wrapper);
    }
    const auto depthOf = [](td::Array a) {
        std::size_t depth = 1;
        for (; a.getType() == td::ArrayType::CELL; ++depth) {
            const td::CellArray cell(a);
            a = cell[0];
        }
        return depth;
    };
    const td::Array back = td::carryIn(td::carryOut(value));
    EXPECT_EQ(depthOf(back), td::tessel::MAX_CONVERSION_NESTING);

    mdtest::onStackOf(td::tessel::SMALLEST_SUPPORTED_STACK, [&] {
        const auto raised = raisedBy([&] { td::carryIn(td::carryOut(value)); });
        EXPECT_TRUE(raised.id.empty() || raised.id == "TESSEL:tessel_data_array:nestingTooDeep") << raised.id;
    });
}

TEST(DeepNesting, StandaloneValueObjectChainIsDestroyedWithoutRecursion) {
    td::standalone::ClientArrayFactory f;
    const td::ClassInfo info = f.createClassInfo(td::TesselClassIdentifier("Node"), {});
    td::TypedArray<double> innermost = f.createArray<double>({1, 1});
    td::Array current = innermost;
    for (std::size_t level = 0; level < DEEP; ++level) {
        td::ValueObject node = f.createValueObject(info);
        td::standalone::detail::addProperty(node, td::TesselPropertyIdentifier("next"), std::move(current));
        td::ValueObjectArray holder = f.createValueObjectArray({1, 1}, info);
        holder.mutableElement(0) = std::move(node);
        current = std::move(holder);
    }
    EXPECT_EQ(innermost.impl()->refCount(), 2);
    current = td::Array();
    EXPECT_EQ(innermost.impl()->refCount(), 1) << "the chain was not destroyed";
}

TEST(DeepNesting, ObjectPropertyObjectChainIsDestroyedWithoutRecursion) {
    kcostest::Classes classes;
    kcos::COSClass* node = classes.define(kcos::ClassBuilder("deep_nesting.Node").property("next"));
    const kcos::COSInterfacePtr nextName(node->findProperty(kcos::internal::makeInterned("next")));

    OwnedQxArray innermost(qxCreateDoubleScalar(7));
    OwnedQxArray current = do_shared_copy(innermost.get());
    for (std::size_t level = 0; level < DEEP; ++level) {
        kcos::COSInterfacePtr object = node->newInstance();
        node->prepareNewInstance(object.get());
        kcos::cosiToObject(object.get())->setProperty(nextName.get(), current.get(), kcos::getSystemClient());
        current.reset(omCreateKCOSScalar(object));
    }
    EXPECT_EQ(qxGetShareCount(innermost.get()), 2);
    current.reset();
    EXPECT_EQ(qxGetShareCount(innermost.get()), 1) << "the chain was not destroyed";
}

// ---- cycles ----------------------------------------------------------------------------

TEST(CellCycles, AreRefusedWhereTheyWouldBeMadeAndNothingLeaks) {
    OwnedQxArray a(qxCreateCellArray(2, ONE_BY_ONE));
    OwnedQxArray b(qxCreateStructArray(2, ONE_BY_ONE, {"f"}));
    OwnedQxArray c(qxCreateCellArray(2, ONE_BY_ONE));
    qxSetCell(a.get(), 0, do_shared_copy(b.get()).release());       // a -> b
    qxSetField(b.get(), 0, "f", do_shared_copy(c.get()).release()); // b -> c

    // c -> a closes a -> b -> c -> a; b -> a closes a -> b -> a.
    const auto cellCycle = raisedBy([&] { qxSetCell(c.get(), 0, do_shared_copy(a.get()).release()); });
    EXPECT_EQ(cellCycle.id, "TESSEL:qx:invalidArgument");
    EXPECT_NE(cellCycle.text.find("contain itself"), std::string::npos) << cellCycle.text;
    EXPECT_EQ(raisedBy([&] { qxSetField(b.get(), 0, "f", do_shared_copy(a.get()).release()); }).id,
              "TESSEL:qx:invalidArgument");
    // The refused share was dropped and b still holds c.
    EXPECT_EQ(qxGetShareCount(a.get()), 1);
    EXPECT_EQ(qxGetField(b.get(), 0, "f"), c.get());

    // A shared sub-array is no cycle: c may hold a copy of a's other child
    // twice over.
    OwnedQxArray leaf(qxCreateCellArray(2, ONE_BY_ONE));
    OwnedQxArray pair(qxCreateCellArray(1, std::vector<std::size_t>{2}.data()));
    qxSetCell(pair.get(), 0, do_shared_copy(leaf.get()).release());
    qxSetCell(pair.get(), 1, do_shared_copy(leaf.get()).release());
    EXPECT_NO_THROW(qxSetCell(c.get(), 0, do_shared_copy(pair.get()).release()));
    // ... but leaf may not hold pair, which holds it.
    EXPECT_EQ(raisedBy([&] { qxSetCell(leaf.get(), 0, do_shared_copy(pair.get()).release()); }).id,
              "TESSEL:qx:invalidArgument");
}

TEST(CellCycles, CopiesAndRestoredArraysAreCheckedToo) {
    // The nested cell of a copy, reached through the copy, may not take the
    // copy itself.
    OwnedQxArray outer(qxCreateCellArray(2, ONE_BY_ONE));
    qxSetCell(outer.get(), 0, qxCreateCellArray(2, ONE_BY_ONE));
    OwnedQxArray bytes(qxSerialize(outer.get()));
    OwnedQxArray restored(qxDeserialize(qxGetData(bytes.get()), qxGetNumberOfElements(bytes.get())));
    OwnedQxArray copy(qxDuplicateArray(outer.get()));
    for (qxArray* root : {restored.get(), copy.get()}) {
        qxArray* inner = qxGetCell(root, 0);
        EXPECT_EQ(raisedBy([&] { qxSetCell(inner, 0, do_shared_copy(root).release()); }).id,
                  "TESSEL:qx:invalidArgument");
        EXPECT_EQ(qxGetShareCount(root), 1);
    }
}

TEST(CellCycles, CheckOfADeepValueTakesNoStack) {
    // The value to put in is a chain far deeper than any stack; the check
    // walks it with a work list. The target sits in a container, so the
    // walk cannot be skipped.
    NativeChain chain = nativeChain(false);
    OwnedQxArray holder(qxCreateCellArray(2, ONE_BY_ONE));
    OwnedQxArray target(qxCreateCellArray(2, ONE_BY_ONE));
    qxSetCell(holder.get(), 0, do_shared_copy(target.get()).release());
    EXPECT_NO_THROW(qxSetCell(target.get(), 0, do_shared_copy(chain.outer.get()).release()));
    // Now the innermost level of the chain may not take the holder.
    qxArray* deepest = chain.outer.get();
    for (std::size_t level = 0; level + 1 < DEEP; ++level) deepest = qxGetCell(deepest, 0);
    EXPECT_EQ(raisedBy([&] { qxSetCell(deepest, 0, do_shared_copy(holder.get()).release()); }).id,
              "TESSEL:qx:invalidArgument");
}

// ---- hostile bytes ----------------------------------------------------------------------

// Appends the bytes of a value as the byte format stores it.
template <typename T>
void put(std::vector<unsigned char>& out, T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

std::vector<unsigned char> header(std::uint8_t version) {
    std::vector<unsigned char> out;
    put<std::uint32_t>(out, 0x31415851);
    put<std::uint8_t>(out, version);
    return out;
}

TEST(HostileBytes, AStructWithoutFieldsCannotClaimMoreElementsThanTheBytesHold) {
    // 56 bytes: a struct record of 1 by 2^48 elements and no fields, under
    // both format versions (the first one had no element markers).
    for (std::uint8_t version : {std::uint8_t{1}, std::uint8_t{2}}) {
        std::vector<unsigned char> bytes = header(version);
        put<std::int32_t>(bytes, qxSTRUCT_CLASS);
        put<std::uint64_t>(bytes, 6);
        bytes.insert(bytes.end(), {'s', 't', 'r', 'u', 'c', 't'});
        put<std::uint64_t>(bytes, 2);
        put<std::uint64_t>(bytes, 1);
        put<std::uint64_t>(bytes, std::uint64_t{1} << 48);
        put<std::uint8_t>(bytes, static_cast<std::uint8_t>(qxStorage::Struct));
        put<std::uint64_t>(bytes, 0);
        ASSERT_EQ(bytes.size(), 56u);
        EXPECT_EQ(raisedBy([&] { OwnedQxArray a(qxDeserialize(bytes.data(), bytes.size())); }).id,
                  "TESSEL:qx:invalidArgument");
    }
}

TEST(HostileBytes, EveryElementCountIsBoundedByTheBytesThatRemain) {
    // A cell of 40 elements in a record that is followed by enough bytes in
    // total, but not after the count: the bound is what remains, not the
    // input size.
    std::vector<unsigned char> bytes = header(2);
    put<std::int32_t>(bytes, qxCELL_CLASS);
    put<std::uint64_t>(bytes, 4);
    bytes.insert(bytes.end(), {'c', 'e', 'l', 'l'});
    put<std::uint64_t>(bytes, 2);
    put<std::uint64_t>(bytes, 1);
    put<std::uint64_t>(bytes, 40);
    put<std::uint8_t>(bytes, static_cast<std::uint8_t>(qxStorage::Cell));
    ASSERT_GT(bytes.size(), 40u);
    bytes.resize(bytes.size() + 39, 0); // 39 empty slots: one short
    EXPECT_EQ(raisedBy([&] { OwnedQxArray a(qxDeserialize(bytes.data(), bytes.size())); }).id,
              "TESSEL:qx:invalidArgument");
    bytes.push_back(0);
    OwnedQxArray fine(qxDeserialize(bytes.data(), bytes.size()));
    EXPECT_EQ(qxGetNumberOfElements(fine.get()), 40u);

    // A struct without fields round-trips with one byte per element.
    OwnedQxArray empty = do_create_struct({1, 300}, {});
    OwnedQxArray serialized(qxSerialize(empty.get()));
    OwnedQxArray back(qxDeserialize(qxGetData(serialized.get()), qxGetNumberOfElements(serialized.get())));
    EXPECT_EQ(qxGetNumberOfElements(back.get()), 300u);
    EXPECT_GE(qxGetNumberOfElements(serialized.get()), 300u);
}

} // namespace
